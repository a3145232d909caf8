#include "store/seat_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/paths.h"
#include "store/event_log.h"

namespace tlb {

namespace {

UniqueFd Seat_Socket() { return UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

constexpr int kClaimLockMs = 1000;

// A claim of a seat is one step among the starts of this host: the look at
// what stands there, the removal of a stale socket, the bind and the listen
// are made holding an flock of the seat's directory, so two starts that
// find one stale socket never both replace it (see docs/departures.md,
// "One visit per node"). Nothing is made for it and a killed start lets go
// of it at once. Where the directory cannot be locked (a mount that
// refuses), or another process keeps it locked for kClaimLockMs, the claim
// goes on without it.
class ClaimLock {
 public:
  explicit ClaimLock(const std::string& dir)
      : fd_(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimLockMs);
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      // Held only for a few system calls: looked at again 2 ms later.
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
        fd_.reset();
        return;
      }
      struct timespec step {0, 2000000};
      nanosleep(&step, nullptr);
    }
  }  // closing the descriptor lets go

 private:
  UniqueFd fd_;
};

}  // namespace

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

bool Socket_Peer(int fd, Peer& out) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  out.uid = cred.uid;
  out.pid = cred.pid;
  return true;
}

SeatLook Look_At_Seat(const std::string& path, const Peer_Fn& peer) {
  const auto seen = [](SeatAt at, int err, uid_t owner = 0) {
    SeatLook look;
    look.at = at;
    look.err = err;
    look.owner = owner;
    return look;
  };
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return seen(errno == ENOENT ? SeatAt::Nothing : SeatAt::Unreachable, errno);
  if (!S_ISSOCK(st.st_mode)) return seen(SeatAt::NotASocket, 0);
  // Another user's socket is never connected to, live or not.
  if (st.st_uid != geteuid()) return seen(SeatAt::Stranger, 0, st.st_uid);
  sockaddr_un addr;
  UniqueFd fd = Seat_Socket();
  if (!fd) return seen(SeatAt::Unreachable, errno);
  if (!Make_Address(path, addr)) return seen(SeatAt::Unreachable, ENAMETOOLONG);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return seen(errno == ECONNREFUSED ? SeatAt::Stale : SeatAt::Unreachable, errno);
  // The file is this user's; the one listening must be too.
  Peer p;
  if (!peer(fd.get(), p)) return seen(SeatAt::Unreachable, errno);
  if (p.uid != geteuid()) return seen(SeatAt::Stranger, 0, p.uid);
  // Connected without blocking; a blocking socket from here on.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  SeatLook look = seen(SeatAt::Mine, 0);
  look.conn = std::move(fd);
  return look;
}

UniqueFd Listen_Seat(const std::string& path, struct stat& st, const Peer_Fn& peer, SeatLook& in_way) {
  in_way = SeatLook{};
  sockaddr_un addr;
  if (!Make_Address(path, addr)) {
    in_way.err = ENAMETOOLONG;
    return UniqueFd();
  }
  const ClaimLock claiming(Dir_Part(path));
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd = Seat_Socket();
    if (!fd) break;
    const mode_t old = umask(0177);  // the socket file is made 0600
    const bool bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int bind_err = errno;
    umask(old);
    if (bound) {
      if (lstat(path.c_str(), &st) != 0 || listen(fd.get(), 4) != 0) {
        in_way.err = errno;
        unlink(path.c_str());
        return UniqueFd();
      }
      return fd;
    }
    if (bind_err != EADDRINUSE) {
      in_way.err = bind_err;
      return UniqueFd();
    }
    in_way = Look_At_Seat(path, peer);
    in_way.conn.reset();
    if (in_way.at == SeatAt::Stale) {
      unlink(path.c_str());  // left by a node that was killed: replaced once
    } else if (in_way.at != SeatAt::Nothing) {
      return UniqueFd();  // a live visit, a stranger's socket, a file: not ours to remove
    }
  }
  return UniqueFd();
}

void Send_Packet(int fd, std::string_view bytes) {
  // The node never waits for a watcher: a packet that does not fit is lost.
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::string User_Name(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

std::string Peer_Words(const Peer& cred, std::string_view term) {
  std::string w = "user " + Log_Name(User_Name(cred.uid)) + " pid " + std::to_string(cred.pid);
  if (!term.empty()) w += " tty " + Log_Name(term);
  return w;
}

}  // namespace tlb
