#include "console/screen.h"

#include <algorithm>

namespace tlb {

namespace {

// ANSI colour digit -> text-mode colour number.
constexpr uint8_t kAnsiToColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr size_t kMaxParams = 16;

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

void Screen::Put(uint8_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    x_ = 1;
    Line_Feed();
  }
  Cell& c = cells_[Index(x_, y_)];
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

void Screen::Glyph(uint8_t ch) {
  switch (ch) {
    case 0:
    case 7:
      return;
    case 8:
      wrap_pending_ = false;
      if (x_ > 1) --x_;
      Touch();
      return;
    case 9: {
      wrap_pending_ = false;
      int next = (x_ / 8 + 1) * 8;
      x_ = std::min(next, kCols);
      Touch();
      return;
    }
    case 10:
      wrap_pending_ = false;
      Line_Feed();
      return;
    case 12:
      Clear();
      return;
    case 13:
      wrap_pending_ = false;
      x_ = 1;
      Touch();
      return;
    default:
      Put(ch);
  }
}

void Screen::Feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    switch (st_) {
      case St::Ground:
        if (b == 27)
          st_ = St::Esc;
        else
          Glyph(b);
        break;
      case St::Esc:
        if (b == '[') {
          st_ = St::Csi;
          params_.clear();
          have_param_ = false;
        } else {
          st_ = St::Ground;  // dropped together with this byte
        }
        break;
      case St::Csi:
        if (b >= '0' && b <= '9') {
          if (!have_param_) {
            if (params_.size() < kMaxParams) params_.push_back(0);
            have_param_ = true;
          }
          int& p = params_.back();
          p = std::min(p * 10 + (b - '0'), 9999);
        } else if (b == ';') {
          if (!have_param_ && params_.size() < kMaxParams) params_.push_back(0);
          have_param_ = false;
        } else if (b >= 0x40 && b <= 0x7e) {
          st_ = St::Ground;
          Csi(b);
        } else if (b < 0x20 || b > 0x7e) {
          st_ = St::Ground;  // a broken sequence: drop it
        }
        // Intermediate and private-marker bytes are skipped.
        break;
    }
  }
}

void Screen::Csi(uint8_t final) {
  auto param = [&](size_t i, int def) {
    int v = i < params_.size() ? params_[i] : 0;
    return v == 0 ? def : v;
  };
  switch (final) {
    case 'A':
      Go(x_, std::max(1, y_ - param(0, 1)));
      break;
    case 'B':
      Go(x_, std::min(kRows, y_ + param(0, 1)));
      break;
    case 'C': {
      int nx = x_ + param(0, 1);
      Go(nx > kCols ? 1 : nx, y_);
      break;
    }
    case 'D':
      Go(std::max(1, x_ - param(0, 1)), y_);
      break;
    case 'H':
    case 'f':
      Go(std::min(param(1, 1), kCols), std::min(param(0, 1), kRows));
      break;
    case 'J':
      Clear();
      break;
    case 'K':
      wrap_pending_ = false;
      Clear_Eol();
      break;
    case 'm': {
      if (params_.empty()) params_.push_back(0);
      // A trailing ";" (as in "[1;m") leaves no empty parameter behind; an
      // empty first parameter counts as 0 (reset), as "[;1;37m" relies on.
      for (int p : params_) {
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
    case 's':
      saved_x_ = x_;
      saved_y_ = y_;
      break;
    case 'u':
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
