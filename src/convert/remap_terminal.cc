#include "convert/remap_terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "console/terminal.h"

namespace tlb {

namespace {

// The terminal settings to put back should a signal end the program while
// the terminal is raw (a handler can reach nothing else).
struct termios g_saved_tty;
volatile sig_atomic_t g_raw_fd = -1;

extern "C" void Restore_And_Die(int sig) {
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSANOW, &g_saved_tty);
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void Restore_And_Exit_130(int) {
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSANOW, &g_saved_tty);
  _exit(kExitInterrupted);
}

// Raw mode for one key; put back on every way out of the scope.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &g_saved_tty) != 0) {
      fd_ = -1;
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = Restore_And_Die;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old_term_);
    sigaction(SIGHUP, &sa, &old_hup_);
    termios raw = g_saved_tty;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw_fd = fd_;
    tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawTerminal() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &g_saved_tty);
    g_raw_fd = -1;
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  struct sigaction old_term_ {}, old_hup_ {};
};

// One byte, or -1 at end of input or on a read error (both end the wait).
int Read_Byte(int fd) {
  unsigned char b;
  for (;;) {
    ssize_t r = read(fd, &b, 1);
    if (r == 1) return b;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

void Exit_130_On_Interrupt() {
  struct sigaction old {};
  sigaction(SIGINT, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // started in the background: stay deaf
  struct sigaction sa {};
  sa.sa_handler = Restore_And_Exit_130;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

void TerminalRemapConsole::Put(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = write(out_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      Throw_Io("write", "standard output");
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void TerminalRemapConsole::Clear_Screen() {
  if (isatty(out_)) Put("\x1b[2J\x1b[H");
}

void TerminalRemapConsole::Write_Line(std::string_view line) {
  std::string s;
  if (utf8_) {
    s = Cp437_To_Utf8(line);  // control bytes become their CP437 glyphs
  } else {
    // A stored name is shown as it is, but never as terminal controls.
    s.assign(line);
    for (char& ch : s)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  s += '\n';
  Put(s);
}

void TerminalRemapConsole::Wait_Key() {
  if (!isatty(in_)) {
    Read_Byte(in_);
    return;
  }
  int key;
  {
    RawTerminal raw(in_);
    key = Read_Byte(in_);
    // The rest of a multi-byte key (arrows, function keys) must not answer
    // the next pause; it follows the escape within a few milliseconds.
    if (key == 27) {
      pollfd p{in_, POLLIN, 0};
      while (poll(&p, 1, 30) == 1 && (p.revents & POLLIN) && Read_Byte(in_) >= 0) {
      }
    }
  }
  if (key == 3) throw ProgramEnd{kExitInterrupted};
}

}  // namespace tlb
