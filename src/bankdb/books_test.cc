// Every customer vouched for: a save logs the checkpoints the log lacks.
#include "bankdb/books.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <string>
#include <vector>

#include "bankdb/bank_record.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/ledger.h"
#include "base/temp_dir_testutil.h"
#include "store/context.h"
#include "store/event_log.h"

namespace tlb {
namespace {

using test::Customer;
using test::Read_Bytes;
using test::TempDir;

std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = 0, end; at < log.size(); at = end + 2) {
    end = log.find("\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(log.substr(at, end - at).substr(log.find(" node ", at) - at + 8));
  }
  return out;
}

// Upgraded bank, appended record, new log: each time the next save
// checkpoints what no checkpoint covers, and only that.
TEST(BooksVouch, ASaveCheckpointsWhatTheLogDoesNotVouchFor) {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 22, 2, 8, 15, 3}};
  StoreContext c{clock};
  c.node = 2;
  Open_Event_Log(c, dir.path());
  const std::string db = dir.path() + "BANKPLAY.DAT";
  const std::string log = dir.path() + "TLBLOG.TXT";
  test::Write_Database(db, {Customer("Ann", "A", 10, 1), Customer("Bob", "B", 20, 0)});

  Vouch_Records(c, db);  // no note yet: every record
  EXPECT_EQ(Events(Read_Bytes(log)),
            (std::vector<std::string>{"balance \"Ann\" gold 10 gems 1", "balance \"Bob\" gold 20 gems 0"}));
  Vouch_Records(c, db);  // nothing new: nothing
  EXPECT_EQ(Events(Read_Bytes(log)).size(), 2u);

  // A record appended by a program that logged nothing: its checkpoint only.
  std::vector<BankPlayerRec> recs = Read_Bank_Records(db);
  recs.push_back(Customer("Cid", "C", 777, 0));
  test::Write_Database(db + ".new", recs);
  std::rename((db + ".new").c_str(), db.c_str());  // a new file, as the rewrite makes
  Vouch_Records(c, db);
  const std::vector<std::string> ev = Events(Read_Bytes(log));
  ASSERT_EQ(ev.size(), 5u);  // a new file: every record again
  EXPECT_EQ(ev.back(), "balance \"Cid\" gold 777 gems 0");
  const BankPlayerRec dee = Customer("Dee", "D", 5, 0);
  recs.push_back(dee);
  {
    FILE* f = std::fopen(db.c_str(), "ab");
    const Bytes b = Encode_Bank_Record(dee);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  Vouch_Records(c, db);
  ASSERT_EQ(Events(Read_Bytes(log)).size(), 6u);
  EXPECT_EQ(Events(Read_Bytes(log)).back(), "balance \"Dee\" gold 5 gems 0");

  // The log moved aside: the new one gets every record.
  std::rename(log.c_str(), (dir.path() + "TLBLOG-20261222.TXT").c_str());
  Vouch_Records(c, db);
  EXPECT_EQ(Events(Read_Bytes(log)).size(), 4u);

  // A whole-file write that logged every record itself is noted: the
  // next save adds nothing.
  std::rename(log.c_str(), (dir.path() + "TLBLOG-20261222-2.TXT").c_str());
  Log_Event(c, "balance \"Ann\" gold 10 gems 1");
  Note_Vouched(c, db);
  Vouch_Records(c, db);
  EXPECT_EQ(Events(Read_Bytes(log)).size(), 1u);

  // What the books make of it: everyone vouched for.
  std::vector<std::string> lines;
  for (const std::string& path : Log_Files(dir.path())) {
    const std::string text = Read_Bytes(path);
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
  }
  const LedgerResult res = Reconcile_Ledger(lines, recs, "2026-12-22 09:00:00");
  EXPECT_TRUE(res.Unvouched.empty()) << res.Unvouched.front();
  EXPECT_TRUE(res.Breaks.empty());
}

// A TLBVOUCH.DAT that is no small regular file (planted, or left by
// something else) is never waited on, never read through a link, never
// read whole when huge: it counts as no note, the save checkpoints every
// record, and the run says so once; the next full set replaces it where
// it can.
TEST(BooksVouch, AVouchNoteThatIsNoSmallFileIsSaidOnceAndNeverWaitedFor) {
  enum class Way { Fifo, LinkToZero, Directory, HugeSparse };
  const struct {
    Way way;
    const char* said;
  } cases[] = {
      {Way::Fifo, "a FIFO"},
      {Way::LinkToZero, "a symbolic link"},
      {Way::Directory, "a directory"},
      {Way::HugeSparse, "1073741824 bytes, more than 256"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.said);
    TempDir dir;
    FakeClock clock{LocalTime{2026, 12, 22, 2, 8, 15, 3}};
    StoreContext c{clock};
    c.node = 2;
    Open_Event_Log(c, dir.path());
    const std::string db = dir.path() + "BANKPLAY.DAT";
    const std::string note = dir.path() + "TLBVOUCH.DAT";
    test::Write_Database(db, {Customer("Ann", "A", 10, 1), Customer("Bob", "B", 20, 0)});
    if (t.way == Way::Fifo) {
      ASSERT_EQ(mkfifo(note.c_str(), 0644), 0);
    }
    if (t.way == Way::LinkToZero) {
      ASSERT_EQ(symlink("/dev/zero", note.c_str()), 0);
    }
    if (t.way == Way::Directory) {
      ASSERT_EQ(mkdir(note.c_str(), 0755), 0);
    }
    if (t.way == Way::HugeSparse) {
      test::Write_Bytes(note, "");
      ASSERT_EQ(truncate(note.c_str(), int64_t{1} << 30), 0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    Vouch_Records(c, db);
    Vouch_Records(c, db);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    const std::vector<std::string> checkpoints = {"balance \"Ann\" gold 10 gems 1", "balance \"Bob\" gold 20 gems 0"};
    std::vector<std::string> want = {"error \"TLBVOUCH.DAT not read: " + std::string(t.said) + "\""};
    want.insert(want.end(), checkpoints.begin(), checkpoints.end());
    // A directory cannot be replaced: every save checkpoints again, unsaid.
    if (t.way == Way::Directory) want.insert(want.end(), checkpoints.begin(), checkpoints.end());
    EXPECT_EQ(Events(Read_Bytes(dir.path() + "TLBLOG.TXT")), want);
    struct stat st {};
    ASSERT_EQ(lstat(note.c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), t.way == Way::Directory);
    if (t.way != Way::Directory) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_LT(st.st_size, 256);
    }
  }
}

}  // namespace
}  // namespace tlb
