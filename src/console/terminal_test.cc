#include "console/terminal.h"
#include "console/link.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/errors.h"
#include "console/console.h"
#include "console/door.h"
#include "console/terminal_keys_testutil.h"

namespace tlb {
namespace {

TEST(KeyDecoderTest, Sequences) {
  const struct { std::string in; std::vector<int> want; } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {K_Up, K_Down, K_Right, K_Left}},
      {"\x1bOA\x1bOD", {K_Up, K_Left}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {K_F1, K_F2, K_F3, K_F4}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {K_F1, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10}},
      {"\x1b[[A\x1b[[E", {K_F1, K_F5}},
      {"\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~", {K_Home, K_End, K_Ins, K_Del, K_PgUp, K_PgDn, K_Home, K_End}},
      {"\x1b[1;5A", {K_Up}},
      {"a\x7f\n\r", {'a', K_Bs, K_Enter, K_Enter}},
      {"\xc3\xa9\xe2\x96\x88", {0x82, 0xdb}},  // é and a full block as CP437
      {"\xe4\xb8\x80x", {'x'}},                  // no CP437 glyph: dropped
      {"\x1bx", {}},                  // Alt and a key: a sequence, no key
      {"\x1b\r", {K_Esc, K_Enter}},    // a control is no part of a sequence
      {"\x1b[4294967299~x", {'x'}},  // an overlong number is no key (not 3, Del)
  };
  for (const auto& t : cases) {
    KeyDecoder d(true);
    std::deque<int> out;
    d.Feed(t.in, out);
    EXPECT_FALSE(d.Pending());
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), t.want);
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsThenIsEsc) {
  KeyDecoder d(true);
  std::deque<int> out;
  d.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Feed("[", out);
  d.Feed("B", out);  // split across reads
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], K_Down);
  out.clear();
  d.Feed("\x1b", out);
  d.Flush_Pending(out);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), std::vector<int>{K_Esc});
}

// The keys of a byte string fed in pieces cut at the bits of `cuts`.
std::vector<int> Keys_Of_Pieces(const std::string& in, unsigned cuts) {
  KeyDecoder d(true);
  std::deque<int> out;
  size_t start = 0;
  for (size_t i = 1; i <= in.size(); ++i)
    if (i == in.size() || (cuts >> (i - 1) & 1u)) {
      d.Feed(std::string_view(in).substr(start, i - start), out);
      start = i;
    }
  while (d.Pending()) d.Flush_Pending(out);
  return std::vector<int>(out.begin(), out.end());
}

TEST(KeyDecoderTest, EveryCutOfEverySequenceGivesTheSameKeys) {
  const struct { std::string seq; std::vector<int> keys; } cases[] = {
      {"\x1b[A", {K_Up}}, {"\x1bOD", {K_Left}}, {"\x1bOS", {K_F4}}, {"\x1b[[E", {K_F5}},
      {"\x1b[1;5C", {K_Right}}, {"\x1b[3~", {K_Del}}, {"\x1b[21~", {K_F10}}, {"\x1b[8~", {K_End}},
      {"\x1b[99~", {}}, {"\x1b[Z", {}},                          // shapes without a key
      {"\x1b[4294967299~", {}},                                  // a number held, not wrapped to a key
      {"\x1b[12345678901~", {}},                                 // read to its end however long
      {"\x1b[?1;2c", {}}, {"\x1b[2 q", {}},                      // an answer, an intermediate
      {"\x1b[[Z", {}}, {"\x1bOx", {}},
      {"\x1b\x1b[B", {K_Esc, K_Down}}, {"\x1b\r", {K_Esc, K_Enter}},  // followed by a letter it is Alt
      {"\xe2\x96\x88", {0xdb}}, {"\xc3\xa9", {0x82}},
  };
  for (const auto& t : cases) {
    const std::string in = "a" + t.seq + "b";
    std::vector<int> want = {'a'};
    want.insert(want.end(), t.keys.begin(), t.keys.end());
    want.push_back('b');
    ASSERT_LT(in.size(), 20u);
    for (unsigned cuts = 0; cuts < (1u << (in.size() - 1)); ++cuts) {
      ASSERT_EQ(Keys_Of_Pieces(in, cuts), want) << "sequence " << t.seq.substr(1) << ", cuts " << cuts;
    }
  }
}

TEST(KeyDecoderTest, WhatRealTerminalsSendIsOneKeyOrNothingWhereverTheReadsCut) {
  for (const test::TerminalKey& t : test::Terminal_Keys()) {
    const std::string in = "a" + std::string(t.bytes) + "b";
    std::vector<int> want = {'a'};
    if (t.key >= 0) want.push_back(t.key);
    want.push_back('b');
    for (unsigned cuts = 0; cuts < (1u << (in.size() - 1)); ++cuts)
      ASSERT_EQ(Keys_Of_Pieces(in, cuts), want) << t.terminal << " " << t.name << ", cuts " << cuts;
  }
}

// Bytes that arrive at set times on a fake clock. A wait for more moves
// the clock to the next arrival when it comes within the wait, else by
// the whole wait.
class TimedBytes {
 public:
  TimedBytes(FakeClock& clock, const std::vector<std::pair<int, std::string>>& gaps) : clock_(clock) {
    int64_t at = clock.Mono_Ms();
    for (const auto& [gap, bytes] : gaps) {
      at += gap;
      for (char ch : bytes) arrivals_.push_back({at, ch});
    }
  }
  bool Done() const { return arrivals_.empty(); }
  // Until the next byte, however long (the caller's own wait for a key).
  void Wait_For_Next() {
    if (!Done()) Move_To(arrivals_.front().first);
  }
  bool Wait(int ms) {
    const int64_t now = clock_.Mono_Ms();
    if (!Done() && arrivals_.front().first <= now + ms) {
      Move_To(arrivals_.front().first);
      return true;
    }
    clock_.Advance_Ms(ms);
    return false;
  }
  // Everything that has arrived by now.
  std::string Read() {
    std::string out;
    while (!Done() && arrivals_.front().first <= clock_.Mono_Ms()) {
      out.push_back(arrivals_.front().second);
      arrivals_.pop_front();
    }
    return out;
  }
  // One byte, as the caller's side hands them over (a key source).
  bool Next_Byte(int timeout_ms, Key& out, bool& eof) {
    eof = false;
    if (Done() && timeout_ms < 0) {
      eof = true;
      return false;
    }
    if (timeout_ms < 0) {
      Wait_For_Next();
    } else if (!Wait(timeout_ms)) {
      return false;
    }
    out = Key{static_cast<uint8_t>(arrivals_.front().second), false};
    arrivals_.pop_front();
    return true;
  }

 private:
  void Move_To(int64_t at) {
    if (at > clock_.Mono_Ms()) clock_.Advance_Ms(at - clock_.Mono_Ms());
  }
  FakeClock& clock_;
  std::deque<std::pair<int64_t, char>> arrivals_;
};

class TimedKeys : public KeySource {
 public:
  explicit TimedKeys(TimedBytes& bytes) : bytes_(bytes) {}
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override { return bytes_.Next_Byte(timeout_ms, out, eof); }
  bool Key_Waiting() override { return false; }

 private:
  TimedBytes& bytes_;
};

// A key and the time it was decided, in ms from the first byte; K_Other
// for a sequence read (or dropped) that is no key.
using TimedKey = std::pair<int, int64_t>;

// The local side: a terminal, the door's keyboard (Read_Decoded).
std::vector<TimedKey> Local_Keys_Over_Time(const std::vector<std::pair<int, std::string>>& gaps) {
  FakeClock clock;
  const int64_t t0 = clock.Mono_Ms();
  TimedBytes bytes(clock, gaps);
  KeyDecoder decoder(true);
  std::vector<TimedKey> got;
  while (!bytes.Done()) {
    bytes.Wait_For_Next();
    std::deque<int> out;
    Read_Decoded(
        decoder, out,
        [&](std::string& b) {
          b = bytes.Read();
          return true;
        },
        [&](int ms) { return bytes.Wait(ms); });
    if (out.empty()) out.push_back(K_Other);
    for (int k : out) got.push_back({k, clock.Mono_Ms() - t0});
  }
  return got;
}

// The caller's side: one byte per key of the connection (CallerKeys).
std::vector<TimedKey> Caller_Keys_Over_Time(const std::vector<std::pair<int, std::string>>& gaps) {
  FakeClock clock;
  const int64_t t0 = clock.Mono_Ms();
  TimedBytes bytes(clock, gaps);
  TimedKeys raw(bytes);
  CallerKeys keys(raw);
  std::vector<TimedKey> got;
  Key k;
  bool eof = false;
  while (keys.Wait_Key(-1, k, eof)) got.push_back({k.code, clock.Mono_Ms() - t0});
  return got;
}

// A lone escape is Esc 50 ms after it came, and not before: a byte within
// that time begins a sequence. Each further byte of a begun sequence may
// come up to 500 ms after the one before; past that the sequence is
// dropped and what comes later is keys of its own. A UTF-8 character cut
// short waits as a lone escape does.
TEST(KeyDecoderTest, EveryWaitOfTheDecoderIsPinnedToTheMillisecond) {
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> gaps;  // ms after the byte before, bytes
    std::vector<TimedKey> want;
    bool caller = true;  // the caller's side decodes no UTF-8
  } cases[] = {
      {"a lone escape", {{0, "\x1b"}}, {{K_Esc, 50}}},
      {"an escape, a letter 49 ms later", {{0, "\x1b"}, {49, "x"}}, {{K_Other, 49}}},
      {"an escape, a letter 51 ms later", {{0, "\x1b"}, {51, "x"}}, {{K_Esc, 50}, {'x', 51}}},
      {"an escape, a bracket 49 ms later", {{0, "\x1b"}, {49, "[A"}}, {{K_Up, 49}}},
      {"F10 a byte every 499 ms", {{0, "\x1b["}, {499, "2"}, {499, "1"}, {499, "~"}}, {{K_F10, 3 * 499}}},
      {"F10 cut off for 501 ms",
       {{0, "\x1b["}, {499, "2"}, {501, "1"}, {10, "~"}},
       {{K_Other, 999}, {'1', 1000}, {'~', 1010}}},
      {"a begun sequence never ended", {{0, "\x1b[1;5"}}, {{K_Other, 500}}},
      {"an escape, a bracket 51 ms later", {{0, "\x1b"}, {51, "[A"}}, {{K_Esc, 50}, {'[', 51}, {'A', 51}}},
      {"a UTF-8 character in two reads 49 ms apart", {{0, "\xc3"}, {49, "\xa9"}}, {{0x82, 49}}, false},
      {"a UTF-8 character cut short for 51 ms", {{0, "\xc3"}, {51, "\xa9z"}}, {{K_Other, 50}, {'z', 51}}, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(Local_Keys_Over_Time(t.gaps), t.want) << "local keyboard";
    if (t.caller) {
      EXPECT_EQ(Caller_Keys_Over_Time(t.gaps), t.want) << "caller";
    }
  }
}

// Keys from a pipe: `first` is written and one key taken, as a program
// waiting for a key does; then `second` is written.
template <class Source>
Source Make_Source(int fd);
template <>
StreamKeys Make_Source<StreamKeys>(int fd) {
  return StreamKeys(fd, true);
}
template <>
DoorKeys Make_Source<DoorKeys>(int fd) {
  return DoorKeys(nullptr, fd, true);
}

// The keys a source makes of two writes to its stream, with the source's
// first key taken in between: the local terminal's stream, or the door's
// local keyboard.
template <class Source>
std::vector<int> Keys_Of_Two_Reads_With(const std::string& first, const std::string& second) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Source keys = Make_Source<Source>(fds[0]);
  std::vector<int> got;
  Key k;
  bool eof = false;
  EXPECT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  if (keys.Wait_Key(1000, k, eof)) got.push_back(k.code);
  EXPECT_EQ(write(fds[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(fds[1]);
  while (keys.Wait_Key(1000, k, eof)) got.push_back(k.code);
  EXPECT_TRUE(eof);
  close(fds[0]);
  return got;
}

std::vector<int> Keys_Of_Two_Reads(const std::string& first, const std::string& second) {
  return Keys_Of_Two_Reads_With<StreamKeys>(first, second);
}

TEST(StreamKeysTest, AnEscapeWaitsTheSameWhateverCameBeforeItInTheRead) {
  // Bytes that come after the wait are keys of their own: a lone escape
  // was Esc, a begun sequence is dropped; also when a key came before it
  // in the same read.
  EXPECT_EQ(Keys_Of_Two_Reads("\x1b", "[A"), (std::vector<int>{K_Esc, '[', 'A'}));
  EXPECT_EQ(Keys_Of_Two_Reads("x\x1b", "[A"), (std::vector<int>{'x', K_Esc, '[', 'A'}));
  EXPECT_EQ(Keys_Of_Two_Reads("x\x1b[", "A"), (std::vector<int>{'x', 'A'}));
  // A sequence cut by the size of one read is still the key.
  const std::string burst = std::string(255, 'x') + "\x1b[A";
  std::vector<int> want(255, 'x');
  want.push_back(K_Up);
  EXPECT_EQ(Keys_Of_Two_Reads(burst, ""), want);
}

TEST(StreamKeysTest, TheDoorsLocalKeyboardDecidesAsTheTerminalDoes) {
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"\x1b", "[A"}, {"x\x1b", "[A"}, {"x\x1b[", "A"}, {"x\x1b[2", "1~"}, {"\x1b[A", ""}}) {
    SCOPED_TRACE(testing::PrintToString(first + "|" + second));
    EXPECT_EQ(Keys_Of_Two_Reads_With<DoorKeys>(first, second), Keys_Of_Two_Reads(first, second));
  }
}

// The caller's side of the door: each piece sent is one packet, so one
// read of the door.
class CallerKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    link = std::make_unique<RemoteLink>(fds[0], fds[0], false);
    raw = std::make_unique<DoorKeys>(link.get(), -1, false);
    keys = std::make_unique<CallerKeys>(*raw);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  void Send(std::string_view piece) {
    ASSERT_EQ(write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  }
  // The next key the door takes (K_Other for a sequence that is no key).
  int Next() {
    Key k;
    bool eof = false;
    return keys->Wait_Key(2000, k, eof) ? k.code : -2;
  }
  int fds[2] = {-1, -1};
  std::unique_ptr<RemoteLink> link;
  std::unique_ptr<DoorKeys> raw;
  std::unique_ptr<CallerKeys> keys;
};

TEST_F(CallerKeysTest, WhatRealTerminalsSendIsOneKeyHoweverTheReadsCut) {
  for (const test::TerminalKey& t : test::Terminal_Keys()) {
    const std::string seq(t.bytes);
    // Whole, cut once after each byte, and a byte per read.
    std::vector<std::vector<std::string>> cuts = {{seq}};
    for (size_t at = 1; at < seq.size(); ++at) cuts.push_back({seq.substr(0, at), seq.substr(at)});
    std::vector<std::string> bytes;
    for (char ch : seq) bytes.emplace_back(1, ch);
    cuts.push_back(bytes);
    for (const auto& pieces : cuts) {
      Send("1");
      for (const std::string& p : pieces) Send(p);
      Send("2");
      ASSERT_EQ(Next(), '1');
      ASSERT_EQ(Next(), t.key >= 0 ? t.key : K_Other) << t.terminal << " " << t.name << " in " << pieces.size();
      ASSERT_EQ(Next(), '2') << t.terminal << " " << t.name << " in " << pieces.size();
    }
  }
}

TEST_F(CallerKeysTest, ALoneEscapeIsEscAndARestThatNeverComesIsDropped) {
  Send("\x1b");
  EXPECT_EQ(Next(), K_Esc);
  Send("1");
  EXPECT_EQ(Next(), '1');
  Send("\x1b[3");  // Delete cut off for good
  EXPECT_EQ(Next(), K_Other);
  Send("~");
  EXPECT_EQ(Next(), '~');
  // A byte that cannot go on ends a sequence before it and is a key.
  Send("\x1b[2 ");
  Send("1\r");
  EXPECT_EQ(Next(), '1');
  EXPECT_EQ(Next(), K_Enter);
}

TEST(Cp437Test, Utf8) {
  EXPECT_EQ(Cp437_To_Utf8("A\xdb\xc9\x82\x03\x9c"), "A\xe2\x96\x88\xe2\x95\x94\xc3\xa9\xe2\x99\xa5\xc2\xa3");
  for (int b = 32; b < 256; ++b)
    if (b != 127) {
      EXPECT_EQ(Cp437_From_Code_Point(Cp437_Code_Point(static_cast<uint8_t>(b))), b) << b;
    }
}

TEST(ScreenPainterTest, SendsOnlyChangedCells) {
  Screen s;
  ScreenPainter p(Charset::Utf8);
  s.Feed("hello");
  const std::string first = p.Paint(s, 80, 25);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("hello"), std::string::npos);
  EXPECT_EQ(p.Paint(s, 80, 25), "");  // nothing changed
  s.Feed("\x1b[1;2H\x1b[;1;31mE");
  const std::string second = p.Paint(s, 80, 25);
  EXPECT_EQ(second, "\x1b[1;2H\x1b[0;91;40mE\x1b[0m\x1b[1;3H");
  s.Feed("\x1b[25;80H\xdb");
  EXPECT_NE(p.Paint(s, 80, 25).find("\xe2\x96\x88"), std::string::npos);
}

// A dialog's frame in the character set the locale names: UTF-8 glyphs,
// CP437 bytes as they are, else ASCII stand-ins, never another set's letters.
TEST(ScreenPainterTest, EachCharsetShowsLinesItCanShow) {
  const struct {
    const char* locale;
    Charset charset;
    std::string top, middle;
  } cases[] = {
      {"en_US.UTF-8", Charset::Utf8, "\xe2\x95\x94\xe2\x95\x90\xe2\x94\x80\xe2\x95\x97",
       "\xe2\x95\x91\xc3\xa9\xe2\x96\x88\xe2\x94\x82"},
      {"C.utf8", Charset::Utf8, "\xe2\x95\x94\xe2\x95\x90\xe2\x94\x80\xe2\x95\x97",
       "\xe2\x95\x91\xc3\xa9\xe2\x96\x88\xe2\x94\x82"},
      {"en_US.CP437", Charset::Cp437, "\xc9\xcd\xc4\xbb", "\xba\x82\xdb\xb3"},
      {"de_DE.ISO-8859-1", Charset::Ascii, "+=-+", "|?#|"},
      {"C", Charset::Ascii, "+=-+", "|?#|"},
  };
  const char* saved = std::getenv("LC_ALL");
  const std::string saved_value = saved ? saved : "";
  for (const auto& t : cases) {
    SCOPED_TRACE(t.locale);
    setenv("LC_ALL", t.locale, 1);
    EXPECT_EQ(Locale_Charset(), t.charset);
    Screen s;
    s.Feed("\xc9\xcd\xc4\xbb\r\n\xba\x82\xdb\xb3");
    const std::string painted = ScreenPainter(t.charset).Paint(s, 80, 25);
    EXPECT_NE(painted.find(t.top), std::string::npos);
    EXPECT_NE(painted.find(t.middle), std::string::npos);
  }
  if (saved)
    setenv("LC_ALL", saved_value.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(ScreenPainterTest, SmallTerminalGetsANotice) {
  Screen s;
  s.Feed("text");
  ScreenPainter p(Charset::Cp437);
  const std::string small = p.Paint(s, 60, 20);
  EXPECT_NE(small.find("at least 80x25"), std::string::npos);
  EXPECT_EQ(small.find("text"), std::string::npos);
  EXPECT_EQ(p.Paint(s, 60, 20), "");
  EXPECT_NE(p.Paint(s, 100, 30).find("text"), std::string::npos);  // enlarged: full repaint
}

TEST(LocalStartupTest, WithoutTerminalPlainLinesAndPipedKeys) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  FakeClock clock;
  Console c(Console::Edition::Local, clock);
  Local_Startup(c, Door_Io{in[0], out[1]});
  ASSERT_EQ(write(in[1], "y\x1b[B", 4), 4);
  close(in[1]);
  Write_Line(c, "`%Install `0done");
  EXPECT_EQ(Read_Key(c), 'y');
  EXPECT_EQ(Local_Read_Key(c), K_Down);
  EXPECT_THROW(Read_Key(c), ProgramEnd);  // standard input ended
  Local_Close(c);
  close(out[1]);
  char buf[256];
  const ssize_t n = read(out[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Install done\n");
  close(in[0]);
  close(out[0]);
}

}  // namespace
}  // namespace tlb
