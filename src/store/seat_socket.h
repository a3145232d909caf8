// The socket under the sysop's seat at a node (console/watch.h paints and
// reads the frames that travel through it): its file name, its address,
// the listening socket a visit offers, one packet out, and who a peer is.
// Neither end trusts the other's user: the socket file's owner and the
// peer's credentials are checked before a byte is read (see
// docs/departures.md, "The seat trusts no stranger").
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tlb {

// The socket's file name for a node, in dir (with its trailing "/").
std::string Watch_Socket_Path(const std::string& dir, int node);

// The address of the socket at path; false when the path is too long for one.
bool Make_Address(const std::string& path, sockaddr_un& a);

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
// of this user (conn connected to it, blocking); a socket of another user
// (its file's owner, or its peer, is not this process's user: never read);
// something that is no socket; a socket that cannot be reached (err).
enum class SeatAt { Nothing, Stale, Mine, Stranger, NotASocket, Unreachable };
struct SeatLook {
  SeatAt at = SeatAt::Nothing;
  uid_t owner = 0;  // for Stranger: the user the socket belongs to
  int err = 0;
  UniqueFd conn;
};
SeatLook Look_At_Seat(const std::string& path, const Peer_Fn& peer = Socket_Peer);

// A listening SOCK_SEQPACKET socket at path, made 0600 (`made` is its file
// as made, so only this one is removed later). The bind claims the node:
// of two starts at once one gets it, also when both find the socket of a
// killed node, which is replaced (the claim holds an flock of the seat's
// directory meanwhile); otherwise the descriptor is empty and
// in_way says what stands there (Mine: a live visit of this node; Nothing
// with err: no socket can be made, a path too long for one among them).
UniqueFd Listen_Seat(const std::string& path, struct stat& made, const Peer_Fn& peer, SeatLook& in_way);

// One packet without waiting: a packet the peer has no room for is lost.
void Send_Packet(int fd, std::string_view bytes);

// The user name of uid, or "uid N" when it has none.
std::string User_Name(uid_t uid);
// A peer for the log: user "bbs" pid 4242 tty "/dev/pts/3".
std::string Peer_Words(const Peer& cred, std::string_view term);

}  // namespace tlb
