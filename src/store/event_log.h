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
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tlb {

struct StoreContext;

constexpr const char* kLogName = "TLBLOG.TXT";
constexpr const char* kOldLogName = "TLBLOG.OLD";
constexpr int64_t kLogRotateBytes = 1024 * 1024;  // the daily maintenance moves a bigger log aside

// The log's state in a run, kept with the run (store/context.h).
struct EventLog {
  std::string Path;      // TLBLOG.TXT; empty: no log (until Open_Event_Log)
  std::string Player;    // the visitor's name once the visit has started
  std::string EndHow;    // the first noted way the visit ended
  bool Visit = false;    // this run is a visit: its end gets a line
  int Failures = 0;      // lines that could not be written
};

// The run's clock.
Clock& Run_Clock(StoreContext& c);

// Points the log at igm_dir (with its trailing "/") for this run.
void Open_Event_Log(StoreContext& c, const std::string& igm_dir);

// One line as written (without CR LF): "YYYY-MM-DD HH:MM:SS node N text".
std::string Event_Line(const LocalTime& t, int node, std::string_view text);
// A name for a line: in double quotes; a quote inside becomes ', a control
// byte becomes ? (so one event stays one line).
std::string Log_Name(std::string_view name);

// Appends one line (the time from the run's clock, the node it serves). Never throws.
void Log_Event(StoreContext& c, std::string_view text);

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
// transfer <what> <amount> "from" to "to".
void Log_Transfer(StoreContext& c, std::string_view what, int64_t amount, std::string_view from,
                  std::string_view to);

// The daily maintenance's part: a log over kLogRotateBytes is renamed to
// TLBLOG.OLD (replacing an older one) and the new log starts with a line
// saying so. True when it was moved.
bool Rotate_Event_Log(StoreContext& c);

}  // namespace tlb
