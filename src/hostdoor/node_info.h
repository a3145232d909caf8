// LORD's node file INFO.<node>: read at door start-up, rewritten at the end
// of the run with the minutes left; the host exit handler; the spouse lookup
// in PLAYER.DAT and LORD's two marriage files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_state.h"

namespace tlb {

struct Console;

// INFO.<node> (DOS text, 14 lines; CR LF or LF read, CR LF written):
//   1 PlayNum            6 caller's name (50)    11 port speed
//   2 text (2)           7 first name (20)       12 text (8)
//   3 "RIP YES|NO"       8 last name (20)        13 kept as read
//   4 "FAIRY YES|NO"     9 com port (0 = local)  14 "CLEAN MODE ON|OFF"
//   5 minutes left      10 connection speed
constexpr int kInfoLines = 14;

// LORD's directory from /G: a "/" appended unless empty or ending in "/" or
// ":" (a blank /G value counts as empty: the current directory).
std::string Lord_Dir_Of(std::string_view game_path);
// LordDir (rule applied again) + "INFO." + node, before the case lookup.
std::string Info_Path_Of(std::string_view lord_dir, uint16_t node);

// The door start-up's callback in IGM mode: derives LordDir and InfoPath
// from c.door, reads INFO.<node> into c.door and h, then Load_Host_Player.
// A missing node file is Fatal_Host_Error ("Error1 opening ...").
// Use as: [&h](Console& c) { Read_Node_Info(c, h); }
void Read_Node_Info(Console& c, HostState& h);

// Minutes left now, as written to line 5: EntryMinutes less the whole
// minutes used in the module (sysop's changes counted), never below 0.
uint16_t Minutes_Left_Now(Console& c);

// Rewrites INFO.<node> (under the name found) with the 14 lines and the
// minutes left now (which also replace MinutesLeft), then waits 2000 ms.
// Without a node file read in this run only the wait remains.
void Write_Node_Info(Console& c, HostState& h);

// The host interface's exit handler (install it before the program's own so
// it runs after it): Write_Node_Info, 1200 ms, Save_Host_Fields when the
// record was loaded (never its money), clear both screens (not with keep_screen: a failed
// run's message stays). The record is saved even when the node file cannot
// be written; that error is thrown afterwards.
void Host_Exit_Handler(Console& c, HostState& h, bool keep_screen);

// White on black "ERROR: " + text to the caller (the connection opened
// first when the start-up has not yet), the same line to standard error,
// 2000 ms, ProgramEnd{kExitFailed}.
[[noreturn]] void Fatal_Host_Error(Console& c, std::string_view text);

// Sets h.SpouseName: the LordName of record Spouse in lord_path's
// PLAYER.DAT (IoError when there is no such record), else "Violet" or
// "Seth Able" when the first number of MARRAGE.DAT (Sex 0) or MARBARD.DAT
// (Sex 5) in LordDir is PlayNum, else " ". lord_path is the configured LORD
// directory with its trailing "/".
void Find_Spouse(Console& c, HostState& h, const std::string& lord_path);

}  // namespace tlb
