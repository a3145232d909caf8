#include "visit/watch_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "console/watch.h"
#include "visit/run.h"

namespace tlb {

namespace {

constexpr int kDetachKey = 29;        // Ctrl-]: detaches even in chat
constexpr int kAnswerMs = 5000;       // a node in one of its pauses answers after it
constexpr int kBannerMs = 4000;       // a 25-row terminal shows the seat's row this long
constexpr int kKickMs = 30000;        // a kicked visit's own closing lines take a few seconds

void Put(int fd, const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// A text from a node (a player's name, a watcher's terminal, a refusal) as
// the sysop's terminal may get it: control bytes replaced, CP437 shown as
// such (see docs/departures.md, "The seat trusts no stranger").
std::string Shown(std::string_view text, bool utf8) {
  return utf8 ? Cp437_To_Utf8(Printable(text)) : Printable(text, {.Keep_High = false});
}

// One packet within ms, or empty (timeout, closed, an end signal).
std::string Receive(int fd, int ms) {
  struct pollfd p {fd, POLLIN, 0};
  if (Poll_Or_End(&p, 1, ms) <= 0) return {};
  std::string buf(kWatchFrameSize + 16, '\0');
  const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::vector<std::string> Split_Tabs(std::string_view s) {
  std::vector<std::string> out(1);
  for (char ch : s) {
    if (ch == '\t')
      out.emplace_back();
    else
      out.back().push_back(ch);
  }
  return out;
}

// A connected seat of this user's node, or empty with the line that says
// why not printed. word: WATCH or KICK, for another user's node.
UniqueFd Reach_Seat(const std::string& dir, int node, const char* word, int out) {
  SeatLook look = Look_At_Seat(Watch_Socket_Path(dir, node));
  const std::string n = Int_Str(node);
  std::string why;
  switch (look.at) {
    case SeatAt::Mine:
      return std::move(look.conn);
    case SeatAt::Nothing:
    case SeatAt::Stale:
      why = "Node " + n + " is not running a visit of the bank.";
      break;
    case SeatAt::Stranger:
      why = "Node " + n + " is a visit of user " + Shown(User_Name(look.owner), false) + "; run " + word +
            " as that user.";
      break;
    case SeatAt::NotASocket:
      why = "Node " + n + ": TLBNODE." + n + " is not a node's socket.";
      break;
    case SeatAt::Unreachable:
      why = "Cannot reach node " + n + ": " + std::strerror(look.err);
      break;
  }
  Put(out, why + "\n");
  return UniqueFd();
}

// ---- The list ----

int List_Nodes(const std::string& dir, int out, Clock& clock) {
  const bool utf8 = Locale_Is_Utf8();
  std::vector<int> nodes;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string_view name(e->d_name);
      if (name.substr(0, 8) != "TLBNODE.") continue;
      const int n = Str_To_Int(std::string(name.substr(8)));
      if (n >= 0) nodes.push_back(n);
    }
    closedir(d);
  }
  std::sort(nodes.begin(), nodes.end());
  // Ask every node at once, then collect: each may be in a pause.
  struct Ask { int node; UniqueFd fd; std::string answer; };
  std::vector<Ask> asks;
  std::vector<std::string> others;  // visits this user cannot watch
  for (int n : nodes) {
    SeatLook look = Look_At_Seat(Watch_Socket_Path(dir, n));
    if (look.at == SeatAt::Stranger) {
      others.push_back("node " + Int_Str(n) + ": a visit of user " + Shown(User_Name(look.owner), false) +
                       "; run WATCH as that user\n");
      continue;
    }
    if (look.at != SeatAt::Mine) continue;  // a socket left by a killed node: nobody runs there
    if (::send(look.conn.get(), "I", 1, MSG_NOSIGNAL) != 1) continue;
    asks.push_back({n, std::move(look.conn), {}});
  }
  const int64_t end = clock.Mono_Ms() + kAnswerMs;
  for (Ask& a : asks) {
    const int64_t left = std::max<int64_t>(0, end - clock.Mono_Ms());
    a.answer = Receive(a.fd.get(), static_cast<int>(left));
    a.fd.reset();
  }
  if (asks.empty() && others.empty()) {
    Put(out, "No node is running a visit of the bank.\n");
    return kExitFailed;
  }
  if (!asks.empty()) Put(out, "Node  Player                          Since     Minutes left  Watched by\n");
  for (const Ask& a : asks) {
    std::string line = Pad_Left(Int_Str(a.node), 4, ' ') + "  ";
    if (a.answer.empty() || a.answer[0] != 'I') {
      Put(out, line + "(busy: no answer)\n");
      continue;
    }
    std::vector<std::string> f = Split_Tabs(std::string_view(a.answer).substr(1));
    f.resize(5);
    // Padded as bytes, then made safe: a CP437 name keeps its columns.
    line += Shown(Pad_Right(f[1], 30, ' '), utf8) + "  " + Shown(Pad_Right(f[2], 8, ' '), utf8) + "  " +
            Shown(Pad_Right(f[3], 12, ' '), utf8) + "  " + (f[4].empty() ? "-" : Shown(f[4], utf8));
    Put(out, line + "\n");
  }
  for (const std::string& o : others) Put(out, o);
  return kExitOk;
}

// ---- The seat ----

class Seat {
 public:
  Seat(int node, int sock, std::unique_ptr<Terminal> term, int out, Clock& clock)
      : node_(node), sock_(sock), term_(std::move(term)), out_(out), clock_(clock), keys_in_(term_->Utf8()) {
    banner_until_ = clock_.Mono_Ms() + kBannerMs;
  }

  // Runs until the sysop detaches or the visit ends; the closing line.
  std::string Run(const std::string& first_frame) {
    Take(first_frame);
    Paint();
    for (;;) {
      const int64_t now = clock_.Mono_Ms();
      int timeout = -1;
      if (keys_in_.Pending()) timeout = keys_in_.Wait_Ms();
      else if (banner_until_ > now && Rows() < Screen::kRows + 1) timeout = static_cast<int>(banner_until_ - now);
      struct pollfd p[2] = {{term_->In_Fd(), POLLIN, 0}, {sock_, POLLIN, 0}};
      // A hang-up of the terminal, SIGHUP or SIGTERM get the sysop up at once.
      const int r = Poll_Or_End(p, 2, timeout);
      if (r == kEndSignalled) return "Ended by a signal; detached from node " + Int_Str(node_) + ".";
      if (r < 0) continue;
      std::deque<int> keys;
      if (r == 0 && keys_in_.Pending()) keys_in_.Flush_Pending(keys);
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        const ssize_t n = ::read(term_->In_Fd(), buf, sizeof buf);
        if (n <= 0) return "The terminal went away; detached from node " + Int_Str(node_) + ".";
        keys_in_.Feed(std::string_view(buf, static_cast<size_t>(n)), keys);
      }
      std::string packet = "K";
      for (int k : keys) {
        if (k == kDetachKey || (k == K_Esc && !(flags_ & kWatchChatting)))
          return "Detached from node " + Int_Str(node_) + "; the visit goes on.";
        packet.push_back(static_cast<char>(k & 0xFF));
        packet.push_back(static_cast<char>(k >> 8));
      }
      if (packet.size() > 1) (void)!::send(sock_, packet.data(), packet.size(), MSG_NOSIGNAL);
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Everything there; only the newest screen is painted.
        for (;;) {
          std::string buf(kWatchFrameSize + 16, '\0');
          const ssize_t n = ::recv(sock_, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            Paint();
            return "Node " + Int_Str(node_) + " closed the connection.";
          }
          buf.resize(static_cast<size_t>(n));
          if (buf[0] == 'E') {
            Paint();
            return "The visit on node " + Int_Str(node_) + " has ended (exit code " +
                   Int_Str(buf.size() > 1 ? static_cast<unsigned char>(buf[1]) : 0) + ").";
          }
          Take(buf);
        }
      }
      Paint();
    }
  }

 private:
  void Take(const std::string& frame) {
    int flags = 0;
    if (Watch_Read_Frame(frame, node_screen_, flags)) flags_ = flags;
  }

  int Rows() const {
    struct winsize ws {};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return Screen::kRows;
  }

  std::string Note() const {
    const std::string n = Int_Str(node_);
    if (flags_ & kWatchChatting)
      return " Chat on node " + n + ": type to the caller  Esc or Ctrl-X ends the chat  Ctrl-] detaches";
    return " Watching node " + n + "  Esc or Ctrl-] detaches  F5 chat  F7/F8 time  F10 ends visit";
  }

  void Paint() {
    const std::string note = Cut_To(Note(), Screen::kCols);
    if (Rows() > Screen::kRows) {
      term_->Paint(node_screen_);
      const Screen& s = node_screen_;
      term_->Write("\x1b[" + Int_Str(Screen::kRows + 1) + ";1H\x1b[0;30;46m" +
                   Pad_Right(note, Screen::kCols, ' ') + "\x1b[0m\x1b[" + Int_Str(s.Y()) + ";" +
                   Int_Str(s.X()) + "H");
      return;
    }
    if (clock_.Mono_Ms() >= banner_until_) {
      term_->Paint(node_screen_);
      return;
    }
    // No row to spare: the seat's row stands over the status line a moment.
    Screen view = node_screen_;
    for (int x = 1; x <= Screen::kCols; ++x) {
      Cell& c = view.At(x, Screen::kRows);
      c = Cell{};
      c.ch = x <= static_cast<int>(note.size()) ? static_cast<uint8_t>(note[static_cast<size_t>(x - 1)]) : ' ';
      c.fore = 0;
      c.back = 3;
    }
    term_->Paint(view);
  }

  static std::string Cut_To(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
  }

  int node_;
  int sock_;
  std::unique_ptr<Terminal> term_;
  int out_;
  Clock& clock_;
  KeyDecoder keys_in_;
  Screen node_screen_;
  int flags_ = 0;
  int64_t banner_until_ = 0;
};

int Attach(const std::string& dir, int node, Door_Io io, Clock& clock) {
  UniqueFd owned = Reach_Seat(dir, node, "WATCH", io.out_fd);
  const int sock = owned.get();
  if (!owned) return kExitFailed;
  const char* tty = ttyname(io.in_fd);
  const std::string hello = std::string("W") + (tty ? tty : "");
  if (::send(sock, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
    Put(io.out_fd, "Node " + Int_Str(node) + " closed the connection.\n");
    return kExitFailed;
  }
  const std::string first = Receive(sock, kAnswerMs);
  if (first.empty() || first[0] != 'F') {
    Put(io.out_fd, first.size() > 1 && first[0] == 'R' ? Shown(first.substr(1), Locale_Is_Utf8()) + "\n"
                                                        : "Node " + Int_Str(node) + " does not answer.\n");
    return kExitFailed;
  }
  std::unique_ptr<Terminal> term = Terminal::Open(io.in_fd, io.out_fd);
  if (!term) {
    Put(io.out_fd, "tavbank WATCH <node> needs a terminal.\n");
    return kExitFailed;
  }
  Terminal* t = term.get();
  Seat seat(node, sock, std::move(term), io.out_fd, clock);
  const std::string closing = seat.Run(first);
  owned.reset();  // the node sees the seat empty at once
  t->Restore();
  Put(io.out_fd, "\x1b[0m\x1b[2J\x1b[H" + closing + "\r\n");
  return kExitOk;
}

// The node number of argv[2], or -1 after the line that says it is none.
int Node_Word(const char* word, const char* mode, int out) {
  const int node = Str_To_Int(word);
  if (node >= 1 && node <= 65535) return node;
  Put(out, std::string("tavbank ") + mode + ": \"" + Shown(word, Locale_Is_Utf8()) + "\" is not a node number.\n");
  return -1;
}

}  // namespace

int Watch_Mode(Run& r, int argc, const char* const* argv, Door_Io io) {
  r.v.NotAVisit = true;  // no closing waits, no node file
  Install_End_Signals();
  const std::string& dir = r.b.Files.IgmDir;
  if (argc < 3 || !argv[2]) return List_Nodes(dir, io.out_fd, r.c.clock);
  const int node = Node_Word(argv[2], "WATCH", io.out_fd);
  if (node < 0) return kExitFailed;
  return Attach(dir, node, io, r.c.clock);
}

int Kick_Mode(Run& r, int argc, const char* const* argv, Door_Io io) {
  r.v.NotAVisit = true;
  Install_End_Signals();
  if (argc < 3 || !argv[2]) {
    Put(io.out_fd, "Usage: tavbank KICK <node>\n");
    return kExitFailed;
  }
  const int node = Node_Word(argv[2], "KICK", io.out_fd);
  if (node < 0) return kExitFailed;
  UniqueFd sock = Reach_Seat(r.b.Files.IgmDir, node, "KICK", io.out_fd);
  if (!sock) return kExitFailed;
  const std::string n = Int_Str(node);
  if (::send(sock.get(), "X", 1, MSG_NOSIGNAL) != 1) {
    Put(io.out_fd, "Node " + n + " is not running a visit of the bank.\n");
    return kExitFailed;
  }
  // The visit ends through its exit chain (both records written), which
  // takes a few seconds of its own closing lines.
  const std::string answer = Receive(sock.get(), kKickMs);
  if (answer.size() >= 2 && answer[0] == 'E') {
    Put(io.out_fd, "The visit on node " + n + " has ended (exit code " +
                       Int_Str(static_cast<unsigned char>(answer[1])) + ").\n");
    return kExitOk;
  }
  if (answer.size() > 1 && answer[0] == 'R') {
    Put(io.out_fd, Shown(answer.substr(1), Locale_Is_Utf8()) + "\n");
    return kExitFailed;
  }
  Put(io.out_fd, End_Signal_Seen() ? "Stopped by a signal; node " + n + " may still end its visit.\n"
                                   : "Node " + n + " did not end its visit.\n");
  return kExitFailed;
}

}  // namespace tlb
