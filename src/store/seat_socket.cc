#include "store/seat_socket.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "store/event_log.h"

namespace tlb {

std::string Watch_Socket_Path(const std::string& dir, int node) {
  return dir + "TLBNODE." + std::to_string(node);
}

bool Make_Address(const std::string& path, sockaddr_un& a) {
  a = {};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  path.copy(a.sun_path, path.size());
  return true;
}

UniqueFd Listen_Seat(const std::string& path, struct stat& st) {
  sockaddr_un addr;
  if (!Make_Address(path, addr)) return UniqueFd();
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return UniqueFd();  // not ours to remove
    // A socket nobody listens on was left by a node that was killed.
    UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) return UniqueFd();
    const bool refused = connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno == ECONNREFUSED;
    probe.reset();
    if (!refused) return UniqueFd();  // a live visit of the same node number keeps its seat
    unlink(path.c_str());
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const mode_t old = umask(0177);  // the socket file is made 0600
  const bool bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old);
  if (!bound || lstat(path.c_str(), &st) != 0 || listen(fd.get(), 4) != 0) {
    if (bound) unlink(path.c_str());
    return UniqueFd();
  }
  return fd;
}

void Send_Packet(int fd, std::string_view bytes) {
  // The node never waits for a watcher: a packet that does not fit is lost.
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::string User_Name(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

std::string Peer_Words(const struct ucred& cred, std::string_view term) {
  std::string w = "user " + Log_Name(User_Name(cred.uid)) + " pid " + std::to_string(cred.pid);
  if (!term.empty()) w += " tty " + Log_Name(term);
  return w;
}

}  // namespace tlb
