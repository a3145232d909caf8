// Seeded random input for the parsers of the console: the ANSI screen, the
// telnet decoder, the local key decoder, the colour codes and the number
// readers. They must not crash, must stay within their buffers, and must
// not care how their input was cut into pieces. TLB_FUZZ_ROUNDS multiplies
// the rounds, TLB_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "base/fuzz_testutil.h"
#include "base/clock.h"
#include "console/console.h"
#include "console/link.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "base/text.h"

namespace tlb {
namespace {

uint64_t Fuzz_Seed() { return test::Fuzz_Seed(1989); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

struct Junk : test::Junk {
  explicit Junk(uint64_t seed) : test::Junk(seed, {}) {}
  // Pieces the parsers care about, mixed with any byte at all.
  std::string Piece(std::string_view alphabet) {
    // Cases 0 to 4 take one draw in eight apiece and the other three give a raw byte, so whole
    // sequences such as ESC [ 12 ; 5 H turn up among broken ones. The alphabet must not be empty,
    // as one of its characters is indexed.
    switch (Below(8)) {
      case 0: return "\x1b[";
      case 1: return std::to_string(Below(4) == 0 ? rng() % 100000 : Below(100));
      case 2: return ";";
      case 3: return std::string(1, alphabet[Below(static_cast<uint32_t>(alphabet.size()))]);
      case 4: return std::string(1, "\r\n\b\t\f\a"[Below(6)]);
      default: return std::string(1, static_cast<char>(rng()));
    }
  }
  std::string Stream(size_t pieces, std::string_view alphabet) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) s += Piece(alphabet);
    return s;
  }
  // The same bytes cut at random places.
  std::vector<std::string> Cuts(const std::string& s) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < s.size()) {
      // About a third of the cuts are 1 to 3 bytes long, short enough to split an escape sequence.
      // No part is empty, and joined in order they give s again, as substr clips the last one.
      size_t n = 1 + Below(Below(3) == 0 ? 3 : 40);
      parts.push_back(s.substr(at, n));
      at += n;
    }
    return parts;
  }
};

void Expect_Sane(const Screen& s) {
  // A failed ASSERT returns from this helper alone, so it has to stay void; the test is marked as
  // failed while its loop goes on.
  ASSERT_GE(s.X(), 1);
  ASSERT_LE(s.X(), Screen::kCols);
  ASSERT_GE(s.Y(), 1);
  ASSERT_LE(s.Y(), Screen::kRows);
  ASSERT_GE(s.Fore(), 0);
  ASSERT_LE(s.Fore(), 15);
  ASSERT_GE(s.Back(), 0);
  ASSERT_LE(s.Back(), 7);
  for (int y = 1; y <= Screen::kRows; ++y)
    for (int x = 1; x <= Screen::kCols; ++x) {
      ASSERT_LE(s.At(x, y).fore, 15);
      ASSERT_LE(s.At(x, y).back, 7);
    }
}

// Compares the cursor, the current colours and every cell. An escape sequence still half read at
// the end of the input is not looked at.
bool Same_Screen(const Screen& a, const Screen& b) {
  if (a.X() != b.X() || a.Y() != b.Y() || a.Fore() != b.Fore() || a.Back() != b.Back()) return false;
  for (int y = 1; y <= Screen::kRows; ++y)
    for (int x = 1; x <= Screen::kCols; ++x)
      if (!(a.At(x, y) == b.At(x, y))) return false;
  return true;
}

TEST(ScreenFuzz, AnyBytesKeepTheCursorAndColoursInRangeWhateverTheCuts) {
  Junk j(Fuzz_Seed());
  for (int round = 0; round < Rounds(1500); ++round) {
    std::string bytes = j.Stream(j.Below(400), "ABCDHfJKmsuhlrn?=[0123456789;");
    Screen whole;
    whole.Feed(bytes);
    Expect_Sane(whole);
    Screen pieces;
    for (const std::string& p : j.Cuts(bytes)) pieces.Feed(p);
    ASSERT_TRUE(Same_Screen(whole, pieces)) << "round " << round;
  }
}

TEST(ScreenFuzz, TextRowsOfAnySizeHoldTheCursor) {
  Junk j(Fuzz_Seed() + 1);
  for (int round = 0; round < Rounds(300); ++round) {
    Screen s;
    // Both rows range from -2 to 27, so they may lie off the 25-row screen or come in the wrong
    // order, and Go is handed -50 to 149. Expect_Sane then checks that the cursor still ends up on
    // the screen.
    int top = static_cast<int>(j.Below(30)) - 2, bottom = static_cast<int>(j.Below(30)) - 2;
    s.Set_Text_Rows(top, bottom);
    s.Go(static_cast<int>(j.Below(200)) - 50, static_cast<int>(j.Below(200)) - 50);
    s.Feed(j.Stream(j.Below(300), "ABCDHJKm"));
    Expect_Sane(s);
  }
}

TEST(TelnetFuzz, CutsDoNotMatterAndPlainBytesPassUnchanged) {
  Junk j(Fuzz_Seed() + 2);
  for (int round = 0; round < Rounds(3000); ++round) {
    std::string bytes;
    size_t n = j.Below(200);
    for (size_t i = 0; i < n; ++i) {
      switch (j.Below(6)) {
        case 0: bytes += '\xff'; break;
        case 1: bytes += static_cast<char>(0xf0 + j.Below(16)); break;  // commands, SB, SE
        // Index 2 is the NUL written out in the literal, so CR LF, CR NUL and a CR before some
        // other byte can all come up.
        case 2: bytes += "\r\n\0"[j.Below(3)]; break;
        default: bytes += static_cast<char>(j.rng());
      }
    }
    TelnetDecoder a, b;
    std::deque<int> whole, pieces;
    a.Feed(bytes, whole);
    for (const std::string& p : j.Cuts(bytes)) b.Feed(p, pieces);
    ASSERT_EQ(whole, pieces) << "round " << round;
    for (int k : whole) {
      ASSERT_GE(k, 0);
      ASSERT_LE(k, 255);
    }

    // Without IAC and CR the stream is the keys, byte for byte.
    std::string plain;
    // 0xff opens a telnet command and CR a two-byte line end, so with these two gone even 0xf0 to
    // 0xfe are plain data.
    for (char ch : bytes)
      if (ch != '\xff' && ch != '\r') plain += ch;
    TelnetDecoder c;
    std::deque<int> got;
    c.Feed(plain, got);
    ASSERT_EQ(got.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(plain[i]));

    // And an escaped stream decodes to itself.
    std::string data;
    for (size_t i = 0; i < 40; ++i) {
      char ch = static_cast<char>(j.rng());
      // CR is left out because the byte after it may count as part of the line end; 0xff stays in,
      // which puts the escaping itself to the test.
      if (ch != '\r') data += ch;
    }
    TelnetDecoder d;
    std::deque<int> back;
    d.Feed(Telnet_Escape(data), back);
    ASSERT_EQ(back.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(back[i], static_cast<uint8_t>(data[i]));
  }
}

TEST(KeyDecoderFuzz, CutsDoNotMatterAndEveryKeyIsKnown) {
  Junk j(Fuzz_Seed() + 3);
  for (bool utf8 : {true, false}) {
    for (int round = 0; round < Rounds(3000); ++round) {
      std::string bytes = j.Stream(j.Below(60), "ABCDHFOP~[0123456789;\x1b");
      KeyDecoder a(utf8), b(utf8);
      std::deque<int> whole, pieces;
      // Each time-out flushes one lone escape; a later one may still wait.
      a.Feed(bytes, whole);
      for (int k = 0; a.Pending(); ++k) {
        // At most 59 pieces with at most one escape apiece need fewer than 100 flushes; the bound
        // turns a flush that makes no progress into a failure instead of a hang.
        ASSERT_LT(k, 100);
        a.Flush_Pending(whole);
      }
      for (const std::string& p : j.Cuts(bytes)) b.Feed(p, pieces);
      while (b.Pending()) b.Flush_Pending(pieces);
      ASSERT_EQ(whole, pieces) << "round " << round;
      ASSERT_LE(whole.size(), bytes.size());
    }
  }
}

TEST(TextFuzz, ColourCodesAndNumbersOfAnyTextStayWithinTheirLimits) {
  Junk j(Fuzz_Seed() + 4);
  for (int round = 0; round < Rounds(5000); ++round) {
    std::string s = j.Stream(j.Below(120), "`~CXYFBWZ0123456789!@#$%bB");
    std::string visible = Strip_Codes(s);
    ASSERT_LE(visible.size(), 255u);
    // Text without a code character passes as it is.
    std::string no_codes;
    for (char ch : s)
      if (ch != '`' && ch != '~') no_codes += ch;
    ASSERT_EQ(Strip_Codes(no_codes), no_codes.substr(0, 255));

    int32_t v = static_cast<int32_t>(j.rng());
    std::string digits = std::to_string(v);
    ASSERT_EQ(Str_To_Int(digits), v);
    // The x ends the number, so digits at the start of s cannot lengthen it: 42 before a text of 7
    // gives 42x7, read as 42.
    ASSERT_EQ(Str_Int(digits + "x" + s), v);
    (void)Str_Int(s);  // any text at all: the sanitizers watch for overflow
    (void)Str_To_Int(s);
    std::string huge = std::to_string(j.rng()) + std::to_string(j.rng());
    // Two draws run together stand for a number beyond 32 bits, for which Str_To_Int answers -1.
    // The text -1 gives the same value, so the result alone does not tell the two apart.
    ASSERT_EQ(Str_To_Int(huge), -1);
    (void)Str_Int(huge);
    (void)Str_Int("-" + huge);

    ASSERT_EQ(Up_Str(s).size(), s.size());
    ASSERT_LE(Pad_Right(s, static_cast<int>(j.Below(400)) - 50).size(), 255u);
    ASSERT_LE(Pad_Left(s, static_cast<int>(j.Below(400)) - 50).size(), 255u);
    // The longest result is -2,147,483,648: ten digits, three commas and the sign make 14.
    ASSERT_LE(Comma_Str(v).size(), 14u);
  }
}

TEST(ConsoleFuzz, AnyTextWrittenThroughTheDoorKeepsBothSidesInStep) {
  Junk j(Fuzz_Seed() + 5);
  FakeClock clock;
  for (int round = 0; round < Rounds(200); ++round) {
    RecordingSink sink;
    Console c{Console::Edition::Door, clock};
    c.remote = &sink;
    for (int k = 0; k < 10; ++k) {
      std::string s = j.Stream(j.Below(80), "`~CXYFBWZ0123456789!@#$%\x1b");
      switch (j.Below(4)) {
        case 0: Write_Text(c, s); break;
        case 1: Center_Line(c, s); break;
        case 2: Go_XY(c, static_cast<int>(j.Below(100)) - 10, static_cast<int>(j.Below(40)) - 5); break;
        default: Write_Line(c, s);
      }
      Expect_Sane(c.screen);
    }
    // The local screen shows what the caller was sent.
    Screen replay;
    // The replay needs the same text rows, or it would scroll at another line than the console's
    // screen did.
    replay.Set_Text_Rows(c.screen.Text_Top(), c.screen.Text_Bottom());
    replay.Feed(sink.Bytes());
    // Row 25, the status line, is left out, and the characters are compared, not the colours.
    for (int y = 1; y < Screen::kRows; ++y) ASSERT_EQ(replay.Row_Text(y), c.screen.Row_Text(y)) << "row " << y;
  }
}

}  // namespace
}  // namespace tlb
