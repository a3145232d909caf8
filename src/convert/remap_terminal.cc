#include "convert/remap_terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "base/errors.h"

namespace tlb {

namespace {

// Code points of CP437 0x80..0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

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
  _exit(130);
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

std::string Remap_Cp437_To_Utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
      continue;
    }
    uint16_t cp = kCp437High[c - 0x80];
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool Remap_Locale_Is_Utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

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
  std::string s = utf8_ ? Remap_Cp437_To_Utf8(line) : std::string(line);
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
  if (key == 3) throw ProgramEnd{130};
}

}  // namespace tlb
