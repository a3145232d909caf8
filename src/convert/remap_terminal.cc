#include "convert/remap_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/text.h"
#include "console/terminal.h"

namespace tlb {

namespace {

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
    // A stored name is shown as it is, but never as terminal controls (see
    // docs/departures.md, "Control bytes in names never reach the terminal raw").
    s = Printable(line);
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
    RawTerminal raw(in_, RawMode::Key);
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
