#include "console/link.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/coding.h"
#include "base/end_signal.h"

namespace tlb {

namespace {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3;
// A caller who reads nothing for this long is gone (see docs/departures.md, "Hang-up ends the
// visit")
constexpr int kWriteStallMs = 60000;

bool Is_Socket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void TelnetDecoder::Feed(std::string_view bytes, std::deque<int>& out) {
  for (unsigned char b : U8s(bytes)) {
    switch (st_) {
      case St::Data:
        if (b == IAC) {
          st_ = St::Iac;
          break;
        }
        if (after_cr_) {
          after_cr_ = false;
          if (b == 10 || b == 0) break;
        }
        if (b == 13) after_cr_ = true;
        out.push_back(b);
        break;
      case St::Iac:
        if (b == IAC) {
          after_cr_ = false;
          out.push_back(255);
          st_ = St::Data;
        } else if (b >= WILL && b <= DONT) {
          st_ = St::Option;
        } else if (b == SB) {
          st_ = St::Sub;
        } else {
          st_ = St::Data;  // a two-byte command (NOP, AYT, GA, ...)
        }
        break;
      case St::Option:
        st_ = St::Data;
        break;
      case St::Sub:
        if (b == IAC) st_ = St::SubIac;
        break;
      case St::SubIac:
        st_ = b == SE ? St::Data : St::Sub;
        break;
    }
  }
}

std::string Telnet_Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 4);
  for (char ch : bytes) {
    out.push_back(ch);
    if (static_cast<unsigned char>(ch) == IAC) out.push_back(ch);
  }
  return out;
}

RemoteLink::RemoteLink(int in_fd, int out_fd, bool telnet)
    : in_(in_fd), out_(out_fd), telnet_(telnet), socket_out_(Is_Socket(out_fd)) {}

// The end of the program, or a link of its own (a refused start): nothing
// held is left unsaid.
RemoteLink::~RemoteLink() { Flush(); }

void RemoteLink::Negotiate() {
  if (!telnet_ || hung_up_) return;
  const char cmds[] = {char(IAC), char(WILL), char(OPT_ECHO), char(IAC), char(WILL), char(OPT_SGA)};
  held_.append(cmds, sizeof cmds);  // commands, not data: not escaped
}

void RemoteLink::Send(std::string_view bytes) {
  if (hung_up_ || bytes.empty()) return;
  if (telnet_)
    held_ += Telnet_Escape(bytes);
  else
    held_.append(bytes);
  // Bounded: a long screen goes out in pieces of this size, each whole.
  if (held_.size() >= kHeldMax) Flush();
}

void RemoteLink::Flush() {
  if (held_.empty()) return;
  if (hung_up_) {
    held_.clear();
    return;
  }
  std::string_view bytes = held_;
  while (!bytes.empty()) {
    // A socket is tried at once and waited for only when it is full; a pipe
    // or terminal that polls writable takes PIPE_BUF bytes without blocking.
    ssize_t n = -1;
    errno = EAGAIN;
    if (socket_out_) n = ::send(out_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A caller who stops reading, or an end signal during that wait, ends
      // the connection.
      struct pollfd p {out_, POLLOUT, 0};
      const int r = Poll_Or_End(&p, 1, kWriteStallMs);
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        hung_up_ = true;
        break;
      }
      n = socket_out_ ? ::send(out_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                      : ::write(out_, bytes.data(), std::min<size_t>(bytes.size(), 512));
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      hung_up_ = true;  // EPIPE, ECONNRESET, EIO ...
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  held_.clear();
}

bool RemoteLink::Wait_Hang_Up(int timeout_ms) {
  Flush();
  if (hung_up_) return true;
  // Only the end of the connection wakes this poll, not a key.
  struct pollfd p {in_, POLLRDHUP, 0};
  const int r = Poll_Or_End(&p, 1, timeout_ms);
  if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) hung_up_ = true;
  return hung_up_;
}

bool RemoteLink::Read(std::deque<int>& keys) {
  if (hung_up_) return false;
  char buf[1024];
  ssize_t n = ::read(in_, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return true;
    hung_up_ = true;
    return false;
  }
  if (n == 0) {
    hung_up_ = true;
    return false;
  }
  std::string_view data(buf, static_cast<size_t>(n));
  if (telnet_) {
    telnet_in_.Feed(data, keys);
  } else {
    for (unsigned char b : U8s(data)) {
      if (raw_cr_) {
        raw_cr_ = false;
        if (b == 10 || b == 0) continue;
      }
      if (b == 13) raw_cr_ = true;
      keys.push_back(b == 10 ? 13 : b);
    }
  }
  return true;
}

// ---- Merged keys ----

bool DoorKeys::Take(Key& out) {
  if (!local_keys_.empty()) {
    out = Key{local_keys_.front(), true};
    local_keys_.pop_front();
    return true;
  }
  if (!remote_keys_.empty()) {
    out = Key{remote_keys_.front(), false};
    remote_keys_.pop_front();
    return true;
  }
  return false;
}

void DoorKeys::Poll(int timeout_ms) {
  // The caller sees everything before this wait or read of their keys; a
  // write that fails there is a hang-up, as one made at once was.
  if (remote_ && !remote_eof_ && remote_->Hung_Up()) remote_eof_ = true;
  struct pollfd p[2 + kGuestFds];
  int n = 0, ri = -1, li = -1;
  if (remote_ && !remote_eof_) {
    ri = n;
    p[n++] = {remote_->In_Fd(), POLLIN, 0};
  }
  if (local_fd_ >= 0 && !local_eof_) {
    li = n;
    p[n++] = {local_fd_, POLLIN, 0};
  }
  const int gi = n;
  if (guest_) n += guest_->Fds(p + n, kGuestFds);
  if (n == 0) return;
  const int r = Poll_Or_End(p, static_cast<nfds_t>(n), timeout_ms);
  if (r <= 0) {
    if (r == 0 && decoder_.Pending()) decoder_.Flush_Pending(local_keys_);
    return;
  }
  if (ri >= 0 && (p[ri].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
    if (!remote_->Read(remote_keys_)) remote_eof_ = true;
  }
  if (li >= 0 && (p[li].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
    // The same reading as every other terminal: a split sequence gets the
    // same wait whatever came before it in the read.
    if (!Read_Keys(local_fd_, decoder_, local_keys_)) local_eof_ = true;
  }
  if (guest_ && n > gi) guest_->Ready(p + gi, n - gi, local_keys_);
}

bool DoorKeys::Wait_Key(int timeout_ms, Key& out, bool& eof) {
  eof = false;
  if (Take(out)) return true;
  Poll(timeout_ms);
  if (Take(out)) return true;
  // The caller gone, or (no caller) the local keyboard gone.
  if (remote_ ? remote_eof_ : local_eof_) {
    eof = true;
  } else if (!remote_ && local_fd_ < 0) {
    eof = true;  // nothing can ever be typed
  }
  return false;
}

bool DoorKeys::Key_Waiting() {
  if (!local_keys_.empty() || !remote_keys_.empty()) return true;
  Poll(0);
  return !local_keys_.empty() || !remote_keys_.empty();
}

// ---- The caller's keys whole ----

DoorKeys* Door_Keys_Of(KeySource* keys) {
  if (auto* caller = dynamic_cast<CallerKeys*>(keys)) return dynamic_cast<DoorKeys*>(&caller->raw_);
  return dynamic_cast<DoorKeys*>(keys);
}

void CallerKeys::Take(const Key& k) {
  if (k.local || k.code < 0 || k.code > 255) {
    ready_.push_back(k);
    return;
  }
  std::deque<int> codes;
  decoder_.Feed(std::string(1, static_cast<char>(k.code)), codes);
  for (int code : codes) ready_.push_back(Key{code, false});
}

bool CallerKeys::Wait_Key(int timeout_ms, Key& out, bool& eof) {
  eof = false;
  if (ready_.empty()) {
    Key k;
    if (!raw_.Wait_Key(timeout_ms, k, eof)) return false;
    Take(k);
    // The rest of a sequence comes at once or not at all (see
    // docs/departures.md, "A caller's escape sequences are read whole").
    while (decoder_.Pending()) {
      bool gone = false;
      if (!raw_.Wait_Key(decoder_.Wait_Ms(), k, gone)) {
        std::deque<int> codes;
        decoder_.Flush_Pending(codes);  // a lone Esc is Esc; a cut-off sequence is dropped
        for (int code : codes) ready_.push_back(Key{code, false});
        break;
      }
      Take(k);
    }
  }
  if (ready_.empty()) {
    out = Key{K_Other, false};  // a sequence that is no key: typed, but nothing to act on
    return true;
  }
  out = ready_.front();
  ready_.pop_front();
  return true;
}

}  // namespace tlb
