#include "bankdb/books.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "bankdb/bank_record.h"
#include "bankdb/ledger.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "store/context.h"
#include "store/event_log.h"
#include "store/lock.h"

namespace tlb {

namespace {

// "<dev>:<ino>" of a plain file, "" when there is none.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct Vouched {
  std::string Log, Bank;
  int64_t Records = 0;
};

std::string Encode(const Vouched& v) {
  return "log " + v.Log + " bank " + v.Bank + " records " + std::to_string(v.Records) + "\r\n";
}

constexpr int64_t kVouchMaxBytes = 256;  // one short line

// What TLBVOUCH.DAT says, if it is one. A file found there is input, never
// truth: only a small regular file is read, never through a link, never
// waiting on a FIFO; anything else is said once and taken as no note (the
// next full set of checkpoints replaces it). See docs/departures.md,
// "Files found are read only when they are small regular files".
std::optional<Vouched> Read_Vouched(StoreContext& c, const std::string& path) {
  std::string why;
  UniqueFd fd = Open_Found(path, &why, kVouchMaxBytes);
  if (!fd) {
    if (!why.empty()) Log_Not_Read(c, kVouchName, why);
    return std::nullopt;
  }
  char text[kVouchMaxBytes + 1] = {};
  size_t got = 0;
  while (got < static_cast<size_t>(kVouchMaxBytes)) {
    const ssize_t r = read(fd.get(), text + got, static_cast<size_t>(kVouchMaxBytes) - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  char log[64] = {}, bank[64] = {};
  long long n = 0;
  if (std::sscanf(text, "log %63s bank %63s records %lld", log, bank, &n) != 3) return std::nullopt;
  return Vouched{log, bank, n};
}

}  // namespace

void Vouch_Records(StoreContext& c, const std::string& db) {
  if (c.log.Path.empty() || c.log.Unavailable) return;
  try {
    const std::string state = Dir_Part(db) + kVouchName;
    const std::optional<Vouched> was = Read_Vouched(c, state);
    const std::string bank_id = Identity(db);
    if (bank_id.empty()) return;
    const int64_t count = Bank_Record_Count(db);
    int64_t from = 0;
    if (was && was->Log == Identity(c.log.Path) && was->Bank == bank_id) {
      if (count <= was->Records) return;
      from = was->Records;  // appended since: theirs only
    }
    std::vector<BankPlayerRec> recs;
    {
      FileLock lock(Run_Clock(c), c.locks, db);
      recs = Read_Bank_Records(db);
    }
    if (static_cast<int64_t>(recs.size()) > from)
      recs.erase(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(from));
    else
      recs.clear();
    const int failures = c.log.Failures;
    Log_Events(c, Checkpoint_Lines(recs));  // one hold of the log's lock, however many customers
    if (c.log.Failures != failures || c.log.Dropped > 0) return;  // tried again at the next save
    const Bytes note = Encode({Identity(c.log.Path), bank_id, from + static_cast<int64_t>(recs.size())});
    if (!File_Holds(state, note)) Replace_File(state, note);
  } catch (...) {
    // The books say who is not vouched for; the save itself is done.
  }
}

void Note_Vouched(StoreContext& c, const std::string& db) {
  if (c.log.Path.empty() || c.log.Unavailable || c.log.Dropped > 0) return;
  try {
    const std::string bank_id = Identity(db);
    if (bank_id.empty()) return;
    const std::string state = Dir_Part(db) + kVouchName;
    const Bytes note = Encode({Identity(c.log.Path), bank_id, Bank_Record_Count(db)});
    if (!File_Holds(state, note)) Replace_File(state, note);
  } catch (...) {
    // The next save writes them.
  }
}

}  // namespace tlb
