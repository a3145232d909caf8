/*
 * Pins the exact bytes the console sends to a caller, what it draws on the local screen and what
 * its input calls return. The door tests run a console between a recording sink and a key script,
 * the local ones without a remote side. Everything runs on one thread, so keys must be queued
 * before the call that reads them, or be added by a hook that the call itself runs. Time comes
 * from a fake clock, which lets waits of minutes pass at once. The end of a run arrives as a
 * ProgramEnd exception, whose code is 1 for inactivity or end of input and 130 for Ctrl-C.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/errors.h"

namespace tlb {
namespace {

class DoorConsoleTest : public testing::Test {
 protected:
  DoorConsoleTest() : c(Console::Edition::Door, clock) {
    c.remote = &sink;
    c.keys = &keys;
    keys.Set_Clock(&clock);
  }
  std::string Sent() {
    std::string s = sink.Bytes();
    sink.Clear();
    return s;
  }

  // The console is declared last because it is built on the clock and points at the sink and the
  // keys; it is also destroyed before them.
  FakeClock clock;
  RecordingSink sink;
  ScriptedKeys keys;
  Console c;
};

TEST_F(DoorConsoleTest, WriteLineSendsForegroundThenBackground) {
  // The empty first parameter in ESC[;1;37m counts as 0, a reset, which also drops the background.
  // That is why the background has to follow every foreground, even when it stays black.
  Write_Line(c, "`%Hi`0!");
  EXPECT_EQ(Sent(), "\x1b[;1;37m\x1b[40mHi\x1b[;1;32m\x1b[40m!\r\n");
  EXPECT_EQ(c.screen.Row_Text(1), "Hi!");
  EXPECT_EQ(c.screen.At(1, 1).fore, White);
  EXPECT_EQ(c.screen.At(3, 1).fore, LightGreen);
  EXPECT_EQ(c.screen.At(3, 1).back, Black);
  EXPECT_EQ(c.screen.Y(), 2);
}

TEST_F(DoorConsoleTest, ExactBytesOfOperations) {
  // Colours are PC numbers, in which red and blue swap bits against ANSI: 1 is sent as 44, 6 as
  // 43, 3 as 46. In ~C9E the 9 is background 1 plus 8 for blink, hence the 5 and 44. A caret code
  // names the background first, then the foreground: 0A is light green on black. In 9x both
  // characters are used up, so no x is sent.
  const struct { const char* name; std::function<void(Console&)> op; std::string want; } cases[] = {
      {"empty line", [](Console& con) { Write_Line(con, ""); }, "\r\n"},
      {"no lines", [](Console& con) { New_Lines(con, 0); }, ""},
      {"three lines", [](Console& con) { New_Lines(con, 3); }, "\r\n\r\n\r\n"},
      {"7 on 0", [](Console& con) { Set_Colors(con, 7, 0); }, "\x1b[;37m\x1b[0m"},
      {"15 on 1", [](Console& con) { Set_Colors(con, 15, 1); }, "\x1b[;1;37m\x1b[44m"},
      {"2 on 6", [](Console& con) { Set_Colors(con, 2, 6); }, "\x1b[;32m\x1b[43m"},
      {"go", [](Console& con) { Go_XY(con, 7, 12); }, "\x1b[12;7f"},
      {"clear", [](Console& con) { Clear_Screen(con); }, "\x1b[40m\x1b[2J\x1b[H"},
      {"clear after gray", [](Console& con) { Set_Colors(con, 7, 0); Clear_Screen(con); },
       "\x1b[;37m\x1b[0m\x1b[0m\x1b[2J\x1b[H"},
      {"tilde C blink", [](Console& con) { Write_Text(con, "~C9Ex"); }, "\x1b[;1;33;5m\x1b[44mx"},
      {"tilde F", [](Console& con) { Write_Text(con, "~FCx"); }, "\x1b[;1;31mx"},
      {"tilde B", [](Console& con) { Write_Text(con, "~B3x~B9y"); }, "\x1b[46mxy"},
      {"tilde Z", [](Console& con) { Write_Text(con, "~Z"); }, "\x1b[40m\x1b[K"},
      {"tilde X", [](Console& con) { Write_Text(con, "~X10a"); }, "\x1b[1;10fa"},
      {"tilde Y", [](Console& con) { Write_Text(con, "~Y05a"); }, "\x1b[5;1fa"},
      {"tilde W", [](Console& con) { Write_Text(con, "~w"); }, "\x1b[40m\x1b[2J\x1b[H"},
      {"stray tilde", [](Console& con) { Write_Text(con, "a~qb~~"); }, "aqb~"},
      {"send passes codes", [](Console& con) { Send_Line(con, "`%~W\x1b[1m"); }, "`%~W\x1b[1m\r\n"},
      {"caret", [](Console& con) { Send_Caret_Text(con, "^\\02  <^\\0AMORE^\\02>"); },
       "\x1b[;32m\x1b[40m  <\x1b[;1;32m\x1b[40mMORE\x1b[;32m\x1b[40m>"},
      {"caret CL LF", [](Console& con) { Send_Caret_Text(con, "a^\\LFb^\\CL"); }, "a\r\nb\x1b[40m\x1b[2J\x1b[H"},
      {"caret keeps colour", [](Console& con) { Send_Caret_Text(con, "^\\9x"); }, "\x1b[;37m\x1b[0m"},
  };
  for (const auto& t : cases) {
    // A new console for each case keeps last_fore_sent from leaking into the next. Black is sent
    // as ESC[40m at the start but as ESC[0m after foreground 7, which is how the two clear cases
    // differ.
    FakeClock clk;
    RecordingSink rec;
    Console con(Console::Edition::Door, clk);
    con.remote = &rec;
    t.op(con);
    EXPECT_EQ(rec.Bytes(), t.want) << t.name;
  }
}

TEST_F(DoorConsoleTest, TildeCodesFromANameAct) {
  Write_Text(c, "junk");
  // The ~W clears the screen, junk and Bob included, and homes the cursor; the line end then moves
  // it to row 2.
  Write_Line(c, "Bob~W");
  EXPECT_EQ(c.screen.Row_Text(1), "");
  EXPECT_EQ(c.screen.Y(), 2);
}

TEST_F(DoorConsoleTest, CenterLineColumns) {
  // The columns fit 40 - len / 2 in whole numbers, but at least 1: 11 gives 40 - 5 = 35, and 80
  // gives 0, raised to 1. The colour code does not count towards the length.
  const struct { int len; int col; } cases[] = {{10, 35}, {80, 1}, {0, 40}, {11, 35}, {79, 1}};
  for (const auto& t : cases) {
    FakeClock clk;
    RecordingSink rec;
    Console con(Console::Edition::Door, clk);
    con.remote = &rec;
    Go_XY(con, 1, 3);
    rec.Clear();
    Center_Line(con, "`%" + std::string(static_cast<size_t>(t.len), 'x'));
    EXPECT_EQ(rec.Bytes().substr(0, rec.Bytes().find('f') + 1), "\x1b[3;" + std::to_string(t.col) + "f")
        << t.len;
    if (t.len) {
      EXPECT_EQ(con.screen.At(t.col, 3).ch, 'x') << t.len;
    }
  }
}

TEST_F(DoorConsoleTest, LocalLineEndIsOnBlack) {
  Set_Colors(c, Yellow, Blue);
  // Thirty lines overrun the 24 door rows, so the last x stands on row 23 and row 24 is a freshly
  // scrolled-in line.
  for (int i = 0; i < 30; ++i) Write_Line(c, "x");
  // Lines scrolled in and the start of the next one are black.
  EXPECT_EQ(c.screen.At(5, 24).back, Black);
  EXPECT_EQ(c.screen.At(1, 24).back, Black);
  EXPECT_EQ(c.screen.At(1, 23).back, Blue);  // the text itself keeps its colour
  EXPECT_EQ(Current_Fore(c), Yellow);
  EXPECT_EQ(Current_Back(c), Blue);
}

TEST_F(DoorConsoleTest, RemoteBytesRebuildTheLocalScreen) {
  Clear_Screen(c);
  Write_Line(c, "`%Welcome to `0the `$bank`7!");
  Set_Colors(c, Yellow, Red);
  Write_Text(c, "red field~Z");
  Write_Line(c, "");
  Go_XY(c, 30, 10);
  Write_Text(c, "~C14blue on red");
  Send_Caret_Text(c, "^\\LF^\\03cyan");
  // Runs through the fifteen colour codes and, with 26 lines, past the bottom, so scrolling is
  // compared too.
  for (int i = 0; i < 26; ++i) Write_Line(c, "`" + std::string(1, "1234567890!@#$%"[i % 15]) + "row " + Int_Str(i));
  Center_Line(c, "`@centre");
  Screen independent;
  independent.Feed(sink.Bytes());
  for (int y = 1; y <= 24; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const Cell& a = c.screen.At(x, y);
      const Cell& b = independent.At(x, y);
      ASSERT_EQ(a.ch, b.ch) << x << "," << y;
      // Blanks are compared by character alone: a line end is black on the local screen, while the
      // caller gets a bare CR LF in the current colours.
      if (a.ch != ' ') {
        ASSERT_EQ(a.fore, b.fore) << x << "," << y;
        ASSERT_EQ(a.back, b.back) << x << "," << y;
      }
    }
  }
}

TEST_F(DoorConsoleTest, ReadLineEditing) {
  // Backspace echoes as back, blank, back, and as nothing on an empty line. 0x15 and 0x18 wipe the
  // whole line, so ab is rubbed out twice over; 0x0e ends the line as CR does. The length 6 is
  // given because the keys contain a NUL, which would cut the literal short.
  const struct { std::string keys; std::string want; std::string echo; } cases[] = {
      {"abc\r", "abc", "abc\r\n"},
      {"ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"\b\r", "", "\r\n"},
      {"ab\x15x\x0e", "x", "ab\b \b\b \bx\r\n"},
      {"\x18q\r", "q", "q\r\n"},
      {std::string("a\x01\x00\x1b" "b\r", 6), "ab", "ab\r\n"},
      // DEL, as most telnet clients send for Backspace, edits like it.
      {"12\x7f" "5\r", "15", "12\b \b5\r\n"},
      {"\x7f\x7fx\x7f\x7fy\r", "y", "x\b \by\r\n"},
      {"Mixed Case\r", "Mixed Case", "Mixed Case\r\n"},
  };
  for (const auto& t : cases) {
    keys.Type(t.keys);
    sink.Clear();
    EXPECT_EQ(Read_Line(c), t.want);
    EXPECT_EQ(Sent(), t.echo);
  }
}

TEST_F(DoorConsoleTest, ReadNumberTakesTenCharacters) {
  // The eleventh character is dropped, so -2147483648 is read as -214748364. Ten nines still
  // exceed 32 bits, and the result is the first nine of them.
  const struct { const char* keys; int32_t want; } cases[] = {
      {"12345678901\r", 1234567890}, {"99999999999\r", 999999999}, {"-2147483648\r", -214748364},
      {"abc\r", 0}, {"\r", 0}, {"42x\r", 42}, {"2147483647\r", 2147483647},
  };
  for (const auto& t : cases) {
    keys.Type(t.keys);
    EXPECT_EQ(Read_Number(c), t.want) << t.keys;
  }
}

TEST_F(DoorConsoleTest, ChoicesAndYesNo) {
  keys.Type("zf");
  EXPECT_EQ(Get_Choice(c, "1234567FVQX"), 'F');
  keys.Type("xq");
  EXPECT_EQ(Get_Choice(c, "Q"), 'Q');
  keys.Type("\r");
  EXPECT_FALSE(Get_YN_Default_No(c));
  keys.Type("\r");
  EXPECT_TRUE(Get_YN_Default_Yes(c));
  // A key that is no answer is skipped; it does not pick the default, as Enter does.
  keys.Type("ay");
  EXPECT_TRUE(Get_YN_Default_No(c));
  keys.Type("zn");
  EXPECT_FALSE(Get_YN_Default_Yes(c));
  EXPECT_EQ(Sent(), "");  // nothing is echoed
}

TEST_F(DoorConsoleTest, ArrowsReadAs24To27) {
  keys.Push(K_Up);
  keys.Push(K_Down);
  keys.Push(K_Right);
  keys.Push(K_Left);
  keys.Push(K_F3);  // no character: skipped
  keys.Type("a");
  EXPECT_EQ(Read_Key(c), 24);
  EXPECT_EQ(Read_Key(c), 25);
  EXPECT_EQ(Read_Key(c), 26);
  EXPECT_EQ(Read_Key(c), 27);
  EXPECT_EQ(Read_Key(c), 'a');
}

TEST_F(DoorConsoleTest, EmptyScriptEndsThroughTheInactivityLimit) {
  const int64_t start = clock.Mono_Ms();
  try {
    Read_Key(c);
    FAIL() << "no end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 1);
  }
  // The script's time-outs move the fake clock. The end is checked as a range because the length
  // of a single wait is not fixed here.
  EXPECT_GE(clock.Mono_Ms() - start, 4 * 60000);
  EXPECT_LE(clock.Mono_Ms() - start, 5 * 60000);
}

TEST_F(DoorConsoleTest, HangUpEnds) {
  keys.Type("a");
  keys.Hang_Up_When_Empty();
  EXPECT_EQ(Read_Key(c), 'a');
  try {
    // The end of input leaves Read_Line as an exception, not as an empty or partial line.
    Read_Line(c);
    FAIL() << "no end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 1);
  }
}

// Handed down as the run's StoreContext, the console answers from its
// door: the node for the log's lines, and a hang-up or a gone caller as
// the end of every wait below it.
TEST_F(DoorConsoleTest, AsTheRunsContextItAnswersFromItsDoor) {
  StoreContext& run = c;
  c.door.NodeNumber = 7;
  EXPECT_EQ(run.Node(), 7);
  EXPECT_FALSE(run.Hung_Up());
  EXPECT_FALSE(run.Should_Stop());
  bool gone = false;
  c.caller_gone = [&gone](Console&) { return gone; };
  // The hook holds gone by reference, so the answer changes at once. A gone caller stops the run
  // without setting the door's own hang-up flag.
  gone = true;
  EXPECT_TRUE(run.Should_Stop());
  EXPECT_FALSE(run.Hung_Up());
  gone = false;
  c.door.HungUp = true;
  EXPECT_TRUE(run.Hung_Up());
  EXPECT_TRUE(run.Should_Stop());
}

TEST_F(DoorConsoleTest, MorePromptWaitsAndWipesItself) {
  Set_Colors(c, Cyan, Black);
  Write_Text(c, "ab");
  keys.Type("x");  // typed ahead: flushed
  int redraws = 0;
  c.status_line = [&](Console&) { ++redraws; };
  // The key for the prompt itself comes after the flush.
  bool pushed = false;
  // The refresh hook runs before each wait for a key. An empty queue there means that the flush
  // has taken the x, so k answers the prompt; without it the wait would run into the inactivity
  // limit.
  c.refresh = [&](Console&) {
    if (!pushed && keys.Left() == 0) {
      pushed = true;
      keys.Type("k");
    }
  };
  sink.Clear();
  More_Prompt(c);
  // The prompt starts at column 3, after ab. The old cyan comes back before the blanks are written
  // over it, and the cursor returns to column 3.
  EXPECT_EQ(Sent(), std::string("\x1b[;32m\x1b[40m  <\x1b[;1;32m\x1b[40mMORE\x1b[;32m\x1b[40m>") +
                        "\x1b[;36m\x1b[40m\x1b[1;3f" + "            " + "\x1b[1;3f");
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(keys.Left(), 0u);
  EXPECT_EQ(c.screen.Row_Text(1), "ab");
  EXPECT_EQ(Current_Fore(c), Cyan);
}

TEST_F(DoorConsoleTest, DelayUsesTheClock) {
  const int64_t t = clock.Mono_Ms();
  Delay_Ms(c, 3000);
  EXPECT_EQ(clock.Mono_Ms() - t, 3000);
}

class LocalConsoleTest : public testing::Test {
 protected:
  // No clock is given to the keys, so a wait on an empty script reports end of input.
  LocalConsoleTest() : c(Console::Edition::Local, clock) { c.keys = &keys; }
  FakeClock clock;
  ScriptedKeys keys;
  Console c;
};

// A sysop's Ctrl-C ends a local program at once, also in the middle of a
// wait; keys typed ahead of a wait are kept for the next read.
TEST_F(LocalConsoleTest, CtrlCEndsAWaitAtOnceTypedAheadKeysStay) {
  keys.Set_Clock(&clock);
  const int64_t t0 = clock.Mono_Ms();
  Delay_Ms(c, 3000);  // nothing typed: the whole wait
  EXPECT_EQ(clock.Mono_Ms() - t0, 3000);

  // A key other than Ctrl-C neither shortens the wait nor gets lost: another 3000 ms pass and y is
  // still there to read.
  keys.Type("y");
  Delay_Ms(c, 3000);
  EXPECT_EQ(clock.Mono_Ms() - t0, 6000);
  EXPECT_EQ(Local_Read_Key(c), 'y');

  keys.Push(K_CtrlC, true);
  keys.Type("n");
  try {
    Delay_Ms(c, 3000);
    ADD_FAILURE() << "the wait went on";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 130);
  }
  EXPECT_EQ(clock.Mono_Ms() - t0, 6000);
}

TEST_F(LocalConsoleTest, DrawsWithAttributesAndWritesPlainLines) {
  RecordingSink plain;
  c.plain = &plain;
  Write_Line(c, "`%Hi`0!");
  // Write_At leaves the cursor at column 12, where the z lands, and ends no line; the plain side
  // therefore gets atz as one line.
  Write_At(c, 10, 5, "`4at");
  Set_Colors(c, Yellow, Blue);
  Write_Line(c, "~BBz");
  EXPECT_EQ(c.screen.Row_Text(1), "Hi!");
  EXPECT_EQ(c.screen.At(1, 1).fore, White);
  EXPECT_EQ(c.screen.At(3, 1).fore, LightGreen);
  EXPECT_EQ(c.screen.At(10, 5).fore, Red);
  EXPECT_EQ(c.screen.Row_Text(5), "         atz");
  EXPECT_EQ(c.screen.At(12, 5).back, 3);  // ~B with 8-F takes the low three bits locally
  EXPECT_EQ(plain.Bytes(), "Hi!\natz\n");
}

TEST_F(LocalConsoleTest, UsesAllRowsAndScrollsAtTheBottom) {
  for (int i = 1; i <= 26; ++i) Write_Line(c, "r" + Int_Str(i));
  EXPECT_EQ(c.screen.Row_Text(1), "r3");
  EXPECT_EQ(c.screen.Row_Text(24), "r26");
}

TEST_F(LocalConsoleTest, KeysEndOrInterrupt) {
  keys.Push(K_PgDn);
  keys.Push(K_CtrlC);
  EXPECT_EQ(Local_Read_Key(c), K_PgDn);
  try {
    Local_Read_Key(c);
    FAIL();
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 130);
  }
  try {
    Read_Key(c);  // an exhausted script cannot be waited on for ever
    FAIL();
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 1);
  }
}

}  // namespace
}  // namespace tlb
