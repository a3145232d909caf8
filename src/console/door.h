// The door connection of a visit: start-up from the command line, the
// caller's time and inactivity limits, the sysop's keys and status line,
// hang-up and the end of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

namespace tlb {

// The program's reader of the host's node file: fills EntryMinutes,
// MinutesLeft, the names, ComPort (0 also sets LocalMode), BaudRate and
// PortSpeed of c.door from c.door.GamePath and c.door.NodeNumber.
using Read_Node_Info_Fn = std::function<void(Console&)>;

// Where standard input and output are (tests pass a pseudo-terminal).
struct Door_Io {
  int in_fd = 0;
  int out_fd = 1;
};

// Starts the door connection, before any door output. `c` must be the door
// edition. Steps: Door_Info reset, the local screen cleared and the start
// time noted; the command-line options (argv[0] is the program); the
// status-line settings from igm.dat (or sysop.dat) in the current
// directory; read_node_info in IGM mode; the 180-minute cap and /Z; the
// status line; the connection:
//  - /H<fd>: the caller on that descriptor (telnet with /T or on a socket);
//  - remote without /H: the caller on standard input/output (telnet with
//    /T or on a socket);
//  - local: the terminal on standard input/output in raw mode, painted
//    from c.screen, the status line on row 25 (no terminal: keys from
//    standard input, the ANSI stream to standard output).
// Ends with ProgramEnd{kExitOk} after /? (the option list on standard output),
// and with ProgramEnd{kExitFailed} after one line on standard error (and to the
// caller on /H) when /G is missing (a start outside LORD is not a visit) or
// the node number is not 1 to 65535.
// Installs SIGHUP/SIGTERM handlers (they end the visit at the next key
// wait, as a hang-up) and ignores SIGPIPE.
void Door_Startup(Console& c, int argc, const char* const* argv,
                  const Read_Node_Info_Fn& read_node_info, Door_Io io = {});

// Opens the connection as the start-up would have, when a run ends before
// the start-up got that far (the node file missing): the /H descriptor, else
// the terminal on standard input/output, else the caller there. Does
// nothing once a connection is open or outside the door edition.
void Door_Ensure_Connection(Console& c);

// Why descriptor fd cannot be a caller's connection for /H ("is not a
// socket", "is a listening socket", ...), or empty when it is a connected
// stream socket.
std::string Door_Handle_Problem(int fd);

// The option part of the start-up (exposed for tests): fills d from
// argv[1..]; true when "?" was given.
bool Parse_Door_Options(Door_Info& d, int argc, const char* const* argv);
// The option list shown for /?.
std::vector<std::string> Door_Help_Lines();

// Installs the door's key wait, status line and refresh on a console whose
// keys/remote are set, and notes the start time. Door_Startup calls it;
// scenario tests call it on a console with ScriptedKeys and a RecordingSink
// to get the real limits, sysop keys and ends on the fake clock.
void Door_Begin(Console& c);

// Minutes left: MinutesLeft + TimeAdjust - whole minutes since the start
// (monotonic), 16-bit.
int16_t Time_Left(Console& c);
// The same count before it is narrowed to 16 bits.
int64_t Time_Left_Wide(Console& c);
// Redraws the status line; ends the visit when the time is up.
void Update_Status_Line(Console& c);
// Clears both sides, LightGray on Black, the closing lines on the local
// screen only, then throws ProgramEnd{code}. Output from the exit chain
// still reaches the caller where it can.
[[noreturn]] void End_Door(Console& c, int code);
// After the exit chain: the last paint of the local terminal and its
// original mode back. Safe to call more than once, or without a start-up.
void Door_Close(Console& c);

// The sysop keys' effects (exposed for tests): F1..F10 as keys.h codes.
void Sysop_Key(Console& c, int key);

// The wait Read_Key uses once the door has begun (c.door_wait).
int Door_Wait_Key(Console& c);

// The texts of the status line rows (style 0: row 25), for tests.
std::string Status_Line_Text(Console& c);

// Local edition start-up (set-up commands, editor): the terminal in raw
// mode on standard input/output, painted from c.screen; without a terminal
// keys come from standard input and c.plain writes plain lines to standard
// output. Local_Close restores the terminal.
void Local_Startup(Console& c, Door_Io io = {});
void Local_Close(Console& c);

}  // namespace tlb
