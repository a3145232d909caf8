/*
 * Runs byte strings through a Screen and compares the cells, cursor and colours they leave with
 * literal values or with a second Screen fed simpler bytes. Most tests go through Feed, so they
 * cover the parser and the drawing code beneath it together. Parser state, colours and a pending
 * wrap live in the Screen between calls, which is why table cases build a new one each time.
 * Coordinates are 1-based, with X the column, while cursor sequences give the row first.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

namespace tlb {
namespace {

// Vertical moves are bounded by the whole screen and not by the text rows, so 40 down from row 3
// ends on row 25. Going right from column 78, 2 gives 80, but 3 gives 81 and so column 1 of the
// same row. A tab at column 8 goes to (8 / 8 + 1) * 8 = 16.
TEST(ScreenTest, CursorMovesStopAtTheEdges) {
  const struct { const char* seq; int x, y; } cases[] = {
      {"\x1b[10;20H", 20, 10}, {"\x1b[H", 1, 1}, {"\x1b[5;99f", 80, 5}, {"\x1b[99;3H", 3, 25},
      {"\x1b[3;3H\x1b[9A", 3, 1}, {"\x1b[3;3H\x1b[A", 3, 2}, {"\x1b[3;3H\x1b[40B", 3, 25},
      {"\x1b[3;3H\x1b[9D", 1, 3}, {"\x1b[3;78H\x1b[2C", 80, 3}, {"\x1b[3;78H\x1b[3C", 1, 3},
      {"\x1b[3;3H\x1b[0C", 4, 3}, {"\x1b[4;5H\x1b[s\x1b[H\x1b[u", 5, 4},
      {"\x1b[2;1H\t", 8, 2}, {"\x1b[2;8H\t", 16, 2}, {"\x1b[2;79H\t", 80, 2},
      {"\x1b[2;5Hab\b", 6, 2}, {"\x1b[2;5H\r", 1, 2},
  };
  for (const auto& t : cases) {
    Screen s;
    s.Feed(t.seq);
    // Adding 1 skips the leading ESC, so the failure message does not start with a live escape
    // sequence.
    EXPECT_EQ(s.X(), t.x) << t.seq + 1;
    EXPECT_EQ(s.Y(), t.y) << t.seq + 1;
  }
}

TEST(ScreenTest, Attributes) {
  // Expected colours are text-mode numbers, not ANSI digits: in "1;31;46", 31 maps to 4 and bold
  // adds 8, giving 12, while 46 maps to 3.
  const struct { const char* seq; int fore, back; bool blink; } cases[] = {
      {"\x1b[;1;37m", 15, 0, false}, {"\x1b[;32m", 2, 0, false}, {"\x1b[44m", 7, 1, false},
      {"\x1b[1;31;46m", 12, 3, false}, {"\x1b[;1;33;5m", 14, 0, true}, {"\x1b[41m\x1b[0m", 7, 0, false},
      {"\x1b[1m\x1b[30m", 8, 0, false}, {"\x1b[34;1m", 9, 0, false}, {"\x1b[m", 7, 0, false},
  };
  for (const auto& t : cases) {
    Screen s;
    s.Feed(t.seq);
    // A colour sequence alters no cell by itself; a character must be written to show it.
    s.Feed("x");
    EXPECT_EQ(s.At(1, 1).fore, t.fore) << t.seq + 1;
    EXPECT_EQ(s.At(1, 1).back, t.back) << t.seq + 1;
    EXPECT_EQ(s.At(1, 1).blink, t.blink) << t.seq + 1;
  }
  Screen r;
  // 31 and 42 set colours 4 on 2, and reverse swaps them only as the cell is written.
  r.Feed("\x1b[;31;42m\x1b[7mR");
  EXPECT_EQ(r.At(1, 1).fore, 2);
  EXPECT_EQ(r.At(1, 1).back, 4);
}

TEST(ScreenTest, ClearsUseTheBackgroundInForce) {
  Screen s;
  s.Feed("abcdef\x1b[1;3H\x1b[44m\x1b[K");
  // Row_Text trims blanks whatever their background, so the coloured tail has to be checked cell
  // by cell.
  EXPECT_EQ(s.Row_Text(1), "ab");
  EXPECT_EQ(s.At(3, 1).back, 1);
  EXPECT_EQ(s.At(80, 1).back, 1);
  EXPECT_EQ(s.At(2, 1).back, 0);
  s.Feed("\x1b[40m\x1b[5;5Hzz\x1b[2J");
  EXPECT_EQ(s.Text(), std::string(24, '\n'));
  EXPECT_EQ(s.X(), 1);
  EXPECT_EQ(s.Y(), 1);
  s.Feed("q\x0c");
  EXPECT_EQ(s.Row_Text(1), "");
}

TEST(ScreenTest, DoorTextScrollsRowsOneToTwentyFour) {
  Screen s;
  s.Feed("\x1b[25;1Hstatus\x1b[1;1Hfirst");
  // These 23 line feeds take the cursor from row 1 to row 24 without scrolling; the next one
  // scrolls.
  for (int i = 2; i <= 24; ++i) s.Feed("\r\nline" + std::to_string(i));
  EXPECT_EQ(s.Row_Text(1), "first");
  s.Feed("\r\nnew");
  EXPECT_EQ(s.Row_Text(1), "line2");
  EXPECT_EQ(s.Row_Text(23), "line24");
  EXPECT_EQ(s.Row_Text(24), "new");
  EXPECT_EQ(s.Row_Text(25), "status");
}

TEST(ScreenTest, WritingTheLastCellDoesNotScroll) {
  Screen s;
  s.Set_Text_Rows(1, 25);
  s.Feed("top\x1b[25;79Hxy");
  EXPECT_EQ(s.Row_Text(1), "top");
  EXPECT_EQ(s.At(80, 25).ch, 'y');
  EXPECT_EQ(s.X(), 80);
  // The wrap is pending: the next character goes to a new line.
  s.Feed("z");
  // The wrap scrolled row 25 up to row 24; offset 78 is column 79.
  EXPECT_EQ(s.Row_Text(24).substr(78), "xy");
  EXPECT_EQ(s.Row_Text(25), "z");
}

// CR cancels the pending wrap, so LF moves to row 2. An immediate wrap would have put "b" on row
// 3.
TEST(ScreenTest, AnEightyColumnLineThenCrLfLeavesNoBlankLine) {
  Screen s;
  s.Feed(std::string(80, 'a') + "\r\nb");
  EXPECT_EQ(s.Row_Text(2), "b");
}

TEST(ScreenTest, EscapeWithoutBracketIsDroppedWithTheNextByte) {
  Screen s;
  s.Feed("a\x1bxb\x1b[12;?zc");
  EXPECT_EQ(s.Row_Text(1), "abc");
}

// Each broken or foreign sequence against the plain bytes it must amount to.
TEST(ScreenTest, BrokenAndForeignSequencesParseAsDecTerminalsDo) {
  // Some literals are split, as in "\x18" "b", because a hex escape would otherwise take in the
  // following hex digit.
  const struct { const char* in; const char* same_as; } cases[] = {
      // An escape inside a sequence starts a new one.
      {"AB\x1b[1\x1b[3;5HCD", "AB\x1b[3;5HCD"},
      {"AB\x1b[1\x1b[2JCD", "AB\x1b[2JCD"},
      {"a\x1b\x1b[3;4H*", "a\x1b[3;4H*"},
      // Controls inside a sequence act at once; the sequence goes on.
      {"ab\x1b[\n1;33mc", "ab\n\x1b[1;33mc"},
      {"abc\x1b[2\r;5H*", "abc\r\x1b[2;5H*"},
      {"x\x1b[\b2;5H*", "x\b\x1b[2;5H*"},
      {"x\x1b[3\x01;4H*", "x\x1b[3;4H*"},   // a control with no use here: dropped
      {"x\x1b[3\x7f;4H*", "x\x1b[3;4H*"},   // DEL is ignored
      // CAN and SUB abandon a sequence.
      {"a\x1b[3\x18" "b", "ab"},
      {"a\x1b[3;4\x1a" "b", "ab"},
      // Private markers, ":" and intermediates: read to the end, ignored whole.
      {"\x1b[>4;1mx", "x"},
      {"\x1b[=7mx", "x"},
      {"\x1b[?25lx\x1b[?25h", "x"},
      {"\x1b[1:31mx", "x"},
      {"ab\x1b[1 Jc", "abc"},
      {"\x1b[3;4?H*", "*"},
      // Escape sequences other than CSI, to their final byte.
      {"a\x1b(Bb", "ab"},
      {"a\x1b#8b", "ab"},
      {"a\x1b" "7b", "ab"},
  };
  for (const auto& t : cases) {
    Screen got, want;
    got.Feed(t.in);
    want.Feed(t.same_as);
    // Cell equality covers colours and blink, which Text() leaves out. One flag for the 2000 cells
    // keeps a mismatch to a single failure.
    bool same_cells = true;
    for (int y = 1; y <= Screen::kRows; ++y)
      for (int x = 1; x <= Screen::kCols; ++x) same_cells = same_cells && got.At(x, y) == want.At(x, y);
    EXPECT_EQ(got.Text(), want.Text()) << t.in + 0;
    EXPECT_TRUE(same_cells) << t.in + 0;
    EXPECT_EQ(got.X(), want.X()) << t.in + 0;
    EXPECT_EQ(got.Y(), want.Y()) << t.in + 0;
    EXPECT_EQ(got.Fore(), want.Fore()) << t.in + 0;
    EXPECT_EQ(got.Back(), want.Back()) << t.in + 0;
  }
}

TEST(ScreenTest, SequencesSplitAcrossFeeds) {
  Screen s;
  s.Feed("\x1b");
  s.Feed("[3");
  s.Feed(";4H*");
  EXPECT_EQ(s.At(4, 3).ch, '*');
}

TEST(ScreenTest, SurvivesMegabytesOfMixedInput) {
  // Deterministic noise: text, controls, sequences and broken sequences.
  Screen s;
  uint32_t seed = 12345;
  std::string chunk;
  const char* pieces[] = {"\x1b[", ";", "1", "37", "m", "H", "\r\n", "\t", "\b", "\x1b",
                          "K", "J", "A", "99", "C", "\x0c", "text ", "\xdb\xb1", "s", "u"};
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245 + 12345;
    // The modulus must equal the number of pieces, 20.
    chunk += pieces[(seed >> 16) % 20];
  }
  size_t fed = 0;
  while (fed < 4000000) {
    s.Feed(chunk);
    fed += chunk.size();
  }
  // Index does no range check, so a cursor outside these limits would address the wrong cell or
  // leave the buffer.
  EXPECT_GE(s.X(), 1);
  EXPECT_LE(s.X(), 80);
  EXPECT_GE(s.Y(), 1);
  EXPECT_LE(s.Y(), 25);
  // The noise may stop in mid-sequence; the leading ESC restarts the parser from there.
  s.Feed("\x1b[0m\x1b[2J\x1b[H*");  // still in step after all of it
  EXPECT_EQ(s.Row_Text(1), "*");
}

}  // namespace
}  // namespace tlb
