// tavbank's entry: the file names, the exit chain and the mode taken from
// the first command-line word.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/random.h"
#include "console/door.h"

namespace tlb {

struct Run;

enum class Mode { Usage, Install, Config, Remove, Report, Watch, Kick, Audit, Igm };

// The first word, upper-cased and compared whole: INSTALL, CONFIG, REMOVE,
// REPORT, WATCH, KICK; an empty word is the usage screen; anything else is IGM mode.
Mode Select_Mode(std::string_view first_word);

// The whole program: --help and --version, then the dispatch. Catches
// ProgramEnd and IoError ("I/O error: op path: reason", code 2), runs the
// exit chain, closes the connection or the terminal. Returns the exit code.
int Tavbank_Main(int argc, const char* const* argv, Clock& clock, Random& random,
                 Door_Io io = {});

// The exit chain of a run, in every mode: Host_Exit_Handler, then in front
// of it Exit_Handler (so it runs first; it does nothing outside IGM mode).
void Install_Exit_Handlers(Run& r);

// Runs body under the program's end rules: ProgramEnd gives its code, an
// IoError its one line and code 2; then the exit chain runs. The code.
int Run_Guarded(Run& r, const std::function<int()>& body);

// The exit handler of the visit: once IGM mode is entered, the host record
// is written back when it was read, and the return lines are shown.
void Exit_Handler(Run& r);

// The door's names and, for a local caller, the 15-minute inactivity limit.
void Start_Igm(Run& r);

// The visit's own start (IGM mode): Door_Startup, the door's names, the
// local inactivity limit, then Run_Visit.
void Igm_Mode(Run& r, int argc, const char* const* argv, Door_Io io);

// A start on a node whose seat a live visit holds: "Node <n> is already in
// a visit." to the caller, the local terminal, standard error and the log,
// then ProgramEnd{kExitFailed} with nothing else read or written.
[[noreturn]] void Refuse_Busy_Node(Run& r);

// The full path of the running executable.
std::string Program_Path(const char* argv0);

}  // namespace tlb
