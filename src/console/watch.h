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
//                    'X'          end the visit as F10 does (tavbank KICK)
//   node -> watcher  'I' fields   node, player, since, minutes left, watcher (tab-separated)
//                    'R' text     refused (another watcher, another user)
//                    'F' frame    the whole screen (Watch_Frame)
//                    'E' code     the visit has ended with this exit code
// Every frame is whole, so a watcher that stops reading loses frames and
// is repainted whole by the next one it takes; the node never waits for it.
// The socket itself, and who may use it, is store/seat_socket.h's.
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

// Claims the seat of c's node before anything of the visit is read: makes
// the socket (mode 0600; a stale one is replaced). Busy when a live visit
// of this user holds it (one visit per node). No seat (the visit goes on
// without one) when the path is too long for a socket, or another user's
// socket or a file stands there (logged).
enum class SeatClaim { Claimed, Busy, NoSeat };
SeatClaim Watch_Claim(Console& c, const std::string& dir, Peer_Fn peer = Socket_Peer);
// Offers the claimed seat: joins the door's key wait. Nothing without one.
void Watch_Offer(Console& c);
// A lock wait's part of the seat (Console::Wait_Fds): its descriptors, and
// what came on them. Keys go to the door's next key wait; the sysop's end
// key among them (F10, a KICK) also sets c.door.SysopEnd, which ends the
// wait (see docs/departures.md, "Every lock wait ends").
int Watch_Wait_Fds(Console& c, struct pollfd* out, int room);
void Watch_Wait_Ready(Console& c, const struct pollfd* fds, int n);
// Brings the watcher, if any, up to date with c.screen (the door calls it
// wherever it repaints). Without a watcher it does nothing.
void Watch_Refresh(Console& c);
// The last frame and the end code to the watcher (and to a KICK waiting);
// the socket is removed.
void Watch_Close(Console& c, int code);

}  // namespace tlb
