// The sysop's log: TLBLOG.TXT in the bank's directory, one CR LF line per
// event, appended under its own lock (TLBLOG.TXX) and never while another
// lock is held or a person is waited for. A line:
//
//   2026-12-22 08:15:03 node 3 deposit gold 500 "John Doe"
//
// date, time, node, then the event's words; names are in double quotes.
// The events and their words are listed in docs/sysop-guide.md ("The log").
// A log that cannot be written is skipped: it never ends a visit. The DOS
// original kept no log (see docs/departures.md, "A log for the sysop: TLBLOG.TXT").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace tlb {

struct StoreContext;
class LockTable;

constexpr const char* kLogName = "TLBLOG.TXT";
constexpr const char* kOldLogName = "TLBLOG.OLD";  // the one moved-aside log of older versions
constexpr int64_t kLogRotateBytes = 1024 * 1024;  // the daily maintenance moves a bigger log aside
constexpr size_t kLogsKept = 31;                  // moved-aside logs kept; then the oldest goes

// This bank's balances of one customer, as written to BANKPLAY.DAT.
struct Balances {
  int64_t Gold = 0;
  int64_t Gems = 0;
  bool operator==(const Balances&) const = default;
};
// " bank <gold> gems <gems>": the end of every line that moves this bank's money.
std::string Balance_Words(const Balances& b);

// Gold in LORD's record: in hand and in LORD's bank.
struct LordMoney {
  int64_t Hand = 0;
  int64_t Bank = 0;
  bool operator==(const LordMoney&) const = default;
};

// A movement of the visitor's money in this bank waiting for the save that
// writes it: the line is written only then, with the balances as written,
// so a line never tells of a change the file does not hold.
struct HeldMove {
  std::string Text;     // deposit gold 500 "John Doe"
  Balances Change;      // what it does to the visitor's balances
  std::string Tail;     // after the visitor's balances (a transfer's recipient's)
  bool Lord = false;    // a move inside LORD's record: its line says LORD's values
  struct LordMoney Lord_Change;  // what it does to LORD's record (a deposit here takes from the hand)
};

// The log's state in a run, kept with the run (store/context.h).
struct EventLog {
  std::string Path;      // TLBLOG.TXT; empty: no log (until Open_Event_Log)
  std::string Player;    // the visitor's name once the visit has started
  std::string EndHow;    // the first noted way the visit ended
  bool Visit = false;    // this run is a visit: its end gets a line
  int Failures = 0;      // lines that could not be written
  std::vector<HeldMove> Held;  // the visitor's movements not yet saved
  bool Unavailable = false;  // TLBLOG.TXT is no regular file: no more tries this run
  int64_t Dropped = 0;   // lines lost since the last one written (said by a note)
  bool DropSaid = false; // the run has said on standard error that lines are lost
  // The customers those lines named, quoted, first kDroppedNames of them
  // (DroppedMore: others too), for the note.
  std::vector<std::string> DroppedNames;
  bool DroppedMore = false;
  std::vector<std::string> Refused;  // files found and not read, said this run (once each)
};

// The note of lines lost names at most this many customers, then "...".
constexpr size_t kDroppedNames = 6;

// The run's clock.
Clock& Run_Clock(StoreContext& c);

// Points the log at igm_dir (with its trailing "/") for this run.
void Open_Event_Log(StoreContext& c, const std::string& igm_dir);

// One line as written (without CR LF): "YYYY-MM-DD HH:MM:SS node N text".
// "YYYY-MM-DD HH:MM:SS": the date and time every line starts with.
std::string Log_Stamp(const LocalTime& t);
std::string Event_Line(const LocalTime& t, int node, std::string_view text);
// A name for a line: in double quotes, colour codes removed; a quote
// inside becomes ', a control byte becomes ? (so one event stays one line).
std::string Log_Name(std::string_view name);

// The login of the user this program runs as (the sysop's, in the lines
// of the editor and the set-up commands).
std::string Run_User();
// The name of the host this program runs on (gethostname), for lines that
// say which of several hosts saw something.
std::string Run_Host();

// Appends one line to the log at `path` without a run's context (node 0 for the
// sysop's programs; the log's lock is held in `locks`, the run's table); false when it could not be written, and then, when
// `path` is no regular file (a FIFO, a directory, a link), *unavailable
// says so. Never throws, never blocks, never leaves half a line.
bool Append_Log_Line(Clock& clock, LockTable& locks, const std::string& path, int node, std::string_view text,
                     std::string* unavailable = nullptr);

// Appends one line (the time from the run's clock, the node it serves). Never throws.
void Log_Event(StoreContext& c, std::string_view text);

// Several lines in one go: one hold of TLBLOG.TXX (the same bounded wait)
// and one append for up to kLogBatchBytes of lines, so a batch costs one
// lock cycle, not one per line (a cycle is some 15 system calls, 3-6 ms
// over a network link). Whole lines only: what cannot be written is lost
// whole and counted in EventLog::Failures, line by line. Never throws.
constexpr size_t kLogBatchBytes = 64 * 1024;  // per hold: waiters give up after kLogLockBoundMs
bool Append_Log_Lines(Clock& clock, LockTable& locks, const std::string& path, int node,
                      const std::vector<std::string>& texts,
                      std::string* unavailable = nullptr, int* lost = nullptr);
void Log_Events(StoreContext& c, const std::vector<std::string>& texts);

// Lines already whole and stamped ("YYYY-MM-DD HH:MM:SS node N text", as
// Event_Line builds them, without CR LF; a control byte in one becomes ?),
// appended as they are: a save's lines kept for a later program to write
// with their own time and node. The same batches, the same count of
// dropped lines and the same unavailable log as Log_Events: one path.
void Log_Stamped(StoreContext& c, const std::vector<std::string>& lines);
// For each stamped line, whether TLBLOG.TXT at `log_path` already holds it
// as a whole line (CR LF ended, no NUL). Only the log's last part is
// looked at, its last kLogRotateBytes and the lines' own size: a commit's
// lines go in just before its marker goes, so they are near the end. Only
// a regular file is read, never through a link, never blocking; a missing
// or unreadable log holds none.
std::vector<bool> Stamped_In_Log(const std::string& log_path, const std::vector<std::string>& lines);
// The customers a line's event names (quoted, as in the line) when it
// moves or sets money: the one whose money it is, a transfer's two; none
// for any other line (a checkpoint, a start or end, an error, a watcher).
std::vector<std::string> Customers_Named(std::string_view text);
// note dropped <n> lines "name" ...: the lines a run lost and whose they
// were, so the books excuse only those customers' breaks; "none" when they
// named no customer, "..." after kDroppedNames names when there were more.
std::string Dropped_Note(int64_t n, const std::vector<std::string>& names, bool more);

// The end of a run: lines dropped and not yet counted in the log (the
// log busy or full to the run's end) get one more try at their note, with
// the same bounded wait; when the log still takes nothing, the system log
// gets "TLBLOG.TXT in <dir>: <n> lines lost" through `sink` (see
// docs/departures.md, "Lost lines are counted at the run's end, in the
// system log if not in the log"). Either way they are counted once. Never throws.
using SystemLogSink = std::function<void(const char* ident, const std::string& message)>;
// syslog(3) with LOG_USER | LOG_WARNING under `ident` ("tavbank", "tlbedit").
void System_Log_Warning(const char* ident, const std::string& message);
void Settle_Dropped_Lines(StoreContext& c, const char* ident, const SystemLogSink& sink = System_Log_Warning);

// The whole lines of a stretch of the log, without their CR LF: a piece
// that lacks its CR LF (a torn tail) or holds a NUL byte (what a power cut
// leaves) is none, never joined to the next, and counted in *junk.
std::vector<std::string_view> Whole_Log_Lines(std::string_view bytes, int64_t* junk = nullptr);

// A file of the bank's found but not read (it is no regular file, or too
// big: base's Open_Found says what it is): error "<name> not read: <why>",
// once per run for each name.
void Log_Not_Read(StoreContext& c, const std::string& name, const std::string& why);

// An error line as the caller saw it, codes and surrounding blanks removed:
// error "text". Log_Fatal also notes "error" as the end of the visit.
void Log_Error(StoreContext& c, std::string_view text);
void Log_Fatal(StoreContext& c, std::string_view text);

// start "real name" lord "LORD name"; the visit's end will be logged.
void Log_Visit_Start(StoreContext& c, std::string_view real_name, std::string_view lord_name);
// Notes how the visit is ending: normal, fast, time-limit, inactivity,
// sysop, hang-up, signal, error. The first note counts.
void Note_Visit_End(StoreContext& c, std::string_view how);
// end <how> code <code> "player": once, after the exit chain, for a run
// that was a visit (or met a fatal error).
void Log_Visit_End(StoreContext& c, int code);

// <event> <what> <amount> "player", for amounts that are not 0:
// deposit gold 500 "John Doe".
void Log_Amount(StoreContext& c, std::string_view event, std::string_view what, int64_t amount,
                std::string_view player);

// <event> <what> <amount> "player", held (Flush_Moves); `change` is what
// it does to the balance of `what` ("gold" or "gems"). Nothing for 0.
void Hold_Move(StoreContext& c, std::string_view event, std::string_view what, int32_t amount, int32_t change,
               std::string_view player);
// <event> gold <amount> "player" between hand and LORD's bank, held for the
// save that writes it to PLAYER.DAT: ... lord-bank <after> hand <after>.
void Hold_Lord_Move(StoreContext& c, std::string_view event, int32_t amount, const LordMoney& change,
                    std::string_view player);
// transfer <what> <amount> "from" to "to", held; the recipient's balances
// as written go after the sender's: ... to-bank <gold> to-gems <gems>.
void Hold_Transfer(StoreContext& c, std::string_view what, int32_t amount, std::string_view from,
                   std::string_view to, const Balances& to_after);
// The save of the visitor's record is done: `stored` were its balances in
// the file just before, `written` what was written. Every held line goes
// out with the balances after it (counted on from `stored`), then, when
// the sum does not reach `written` (a ceiling in the merge, a record taken
// as it stood), a repair line with the difference.
// LORD's moves go out with LORD's values after each, counted back from
// `lord_written` (what the save wrote to PLAYER.DAT) over every held
// move's Lord_Change, LORD's and this bank's alike.
void Flush_Moves(StoreContext& c, std::string_view player, const Balances& stored, const Balances& written,
                 const LordMoney& lord_written = {});
// The lines of Flush_Moves without the date, time and node.
std::vector<std::string> Move_Lines(const std::vector<HeldMove>& held, std::string_view player,
                                    const Balances& stored, const Balances& written,
                                    const LordMoney& lord_written = {});

// balance "name" gold <n> gems <n>: a record's balances as a whole-file
// write (the daily rewrite, the converter) left them.
std::string Checkpoint_Words(std::string_view player, const Balances& b);

// The daily maintenance's part: a log over kLogRotateBytes is renamed to
// TLBLOG-<YYYYMMDD>.TXT (the day it was moved; -2, -3 ... for a second one
// that day), the new log starts with a line saying so, and beyond
// kLogsKept moved-aside logs those moved first (by the time stamped at
// their move, not their names) are removed, each logged, never the one
// just moved. One node rotates, under the log's lock. True when it was moved.
bool Rotate_Event_Log(StoreContext& c);
// The logs in igm_dir (with its trailing "/"), oldest first: TLBLOG.OLD of
// an older version, the moved-aside logs by date, TLBLOG.TXT; full paths of
// those there, whatever they are (the reader opens them with Open_Found).
std::vector<std::string> Log_Files(const std::string& igm_dir);

}  // namespace tlb
