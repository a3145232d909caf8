#include "visit/tavbank.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>

#include "base/errors.h"
#include "base/paths.h"
#include "base/self_copy.h"
#include "base/text.h"
#include "console/console.h"
#include "console/door.h"
#include "console/watch.h"
#include "host/host_player.h"
#include "hostdoor/node_info.h"
#include "store/event_log.h"
#include "visit/commands.h"
#include "visit/local_screens.h"
#include "visit/run.h"
#include "visit/setup_mode.h"
#include "visit/visit.h"
#include "visit/watch_mode.h"

namespace tlb {

Mode Select_Mode(std::string_view first_word) { return Command_For(first_word).mode; }

std::string Program_Path(const char* argv0) {
  if (!Program_File().empty()) return Program_File();  // the file, also when run from a copy in memory
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  if (argv0) {
    if (char* p = realpath(argv0, nullptr)) {
      std::string s(p);
      free(p);
      return s;
    }
    return argv0;
  }
  return "tavbank";
}

void Exit_Handler(Run& r) {
  if (!r.v.IgmMode) return;
  Console& c = r.c;
  // Both records, whatever ended the visit (time limit, inactivity,
  // hang-up, a signal, the sysop's key): the gold moved by deposits and
  // withdrawals lives in memory until it is written (see docs/departures.md, "Every end of a visit
  // writes both records"); or neither, when the bank's part cannot be (see
  // docs/departures.md, "No money of LORD's record without the bank's record").
  Save_Loaded_Records(r);
  New_Lines(c, 1);
  Write_Line(c, "       `0Returning to `@Legend of the Red Dragon.");
  New_Lines(c, 1);
  Write_Line(c, "       `!Thanks for using the `0Tavrena's LORD Bank `@LORD `!IGM today.");
  New_Lines(c, 1);
  Delay_Ms(c, 1500);
}

void Start_Igm(Run& r) {
  Door_Info& d = r.c.door;
  d.DoorName = Cut(std::string(kProductName) + kVersionText).substr(0, 30);
  d.DoorVersion = kVersionText;
  if (d.LocalMode) d.InactivityLimit = 15;
}

void Igm_Mode(Run& r, int argc, const char* const* argv, Door_Io io) {
  // A start without /G or with a node out of range, or one asking for the
  // option list, is not a visit: the door says so and the run ends at once,
  // without the closing waits (see docs/departures.md, "A start without /G is not a visit").
  Door_Info probe;
  r.v.NotAVisit = Parse_Door_Options(probe, argc, argv) || !probe.IgmMode || !probe.NodeOk ||
                  (probe.HandleFd >= 0 && !Door_Handle_Problem(probe.HandleFd).empty());
  r.v.IgmMode = !r.v.NotAVisit;
  Door_Startup(r.c, argc, argv,
               [&r](Console& c) {
                 // The node's seat first: a node already in a visit reads
                 // nothing more.
                 if (Watch_Claim(c, r.b.Files.IgmDir) == SeatClaim::Busy) Refuse_Busy_Node(r);
                 Read_Node_Info(c, r.h);
               },
               io);
  Start_Igm(r);
  Watch_Offer(r.c);
  Run_Visit(r);
}

namespace {

// One line that ends the run: to the caller (a connection opened first if
// the start-up has not got that far) and to standard error.
void Show_Line(Run& r, const std::string& line) {
  Console& c = r.c;
  if (c.edition == Console::Edition::Door && c.door.IgmMode && !Caller_Gone(c)) {
    try {
      Door_Ensure_Connection(c);
      Write_Line(c, Cut("`%" + line));
    } catch (...) {
      // The caller may be gone; standard error still gets it.
    }
  }
}

void Show_End_Line(Run& r, const std::string& line) {
  Show_Line(r, line);
  Log_Fatal(r.c, line);
  Report_Error(r.c, line);
}

}  // namespace

// Two visits on one node would share its node file and its seat: the
// second is refused before it reads or writes anything (see
// docs/departures.md, "One visit per node").
[[noreturn]] void Refuse_Busy_Node(Run& r) {
  Console& c = r.c;
  r.v.IgmMode = false;   // no records to write
  r.v.NotAVisit = true;  // no node file to write, no closing waits
  const std::string line = "Node " + Int_Str(c.door.NodeNumber) + " is already in a visit.";
  Show_Line(r, line);
  Log_Error(c, line);
  Report_Error(c, line);
  throw ProgramEnd{kExitFailed};
}

namespace {

void Show_Io_Error(Run& r, const IoError& e) {
  Show_End_Line(r, "I/O error: " + e.op() + " " + e.path() + ": " + e.reason());
}

// Anything else that escapes is reported like an I/O error.
void Show_Other_Error(Run& r, const char* what) {
  Show_End_Line(r, std::string("Error: ") + (what && *what ? what : "unexpected failure"));
}

}  // namespace

int Tavbank_Main(int argc, const char* const* argv, Clock& clock, Random& random, Door_Io io) {
  const std::string first = argc > 1 && argv[1] ? argv[1] : "";
  if (first == "--help") {
    std::fputs(Usage_Text().c_str(), stdout);
    return kExitOk;
  }
  if (first == "--version") {
    std::printf("tavbank%s\n", kVersionText);
    return kExitOk;
  }
  const Command& command = Command_For(first);
  const Mode mode = command.mode;
  Console c(mode == Mode::Igm ? Console::Edition::Door : Console::Edition::Local, clock);
  Run r(c, random);
  r.v.ProgramPath = Program_Path(argc > 0 ? argv[0] : nullptr);
  r.b = Make_Bank_State(Program_Dir(argc > 0 ? argv[0] : nullptr));
  if (mode == Mode::Igm) Open_Event_Log(c, r.b.Files.IgmDir);
  Install_Exit_Handlers(r);
  const int code = Run_Guarded(r, [&] { return command.run(r, Command_Line{argc, argv, io}); });
  if (c.edition == Console::Edition::Door) {
    Watch_Close(c, code);
    Door_Close(c);
  } else {
    Local_Close(c);
  }
  return code;
}

void Install_Exit_Handlers(Run& r) {
  // An I/O error inside a handler is reported and fails the run; the chain
  // goes on with the next handler (see docs/departures.md, "An I/O error in an exit handler is
  // reported").
  auto guarded = [&r](void (*h)(Run&)) {
    return [&r, h] {
      try {
        h(r);
      } catch (const IoError& e) {
        Show_Io_Error(r, e);
        r.v.ExitIoError = true;
      } catch (const ProgramEnd&) {
        throw;  // the chain goes on with the next handler
      } catch (const std::exception& e) {
        Show_Other_Error(r, e.what());
        r.v.ExitIoError = true;
      } catch (...) {
        Show_Other_Error(r, nullptr);
        r.v.ExitIoError = true;
      }
    };
  };
  // The host interface's handler first, so the program's own runs before it.
  // Every mode has it: outside a visit it only waits and clears the screen.
  r.exits.Install(guarded([](Run& run) {
    // Ctrl-C, or a start that is not a visit, ends at once.
    if (!run.v.Interrupted && !run.v.NotAVisit) Host_Exit_Handler(run.c, run.h, run.v.KeepScreen);
  }));
  r.exits.Install(guarded([](Run& run) { Exit_Handler(run); }));
}

int Run_Guarded(Run& r, const std::function<int()>& body) {
  int code = kExitOk;
  try {
    code = body();
  } catch (const ProgramEnd& e) {
    code = e.code;
    r.v.Interrupted = code == kExitInterrupted;
  } catch (const IoError& e) {
    Show_Io_Error(r, e);
    code = kExitError;
  } catch (const std::exception& e) {
    // Whatever else ends the run, the exit chain still writes the records
    // (see docs/departures.md, "Anything that escapes a run is reported and still runs the exit
    // chain").
    Show_Other_Error(r, e.what());
    code = kExitError;
  } catch (...) {
    Show_Other_Error(r, nullptr);
    code = kExitError;
  }
  // A run that failed (not one the door ended: its own lines are shown)
  // keeps its message on the screen (see docs/departures.md, "A run that
  // fails keeps its message and its code").
  r.v.KeepScreen = code != kExitOk && code != kExitInterrupted && !r.c.door.Ended;
  r.exits.Run();
  if (r.v.ExitIoError) code = kExitError;
  Log_Visit_End(r.c, code);
  // Lines the log could not take to the end are counted before the run goes.
  Settle_Dropped_Lines(r.c, "tavbank");
  return code;
}

}  // namespace tlb
