// One bank visit in IGM mode: preparation, the visit limit, the main menu
// and the two exit routines. Every end goes through End_Door.
#pragma once

#include "visit/run.h"

namespace tlb {

// The whole visit, after Door_Startup. Ends the program (ProgramEnd).
void Run_Visit(Run& r);
void Main_Menu(Run& r);
[[noreturn]] void Normal_Exit(Run& r);
[[noreturn]] void Fast_Exit(Run& r);

// Main menu 3.
void Balances_Screen(Run& r);

// Writes both records that were loaded in this run, each even when the
// other's write fails (the first failure is thrown afterwards). Every end
// of a visit goes through it, including the door's own ends.
void Save_Loaded_Records(Run& r);

// BANK-USE.TXT rewritten (both exits), and the reports shown to the sysop.
void Write_Report_File(Run& r);
void Show_Reports(Run& r);

}  // namespace tlb
