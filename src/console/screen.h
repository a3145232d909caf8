// The local screen: an 80x25 buffer of cells fed by a small ANSI interpreter
// (the subset the door sends), or drawn into directly by the local edition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/escape.h"

namespace tlb {

struct Cell {
  uint8_t ch = ' ';
  uint8_t fore = 7;   // 0..15
  uint8_t back = 0;   // 0..7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kCols = 80, kRows = 25;
  Screen();

  // Feeds bytes through the ANSI interpreter: ESC [ params final with
  // A B C D (moves; up/down/left stop at the edge, right past 80 goes to
  // column 1), H f (row;col), J (clear, cursor home), K, m (0 1 5 7 30-37
  // 40-47), s u; CR, LF, BS, tab (next multiple of 8), form feed (clear);
  // BEL and NUL are ignored, other bytes are CP437 glyphs. Inside a
  // sequence an ESC starts a new one, CAN and SUB abandon it, the controls
  // above still act, and a sequence with a private marker ("<=>?"), a ":"
  // or an intermediate byte is ignored whole; any other escape sequence is
  // dropped up to its final byte. Writing at column 80
  // leaves the cursor there with a pending wrap (as VT terminals do), so
  // the last cell of row 25 never scrolls.
  void Feed(std::string_view bytes);
  // Direct drawing (local edition): one character at the cursor in the
  // current attribute, advancing the cursor.
  void Put(uint8_t ch);
  void Clear();                       // whole screen in the current background, cursor home
  void Clear_Eol();
  void Set_Attr(int fore, int back, bool blink = false);
  void Go(int x, int y);              // 1-based, clamped
  int X() const { return x_; }
  int Y() const { return y_; }
  int Fore() const { return fore_; }
  int Back() const { return back_; }
  bool Blink() const { return blink_; }
  // Rows the door text scrolls within (default 1..24; row 25 is the status line).
  void Set_Text_Rows(int top, int bottom);
  int Text_Top() const { return top_; }
  int Text_Bottom() const { return bottom_; }

  const Cell& At(int x, int y) const { return cells_[static_cast<size_t>(Index(x, y))]; }
  Cell& At(int x, int y) { return cells_[static_cast<size_t>(Index(x, y))]; }
  // Row y as text (raw CP437 bytes), trailing blanks removed.
  std::string Row_Text(int y) const;
  // Every row joined with "\n" (trailing blanks removed): for tests.
  std::string Text() const;
  // Bumped on every change, so a painter can tell when to repaint.
  uint64_t Version() const { return version_; }

 private:
  static int Index(int x, int y) { return (y - 1) * kCols + (x - 1); }
  void Glyph(uint8_t ch);  // Put
  void Scroll_Up();
  void Line_Feed();
  void Csi(uint8_t final);  // a plain control sequence, its numbers in esc_
  // CR, LF, BS, HT, FF, BEL, NUL; false for any other byte.
  bool Execute(uint8_t ch);
  void Touch() { ++version_; }
  Cell Blank() const;

  std::vector<Cell> cells_;
  int x_ = 1, y_ = 1;
  int fore_ = 7, back_ = 0;
  bool blink_ = false, bright_ = false, reverse_ = false;
  int saved_x_ = 1, saved_y_ = 1;
  int top_ = 1, bottom_ = 24;
  uint64_t version_ = 0;
  // ANSI parser state: inside a sequence, and how far.
  bool in_seq_ = false;
  EscapeScanner esc_{EscapeScanner::Dialect::Screen};
  bool wrap_pending_ = false;
};

}  // namespace tlb
