// The run context of one bank visit: the console, the random seam, the exit
// chain and the per-layer states, passed by reference to every screen and
// menu of the visit. Nothing of a visit lives outside it, so a test can run
// many visits in one process.
#pragma once

#include <string>

#include "bankdb/bank_state.h"
#include "base/exit_chain.h"
#include "base/random.h"
#include "console/console.h"
#include "host/host_state.h"

namespace tlb {

// The version text (with its leading blank) and the product name.
inline constexpr const char* kVersionText = " v1.70";
inline constexpr const char* kProductName = "Tavrena's LORD Bank";
// With its colour codes; the set-up commands show it stripped.
inline std::string Product_Title() { return std::string("`!") + kProductName + "`0" + kVersionText; }

// The visit's own flags.
struct VisitFlags {
  bool IgmMode = false;        // IGM mode entered: arms Exit_Handler
  bool FemaleVisitor = false;  // host Sex is 5: Gordon, not Samantha
  bool FastExit = false;       // set by the X of either menu: Fast_Exit
  bool Departing = false;      // set by both exits (the stats screen's horse line)
  std::string LordDir;         // LordDir again through Add_Backslash
  std::string ProgramPath;     // the running executable, for the set-up commands
  bool ExitIoError = false;    // an exit handler met an I/O error: exit code 2
  bool Interrupted = false;    // Ctrl-C in a sysop mode: no closing waits
  bool NotAVisit = false;      // started without /G (or for /?): no closing waits
  bool KeepScreen = false;     // the run failed: its message stays on the screen
};

struct Run {
  Run(Console& con, Random& rnd) : c(con), random(rnd) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Console& c;          // door edition in a visit, local in the sysop modes
  Random& random;      // the one-in-three audit draw, flirt outcomes
  ExitChain exits;     // Host_Exit_Handler, then Exit_Handler on top
  HostState h;         // the visitor's HostPlayerRec, node file values
  BankState b;         // BankFiles, IgmConfig, the visitor's BankPlayerRec
                       // (with BankRecPos) and StaleLockCount
  VisitFlags v;
};

// Shared by the main menu and the banking menu: "  `$" + the character as
// one line, then 1500 ms.
void Echo_Choice(Console& c, char ch);

// The stats screen (main menu 2/V, banking menu V, the sysop's exit question).
void Stats_Screen(Run& r);

// The banking menu (main menu 1). Returns when the visitor leaves it; it
// may set r.v.FastExit, and it stores the host record before returning.
// The caller then runs Fast_Exit or Normal_Exit.
void Banking_Menu(Run& r);

// Flirting (main menu 6/F), called only while the character's flag of
// r.b.Rec is false. Each stores the host record and saves the bank record
// before it returns.
void Flirt_Samantha(Run& r);
void Flirt_Gordon(Run& r);

// The charm tax audit, called by Normal_Exit only (one exit in three, and
// always after a refused visit). Stores both records when it takes something.
void Charm_Tax_Audit(Run& r);

}  // namespace tlb
