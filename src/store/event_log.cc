#include "store/event_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "base/coding.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "store/context.h"
#include "store/lock.h"

namespace tlb {

namespace {

// One whole line at the end of the log, or nothing of it. Only a regular
// file is a log: the open never blocks (a FIFO, a device) and never follows
// a link; anything else makes the log unavailable (see docs/departures.md,
// "The log is a regular file or nothing").
enum class Append { Written, Failed, Unavailable };

// The log opened for appending (and reading, for its tail: write only
// when the file allows no more); `created` when this open made it.
Append Open_Log(const std::string& path, UniqueFd& fd, bool& created, std::string& why) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  created = false;
  fd.reset(open(path.c_str(), kFlags));
  if (!fd && errno == EACCES) fd.reset(open(path.c_str(), (kFlags & ~O_RDWR) | O_WRONLY));
  if (!fd && errno == ENOENT) {
    fd.reset(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
    created = static_cast<bool>(fd);
    if (!fd && errno == EEXIST) fd.reset(open(path.c_str(), kFlags));
  }
  if (!fd) {
    const int e = errno;
    why = std::strerror(e);
    // A FIFO without a reader, a socket, a directory, a link: not a log.
    return e == ENXIO || e == EISDIR || e == ELOOP || e == ENODEV || e == EWOULDBLOCK ? Append::Unavailable
                                                                                      : Append::Failed;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return Append::Unavailable;
  }
  return Append::Written;
}

// Half a line would join the next one: what of `bytes` went in (`off`)
// is cut back to its last whole line, unless a line of another writer
// already follows it. How many bytes of it stay.
size_t Cut_To_Whole(int fd, const std::string& bytes, size_t off) {
  if (off == 0 || off == bytes.size()) return off;
  const size_t keep = off >= 2 ? bytes.rfind("\r\n", off - 2) : std::string::npos;
  const size_t kept = keep == std::string::npos ? 0 : keep + 2;
  struct stat st {};
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= 0 && fstat(fd, &st) == 0 && st.st_size == end && ftruncate(fd, end - static_cast<off_t>(off - kept)) == 0)
    return kept;
  return off;
}

// Looked at for a torn tail this far back at most: a power cut leaves a
// block or two of NULs, a killed writer half a line.
constexpr int64_t kTornScanBytes = 1024 * 1024;

// A log that does not end in CR LF (half a line, the NUL bytes a power cut
// left) would glue its tail to the next line. The appender, holding the
// log's lock, cuts it back to the last CR LF, only while the file's end is
// where it was seen, and counts it in a note that goes first in the batch;
// a tail it cannot cut (the end moved, no CR LF within kTornScanBytes) is
// ended with a CR LF instead, so it stays one junk line (see
// docs/departures.md, "A torn tail of the log is cut and counted"). The
// bytes to write before the batch.
std::string Mend_Torn_Tail(int fd, const std::string& head) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return "";
  const int64_t size = st.st_size;
  const int64_t from = std::max<int64_t>(0, size - kTornScanBytes);
  std::string tail(static_cast<size_t>(std::min<int64_t>(size, 2)), '\0');
  if (pread(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())) !=
      static_cast<ssize_t>(tail.size()))
    return "";
  if (tail == "\r\n") return "";
  std::string seen(static_cast<size_t>(size - from), '\0');
  if (pread(fd, seen.data(), seen.size(), from) != static_cast<ssize_t>(seen.size())) return "";
  const size_t crlf = seen.rfind("\r\n");
  const int64_t keep = crlf != std::string::npos ? from + static_cast<int64_t>(crlf) + 2 : from == 0 ? 0 : -1;
  const std::string n = std::to_string(size - (keep < 0 ? from : keep));
  struct stat now {};
  if (keep >= 0 && fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size == size && ftruncate(fd, keep) == 0)
    return head + "note torn-tail " + n + " bytes\r\n";
  return "\r\n" + head + "note torn-tail " + n + " bytes sealed\r\n";
}

// *whole: how many bytes of `bytes` are in the log after it (whole lines);
// `head` starts a line of this run's ("<date> <time> node <n> "), for the
// note of a torn tail. What went in is flushed before the lock is let go,
// and a log made new here gets its directory flushed too (see
// docs/departures.md, "The log is flushed with every append"): a line the
// log shows survives a power cut.
Append Append_Whole(const std::string& path, const std::string& bytes, const std::string& head, std::string& why,
                    size_t* whole = nullptr) {
  UniqueFd fd;
  bool created = false;
  if (const Append opened = Open_Log(path, fd, created, why); opened != Append::Written) return opened;
  const std::string mend = created ? "" : Mend_Torn_Tail(fd.get(), head);
  const std::string all = mend + bytes;
  const size_t off = Write_Upto(fd.get(), all, path);
  const size_t kept = Cut_To_Whole(fd.get(), all, off);
  if (whole) *whole = kept > mend.size() ? kept - mend.size() : 0;
  const bool synced = (kept == 0 && mend.empty()) || Sync_Fd(fd.get(), path) == 0;
  if (created) Sync_Dir_Of(path);
  const bool closed = fd.Close();
  return off == all.size() && synced && closed ? Append::Written : Append::Failed;
}

}  // namespace

void Open_Event_Log(StoreContext& c, const std::string& igm_dir) {
  c.log.Path = igm_dir + kLogName;
  c.log.Unavailable = false;
}

std::string Log_Stamp(const LocalTime& t) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp;
}

std::string Event_Line(const LocalTime& t, int node, std::string_view text) {
  return Log_Stamp(t) + " node " + std::to_string(node) + " " + Printable(text);
}

std::string Log_Name(std::string_view name) {
  return "\"" + Printable(Strip_Codes(name), {.No_Double_Quote = true}) + "\"";
}

std::string Run_Host() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "unknown";
  return host;
}

std::string Run_User() {
  const uid_t uid = getuid();
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

namespace {

// What an append of stamped lines did: which lines are in the log whole,
// and why the log is unavailable when it is.
struct Appended {
  std::vector<bool> In;
  bool All = true;
  std::string Unavailable;
  int Lost() const { return static_cast<int>(std::count(In.begin(), In.end(), false)); }
};

// Whole stamped lines (without CR LF) at the end of the log: one block of
// up to kLogBatchBytes per hold of its lock; `head` starts a note of the
// run's own ("<date> <time> node <n> "). Never throws.
Appended Append_Stamped(Clock& clock, LockTable& locks, const std::string& path,
                        const std::vector<std::string>& lines, const std::string& head) {
  Appended out;
  out.In.assign(lines.size(), false);
  size_t next = 0;
  try {
    while (next < lines.size()) {
      std::string bytes;
      std::vector<size_t> ends;  // where each line of the block ends in `bytes`
      while (next + ends.size() < lines.size() && (ends.empty() || bytes.size() < kLogBatchBytes)) {
        bytes += lines[next + ends.size()] + "\r\n";
        ends.push_back(bytes.size());
      }
      size_t written = 0;
      Append done;
      std::string why;
      {
        // Never waited for long: a planted directory or a stuck holder
        // costs the caller nothing noticeable, and the lines are dropped
        // and counted (see docs/departures.md, "Every lock wait ends").
        FileLock lock(clock, locks, path, Bounded_Wait(kLogLockBoundMs));
        done = Append_Whole(path, bytes, head, why, &written);
      }
      // A failed close leaves even a whole write in doubt.
      const bool doubt = done != Append::Written && written == bytes.size();
      for (size_t k = 0; k < ends.size(); ++k) out.In[next + k] = !doubt && ends[k] <= written;
      next += ends.size();
      if (done == Append::Written) continue;
      out.All = false;
      if (done == Append::Unavailable) {
        out.Unavailable = why;
        break;
      }
    }
  } catch (...) {
    // No lock (busy past the bound, an unwritable directory): this block
    // and the rest are lost; the run goes on without them.
    out.All = false;
  }
  return out;
}

// Texts as lines written now, by the run's node.
std::vector<std::string> Stamp_All(const LocalTime& now, int node, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(Event_Line(now, node, t));
  return out;
}

}  // namespace

bool Append_Log_Line(Clock& clock, LockTable& locks, const std::string& path, int node, std::string_view text,
                     std::string* unavailable) {
  return Append_Log_Lines(clock, locks, path, node, {std::string(text)}, unavailable);
}

bool Append_Log_Lines(Clock& clock, LockTable& locks, const std::string& path, int node,
                      const std::vector<std::string>& texts, std::string* unavailable, int* lost) {
  if (lost) *lost = 0;
  if (path.empty() || texts.empty()) return true;
  Appended done;
  try {
    const LocalTime now = clock.Now();
    done = Append_Stamped(clock, locks, path, Stamp_All(now, node, texts), Event_Line(now, node, ""));
  } catch (...) {
    done.In.assign(texts.size(), false);
    done.All = false;
  }
  if (lost) *lost = done.Lost();
  if (unavailable && !done.Unavailable.empty()) *unavailable = done.Unavailable;
  return done.All;
}

namespace {

// Lines lost under the log's bounded lock (or a full disk) are counted and
// said: once on standard error, and in the log as its next line, with the
// customers they named (see docs/departures.md, "No line is lost in
// silence" and "A dropped-line note names its customers").
void Count_Dropped(StoreContext& c, const std::vector<std::string>& lines, const std::vector<bool>& in, size_t from) {
  EventLog& log = c.log;
  for (size_t i = from; i < lines.size(); ++i) {
    if (in[i]) continue;
    ++log.Dropped;
    // A stamped line: its event after the date, the time and the node.
    std::string_view text = lines[i];
    for (int w = 0; w < 4 && !text.empty(); ++w) text.remove_prefix(std::min(text.size(), text.find(' ') + 1));
    for (std::string& name : Customers_Named(text)) {
      if (std::find(log.DroppedNames.begin(), log.DroppedNames.end(), name) != log.DroppedNames.end()) continue;
      if (log.DroppedNames.size() < kDroppedNames) log.DroppedNames.push_back(std::move(name));
      else log.DroppedMore = true;
    }
  }
  if (log.DropSaid) return;
  log.DropSaid = true;
  c.Report(std::string("The log ") + kLogName + " is busy or full: lines are being lost; its next line will count them.");
}

// Every run's lines go out here, stamped: the note of the lines dropped
// before them first, in the same hold of the lock (`note_alone`: the note
// even without lines).
void Write_Stamped(StoreContext& c, std::vector<std::string> lines, bool note_alone = false) {
  EventLog& log = c.log;
  if (log.Unavailable || log.Path.empty() || (lines.empty() && !(note_alone && log.Dropped > 0))) return;
  bool note = false;
  Appended done;
  try {
    const std::string head = Event_Line(c.clock.Now(), c.Node(), "");
    if (log.Dropped > 0) {
      lines.insert(lines.begin(), head + Dropped_Note(log.Dropped, log.DroppedNames, log.DroppedMore));
      note = true;
    }
    done = Append_Stamped(c.clock, c.locks, log.Path, lines, head);
  } catch (...) {
    done.In.assign(lines.size(), false);
    done.All = false;
  }
  if (note && done.In[0]) {
    log.Dropped = 0;
    log.DroppedNames.clear();
    log.DroppedMore = false;
  }
  if (done.All) return;
  // The note is no line of the run's own: it goes again before the next.
  const size_t own = note ? 1 : 0;
  log.Failures += static_cast<int>(std::count(done.In.begin() + static_cast<std::ptrdiff_t>(own), done.In.end(), false));
  if (done.Unavailable.empty()) return Count_Dropped(c, lines, done.In, own);
  // Said once; the rest of the run writes no line at all.
  log.Unavailable = true;
  c.Report(std::string("The log ") + kLogName + " is unavailable for this run (" + done.Unavailable +
           "); the visit goes on without it.");
}

// The whole lines among the last `want` bytes of the log (the first one
// there only when it starts a line); none when it is no regular file.
std::vector<std::string> Last_Whole_Lines(const std::string& path, size_t want) {
  std::vector<std::string> out;
  int64_t size = 0;
  const UniqueFd fd = Open_Found(path, nullptr, -1, &size);
  if (!fd || size <= 0) return out;
  // One byte before the part wanted, to tell whether its first line is whole.
  const int64_t from = std::max<int64_t>(0, size - static_cast<int64_t>(want) - 1);
  std::string bytes(static_cast<size_t>(size - from), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = pread(fd.get(), bytes.data() + got, bytes.size() - got, from + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  size_t at = 0;
  if (from > 0) {
    const size_t nl = bytes.find('\n');
    at = nl == std::string::npos ? bytes.size() : nl + 1;
  }
  for (const std::string_view& l : Whole_Log_Lines(std::string_view(bytes).substr(at))) out.emplace_back(l);
  return out;
}

}  // namespace

std::vector<std::string_view> Whole_Log_Lines(std::string_view bytes, int64_t* junk) {
  std::vector<std::string_view> out;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    const bool whole = nl != std::string_view::npos && line.ends_with('\r');
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    if (whole) line.remove_suffix(1);
    if (whole && line.find('\0') == std::string_view::npos) {
      out.push_back(line);
    } else if (junk) {
      ++*junk;
    }
  }
  return out;
}

std::vector<std::string> Customers_Named(std::string_view text) {
  std::vector<std::string_view> w;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text[i] == '"' ? text.find('"', i + 1) : text.find(' ', i);
    j = j == std::string_view::npos ? text.size() : j + (text[i] == '"' ? 1 : 0);
    w.push_back(text.substr(i, j - i));
    i = j;
  }
  // Where each event that moves or sets money has its customers' names.
  // A lost line of any other kind (a checkpoint, a start or an end, a
  // flirt's charm) hides no move, so it excuses no break.
  static const std::vector<std::pair<std::vector<std::string_view>, std::vector<size_t>>> kAt = {
      {{"deposit", "withdraw", "interest", "repair", "lord-deposit", "lord-withdraw"}, {3}},
      {{"transfer"}, {3, 5}},
      {{"restored", "edit", "delete", "newday"}, {1}},
      {{"intent"}, {2}},
  };
  std::vector<size_t> at;
  for (const auto& [events, where] : kAt)
    if (!w.empty() && std::find(events.begin(), events.end(), w[0]) != events.end()) at = where;
  std::vector<std::string> out;
  for (size_t k : at)
    if (k < w.size() && w[k].size() >= 2 && w[k].front() == '"' && w[k].back() == '"') out.emplace_back(w[k]);
  return out;
}

std::string Dropped_Note(int64_t n, const std::vector<std::string>& names, bool more) {
  std::string out = "note dropped " + std::to_string(n) + " lines";
  if (names.empty() && !more) return out + " none";
  for (const std::string& name : names) out += " " + name;
  return more ? out + " ..." : out;
}

void Log_Events(StoreContext& c, const std::vector<std::string>& texts) {
  if (c.log.Unavailable || texts.empty() || c.log.Path.empty()) return;
  std::vector<std::string> lines;
  try {
    lines = Stamp_All(c.clock.Now(), c.Node(), texts);
  } catch (...) {
    return;
  }
  Write_Stamped(c, std::move(lines));
}

void Log_Stamped(StoreContext& c, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  // One event stays one line, whatever a kept line holds.
  for (const std::string& l : lines)
    if (!l.empty()) out.push_back(Printable(l));
  Write_Stamped(c, std::move(out));
}

std::vector<bool> Stamped_In_Log(const std::string& log_path, const std::vector<std::string>& lines) {
  std::vector<bool> out(lines.size(), false);
  if (log_path.empty() || lines.empty()) return out;
  size_t want = static_cast<size_t>(kLogRotateBytes);
  for (const std::string& l : lines) want += l.size() + 2;
  std::unordered_set<std::string> held;
  for (std::string& l : Last_Whole_Lines(log_path, want)) held.insert(std::move(l));
  for (size_t i = 0; i < lines.size(); ++i) out[i] = held.count(Printable(lines[i])) > 0;
  return out;
}

void Log_Event(StoreContext& c, std::string_view text) { Log_Events(c, {std::string(text)}); }

void System_Log_Warning(const char* ident, const std::string& message) {
  openlog(ident, LOG_PID, LOG_USER);
  syslog(LOG_USER | LOG_WARNING, "%s", message.c_str());
  closelog();
}

void Settle_Dropped_Lines(StoreContext& c, const char* ident, const SystemLogSink& sink) {
  EventLog& log = c.log;
  if (log.Dropped <= 0) return;
  try {
    Write_Stamped(c, {}, true);
  } catch (...) {
  }
  if (log.Dropped <= 0) return;
  try {
    std::string dir = Dir_Part(log.Path);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    sink(ident, std::string(kLogName) + " in " + Printable(dir.empty() ? "." : dir) + ": " +
                    std::to_string(log.Dropped) + " lines lost");
  } catch (...) {
    // Nowhere left to say it; the run has said it on standard error.
  }
  // Counted where it could be: nothing left for a later end to say again.
  log.Dropped = 0;
  log.DroppedNames.clear();
  log.DroppedMore = false;
}

void Log_Error(StoreContext& c, std::string_view text) {
  Log_Event(c, "error " + Log_Name(Trim_Spaces(Strip_Codes(text))));
}

void Log_Not_Read(StoreContext& c, const std::string& name, const std::string& why) {
  std::vector<std::string>& said = c.log.Refused;
  if (std::find(said.begin(), said.end(), name) != said.end()) return;
  said.push_back(name);
  Log_Error(c, name + " not read: " + why);
}

void Log_Fatal(StoreContext& c, std::string_view text) {
  Log_Error(c, text);
  c.log.Visit = true;
  Note_Visit_End(c, "error");
}

void Log_Visit_Start(StoreContext& c, std::string_view real_name, std::string_view lord_name) {
  c.log.Player = std::string(real_name);
  c.log.Visit = true;
  Log_Event(c, "start " + Log_Name(real_name) + " lord " + Log_Name(lord_name));
}

void Note_Visit_End(StoreContext& c, std::string_view how) {
  if (c.log.EndHow.empty()) c.log.EndHow = std::string(how);
}

void Log_Visit_End(StoreContext& c, int code) {
  EventLog& log = c.log;
  if (!log.Visit) return;
  log.Visit = false;  // once
  std::string how = log.EndHow;
  if (how.empty()) how = c.Hung_Up() ? "hang-up" : code == kExitError ? "error" : "unknown";
  std::string text = "end " + how + " code " + std::to_string(code);
  if (!log.Player.empty()) text += " " + Log_Name(log.Player);
  Log_Event(c, text);
}

void Log_Amount(StoreContext& c, std::string_view event, std::string_view what, int64_t amount,
                std::string_view player) {
  if (amount == 0) return;
  Log_Event(c, std::string(event) + " " + std::string(what) + " " + std::to_string(amount) + " " +
                   Log_Name(player));
}

std::string Balance_Words(const Balances& b) {
  return " bank " + std::to_string(b.Gold) + " gems " + std::to_string(b.Gems);
}

std::string Checkpoint_Words(std::string_view player, const Balances& b) {
  return "balance " + Log_Name(player) + " gold " + std::to_string(b.Gold) + " gems " + std::to_string(b.Gems);
}

void Hold_Move(StoreContext& c, std::string_view event, std::string_view what, int32_t amount, int32_t change,
               std::string_view player) {
  if (amount == 0 && change == 0) return;
  HeldMove m;
  m.Text = std::string(event) + " " + std::string(what) + " " + std::to_string(amount) + " " + Log_Name(player);
  (what == "gems" ? m.Change.Gems : m.Change.Gold) = change;
  // This bank's gold comes from the hand and goes back to it.
  if (what == "gold" && (event == "deposit" || event == "withdraw")) m.Lord_Change.Hand = -int64_t{change};
  c.log.Held.push_back(std::move(m));
}

void Hold_Transfer(StoreContext& c, std::string_view what, int32_t amount, std::string_view from,
                   std::string_view to, const Balances& to_after) {
  HeldMove m;
  m.Text = "transfer " + std::string(what) + " " + std::to_string(amount) + " " + Log_Name(from) + " to " +
           Log_Name(to);
  (what == "gems" ? m.Change.Gems : m.Change.Gold) = -int64_t{amount};
  m.Tail = " to-bank " + std::to_string(to_after.Gold) + " to-gems " + std::to_string(to_after.Gems);
  c.log.Held.push_back(std::move(m));
}

void Hold_Lord_Move(StoreContext& c, std::string_view event, int32_t amount, const LordMoney& change,
                    std::string_view player) {
  if (amount == 0) return;
  HeldMove m;
  m.Text = std::string(event) + " gold " + std::to_string(amount) + " " + Log_Name(player);
  m.Lord = true;
  m.Lord_Change = change;
  c.log.Held.push_back(std::move(m));
}

std::vector<std::string> Move_Lines(const std::vector<HeldMove>& held, std::string_view player,
                                    const Balances& stored, const Balances& written,
                                    const LordMoney& lord_written) {
  std::vector<std::string> out;
  Balances run = stored;
  // LORD's values after each move, counted back from what was written
  // over every move that changed them, this bank's deposits from the hand
  // too: a LORD move's line says the hand as it was just after it.
  LordMoney lord = lord_written;
  std::vector<LordMoney> lord_after(held.size());
  for (size_t k = held.size(); k-- > 0;) {
    lord_after[k] = lord;
    lord.Hand -= held[k].Lord_Change.Hand;
    lord.Bank -= held[k].Lord_Change.Bank;
  }
  for (size_t k = 0; k < held.size(); ++k) {
    const HeldMove& m = held[k];
    if (m.Lord) {
      out.push_back(m.Text + " lord-bank " + std::to_string(lord_after[k].Bank) + " hand " +
                    std::to_string(lord_after[k].Hand));
      continue;
    }
    run.Gold += m.Change.Gold;
    run.Gems += m.Change.Gems;
    out.push_back(m.Text + Balance_Words(run) + m.Tail);
  }
  const Balances off{written.Gold - run.Gold, written.Gems - run.Gems};
  for (const auto& [what, d] : {std::pair{"gold", off.Gold}, std::pair{"gems", off.Gems}}) {
    if (d == 0) continue;
    (std::string_view(what) == "gold" ? run.Gold : run.Gems) += d;
    out.push_back("repair " + std::string(what) + " " + std::to_string(d) + " " + Log_Name(player) +
                  Balance_Words(run));
  }
  return out;
}

void Flush_Moves(StoreContext& c, std::string_view player, const Balances& stored, const Balances& written,
                 const LordMoney& lord_written) {
  std::vector<HeldMove> held;
  held.swap(c.log.Held);
  // One hold of the log's lock for the save's lines.
  Log_Events(c, Move_Lines(held, player, stored, written, lord_written));
}

Clock& Run_Clock(StoreContext& c) { return c.clock; }

namespace {

// The name a log moved aside on day `t` gets (n: the how-many-th that day).
std::string Rotated_Log_Name(const LocalTime& t, int n) {
  char b[40];
  std::snprintf(b, sizeof b, "TLBLOG-%04d%02d%02d", t.year, t.month, t.day);
  return std::string(b) + (n > 1 ? "-" + std::to_string(n) : "") + ".TXT";
}

// TLBLOG-YYYYMMDD[-N].TXT, any case: its day and number, for the order.
std::optional<std::pair<int64_t, int64_t>> Rotated_Key(std::string_view name) {
  const std::string up = Up_Str(name);
  if (up.size() < 19 || up.rfind("TLBLOG-", 0) != 0 || up.substr(up.size() - 4) != ".TXT") return std::nullopt;
  const std::string mid = up.substr(7, up.size() - 11);  // YYYYMMDD[-N]
  auto digits = [](std::string_view w) {
    return !w.empty() && w.size() <= 9 && w.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string day = mid.substr(0, 8), rest = mid.substr(8);
  if (!digits(day)) return std::nullopt;
  int64_t n = 1;
  if (!rest.empty()) {
    if (rest[0] != '-' || !digits(rest.substr(1))) return std::nullopt;
    n = std::stoll(rest.substr(1));
  }
  return std::pair{std::stoll(day), n};
}

// The moved-aside logs of `dir`, oldest first (names only).
std::vector<std::string> Rotated_Logs(const std::string& dir) {
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> found;
  for (std::string& name : Dir_Names(dir))
    if (const auto key = Rotated_Key(name)) found.push_back({*key, std::move(name)});
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

bool Is_Regular(const std::string& path, struct stat* st = nullptr) {
  struct stat s {};
  if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

int64_t Mtime_Ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The moved-aside logs that may go, oldest move first. A name's date says
// only what the clock said at its move, so the order is the time stamped
// on each at its move (its modification time); one stamped after the move
// just made was moved under a clock since put back, before every honest
// one. The move just made (`newest`) is never among them (see
// docs/departures.md, "The log just moved aside is never removed").
std::vector<std::string> Removal_Order(const std::string& dir, const std::vector<std::string>& kept,
                                       const std::string& newest) {
  struct stat now {};
  const int64_t moved = Is_Regular(dir + newest, &now) ? Mtime_Ns(now) : INT64_MAX;
  std::vector<std::tuple<bool, int64_t, size_t>> order;  // honest, stamp, place in the name order
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == newest) continue;
    struct stat st {};
    const int64_t stamp = Is_Regular(dir + kept[i], &st) ? Mtime_Ns(st) : 0;
    order.emplace_back(stamp <= moved, stamp, i);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  for (const auto& o : order) out.push_back(kept[std::get<2>(o)]);
  return out;
}

}  // namespace

std::vector<std::string> Log_Files(const std::string& igm_dir) {
  std::vector<std::string> out;
  struct stat st {};
  const std::string old = Find_NoCase(igm_dir + kOldLogName);
  if (lstat(old.c_str(), &st) == 0) out.push_back(old);
  for (const std::string& n : Rotated_Logs(igm_dir)) out.push_back(igm_dir + n);
  const std::string log = Find_NoCase(igm_dir + kLogName);
  if (lstat(log.c_str(), &st) == 0) out.push_back(log);
  return out;
}

bool Rotate_Event_Log(StoreContext& c) {
  const std::string& path = c.log.Path;
  if (path.empty()) return false;
  const std::string dir = Dir_Part(path);
  int64_t size = 0;
  std::string moved_to;
  std::vector<std::string> removed, odd;
  try {
    FileLock lock(c.clock, c.locks, path, Bounded_Wait(kLogLockBoundMs));
    struct stat st {};
    if (!Is_Regular(path, &st) || st.st_size <= kLogRotateBytes) return false;
    // Under the lock, so the name found free stays free; rename() replaces
    // no file a link points to.
    const LocalTime today = c.clock.Now();
    for (int n = 1; n < 1000 && moved_to.empty(); ++n) {
      const std::string name = Rotated_Log_Name(today, n);
      struct stat any {};
      if (lstat((dir + name).c_str(), &any) != 0 && errno == ENOENT) moved_to = name;
    }
    if (moved_to.empty() || rename(path.c_str(), (dir + moved_to).c_str()) != 0) {
      ++c.log.Failures;
      return false;
    }
    size = st.st_size;
    // The time of the move, as this host's file system saw it; never
    // through a link (a rename moves the link itself).
    const struct timespec stamp[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    utimensat(AT_FDCWD, (dir + moved_to).c_str(), stamp, AT_SYMLINK_NOFOLLOW);
    // Only moved-aside logs count and go; anything else of their names is
    // left alone and said.
    std::vector<std::string> kept;
    for (std::string& n : Rotated_Logs(dir)) (Is_Regular(dir + n) ? kept : odd).push_back(std::move(n));
    const std::vector<std::string> order = Removal_Order(dir, kept, moved_to);
    for (size_t i = 0; i + kLogsKept < kept.size() && i < order.size(); ++i)
      if (unlink((dir + order[i]).c_str()) == 0) removed.push_back(order[i]);
  } catch (...) {
    ++c.log.Failures;
    return false;
  }
  std::vector<std::string> said{std::string("log ") + kLogName + " of " + std::to_string(size) + " bytes moved to " +
                                moved_to};
  for (const std::string& r : removed) said.push_back("log " + r + " removed, " + std::to_string(kLogsKept) + " kept");
  Log_Events(c, said);
  for (const std::string& n : odd) {
    std::string why;
    Open_Found(dir + n, &why);
    Log_Not_Read(c, n, why.empty() ? "gone" : why);
  }
  return true;
}

}  // namespace tlb
