// The sysop's seat at a node: a visit offers its local screen to one
// watcher (`tavbank WATCH <node>`) through a Unix-domain socket
// TLBNODE.<node> in the bank's directory. The watcher sees the screen with
// its status line and sends the sysop's keys, which the door takes as keys
// of the local keyboard (F1-F10, chat, typing). A remote visit has no local
// screen of its own (see docs/departures.md).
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
// Neither end trusts the other's user: the socket file's owner and the
// peer's credentials are checked before a byte is read (see
// docs/departures.md, "The seat trusts no stranger").
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "console/console.h"
#include "console/screen.h"

namespace tlb {

// The socket's file name for a node, in dir (with its trailing "/").
std::string Watch_Socket_Path(const std::string& dir, int node);

// A frame: 'F', flags (1: the sysop is chatting), cursor column, row, then
// per cell of rows 1..25 the character and fore | back << 4 | blink << 7.
constexpr size_t kWatchFrameSize = 4 + 2 * Screen::kCols * Screen::kRows;
constexpr int kWatchChatting = 1;
std::string Watch_Frame(const Screen& s, int flags);
// Fills s from a frame; false when it is not one.
bool Watch_Read_Frame(std::string_view frame, Screen& s, int& flags);

// Who is at the other end of a connected local socket (SO_PEERCRED); false
// when the system cannot say. A seam: tests play another user with it.
struct Peer {
  uid_t uid = 0;
  pid_t pid = 0;
};
using Peer_Fn = std::function<bool(int fd, Peer& out)>;
bool Socket_Peer(int fd, Peer& out);

// What stands at a seat's path, judged before anything is read from it:
// nothing; a socket nobody listens on (left by a killed node); a live seat
// of this user (conn connected to it); a socket of another user (its
// owner, or its peer, is not this process's user: never read); something
// that is no socket; a socket that cannot be reached (errno kept in err).
enum class SeatAt { Nothing, Stale, Mine, Stranger, NotASocket, Unreachable };
struct SeatLook {
  SeatAt at = SeatAt::Nothing;
  uid_t owner = 0;  // for Stranger: the user the socket belongs to
  int err = 0;
  UniqueFd conn;
};
SeatLook Look_At_Seat(const std::string& path, const Peer_Fn& peer = Socket_Peer);
// A login name for a user id ("uid 1234" when it has none).
std::string User_Name(uid_t uid);

// Claims the seat of c's node before anything of the visit is read: makes
// the socket (mode 0600; a stale one is replaced). Busy when a live visit
// of this user holds it (one visit per node). No seat (the visit goes on
// without one) when the path is too long for a socket, or another user's
// socket or a file stands there (logged).
enum class SeatClaim { Claimed, Busy, NoSeat };
SeatClaim Watch_Claim(Console& c, const std::string& dir, Peer_Fn peer = Socket_Peer);
// Offers the claimed seat: joins the door's key wait. Nothing without one.
void Watch_Offer(Console& c);
// Brings the watcher, if any, up to date with c.screen (the door calls it
// wherever it repaints). Without a watcher it does nothing.
void Watch_Refresh(Console& c);
// The last frame and the end code to the watcher (and to a KICK waiting);
// the socket is removed.
void Watch_Close(Console& c, int code);

}  // namespace tlb
