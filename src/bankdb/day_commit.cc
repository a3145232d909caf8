#include "bankdb/day_commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "bankdb/maintenance.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "store/commit.h"
#include "store/context.h"
#include "store/event_log.h"
#include "store/lock.h"

namespace tlb {

namespace {

constexpr std::string_view kHead = "TLB day commit 1";

// The whole of `s` as a number in `base`, nothing before or after it.
template <class T>
std::optional<T> Parse(std::string_view s, int base = 10) {
  T v{};
  if (s.empty() || s[0] == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string Hex64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::optional<uint64_t> Unhex64(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  return Parse<uint64_t>(s, 16);
}

std::optional<BankDayStamp> Parse_Day(std::string_view s) {
  const size_t a = s.find('-');
  const size_t b = a == std::string_view::npos ? a : s.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto y = Parse<uint16_t>(s.substr(0, a));
  const auto m = Parse<uint16_t>(s.substr(a + 1, b - a - 1));
  const auto d = Parse<uint16_t>(s.substr(b + 1));
  if (!y || !m || !d) return std::nullopt;
  return BankDayStamp{*y, *m, *d};
}

// One "<key> <value>" line into the marker; false for a bad value or key.
// `seen` counts the fixed keys, each once.
bool Decode_Field(const std::string& key, const std::string& value, DayMarker& m, unsigned& seen) {
  auto once = [&seen](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  auto put = [](auto parsed, auto& into) {
    if (!parsed) return false;
    into = *parsed;
    return true;
  };
  if (key == "line") {
    m.Lines.push_back(value);
    return true;
  }
  if (key == "day") return once(1) && put(Parse_Day(value), m.Day);
  if (key == "bank") return once(2) && !value.empty() && put(std::optional<std::string>(value), m.Bank);
  if (key == "size") return once(4) && put(Parse<int64_t>(value), m.Size) && m.Size >= 0;
  if (key == "fnv64") return once(8) && put(Unhex64(value), m.Hash);
  if (key == "inode") return once(16) && put(Parse<uint64_t>(value), m.Inode);
  if (key == "old-size") return once(32) && put(Parse<int64_t>(value), m.Old_Size) && m.Old_Size >= -1;
  if (key == "old-fnv64") return once(64) && put(Unhex64(value), m.Old_Hash);
  if (key == "carried") return once(128) && put(Parse<int64_t>(value), m.Carried) && m.Carried >= 0;
  return false;
}
constexpr unsigned kAllFields = 255;

}  // namespace

uint64_t Content_Hash(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : U8s(bytes)) {
    h ^= ch;
    h *= 0x100000001b3ull;  // unsigned: the wrap is the hash's own, and defined
  }
  return h;
}

std::string Day_Text(const BankDayStamp& s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{s.Year}, unsigned{s.Month}, unsigned{s.Day});
  return buf;
}

std::string Day_Marker_Path(const std::string& igm_dir) { return igm_dir + kDayMarkerName; }

Bytes Encode_Day_Marker(const DayMarker& m) {
  Bytes out = std::string(kHead) + "\n";
  auto put = [&out](const char* key, const std::string& value) { out += std::string(key) + " " + value + "\n"; };
  put("day", Day_Text(m.Day));
  put("bank", m.Bank);
  put("size", std::to_string(m.Size));
  put("fnv64", Hex64(m.Hash));
  put("inode", std::to_string(m.Inode));
  put("old-size", std::to_string(m.Old_Size));
  put("old-fnv64", Hex64(m.Old_Hash));
  put("carried", std::to_string(m.Carried));
  for (const std::string& l : m.Lines) put("line", l);
  out += "end\n";
  return out;
}

std::optional<DayMarker> Decode_Day_Marker(const Bytes& data) {
  // Whole or nothing: the last line and its line end are there.
  if (!data.starts_with(std::string(kHead) + "\n") || !data.ends_with("\nend\n")) return std::nullopt;
  const std::vector<std::string> lines = Split_Lines(data);
  DayMarker m;
  unsigned seen = 0;
  for (size_t n = 1; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    const size_t sp = l.find(' ');
    if (sp == std::string::npos || !Decode_Field(l.substr(0, sp), l.substr(sp + 1), m, seen)) return std::nullopt;
  }
  if (seen != kAllFields || m.Carried > static_cast<int64_t>(m.Lines.size())) return std::nullopt;
  return m;
}

uint64_t Write_Day_Marker(const std::string& path, const DayMarker& m, const std::function<void()>& before_rename) {
  const Bytes bytes = Encode_Day_Marker(m);
  // The settle refuses a bigger one: then a cut after the rename would pay
  // the day again.
  if (static_cast<int64_t>(bytes.size()) > kDayMarkerMax)
    throw IoError("write", path, "the rewrite's lines are over " + std::to_string(kDayMarkerMax >> 20) + " MiB");
  WorkFile work(path);
  work.Write(bytes);
  struct stat st {};
  if (lstat(work.Name().c_str(), &st) != 0) Throw_Io("stat", work.Name());
  work.Commit(path, before_rename);
  return static_cast<uint64_t>(st.st_ino);
}

void Remove_Day_Marker(const std::string& path, uint64_t inode) {
  // Only our own: after a lock take-over the name may be another rewrite's.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_ino) != inode) return;
  Remove_Durably(path);
}

std::optional<BankDayStamp> Read_Day_Stamp(const std::string& path) {
  std::optional<Bytes> data = Read_File(path);
  if (!data) return std::nullopt;
  data->resize(kDayStampSize, '\0');  // a short file reads as zeros
  return Decode_Day_Stamp(U8p(*data));
}

bool Move_Stamp_Forward(const std::string& path, const BankDayStamp& s, const std::function<void()>& before_rename) {
  const std::optional<BankDayStamp> now = Read_Day_Stamp(path);
  if (now && !New_Day_Due(*now, s)) return false;
  Replace_File(path, Encode_Day_Stamp(s), "", before_rename);
  return true;
}

bool Log_Marker_Lines(StoreContext& c, const std::vector<std::string>& lines) {
  if (c.log.Path.empty() || lines.empty()) return true;
  const int failures = c.log.Failures;
  if (!c.log.Unavailable) Log_Stamped(c, lines);
  return !c.log.Unavailable && c.log.Failures == failures;
}

namespace {

// A marker as found: none, one of ours, or something else at its name.
struct Found {
  enum Kind { None, Ours, Bad } How = None;
  DayMarker M;
  uint64_t Inode = 0;
  std::string Why;  // of a bad one
};

Found Bad(std::string why) {
  Found f;
  f.How = Found::Bad;
  f.Why = std::move(why);
  return f;
}

// Read only as a regular file (Open_Found): never through a link, never
// blocking on a FIFO, never more than kDayMarkerMax.
Found Read_Marker(const std::string& path) {
  std::string why;
  int64_t size = 0;
  UniqueFd fd = Open_Found(path, &why, kDayMarkerMax, &size);
  if (!fd) return why.empty() ? Found{} : Bad(why);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) Throw_Io("stat", path);
  // One byte more than its size tells a file that grew since it was opened.
  Bytes data(static_cast<size_t>(size) + 1, '\0');
  data.resize(Read_At(fd.get(), 0, data.data(), data.size(), path));
  if (static_cast<int64_t>(data.size()) > kDayMarkerMax)
    return Bad("more than " + std::to_string(kDayMarkerMax) + " bytes");
  std::optional<DayMarker> m = Decode_Day_Marker(data);
  if (!m) return Bad("torn or none of the bank's");
  Found f;
  f.How = Found::Ours;
  f.M = std::move(*m);
  f.Inode = static_cast<uint64_t>(st.st_ino);
  return f;
}

// Whether the marker's database is the one in place: by its bytes, and,
// when another program wrote to it since (neither image is there), by the
// file: the rename is what puts the new one there, and a save writes in
// place.
bool Landed(const std::string& db, const DayMarker& m) {
  struct stat st {};
  if (stat(db.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    Throw_Io("stat", db);
  }
  const int64_t size = st.st_size;
  std::optional<uint64_t> hash;
  auto hash_now = [&] {
    if (!hash) {
      const std::optional<Bytes> bytes = Read_File(db);
      hash = bytes ? Content_Hash(*bytes) : 0;
    }
    return *hash;
  };
  if (size == m.Size && hash_now() == m.Hash) return true;
  if (size == m.Old_Size && hash_now() == m.Old_Hash) return false;
  return static_cast<uint64_t>(st.st_ino) == m.Inode;
}

// Renamed aside for the sysop; nothing of it is read or written.
std::string Set_Aside(const std::string& path, const std::string& why, const std::function<void()>& commit) {
  const std::string aside = Dir_Part(path) + "TLBDAY." + Unique_Suffix() + ".BAD";
  commit();
  if (rename(path.c_str(), aside.c_str()) != 0) Throw_Io("rename", path + " to " + aside);
  Sync_Dir_Of(aside);
  return "error " + Log_Name(std::string(kDayMarkerName) + " not read: " + why + "; set aside as " + Name_Part(aside));
}

// The marker's lines the log does not hold yet, in their order.
std::vector<std::string> Missing_Lines(const StoreContext& c, const std::vector<std::string>& lines) {
  const std::vector<bool> in = Stamped_In_Log(c.log.Path, lines);
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i >= in.size() || !in[i]) out.push_back(lines[i]);
  return out;
}

}  // namespace

DaySettle Settle_Day_Marker_Locked(StoreContext& c, const std::string& igm_dir, const std::string& db,
                                   const std::string& day, const FileLock& db_lock, const FileLock& day_lock) {
  DaySettle r;
  const std::string path = Day_Marker_Path(igm_dir);
  Found f = Read_Marker(path);
  if (f.How == Found::None) return r;
  const std::function<void()> commit = Commit_Under({&db_lock, &day_lock});
  if (f.How == Found::Ours && !Equal_NoCase(f.M.Bank, Name_Part(db)))
    f = Bad("it names another database, " + Printable(f.M.Bank));
  if (f.How == Found::Bad) {
    r.How = DaySettled::Set_Aside;
    r.Notes.push_back(Set_Aside(path, f.Why, commit));
    return r;
  }
  const std::string day_text = Day_Text(f.M.Day);
  if (!Landed(db, f.M)) {
    // The lines it carried are of an earlier day that landed: theirs go
    // in (or are counted lost), its own never.
    const std::vector<std::string> carried(f.M.Lines.begin(), f.M.Lines.begin() + f.M.Carried);
    commit();
    Log_Marker_Lines(c, Missing_Lines(c, carried));
    commit();
    Remove_Day_Marker(path, f.Inode);
    r.How = DaySettled::Rolled_Back;
    r.Notes.push_back("note rewrite rolled-back day " + day_text);
    return r;
  }
  Move_Stamp_Forward(day, f.M.Day, commit);
  const std::vector<std::string> missing = Missing_Lines(c, f.M.Lines);
  commit();
  r.How = DaySettled::Settled;
  if (!Log_Marker_Lines(c, missing)) {
    // Kept for the next settle; some of a batch may have gone in.
    r.Unlogged = Missing_Lines(c, f.M.Lines);
    return r;
  }
  commit();
  Remove_Day_Marker(path, f.Inode);
  r.Notes.push_back("note rewrite settled day " + day_text);
  return r;
}

DaySettled Settle_Day_Marker(StoreContext& c, const BankFiles& files) {
  struct stat st {};
  if (lstat(Day_Marker_Path(files.IgmDir).c_str(), &st) != 0) return DaySettled::None;
  DaySettle r;
  {
    const std::string db = Find_NoCase(files.Database);
    const std::string day = Find_NoCase(files.DayStamp);
    FileLock db_lock(c, db);
    FileLock day_lock(c, day);
    r = Settle_Day_Marker_Locked(c, files.IgmDir, db, day, db_lock, day_lock);
  }
  Log_Events(c, r.Notes);
  return r.How;
}

}  // namespace tlb
