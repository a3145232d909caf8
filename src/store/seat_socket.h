// The socket under the sysop's seat at a node (console/watch.h paints and
// reads the frames that travel through it): its file name, its address,
// the listening socket a visit offers, one packet out, and who a peer is.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tlb {

// The socket's file name for a node, in dir (with its trailing "/").
std::string Watch_Socket_Path(const std::string& dir, int node);

// The address of the socket at path; false when the path is too long for one.
bool Make_Address(const std::string& path, sockaddr_un& a);

// A listening SOCK_SEQPACKET socket at path, made 0600 (`made` is its file
// as made, so only this one is removed later). A socket nobody listens on,
// left by a node that was killed, is replaced; a live one, anything that
// is not a socket or a path too long for one gives an empty descriptor.
UniqueFd Listen_Seat(const std::string& path, struct stat& made);

// One packet without waiting: a packet the peer has no room for is lost.
void Send_Packet(int fd, std::string_view bytes);

// The user name of uid, or "uid N" when it has none.
std::string User_Name(uid_t uid);
// A peer for the log: user "bbs" pid 4242 tty "/dev/pts/3".
std::string Peer_Words(const struct ucred& cred, std::string_view term);

}  // namespace tlb
