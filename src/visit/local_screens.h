// The sysop-side screens of tavbank on the local console: the usage screen,
// the paged file display of REPORT and its pause.
#pragma once

#include <string>

namespace tlb {

struct Console;

// One key from the local keyboard, or one byte of standard input when there
// is no terminal. The end of input counts as a key, so a run without a
// keyboard (CI, a pipe) never hangs here. Ctrl-C ends the program (130).
void Wait_Local_Key(Console& c);

// "     <PAUSE> ", then one key (discarded).
void Pause_Prompt(Console& c);

// Pages a text file on the local screen: 22 lines on the first screen, then
// 20 under a two-line header, with codes removed.
void Display_File(Console& c, const std::string& name);

// The usage screen; ends the program with ProgramEnd{kExitOk}.
[[noreturn]] void Show_Usage(Console& c);

// What --help prints (plain lines, no codes).
std::string Usage_Text();

}  // namespace tlb
