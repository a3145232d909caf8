#include "console/watch.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "console/door.h"
#include "console/keys.h"
#include "console/link.h"
#include "store/event_log.h"
#include "store/seat_socket.h"

namespace tlb {

namespace {

constexpr int kMaxPending = DoorKeys::kGuestFds - 2;  // listener and watcher take two

std::string Clock_Text(int h, int m, int s) {
  return Pad_Left(Int_Str(h), 2, '0') + ":" + Pad_Left(Int_Str(m), 2, '0') + ":" +
         Pad_Left(Int_Str(s), 2, '0');
}

// A watcher's terminal name as this node passes it on: no control bytes.
std::string Plain(std::string_view text) { return Printable(text, {.Keep_High = false, .Max_Len = 64}); }

}  // namespace

std::string Watch_Frame(const Screen& s, int flags) {
  std::string f;
  f.reserve(kWatchFrameSize);
  f.push_back('F');
  f.push_back(static_cast<char>(flags));
  f.push_back(static_cast<char>(s.X()));
  f.push_back(static_cast<char>(s.Y()));
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= Screen::kCols; ++x) {
      const Cell& c = s.At(x, y);
      f.push_back(static_cast<char>(c.ch));
      f.push_back(static_cast<char>((c.fore & 15) | (c.back & 7) << 4 | (c.blink ? 0x80 : 0)));
    }
  }
  return f;
}

bool Watch_Read_Frame(std::string_view f, Screen& s, int& flags) {
  if (f.size() != kWatchFrameSize || f[0] != 'F') return false;
  flags = static_cast<unsigned char>(f[1]);
  size_t i = 4;
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= Screen::kCols; ++x, i += 2) {
      Cell& c = s.At(x, y);
      const auto attr = static_cast<unsigned char>(f[i + 1]);
      c.ch = static_cast<uint8_t>(f[i]);
      c.fore = attr & 15;
      c.back = (attr >> 4) & 7;
      c.blink = (attr & 0x80) != 0;
    }
  }
  s.Go(static_cast<unsigned char>(f[2]), static_cast<unsigned char>(f[3]));
  return true;
}

// The node's end of the seat.
class WatchPort : public PollGuest {
 public:
  WatchPort(Console& c, UniqueFd listen_fd, std::string path, const struct stat& made, Peer_Fn peer)
      : c_(c),
        listen_(std::move(listen_fd)),
        path_(std::move(path)),
        dev_(made.st_dev),
        ino_(made.st_ino),
        peer_of_(std::move(peer)) {}
  ~WatchPort() override { Shut(); }

  int Fds(struct pollfd* out, int room) override {
    int n = 0;
    if (!listen_) return 0;
    if (n < room) out[n++] = {listen_.get(), POLLIN, 0};
    if (watcher_ && n < room) out[n++] = {watcher_.get(), POLLIN, 0};
    for (const Pending& q : pending_)
      if (n < room) out[n++] = {q.fd.get(), POLLIN, 0};
    return n;
  }

  void Ready(const struct pollfd* p, int n, std::deque<int>& keys) override {
    std::vector<int> ready;
    bool accept_now = false;
    for (int i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (p[i].fd == listen_.get())
        accept_now = true;
      else
        ready.push_back(p[i].fd);
    }
    for (int fd : ready) {
      if (fd == watcher_.get())
        From_Watcher(keys);
      else
        Request(fd, keys);
    }
    if (accept_now) Accept(keys);
  }

  void Refresh() {
    if (!watcher_) return;
    std::string f = Watch_Frame(c_.screen, c_.door.Chatting ? kWatchChatting : 0);
    if (f == sent_) return;
    const ssize_t r = ::send(watcher_.get(), f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r == static_cast<ssize_t>(f.size())) sent_ = std::move(f);
    // Not taken (the watcher stopped reading): dropped; the next refresh
    // sends the whole screen again. A watcher that is gone is dropped, and
    // logged, where its end is read: a repaint may come with a lock held.
  }

  // Called after the visit's end, with no lock held.
  void Close(int code) {
    const char end[2] = {'E', static_cast<char>(code & 0xFF)};
    if (watcher_) {
      Refresh();
      Send_Packet(watcher_.get(), std::string_view(end, 2));
      Log_Detach("visit-end");
    }
    for (const UniqueFd& k : kickers_) Send_Packet(k.get(), std::string_view(end, 2));
    Shut();
  }

 private:
  void Accept(std::deque<int>& keys) {
    for (;;) {
      UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) return;
      Peer cred;
      if (!peer_of_(fd.get(), cred)) {
        Send_Packet(fd.get(), "RThis node cannot tell who you are.");
        Log_Event(c_, "watch refused no-credentials");
        continue;
      }
      // Another user is refused once its request is read: closing with the
      // request unread would reset the connection before it sees why.
      if (static_cast<int>(pending_.size()) >= kMaxPending) pending_.pop_front();
      const int raw = fd.get();
      pending_.push_back({std::move(fd), cred});
      Request(raw, keys);  // the request is usually there with the connection
    }
  }

  // A pending connection's first packet.
  void Request(int fd, std::deque<int>& keys) {
    size_t at = 0;
    while (at < pending_.size() && pending_[at].fd.get() != fd) ++at;
    if (at == pending_.size()) return;
    char buf[256];
    const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    const Peer cred = pending_[at].cred;
    UniqueFd conn = std::move(pending_[at].fd);  // closed on return unless it becomes the watcher
    pending_.erase(pending_.begin() + static_cast<long>(at));
    if (r <= 0) return;
    const std::string_view req(buf, static_cast<size_t>(r));
    const std::string term = Plain(req[0] == 'W' ? req.substr(1) : "");
    if (cred.uid != geteuid()) {
      Send_Packet(fd, "RThis node belongs to another user.");
      Log_Event(c_, "watch refused other-user " + Peer_Words(cred, term));
      return;
    }
    if (req[0] == 'W') {
      if (watcher_) {
        Send_Packet(fd, "RNode " + Int_Str(c_.door.NodeNumber) + " is already watched by " + who_ + ".");
        Log_Event(c_, "watch refused busy " + Peer_Words(cred, term));
        return;
      }
      watcher_ = std::move(conn);
      const LocalTime now = c_.clock.Now();
      who_ = User_Name(cred.uid) + " (pid " + std::to_string(cred.pid) + (term.empty() ? "" : ", " + term) +
             ") since " + Clock_Text(now.hour, now.minute, now.second);
      peer_ = Peer_Words(cred, term);
      typed_ = 0;
      sent_.clear();
      Refresh();
      Log_Event(c_, "watch attach " + peer_);
      return;
    }
    if (req[0] == 'X') {
      // The sysop's end key, as if pressed at the node; the kicker hears
      // the end code with the watcher.
      Log_Event(c_, "watch kick " + Peer_Words(cred, term));
      keys.push_back(K_F10);
      if (kickers_.size() < 2) kickers_.push_back(std::move(conn));
      return;
    }
    if (req[0] == 'I') {
      const Door_Info& d = c_.door;
      Send_Packet(fd, "I" + Int_Str(d.NodeNumber) + "\t" + Trim_Spaces(d.UserName) + "\t" +
                          Clock_Text(d.StartHour, d.StartMinute, d.StartSecond) + "\t" +
                          Int_Str(Time_Left(c_)) + "\t" + (watcher_ ? who_ : ""));
    }
  }

  void From_Watcher(std::deque<int>& keys) {
    for (;;) {
      char buf[512];
      const ssize_t r = ::recv(watcher_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        Log_Detach("left");  // got up, or killed
        Drop_Watcher();
        return;
      }
      if (buf[0] != 'K') continue;
      for (ssize_t i = 1; i + 1 < r; i += 2) {
        const int k = static_cast<unsigned char>(buf[i]) | static_cast<unsigned char>(buf[i + 1]) << 8;
        keys.push_back(k);
        if (Is_Function_Key(k)) {
          Log_Typed();
          Log_Event(c_, "watch key F" + std::to_string(k - K_F1 + 1));
        } else {
          ++typed_;  // counted only: in a chat these are the sysop's words
        }
      }
    }
  }

  // The keys other than F1-F10 since the last line about this watcher.
  void Log_Typed() {
    if (typed_ > 0) Log_Event(c_, "watch typed " + std::to_string(typed_) + " keys");
    typed_ = 0;
  }

  void Log_Detach(std::string_view how) {
    Log_Typed();
    Log_Event(c_, "watch detach " + std::string(how) + " " + peer_);
  }

  void Drop_Watcher() {
    watcher_.reset();
    who_.clear();
    peer_.clear();
    typed_ = 0;
    sent_.clear();
  }

  void Shut() {
    if (!listen_) return;
    Drop_Watcher();
    pending_.clear();
    kickers_.clear();
    listen_.reset();
    // Only the socket this visit made: another node's is not ours to remove.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
  }

  Console& c_;
  UniqueFd listen_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  UniqueFd watcher_;
  std::string who_;   // for a second watcher and the list: bbs (pid 4242, /dev/pts/3) since 08:15:03
  std::string peer_;  // the same for the log
  long typed_ = 0;    // keys other than F1-F10, not yet logged
  std::string sent_;  // the last frame the watcher took
  // Connections whose request has not come yet, with their peer.
  struct Pending {
    UniqueFd fd;
    Peer cred;
  };
  std::deque<Pending> pending_;
  std::vector<UniqueFd> kickers_;  // KICKs waiting for the end code
  Peer_Fn peer_of_;  // who is at the other end of a connection
};

SeatClaim Watch_Claim(Console& c, const std::string& dir, Peer_Fn peer) {
  if (c.watch) return SeatClaim::Claimed;
  const std::string path = Watch_Socket_Path(dir, c.door.NodeNumber);
  struct stat made {};
  SeatLook in_way;
  UniqueFd fd = Listen_Seat(path, made, peer, in_way);
  if (fd) {
    c.watch = std::make_shared<WatchPort>(c, std::move(fd), path, made, std::move(peer));
    return SeatClaim::Claimed;
  }
  switch (in_way.at) {
    case SeatAt::Mine:
      return SeatClaim::Busy;
    case SeatAt::Stranger:
      Log_Event(c, "watch no-seat socket of user " + Log_Name(User_Name(in_way.owner)));
      break;
    case SeatAt::NotASocket:
      Log_Event(c, "watch no-seat not a socket");
      break;
    default:
      break;  // no socket can be made here (a path too long for one, say)
  }
  return SeatClaim::NoSeat;
}

void Watch_Offer(Console& c) {
  DoorKeys* keys = Door_Keys_Of(c.keys);
  if (keys && c.watch) keys->Set_Guest(c.watch.get());
}

int Watch_Wait_Fds(Console& c, struct pollfd* out, int room) { return c.watch ? c.watch->Fds(out, room) : 0; }

void Watch_Wait_Ready(Console& c, const struct pollfd* fds, int n) {
  if (!c.watch) return;
  std::deque<int> keys;
  c.watch->Ready(fds, n, keys);
  DoorKeys* door_keys = Door_Keys_Of(c.keys);
  for (int k : keys) {
    if (k == K_F10) c.door.SysopEnd = true;
    if (door_keys) door_keys->Push_Local(k);
  }
}

void Watch_Refresh(Console& c) {
  if (c.watch) c.watch->Refresh();
}

void Watch_Close(Console& c, int code) {
  Flush_Output(c);  // the caller's last words before the watcher hears the end
  if (!c.watch) return;
  if (DoorKeys* keys = Door_Keys_Of(c.keys)) keys->Set_Guest(nullptr);
  c.watch->Close(code);
  c.watch.reset();
}

}  // namespace tlb
