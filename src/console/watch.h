// The sysop's seat at a node: a visit offers its local screen to one
// watcher (`tavbank WATCH <node>`) through a Unix-domain socket
// TLBNODE.<node> in the bank's directory. The watcher sees the screen with
// its status line and sends the sysop's keys, which the door takes as keys
// of the local keyboard (F1-F10, chat, typing). A remote visit has no local
// screen of its own (see docs/departures.md, "The node's local screen is offered to a watcher").
//
// Packets (SOCK_SEQPACKET, one message each, first byte the kind):
//   watcher -> node  'I'          what runs here (answered with 'I', then closed)
//                    'W' text     watch; the text names the watcher's terminal
//                    'K' u16...   keys (keys.h codes, little-endian)
//   node -> watcher  'I' fields   node, player, since, minutes left, watcher (tab-separated)
//                    'R' text     refused (another watcher, another user)
//                    'F' frame    the whole screen (Watch_Frame)
//                    'E' code     the visit has ended with this exit code
// Every frame is whole, so a watcher that stops reading loses frames and
// is repainted whole by the next one it takes; the node never waits for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "store/seat_socket.h"

namespace tlb {

// A frame: 'F', flags (1: the sysop is chatting), cursor column, row, then
// per cell of rows 1..25 the character and fore | back << 4 | blink << 7.
constexpr size_t kWatchFrameSize = 4 + 2 * Screen::kCols * Screen::kRows;
constexpr int kWatchChatting = 1;
std::string Watch_Frame(const Screen& s, int flags);
// Fills s from a frame; false when it is not one.
bool Watch_Read_Frame(std::string_view frame, Screen& s, int& flags);

// Offers the seat for c's visit: makes the socket (mode 0600; a stale one
// left by a killed node is replaced) and joins the door's key wait. A seat
// that cannot be made (a path too long for a socket, a live node of the
// same number, a file in the way) is simply not offered: the visit goes on.
void Watch_Offer(Console& c, const std::string& dir);
// Brings the watcher, if any, up to date with c.screen (the door calls it
// wherever it repaints). Without a watcher it does nothing.
void Watch_Refresh(Console& c);
// The last frame and the end code to the watcher; the socket is removed.
void Watch_Close(Console& c, int code);

}  // namespace tlb
