/*
 * Checks the text helpers against fixed inputs: number formatting and parsing, padding,
 * upper-casing, colour codes, time and date strings, and the filter for control bytes. Most tests
 * walk a local table, and many stream the input into the failure message so that a failing row
 * names itself. No state is shared between tests, and the time tests build their own FakeClock, so
 * the real date has no effect.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace tlb {
namespace {

TEST(TextTest, CommaStr) {
  // INT32_MIN has no positive int32_t counterpart, so its row catches a plain negation; -100
  // catches a comma placed right after the sign.
  const struct { int32_t n; const char* want; } cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {2000000000, "2,000,000,000"},
      {-123456, "-123,456"}, {-100, "-100"}, {INT32_MIN, "-2,147,483,648"}, {100000, "100,000"},
  };
  for (const auto& t : cases) EXPECT_EQ(Comma_Str(t.n), t.want) << t.n;
}

TEST(TextTest, StrIntReadsTheLeadingNumber) {
  // The limit depends on the sign: a final 8 fits in -2147483648 but not in 2147483648. A leading
  // space is not skipped, so " 5" gives 0.
  const struct { const char* s; int32_t want; } cases[] = {
      {"12ab", 12}, {"", 0}, {"x", 0}, {"-5", -5}, {"-", 0}, {"+7", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      // Digits past the 32-bit range: the value before the digit that overflowed.
      {"2147483648", 214748364}, {"9999999999", 999999999}, {"-2147483649", -214748364},
      {" 5", 0},
  };
  for (const auto& t : cases) EXPECT_EQ(Str_Int(t.s), t.want) << '"' << t.s << '"';
}

TEST(TextTest, StrToIntNeedsTheWholeText) {
  // Unlike Str_Int, one stray byte fails the whole parse with -1: "12ab" is 12 there and -1 here.
  const struct { const char* s; int32_t want; } cases[] = {
      {"12", 12}, {"-3", -3}, {"0", 0}, {"12ab", -1}, {"", -1}, {"-", -1},
      {"2147483648", -1}, {"1 ", -1},
  };
  for (const auto& t : cases) EXPECT_EQ(Str_To_Int(t.s), t.want) << '"' << t.s << '"';
}

TEST(TextTest, PaddingAndRepeats) {
  EXPECT_EQ(Pad_Right("abc", 5, ' '), "abc  ");
  EXPECT_EQ(Pad_Right("abcdef", 3, ' '), "abc");
  EXPECT_EQ(Pad_Left("7", 2, ' '), " 7");
  // Too long a text loses its right end here too: "ab", not "bc".
  EXPECT_EQ(Pad_Left("abc", 2, ' '), "ab");
  EXPECT_EQ(Pad_Left("5", 3, '0'), "005");
  // Widths are capped at 255.
  EXPECT_EQ(Pad_Right("x", 300, '.').size(), 255u);
  EXPECT_EQ(Char_Str('-', 0), "");
  EXPECT_EQ(Char_Str('-', 3), "---");
}

TEST(TextTest, UpStrOnlyTouchesAsciiLetters) {
  // The backtick and { sit just outside a-z in ASCII, so they catch a range that is off by one.
  EXPECT_EQ(Up_Str("  abz AZ 09 \x84\x81 {`} "), "  ABZ AZ 09 \x84\x81 {`} ");
}

TEST(TextTest, BacktickTranslation) {
  const struct { const char* s; const char* want; } cases[] = {
      {"`%Hi`0!", "~C0FHi~C0A!"},
      {"`1`2`3`4`5`6`7`8`9", "~C01~C02~C03~C04~C05~C06~C07~C08~C09"},
      {"`!`@`#`$", "~C0B~C0C~C0D~C0E"},
      {"a`bc`Bd", "acd"},
      {"``%", "~C0F"},   // the first backtick goes alone; the second makes the code
      {"`[x", "[x"},
      {"`q", "q"},
      {"end`", "end"},
  };
  for (const auto& t : cases) EXPECT_EQ(Translate_Backticks(t.s), t.want) << t.s;
}

TEST(TextTest, StripCodes) {
  // Backtick codes are stripped too. In "~~" the first tilde goes and the second stays as plain
  // text.
  const struct { const char* s; const char* want; } cases[] = {
      {"a~qb", "aqb"}, {"~C0Ax", "x"}, {"`%Hi`0!", "Hi!"}, {"~F1a~B2b~W~Zc", "abc"},
      {"~X10~y05z", "z"}, {"~~", "~"}, {"x~C0", "x"}, {"tail~", "tail"},
  };
  for (const auto& t : cases) EXPECT_EQ(Strip_Codes(t.s), t.want) << t.s;
}

TEST(TextTest, LongColouredLineKeepsItsVisibleText) {
  std::string s;
  // Each two-byte code translates to four, so the 200 bytes become 300; a 255-byte limit on the
  // way would lose visible text.
  for (int i = 0; i < 50; ++i) s += "`2ab";  // 200 bytes, 100 visible
  EXPECT_EQ(Strip_Codes(s).size(), 100u);
}

TEST(TextTest, TimeStr) {
  const struct { int h, m, s; const char* want; } cases[] = {
      {0, 5, 9, "12:05:09 am"}, {12, 0, 0, "12:00:00 pm"}, {13, 7, 0, " 1:07:00 pm"},
      {23, 59, 59, "11:59:59 pm"}, {9, 5, 7, " 9:05:07 am"}, {11, 0, 0, "11:00:00 am"},
  };
  for (const auto& t : cases) {
    FakeClock clock({2026, 12, 21, 1, t.h, t.m, t.s});
    EXPECT_EQ(Time_Str(clock), t.want);
  }
}

TEST(TextTest, DateStr) {
  // The fourth field is the weekday, 1 for Monday, and must agree with the date.
  FakeClock clock({2026, 12, 21, 1, 10, 0, 0});
  EXPECT_EQ(Date_Str(clock), "Monday December 21, 2026");
  clock.Set({2027, 1, 1, 5, 0, 0, 0});
  EXPECT_EQ(Date_Str(clock), "Friday January 1, 2027");
}

// Every use's rule over the same awkward bytes: the log's, a log name's,
// the ASCII-only sysop screens' and the capped socket and lock texts.
TEST(TextTest, PrintableReplacesWhatATerminalWouldObey) {
  const PrintRule log{}, name{.No_Double_Quote = true}, ascii{.Keep_High = false},
      capped{.Keep_High = false, .Max_Len = 4};
  // The row starting with a NUL passes its length, as the text would otherwise end there.
  const struct { std::string_view in; PrintRule rule; std::string_view want; } cases[] = {
      {"", log, ""},
      {"Sir Bob `%~C0F 9", log, "Sir Bob `%~C0F 9"},  // codes are not this helper's business
      {"a\x1b[2Jb", log, "a?[2Jb"},
      {std::string_view("\0\x01\x1f \x7e\x7f", 6), log, "??? ~?"},
      {"\r\n\t\x07\x08", log, "?????"},
      {"\x80\x9b\xb3\xdb\xff", log, "\x80\x9b\xb3\xdb\xff"},  // CP437 letters and lines pass
      {"\x80\x9b\xb3\xdb\xff", ascii, "?????"},
      {"say \"hi\"", log, "say \"hi\""},
      {"say \"hi\"\x1b", name, "say 'hi'?"},
      {"\"\x84\"", ascii, "\"?\""},
      {"ab\x1b\xe9xyz", capped, "ab??"},  // the cap counts bytes taken, before they are replaced
      {"abc", capped, "abc"},
      {"tty\x9b\x32J", PrintRule{.Max_Len = 4}, "tty\x9b"},
  };
  for (const auto& t : cases) EXPECT_EQ(Printable(t.in, t.rule), t.want) << '"' << t.in << '"';
}

}  // namespace
}  // namespace tlb
