#include "console/screen.h"

#include <algorithm>

#include "base/coding.h"

namespace tlb {

namespace {

// ANSI colour digit -> text-mode colour number.
constexpr uint8_t kAnsiToColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Controls the screen acts on.
constexpr uint8_t kNUL = 0x00, kBEL = 0x07, kBS = 0x08, kHT = 0x09, kLF = 0x0a, kFF = 0x0c, kCR = 0x0d;
// Controls that end or abandon a sequence.
constexpr uint8_t kCAN = 0x18, kSUB = 0x1a, kESC = 0x1b, kDEL = 0x7f;

// Final bytes of the control sequences handled, by their mnemonics.
constexpr uint8_t kCUU = 'A';    // cursor up
constexpr uint8_t kCUD = 'B';    // cursor down
constexpr uint8_t kCUF = 'C';    // cursor forward (past column 80: column 1)
constexpr uint8_t kCUB = 'D';    // cursor back
constexpr uint8_t kCUP = 'H';    // cursor position
constexpr uint8_t kHVP = 'f';    // horizontal and vertical position
constexpr uint8_t kED = 'J';     // erase in display (whole screen, cursor home)
constexpr uint8_t kEL = 'K';     // erase in line, to its end
constexpr uint8_t kSGR = 'm';    // select graphic rendition
constexpr uint8_t kSCOSC = 's';  // save cursor position
constexpr uint8_t kSCORC = 'u';  // restore cursor position

}  // namespace

Screen::Screen() : cells_(kCols * kRows) {}

Cell Screen::Blank() const {
  Cell c;
  c.ch = ' ';
  c.fore = static_cast<uint8_t>(fore_);
  c.back = static_cast<uint8_t>(back_);
  c.blink = false;
  return c;
}

void Screen::Set_Text_Rows(int top, int bottom) {
  top_ = std::clamp(top, 1, kRows);
  bottom_ = std::clamp(bottom, top_, kRows);
}

// Inline: the interpreter puts most bytes it is fed.
inline void Screen::Glyph(uint8_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    x_ = 1;
    Line_Feed();
  }
  Cell& c = cells_[static_cast<size_t>(Index(x_, y_))];
  if (reverse_) {
    c.fore = static_cast<uint8_t>(back_ | (fore_ & 8));
    c.back = static_cast<uint8_t>(fore_ & 7);
  } else {
    c.fore = static_cast<uint8_t>(fore_);
    c.back = static_cast<uint8_t>(back_);
  }
  c.blink = blink_;
  c.ch = ch;
  if (x_ < kCols)
    ++x_;
  else
    wrap_pending_ = true;
  Touch();
}

void Screen::Put(uint8_t ch) { Glyph(ch); }

void Screen::Clear() {
  std::fill(cells_.begin(), cells_.end(), Blank());
  x_ = y_ = 1;
  wrap_pending_ = false;
  Touch();
}

void Screen::Clear_Eol() {
  Cell b = Blank();
  std::fill(cells_.begin() + Index(x_, y_), cells_.begin() + Index(kCols, y_) + 1, b);
  Touch();
}

void Screen::Set_Attr(int fore, int back, bool blink) {
  fore_ = fore & 15;
  back_ = back & 7;
  blink_ = blink;
  bright_ = fore_ >= 8;
  reverse_ = false;
}

void Screen::Go(int x, int y) {
  x_ = std::clamp(x, 1, kCols);
  y_ = std::clamp(y, 1, kRows);
  wrap_pending_ = false;
  Touch();
}

void Screen::Scroll_Up() {
  auto first = cells_.begin() + Index(1, top_);
  auto last = cells_.begin() + Index(kCols, bottom_) + 1;
  std::move(first + kCols, last, first);
  std::fill(last - kCols, last, Blank());
  Touch();
}

void Screen::Line_Feed() {
  if (y_ == bottom_)
    Scroll_Up();
  else if (y_ < kRows)
    ++y_;
  Touch();
}

bool Screen::Execute(uint8_t ch) {
  switch (ch) {
    case kNUL:
    case kBEL:
      return true;
    case kBS:
      wrap_pending_ = false;
      if (x_ > 1) --x_;
      Touch();
      return true;
    case kHT: {
      wrap_pending_ = false;
      int next = (x_ / 8 + 1) * 8;
      x_ = std::min(next, kCols);
      Touch();
      return true;
    }
    case kLF:
      wrap_pending_ = false;
      Line_Feed();
      return true;
    case kFF:
      Clear();
      return true;
    case kCR:
      wrap_pending_ = false;
      x_ = 1;
      Touch();
      return true;
    default:
      return false;
  }
}

// A DEC-style parser, as tmux's input.c and libvterm run it: ESC starts a
// new sequence wherever it comes, CAN and SUB abandon one, other C0 controls
// act at once even inside a sequence, and a sequence with a private marker,
// an intermediate byte or a ':' is read to its final byte and ignored whole.
// The grammar is the keys' too (console/escape.h). See docs/departures.md,
// "The local screen parses broken and foreign sequences as DEC terminals do"
// before changing it.
void Screen::Feed(std::string_view bytes) {
  for (unsigned char b : U8s(bytes)) {
    if (!in_seq_) {
      if (b >= 0x20) {
        Glyph(b);  // the common case first: no control is 0x20 or above
      } else if (b == kESC) {
        in_seq_ = true;
        esc_.Begin();
      } else if (!Execute(b)) {
        Glyph(b);
      }
      continue;
    }
    switch (esc_.Feed(b)) {
      case EscapeScanner::Step::More:
        break;
      case EscapeScanner::Step::Done:
        in_seq_ = false;
        // Other escape sequences (a character set choice and the like) are dropped.
        if (esc_.Sequence_Kind() == EscapeScanner::Kind::Csi && esc_.Plain()) Csi(esc_.Final());
        break;
      case EscapeScanner::Step::Not_Part:
        if (b == kESC)
          esc_.Begin();
        else if (b == kCAN || b == kSUB || b > kDEL)
          in_seq_ = false;  // abandoned; a byte from 0x80 up goes with it
        else if (b != kDEL)
          Execute(b);  // controls the screen has no use for are dropped here
        break;
    }
  }
}

void Screen::Csi(uint8_t final) {
  auto param = [&](size_t i, int def) { return esc_.Param(i, def); };
  const std::span<const int> params = esc_.Params();
  switch (final) {
    case kCUU:
      Go(x_, std::max(1, y_ - param(0, 1)));
      break;
    case kCUD:
      Go(x_, std::min(kRows, y_ + param(0, 1)));
      break;
    case kCUF: {
      int nx = x_ + param(0, 1);
      Go(nx > kCols ? 1 : nx, y_);
      break;
    }
    case kCUB:
      Go(std::max(1, x_ - param(0, 1)), y_);
      break;
    case kCUP:
    case kHVP:
      Go(std::min(param(1, 1), kCols), std::min(param(0, 1), kRows));
      break;
    case kED:
      Clear();
      break;
    case kEL:
      wrap_pending_ = false;
      Clear_Eol();
      break;
    case kSGR: {
      // A trailing ";" (as in "[1;m") leaves no empty parameter behind; an
      // empty first parameter counts as 0 (reset), as "[;1;37m" relies on.
      static constexpr int kReset[] = {0};
      for (int p : params.empty() ? std::span<const int>(kReset) : params) {
        if (p == 0) {
          fore_ = 7;
          back_ = 0;
          bright_ = blink_ = reverse_ = false;
        } else if (p == 1) {
          bright_ = true;
          fore_ |= 8;
        } else if (p == 5) {
          blink_ = true;
        } else if (p == 7) {
          reverse_ = true;
        } else if (p >= 30 && p <= 37) {
          fore_ = kAnsiToColor[p - 30] | (bright_ ? 8 : 0);
        } else if (p >= 40 && p <= 47) {
          back_ = kAnsiToColor[p - 40];
        }
      }
      break;
    }
    case kSCOSC:
      saved_x_ = x_;
      saved_y_ = y_;
      break;
    case kSCORC:
      Go(saved_x_, saved_y_);
      break;
    default:
      break;
  }
}

std::string Screen::Row_Text(int y) const {
  std::string s;
  s.reserve(kCols);
  for (int x = 1; x <= kCols; ++x) s.push_back(static_cast<char>(At(x, y).ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Screen::Text() const {
  std::string s;
  for (int y = 1; y <= kRows; ++y) {
    if (y > 1) s.push_back('\n');
    s += Row_Text(y);
  }
  return s;
}

}  // namespace tlb
