#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/coding.h"
#include "base/errors.h"
#include "base/text.h"

namespace tlb {

namespace {

// Glyphs of code page 437 (0 shows as a blank).
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,};

// Text-mode colour number -> ANSI colour digit.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

char32_t Cp437_Code_Point(uint8_t b) { return kCp437[b]; }

void Append_Utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp437_To_Utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : U8s(bytes)) Append_Utf8(out, kCp437[b]);
  return out;
}

int Cp437_From_Code_Point(char32_t cp) {
  if (cp >= 32 && cp < 127) return static_cast<int>(cp);
  for (int b = 128; b < 256; ++b)
    if (kCp437[b] == cp) return b;
  return -1;
}

Charset Locale_Charset() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s(v);
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos) return Charset::Utf8;
      if (s.find("437") != std::string::npos) return Charset::Cp437;  // CP437, IBM437
      return Charset::Ascii;
    }
  }
  return Charset::Ascii;
}

bool Locale_Is_Utf8() { return Locale_Charset() == Charset::Utf8; }

char Cp437_To_Ascii(uint8_t b) {
  if (b >= 32 && b < 127) return static_cast<char>(b);
  const char32_t cp = kCp437[b];
  switch (cp) {
    case 0x2500: return '-';  // single and double horizontal lines
    case 0x2550: return '=';
    case 0x2502:
    case 0x2551: return '|';
    default: break;
  }
  if (cp >= 0x2500 && cp <= 0x257F) return '+';  // corners, tees and crossings
  if (cp >= 0x2580 && cp <= 0x259F) return '#';  // blocks and shades
  return '?';
}

// ---- Key decoding ----

namespace {

// A final byte and its key (CSI "ESC [ ... x", SS3 "ESC O x"); the
// parameters of a modified key ("ESC[1;5A") do not matter.
struct FinalKey {
  char final;
  int key;
};
constexpr FinalKey kCsiKeys[] = {
    {'A', K_Up},   {'B', K_Down}, {'C', K_Right}, {'D', K_Left},  {'H', K_Home}, {'F', K_End},
    {'P', K_F1},   {'Q', K_F2},   {'R', K_F3},    {'S', K_F4},
    // SyncTERM: End, Insert, Page Up and Page Down.
    {'K', K_End},  {'@', K_Ins},  {'V', K_PgUp},  {'U', K_PgDn},
};
constexpr FinalKey kSs3Keys[] = {
    {'A', K_Up}, {'B', K_Down}, {'C', K_Right}, {'D', K_Left}, {'H', K_Home}, {'F', K_End},
    {'P', K_F1}, {'Q', K_F2},   {'R', K_F3},    {'S', K_F4},   {'t', K_F5},
};
// The Linux console's F1-F5: ESC [ [ A to E.
constexpr FinalKey kLinuxKeys[] = {
    {'A', K_F1}, {'B', K_F2}, {'C', K_F3}, {'D', K_F4}, {'E', K_F5},
};
// ESC [ n ~ (VT220, xterm, PuTTY, rxvt, the Linux console): the key of n.
constexpr struct { int num; int key; } kTildeKeys[] = {
    {1, K_Home}, {7, K_Home}, {2, K_Ins},  {3, K_Del},  {4, K_End},  {8, K_End},
    {5, K_PgUp}, {6, K_PgDn}, {11, K_F1},  {12, K_F2},  {13, K_F3},  {14, K_F4},
    {15, K_F5},  {17, K_F6},  {18, K_F7},  {19, K_F8},  {20, K_F9},  {21, K_F10},
};

template <size_t N>
int Key_Of_Final(const FinalKey (&table)[N], uint8_t final) {
  for (const FinalKey& k : table)
    if (static_cast<uint8_t>(k.final) == final) return k.key;
  return -1;
}

// The key of a whole sequence, or -1 for one that is no key.
int Key_Of(const EscapeScanner& esc) {
  if (!esc.Plain()) return -1;  // a terminal's answer ("ESC[?1;2c") and the like
  switch (esc.Sequence_Kind()) {
    case EscapeScanner::Kind::Csi:
      if (esc.Final() == '~') {
        const int n = esc.Params().empty() ? 0 : esc.Params()[0];
        for (const auto& t : kTildeKeys)
          if (t.num == n) return t.key;
        return -1;
      }
      return Key_Of_Final(kCsiKeys, esc.Final());
    case EscapeScanner::Kind::Ss3:
      return Key_Of_Final(kSs3Keys, esc.Final());
    case EscapeScanner::Kind::Linux:
      return Key_Of_Final(kLinuxKeys, esc.Final());
    case EscapeScanner::Kind::Esc:
      return -1;  // Alt and a key
  }
  return -1;
}

}  // namespace

int KeyDecoder::Wait_Ms() const { return in_esc_ && !esc_.Bare() ? kSequenceRestMs : kLoneEscapeMs; }

void KeyDecoder::End_Sequence(std::deque<int>& out) {
  if (in_esc_ && esc_.Bare()) out.push_back(K_Esc);
  in_esc_ = false;  // a begun sequence is dropped: its bytes are never keys
}

void KeyDecoder::Feed_Byte(uint8_t b, std::deque<int>& out) {
  if (in_esc_) {
    switch (esc_.Feed(b)) {
      case EscapeScanner::Step::More:
        return;
      case EscapeScanner::Step::Done: {
        in_esc_ = false;
        const int key = Key_Of(esc_);
        if (key >= 0) out.push_back(key);
        return;
      }
      case EscapeScanner::Step::Not_Part:
        End_Sequence(out);  // the sequence ends before this byte, which is read afresh
        break;
    }
  }
  if (!utf8_part_.empty()) {
    if ((b & 0xC0) == 0x80) {
      utf8_part_.push_back(static_cast<char>(b));
      const uint8_t lead = static_cast<uint8_t>(utf8_part_[0]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (utf8_part_.size() < need) return;
      char32_t cp = static_cast<char32_t>(lead & (0x7Fu >> need));
      for (size_t k = 1; k < need; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8_part_[k]) & 0x3F);
      utf8_part_.clear();
      const int cp437 = Cp437_From_Code_Point(cp);
      if (cp437 >= 0) out.push_back(cp437);
      return;
    }
    utf8_part_.clear();  // a character cut short: dropped
  }
  if (b == 27) {
    in_esc_ = true;
    esc_.Begin();
  } else if (b >= 0x80 && utf8_) {
    if (b >= 0xC0) utf8_part_.push_back(static_cast<char>(b));  // else a stray continuation byte
  } else if (b == 127) {
    out.push_back(K_Bs);
  } else if (b == 10) {
    out.push_back(K_Enter);
  } else {
    out.push_back(b);
  }
}

void KeyDecoder::Feed(std::string_view bytes, std::deque<int>& out) {
  for (unsigned char b : U8s(bytes)) Feed_Byte(b, out);
}

void KeyDecoder::Flush_Pending(std::deque<int>& out) {
  End_Sequence(out);
  utf8_part_.clear();
}

// ---- Painting ----

std::string ScreenPainter::Paint(const Screen& s, int cols, int rows) {
  std::string out;
  if (cols < Screen::kCols || rows < Screen::kRows) {
    if (!small_ || !valid_) {
      out += "\x1b[0m\x1b[2J\x1b[H";
      out += "This window is " + std::to_string(cols) + "x" + std::to_string(rows) +
             ": it must be at least 80x25. Please enlarge it.";
    }
    small_ = true;
    valid_ = true;
    return out;
  }
  if (small_) {
    small_ = false;
    valid_ = false;
  }
  if (!valid_) {
    out += "\x1b[0m\x1b[2J";
    cur_x_ = cur_y_ = 0;
    shadow_.assign(Screen::kCols * Screen::kRows, Cell{0, 255, 255, false});
    valid_ = true;
  }
  int cx = -1, cy = -1;
  Cell attr{0, 255, 255, false};
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= Screen::kCols; ++x) {
      const Cell& c = s.At(x, y);
      Cell& old = shadow_[static_cast<size_t>((y - 1) * Screen::kCols + (x - 1))];
      if (c == old) continue;
      if (cx != x || cy != y) out += "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
      if (c.fore != attr.fore || c.back != attr.back || c.blink != attr.blink) {
        out += "\x1b[0;";
        out += std::to_string((c.fore & 8 ? 90 : 30) + kAnsi[c.fore & 7]);
        out += ";" + std::to_string(40 + kAnsi[c.back & 7]);
        if (c.blink) out += ";5";
        out += "m";
        attr = c;
      }
      switch (charset_) {
        case Charset::Utf8:
          Append_Utf8(out, kCp437[c.ch]);
          break;
        case Charset::Cp437:
          out.push_back(Printable_Char(c.ch));
          break;
        case Charset::Ascii:
          // No CP437 byte shown as some other set's letter (see
          // docs/departures.md, "Line characters fall back to ASCII").
          out.push_back(Cp437_To_Ascii(c.ch));
          break;
      }
      old = c;
      cx = x + 1;
      cy = y;
    }
  }
  if (out.empty() && s.X() == cur_x_ && s.Y() == cur_y_) return out;  // nothing to do
  out += "\x1b[0m\x1b[" + std::to_string(s.Y()) + ";" + std::to_string(s.X()) + "H";
  cur_x_ = s.X();
  cur_y_ = s.Y();
  return out;
}

// ---- Raw mode ----

namespace {

// The one raw terminal's saved mode, for the exit and signal paths, which
// have no object to ask. g_raw_fd is set only once the mode is saved.
struct termios g_saved_mode;
volatile sig_atomic_t g_raw_screen = 0;  // RawMode::Screen: flush and reset on the way back
volatile sig_atomic_t g_raw_fd = -1;

// Async-signal-safe: tcsetattr and write only.
void Restore_Saved() {
  const int fd = g_raw_fd;
  if (fd < 0) return;
  if (g_raw_screen) {
    tcsetattr(fd, TCSAFLUSH, &g_saved_mode);
    static const char kReset[] = "\x1b[0m\x1b[?25h\r\n";
    ssize_t ignored = write(fd, kReset, sizeof kReset - 1);
    (void)ignored;
  } else {
    tcsetattr(fd, TCSANOW, &g_saved_mode);
  }
  g_raw_fd = -1;
}

extern "C" void Deadly_Signal(int sig) {
  Restore_Saved();
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void Restore_And_Exit_130(int) {
  Restore_Saved();
  _exit(kExitInterrupted);
}

extern "C" void Restore_At_Exit() { Restore_Saved(); }

void Hook_Exit_And_Signals() {
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  std::atexit(Restore_At_Exit);
  // Only where nobody has a handler yet: the door and the converter install
  // their own, and a signal ignored from the start stays ignored.
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_DFL) signal(sig, Deadly_Signal);
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd, RawMode mode) {
  struct termios saved;
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
  Hook_Exit_And_Signals();
  struct termios raw = saved;
  if (mode == RawMode::Screen) {
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
  } else {
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw_fd = -1;
  g_saved_mode = saved;
  g_raw_screen = mode == RawMode::Screen;
  g_raw_fd = fd;  // before the change, so a signal right after it restores
  fd_ = fd;
  if (tcsetattr(fd, mode == RawMode::Screen ? TCSAFLUSH : TCSANOW, &raw) != 0) {
    // The terminal took nothing: not raw, nothing to put back; the program
    // goes on without a painted screen.
    g_raw_fd = -1;
    fd_ = -1;
  }
}

void RawTerminal::Restore() {
  if (fd_ < 0) return;
  if (g_raw_fd == fd_) Restore_Saved();
  fd_ = -1;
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

// ---- The terminal ----

std::unique_ptr<Terminal> Terminal::Open(int in_fd, int out_fd) {
  if (!isatty(in_fd) || !isatty(out_fd)) return nullptr;
  std::unique_ptr<Terminal> t(new Terminal(in_fd, out_fd, Locale_Charset()));
  t->raw_ = std::make_unique<RawTerminal>(in_fd, RawMode::Screen);
  if (!t->raw_->Active()) return nullptr;
  return t;
}

Terminal::Terminal(int in_fd, int out_fd, Charset charset)
    : in_(in_fd), out_(out_fd), utf8_(charset == Charset::Utf8), painter_(charset) {}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() {
  if (raw_) raw_->Restore();
}

void Terminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Terminal::Paint(const Screen& s) {
  struct winsize ws {};
  int cols = Screen::kCols, rows = Screen::kRows;
  if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  if (cols != cols_ || rows != rows_) {
    painter_.Invalidate();
    cols_ = cols;
    rows_ = rows;
  }
  Write(painter_.Paint(s, cols, rows));
}

// ---- Keys from a stream ----

bool Read_Keys(int fd, KeyDecoder& decoder, std::deque<int>& out) {
  // A sequence cut off by the read gets the same wait for its rest
  // whatever came before it in the read (see docs/departures.md, "The
  // local key decoder decides keys the same way however the bytes arrive").
  return Read_Decoded(
      decoder, out,
      [fd](std::string& bytes) {
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) bytes.assign(buf, static_cast<size_t>(n));
        return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
      },
      [fd](int ms) {
        struct pollfd q {fd, POLLIN, 0};
        return poll(&q, 1, ms) > 0;
      });
}

bool StreamKeys::Fill(int timeout_ms, bool& eof) {
  if (eof_) {
    eof = true;
    return false;
  }
  struct pollfd p {fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return !keys_.empty();
  if (!Read_Keys(fd_, decoder_, keys_)) {
    eof_ = true;
    if (keys_.empty()) eof = true;
  }
  return !keys_.empty();
}

bool StreamKeys::Wait_Key(int timeout_ms, Key& out, bool& eof) {
  eof = false;
  if (keys_.empty() && !Fill(timeout_ms, eof)) return false;
  out = Key{keys_.front(), true};
  keys_.pop_front();
  return true;
}

bool StreamKeys::Key_Waiting() {
  bool eof = false;
  return !keys_.empty() || Fill(0, eof);
}

}  // namespace tlb
