#include "console/door.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/exit_chain.h"
#include "base/paths.h"
#include "base/temp_dir_testutil.h"
#include "console/link.h"
#include "store/lock.h"

namespace tlb {
namespace {

// A test on real descriptors fails by this deadline instead of waiting for
// ever: a decoder that loses a byte leaves Read_Key waiting for it.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    snprintf(message_, sizeof message_, "\n%s.%s: deadline of %u s passed, test stopped\n",
             info ? info->test_suite_name() : "?", info ? info->name() : "?", seconds);
    signal(SIGALRM, Expired);
    alarm(seconds);
  }
  ~Deadline() {
    alarm(0);
    signal(SIGALRM, SIG_DFL);
  }

 private:
  static void Expired(int) {
    ssize_t ignored = write(2, message_, strlen(message_));
    (void)ignored;
    _exit(1);
  }
  static inline char message_[256];
};

// A visit's door with its caller on socket fd.
void Start_On_Socket(Console& c, int fd) {
  const std::string h = "/H" + std::to_string(fd);
  const char* args[] = {"tavbank", "/N1", "/G/srv/lord", h.c_str()};
  Door_Startup(c, 4, args, [](Console& con) {
    con.door.MinutesLeft = 10;
    con.door.ComPort = 1;
  });
}

int End_Code(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnd& e) {
    return e.code;
  }
  return -1;
}

TEST(DoorOptionsTest, Table) {
  const struct {
    std::vector<const char*> args;
    std::function<void(const Door_Info&)> check;
  } cases[] = {
      {{"x"}, [](const Door_Info& d) { EXPECT_TRUE(d.LocalMode); }},
      {{"x", "/N1", "/GC:\\LORD"}, [](const Door_Info& d) {
         EXPECT_EQ(d.NodeNumber, 1); EXPECT_TRUE(d.IgmMode); EXPECT_EQ(d.GamePath, "C:\\LORD");
         EXPECT_FALSE(d.LocalMode); }},
      {{"x", "-n12", "-g/srv/lord", "VISIT"}, [](const Door_Info& d) {
         EXPECT_EQ(d.NodeNumber, 12); EXPECT_EQ(d.GamePath, "/srv/lord"); }},
      {{"x", "/G/a"}, [](const Door_Info& d) {
         EXPECT_TRUE(d.IgmMode); EXPECT_EQ(d.GamePath, " "); EXPECT_EQ(d.IgnoredGamePath, "/a"); }},
      {{"x", "/G"}, [](const Door_Info& d) { EXPECT_TRUE(d.IgmMode); EXPECT_EQ(d.IgnoredGamePath, ""); }},
      {{"x", "/h7", "/t", "/S30", "/b2", "/Z15", "/cnode.cfg"}, [](const Door_Info& d) {
         EXPECT_EQ(d.HandleFd, 7); EXPECT_TRUE(d.Telnet); EXPECT_EQ(d.SecurityLevel, 30);
         EXPECT_EQ(d.DebugLevel, 2); EXPECT_EQ(d.ZMinutes, 15); EXPECT_EQ(d.ConfigFile, "node.cfg"); }},
      {{"x", "/m"}, [](const Door_Info& d) { EXPECT_TRUE(d.MaintenanceMode); EXPECT_TRUE(d.LocalMode); }},
      {{"x", "/l", "INSTALL", "/Q", "/"}, [](const Door_Info& d) { EXPECT_TRUE(d.LocalMode); EXPECT_FALSE(d.IgmMode); }},
      {{"x", "/N1"}, [](const Door_Info& d) { EXPECT_TRUE(d.NodeOk); }},
      {{"x", "/N65535"}, [](const Door_Info& d) { EXPECT_TRUE(d.NodeOk); EXPECT_EQ(d.NodeNumber, 65535); }},
      // Not a node: none given, 0, past 16 bits, negative, not a number.
      {{"x", "/GC:\\LORD"}, [](const Door_Info& d) { EXPECT_FALSE(d.NodeOk); }},
      {{"x", "/N0"}, [](const Door_Info& d) { EXPECT_FALSE(d.NodeOk); }},
      {{"x", "/N65536"}, [](const Door_Info& d) { EXPECT_FALSE(d.NodeOk); EXPECT_EQ(d.NodeNumber, 0); }},
      {{"x", "/N-1"}, [](const Door_Info& d) { EXPECT_FALSE(d.NodeOk); }},
      {{"x", "/Nx"}, [](const Door_Info& d) { EXPECT_FALSE(d.NodeOk); }},
  };
  for (const auto& t : cases) {
    Door_Info d;
    EXPECT_FALSE(Parse_Door_Options(d, static_cast<int>(t.args.size()), t.args.data()));
    t.check(d);
  }
  Door_Info d;
  const char* help[] = {"x", "-?"};
  EXPECT_TRUE(Parse_Door_Options(d, 2, help));
}

// A door console on scripted keys and the fake clock, started the way
// Door_Startup leaves it.
class DoorTest : public testing::Test {
 protected:
  DoorTest() : c(Console::Edition::Door, clock) {
    c.remote = &sink;
    c.keys = &keys;
    keys.Set_Clock(&clock);
    c.door.MinutesLeft = 60;
    c.door.UserName = "Sir Bob";
    c.door.DoorName = "Tavrena's LORD Bank";
    c.door.NodeNumber = 3;
    c.door.PortSpeed = 38400;
    Door_Begin(c);
  }
  FakeClock clock{{2026, 12, 21, 1, 23, 59, 0}};
  RecordingSink sink;
  ScriptedKeys keys;
  Console c;
};

TEST_F(DoorTest, TimeLeftCountsWholeMinutesAcrossMidnight) {
  EXPECT_EQ(Time_Left(c), 60);
  clock.Advance_Ms(59000);
  EXPECT_EQ(Time_Left(c), 60);
  clock.Advance_Ms(1000);  // now 00:00 of the next day
  EXPECT_EQ(Time_Left(c), 59);
  clock.Advance_Ms(125 * 1000);
  EXPECT_EQ(Time_Left(c), 57);
  Sysop_Key(c, K_F7);
  EXPECT_EQ(Time_Left(c), 62);
  Sysop_Key(c, K_F8);
  Sysop_Key(c, K_F8);
  EXPECT_EQ(Time_Left(c), 52);
}

TEST_F(DoorTest, InactivityEndsBetweenFourAndFiveMinutes) {
  Set_Colors(c, Yellow, Blue);
  clock.Advance_Ms(30000);
  keys.Type("a");
  EXPECT_EQ(Read_Key(c), 'a');
  const int64_t last_key = clock.Mono_Ms();
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  // 2 s of the closing delay are included.
  const int64_t idle = clock.Mono_Ms() - last_key - 2000;
  EXPECT_GT(idle, 4 * 60000);
  EXPECT_LE(idle, 5 * 60000);
  EXPECT_NE(sink.Bytes().find("User KeyBoard Input Time Has Been Exceeded!!!\r\n"), std::string::npos);
  const std::string centred = std::string(40 - 45 / 2, ' ') + "User KeyBoard";
  // Only the foreground is set, so the caller's background falls back to black.
  EXPECT_NE(sink.Bytes().find("\r\n\x1b[;1;31m" + centred), std::string::npos);
  EXPECT_NE(sink.Bytes().find(std::string(40 - 16 / 2, ' ') + "Exiting Program!"), std::string::npos);
  EXPECT_TRUE(c.door.Ended);
}

TEST_F(DoorTest, LocalModeAllowsFifteenMinutes) {
  c.door.LocalMode = true;
  c.door.InactivityLimit = 15;
  const int64_t start = clock.Mono_Ms();
  EXPECT_EQ(End_Code([&] { Read_Line(c); }), 1);
  const int64_t idle = clock.Mono_Ms() - start - 2000;
  EXPECT_GT(idle, 15 * 60000);
  EXPECT_LE(idle, 16 * 60000);
}

TEST_F(DoorTest, TimeLimitEndsTheVisit) {
  c.door.MinutesLeft = 2;
  // Keys keep coming, so only the time limit can end it.
  for (int i = 0; i < 200; ++i) keys.Type("x");
  int read = 0;
  const int code = End_Code([&] {
    for (;;) {
      Read_Key(c);
      clock.Advance_Ms(1000);
      ++read;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_GE(read, 119);
  EXPECT_LE(read, 121);
  EXPECT_NE(sink.Bytes().find("( *** User Time limit Has Expired *** )\r\n\r\n"), std::string::npos);
}

TEST_F(DoorTest, ZeroMinutesEndsAtTheFirstCheck) {
  c.door.MinutesLeft = 0;
  keys.Type("a");
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
}

TEST_F(DoorTest, F8WithThreeMinutesEndsAtOnce) {
  c.door.MinutesLeft = 3;
  keys.Push(K_F8, true);
  keys.Type("a");
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  EXPECT_EQ(c.door.MinutesLeft, 0);
  EXPECT_EQ(c.door.TimeAdjust, 0);
  // The message and one line end, then End_Door's clear.
  EXPECT_NE(sink.Bytes().find("( *** User Time limit Has Expired *** )\r\n\x1b[40m\x1b[2J\x1b[H"), std::string::npos);
}

TEST_F(DoorTest, F10TerminatesWithTheDoorName) {
  keys.Push(K_F10, true);
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  EXPECT_NE(sink.Bytes().find("\r\n\r\nSorry, the SYSOP has terminated Tavrena's LORD Bank!\r\n"),
            std::string::npos);
  // End_Door: both sides cleared, LightGray on Black, closing lines local only.
  EXPECT_NE(sink.Bytes().find("\x1b[2J\x1b[H\x1b[;37m\x1b[0m"), std::string::npos);
  EXPECT_EQ(sink.Bytes().find("closed"), std::string::npos);
  EXPECT_NE(c.screen.Row_Text(1).find("closed"), std::string::npos);
}

TEST_F(DoorTest, FunctionKeysAreTheSysopsAndArrowsAreKeys) {
  keys.Push(K_F7, true);
  keys.Push(K_F9, false);  // a remote function key means nothing
  keys.Push(K_Up, true);
  keys.Type("\x1b[B\x1b[Cz\x1b[Fy");
  CallerKeys caller(keys);  // as the connection reads the caller
  c.keys = &caller;
  EXPECT_EQ(Read_Key(c), 24);
  EXPECT_EQ(c.door.TimeAdjust, 5);
  EXPECT_EQ(Read_Key(c), 25);
  EXPECT_EQ(Read_Key(c), 26);
  EXPECT_EQ(Read_Key(c), 'z');
  EXPECT_EQ(Read_Key(c), 'y');  // End is no key
}

TEST_F(DoorTest, StatusLineStyleZero) {
  clock.Advance_Ms(61000);
  Update_Status_Line(c);
  const std::string row = c.screen.Row_Text(25);
  EXPECT_EQ(row.substr(0, 9), " Sir Bob ");
  EXPECT_NE(row.find("Tavrena's LORD Bank Node: 3 (38400)"), std::string::npos);
  EXPECT_EQ(row.substr(73), "59:59");
  EXPECT_EQ(c.screen.At(1, 25).back, c.door.StatusBack);
  c.door.LocalMode = true;
  Update_Status_Line(c);
  EXPECT_NE(c.screen.Row_Text(25).find("Tavrena's LORD Bank  Node: 3 LOCAL "), std::string::npos);
  Sysop_Key(c, K_F1);
  EXPECT_EQ(c.screen.Row_Text(25), "[F1] Help [F2] User Info [F3] Prog Info [F7] +5Min [F8] -5Min [F10] Exit");
  Sysop_Key(c, K_F1);
  EXPECT_EQ(c.screen.Row_Text(25).substr(0, 9), " Sir Bob ");
  // Door text never reaches the status row.
  for (int i = 0; i < 40; ++i) Write_Line(c, "text");
  Update_Status_Line(c);
  EXPECT_EQ(c.screen.Row_Text(25).substr(0, 9), " Sir Bob ");
}

// The middle of the status row as tavbank names the door: the port speed
// always in both brackets, a blank on each side; the door's name gives way
// when a long caller's name leaves no room. F3 shows the door's name and
// then its version, as the door is told them.
TEST_F(DoorTest, StatusLineShowsTheNodeAndSpeedWholeWithTheRealDoorName) {
  c.door.DoorName = "Tavrena's LORD Bank v1.70";
  c.door.DoorVersion = " v1.70";
  const std::string name30 = "Sir Bob the Very Longwinded II";
  ASSERT_EQ(name30.size(), 30u);
  const struct {
    std::string user;
    uint16_t node;
    int32_t speed;
    bool local;
    std::string middle;
    int col;
  } cases[] = {
      {"John Doe", 1, 38400, false, "Tavrena's LORD Bank v1.70 Node: 1 (38400)", 32},
      {"John Doe", 1, 38400, true, "Tavrena's LORD Bank v1.70  Node: 1 LOCAL", 33},
      {"John Doe", 12, 9600, false, "Tavrena's LORD Bank v1.70 Node: 12 (9600)", 32},
      {name30, 65535, 115200, false, "Tavrena's LORD Bank Node: 65535 (115200)", 33},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.middle);
    c.door.UserName = t.user;
    c.door.NodeNumber = t.node;
    c.door.PortSpeed = t.speed;
    c.door.LocalMode = t.local;
    Update_Status_Line(c);
    const std::string row = c.screen.Row_Text(25) + std::string(80, ' ');
    EXPECT_EQ(row.substr(1, t.user.size() + 1), t.user + " ");
    EXPECT_EQ(row.substr(static_cast<size_t>(t.col - 2), t.middle.size() + 2), " " + t.middle + " ");
    EXPECT_EQ(row.substr(73, 5), "60:60");
  }
  Sysop_Key(c, K_F3);
  EXPECT_EQ(c.screen.Row_Text(25).substr(0, 32), " Tavrena's LORD Bank v1.70 v1.70");
}

// The key wait wakes at every whole second from the start, so the status
// line's seconds count down one by one, whenever the last key came.
TEST_F(DoorTest, TheStatusLineIsRedrawnEverySecond) {
  struct Wait {
    int64_t at;  // ms from the start
    int timeout;
    std::string clock;  // the status line's time left then
    bool operator==(const Wait&) const = default;
  };
  // Keys at set times; notes each wait and what the status line showed.
  class Ticks : public KeySource {
   public:
    Ticks(Console& c, FakeClock& clock, std::deque<int64_t> keys_at) : c_(c), clock_(clock), at_(keys_at) {}
    bool Wait_Key(int timeout_ms, Key& out, bool& eof) override {
      eof = false;
      const int64_t now = clock_.Mono_Ms() - c_.door.StartMono;
      waits.push_back({now, timeout_ms, c_.screen.Row_Text(25).substr(73)});
      if (!at_.empty() && at_.front() <= now + timeout_ms) {
        clock_.Advance_Ms(at_.front() - now);
        at_.pop_front();
        out = Key{'k', false};
        return true;
      }
      clock_.Advance_Ms(timeout_ms);
      return false;
    }
    bool Key_Waiting() override { return false; }
    std::vector<Wait> waits;

   private:
    Console& c_;
    FakeClock& clock_;
    std::deque<int64_t> at_;
  } ticks(c, clock, {2500, 5300});
  c.keys = &ticks;
  EXPECT_EQ(Read_Key(c), 'k');
  EXPECT_EQ(Read_Key(c), 'k');
  EXPECT_EQ(ticks.waits, (std::vector<Wait>{{0, 1000, "60:60"},
                                            {1000, 1000, "60:59"},
                                            {2000, 1000, "60:58"},
                                            {2500, 500, "60:58"},
                                            {3000, 1000, "60:57"},
                                            {4000, 1000, "60:56"},
                                            {5000, 1000, "60:55"}}));
}

// Notes when each piece was sent to the caller, on the fake clock.
class TimedSink : public OutputSink {
 public:
  explicit TimedSink(Clock& clock) : clock_(clock) {}
  void Send(std::string_view bytes) override { sent_.push_back({clock_.Mono_Ms(), std::string(bytes)}); }
  // From the first piece that holds `what` to the last piece sent, in ms;
  // -1 when `what` was never sent.
  int64_t Ms_From(std::string_view what) const {
    for (const auto& [at, bytes] : sent_)
      if (bytes.find(what) != std::string::npos) return sent_.back().first - at;
    return -1;
  }

 private:
  Clock& clock_;
  std::vector<std::pair<int64_t, std::string>> sent_;
};

// Each end of the door pauses as long as its message asks for before the
// connection closes (or, after a chat, before the screen comes back).
TEST_F(DoorTest, EachEndPausesForItsMessageThenCloses) {
  const struct {
    const char* what;
    std::function<void(ScriptedKeys&)> keys;
    const char* message;
    int64_t pause_ms;
    uint16_t minutes = 60;
  } cases[] = {
      {"inactivity", [](ScriptedKeys&) {}, "Exiting Program!", 2000},
      {"F10", [](ScriptedKeys& k) { k.Push(K_F10, true); }, "Sorry, the SYSOP has terminated", 1000},
      {"F8 with too little time",
       [](ScriptedKeys& k) {
         for (int i = 0; i < 12; ++i) k.Push(K_F8, true);
       },
       "Time limit Has Expired", 0},
      {"end of a chat",
       [](ScriptedKeys& k) {
         k.Push(K_F5, true);
         k.Push(K_Esc, true);
         k.Push(K_F10, true);  // ends the visit right after the chat
       },
       "Chat mode ended.", 1000 + 1000},
      {"the time limit", [](ScriptedKeys&) {}, "Time limit Has Expired", 0, 1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    FakeClock clk;
    Console con(Console::Edition::Door, clk);
    TimedSink timed(clk);
    ScriptedKeys typed;
    typed.Set_Clock(&clk);
    con.remote = &timed;
    con.keys = &typed;
    con.door.MinutesLeft = t.minutes;
    con.door.DoorName = "Tavrena's LORD Bank";
    Door_Begin(con);
    t.keys(typed);
    EXPECT_EQ(End_Code([&] { Read_Key(con); }), 1);
    EXPECT_EQ(timed.Ms_From(t.message), t.pause_ms);
  }
}

// The chat shows both sides; once it ends the caller's screen, prompt,
// cursor and colours are back as they were.
TEST_F(DoorTest, ChatShowsBothSidesUntilEscThenTheScreenComesBack) {
  Write_Line(c, "`%Banking Services Main Menu:");
  Write_Line(c, "`0  (1) `@Go inside");
  Write_Text(c, "`!  Enter Menu Code wanted`$?: `%");
  const Screen before = c.screen;
  keys.Push(K_F5, true);
  keys.Type("hi", true);
  keys.Type("yo");
  keys.Push(K_Esc, true);
  keys.Type("q");
  EXPECT_EQ(Read_Key(c), 'q');
  std::string typed;  // what the chat sent, colour sequences left out
  const std::string& sent = sink.Bytes();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != '\x1b') {
      typed += sent[i];
      continue;
    }
    while (i < sent.size() && !std::isalpha(static_cast<unsigned char>(sent[i]))) ++i;
  }
  EXPECT_NE(typed.find("hiyo"), std::string::npos);
  EXPECT_FALSE(c.door.Chatting);
  // Both sides: the local screen, and a fresh terminal fed what the caller
  // got from the last clear on.
  Screen caller;
  caller.Feed(sink.Bytes().substr(sink.Bytes().rfind("\x1b[2J")));
  for (const Screen* s : {&c.screen, &caller}) {
    for (int y = 1; y <= 24; ++y)
      for (int x = 1; x <= Screen::kCols; ++x) ASSERT_EQ(s->At(x, y), before.At(x, y)) << x << "," << y;
    EXPECT_EQ(s->X(), before.X());
    EXPECT_EQ(s->Y(), before.Y());
  }
  EXPECT_EQ(Current_Fore(c), White);
  Write_Text(c, "Q");
  EXPECT_EQ(c.screen.At(before.X(), before.Y()).fore, White);
}

TEST_F(DoorTest, HangUpInReadLineRunsTheExitChain) {
  keys.Type("ab");
  keys.Hang_Up_When_Empty();
  ExitChain chain;
  bool ran = false;
  chain.Install([&] {
    ran = true;
    Write_Line(c, "returning");  // still allowed after the end
  });
  int code = -1;
  try {
    Read_Line(c);
  } catch (const ProgramEnd& e) {
    code = e.code;
    chain.Run();
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(c.door.HungUp);
  // Waiting again after the end cannot hang.
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
}

TEST(DoorStartupTest, HelpListsTheOptionsAndEndsWithZero) {
  Deadline deadline(20);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FakeClock clock;
  Console c(Console::Edition::Door, clock);
  const char* args[] = {"x", "/?"};
  EXPECT_EQ(End_Code([&] { Door_Startup(c, 2, args, nullptr, Door_Io{0, fds[1]}); }), 0);
  close(fds[1]);
  char buf[2048];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string help(buf, static_cast<size_t>(n));
  EXPECT_NE(help.find("/H Handle/Socket (Windows) or Comm Port (DOS)\n/T Telnet\n"), std::string::npos);
  EXPECT_NE(help.find("/Z Minutes Left (Time limit for door)\n/? Help\n"), std::string::npos);
}

TEST(DoorStartupTest, TerminationSignalEndsTheWaitAsAHangUp) {
  Deadline deadline(20);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RealClock clock;
  Console c(Console::Edition::Door, clock);
  Start_On_Socket(c, sv[0]);
  raise(SIGTERM);  // handled: only noted
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  EXPECT_TRUE(c.door.HungUp);
  close(sv[0]);
  close(sv[1]);
}

// The signal comes to another thread while this one waits a minute for a
// key: only the handler's pipe can wake the wait, and it does at once.
TEST(DoorStartupTest, AnEndSignalDuringALongWaitEndsItAtOnce) {
  Deadline deadline(30);
  Install_End_Signals();
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RemoteLink link(sv[0], sv[0], false);
  DoorKeys keys(&link, -1, false);
  std::thread sender([term] {
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);  // the signal is this thread's to take
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  Key k;
  bool eof = false;
  EXPECT_FALSE(keys.Wait_Key(60000, k, eof));
  const auto waited = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_TRUE(End_Signal_Seen());
  // Later waits end at once too, while the signal stands.
  EXPECT_FALSE(link.Wait_Hang_Up(60000));
  Clear_End_Signal();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(sv[0]);
  close(sv[1]);
}

// A lock wait below the console hears the caller's connection close (a
// live holder would keep it for 60 s; a dead one is taken over after 3 s)
// and leaves the keys typed meanwhile for the next key wait. On both clocks:
// the real one polls the connection with its sleep, the fake one looks.
TEST(DoorStartupTest, ALockWaitEndsWhenTheCallerHangsUpAndLeavesTheKeys) {
  Deadline deadline(30);
  for (const bool real : {true, false}) {
    SCOPED_TRACE(real ? "real clock" : "fake clock");
    test::TempDir d;
    const std::string name = d / "BANKPLAY.DAT";
    const std::string lock = Lock_Name(name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RealClock real_clock;
    FakeClock fake_clock;
    Clock& clock = real ? static_cast<Clock&>(real_clock) : fake_clock;
    Console c(Console::Edition::Door, clock);
    Start_On_Socket(c, sv[0]);
    // Keys typed during a wait the holder ends by letting go (on the fake
    // clock the lock is free: its wait would outrun the holder).
    if (real) test::Write_Bytes(lock, "TLB lock host=other pid=1 n=1\n");
    ASSERT_EQ(write(sv[1], "12", 2), 2);
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (real) unlink(lock.c_str());
    });
    {
      FileLock taken(c, name);
      EXPECT_TRUE(taken.Held());
    }
    holder.join();
    EXPECT_FALSE(c.Should_Stop());
    EXPECT_EQ(Read_Key(c), '1');
    // Keys, then the caller is gone: the wait ends as a hang-up, long
    // before a take-over, and leaves the holder's lock.
    test::Write_Bytes(lock, "TLB lock host=other pid=1 n=2\n");
    ASSERT_EQ(write(sv[1], "3", 1), 1);
    close(sv[1]);
    const int64_t t0 = clock.Mono_Ms();
    EXPECT_EQ(End_Code([&] { FileLock never(c, name); }), 1);
    EXPECT_LT(clock.Mono_Ms() - t0, 1000);
    EXPECT_TRUE(c.door.HungUp);
    EXPECT_EQ(test::Read_Bytes(lock), "TLB lock host=other pid=1 n=2\n");
    close(sv[0]);
  }
}

TEST(DoorStartupTest, WithoutGameDirectoryIsNoVisit) {
  FakeClock clock;
  Console c(Console::Edition::Door, clock);
  const char* args[] = {"x", "/N1"};
  EXPECT_EQ(End_Code([&] { Door_Startup(c, 2, args, nullptr); }), 1);
}

TEST(DoorStartupTest, NodeOutOfRangeIsRefusedBeforeAnyFileIsRead) {
  for (const char* node : {"/N65536", "/N0", "/N-3"}) {
    FakeClock clock;
    Console c(Console::Edition::Door, clock);
    const char* args[] = {"x", node, "/G/srv/lord"};
    bool read = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(End_Code([&] { Door_Startup(c, 3, args, [&read](Console&) { read = true; }); }), 1) << node;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read) << node;
    EXPECT_EQ(err, "The node number (/N<node>) must be from 1 to 65535.\n") << node;
  }
}

// A start that fails inside the node file's reader still reaches the
// caller on /H; a hang-up afterwards makes the waits return at once.
TEST(DoorStartupTest, FailureBeforeTheConnectionReachesTheCaller) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FakeClock clock;
  Console c(Console::Edition::Door, clock);
  const std::string h = "/H" + std::to_string(sv[0]);
  const char* args[] = {"tavbank", "/N1", "/G/srv/lord", h.c_str()};
  EXPECT_EQ(End_Code([&] {
              Door_Startup(c, 4, args, [](Console& con) {
                Door_Ensure_Connection(con);
                Send_Line(con, "ERROR: no node file");
                throw ProgramEnd{1};
              });
            }),
            1);
  char buf[256];
  const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("ERROR: no node file\r\n"), std::string::npos);
  EXPECT_FALSE(Caller_Gone(c));
  const int64_t before = clock.Mono_Ms();
  Delay_Ms(c, 1500);
  EXPECT_EQ(clock.Mono_Ms() - before, 1500);
  close(sv[1]);
  Send_Line(c, "anyone?");  // the broken connection is noticed here
  EXPECT_TRUE(Caller_Gone(c));
  Delay_Ms(c, 1500);
  EXPECT_EQ(clock.Mono_Ms() - before, 1500);
  close(sv[0]);
}

// A caller who hangs up during a delay ends it: the rest is a wait for
// nobody. A key typed meanwhile does not (it stays for the next read).
TEST(DoorStartupTest, HangUpEndsADelayOnTheRealClock) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Clock& clock = Real_Clock();
  Console c(Console::Edition::Door, clock);
  const std::string h = "/H" + std::to_string(sv[0]);
  const char* args[] = {"tavbank", "/N1", "/G/srv/lord", h.c_str()};
  Door_Startup(c, 4, args, [](Console& con) {
    con.door.MinutesLeft = con.door.EntryMinutes = 30;
    con.door.ComPort = 1;
  });
  ASSERT_EQ(write(sv[1], "k", 1), 1);
  int64_t start = clock.Mono_Ms();
  Delay_Ms(c, 300);
  EXPECT_GE(clock.Mono_Ms() - start, 300);
  EXPECT_FALSE(Caller_Gone(c));
  EXPECT_EQ(Read_Key(c), 'k');
  shutdown(sv[1], SHUT_RDWR);
  start = clock.Mono_Ms();
  Delay_Ms(c, 20000);
  EXPECT_LT(clock.Mono_Ms() - start, 20000);
  EXPECT_TRUE(Caller_Gone(c));
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  EXPECT_TRUE(c.door.HungUp);
  close(sv[1]);
  close(sv[0]);
}

// A remote start on one end of a socket pair.
TEST(DoorStartupTest, SocketPairTelnetAndLimits) {
  Deadline deadline(20);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FakeClock clock;
  Console c(Console::Edition::Door, clock);
  const std::string h = "/H" + std::to_string(sv[0]);
  const char* args[] = {"tavbank", "/N1", "/G/srv/lord", h.c_str()};
  Door_Startup(c, 4, args, [](Console& con) {
    con.door.EntryMinutes = 500;
    con.door.MinutesLeft = 500;
    con.door.ComPort = 1;
    con.door.UserName = "Bob";
  });
  EXPECT_EQ(c.door.EntryMinutes, 500);
  EXPECT_EQ(c.door.MinutesLeft, 180);
  EXPECT_FALSE(c.door.LocalMode);
  Write_Line(c, "`%ab\xff");
  // The caller types a telnet negotiation, an escaped 255, CR NUL, CR LF.
  const char in[] = "\xff\xfd\x01x\xff\xff\r\0y\r\n";
  ASSERT_EQ(write(sv[1], in, sizeof in - 1), static_cast<ssize_t>(sizeof in - 1));
  EXPECT_EQ(Read_Key(c), 'x');
  EXPECT_EQ(Read_Key(c), 255);
  EXPECT_EQ(Read_Key(c), 13);
  EXPECT_EQ(Read_Key(c), 'y');
  EXPECT_EQ(Read_Key(c), 13);
  char buf[256];
  const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // The caller's screen is cleared and homed first, as the local one is.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            std::string("\xff\xfb\x01\xff\xfb\x03") + "\x1b[40m\x1b[2J\x1b[H\x1b[;1;37m\x1b[40mab\xff\xff\r\n");
  // The caller hangs up: the next wait ends the visit, with no spinning.
  close(sv[1]);
  EXPECT_EQ(End_Code([&] { Read_Key(c); }), 1);
  EXPECT_TRUE(c.door.HungUp);
  Write_Line(c, "after the end");  // the exit chain's output: dropped, no SIGPIPE death
  close(sv[0]);
}

TEST(DoorStartupTest, PseudoTerminalLocalVisit) {
  Deadline deadline(20);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ioctl(slave, TIOCSWINSZ, &ws);
  FakeClock clock;
  {
    Console c(Console::Edition::Door, clock);
    const char* args[] = {"tavbank", "/N2", "/G/srv/lord"};
    Door_Startup(c, 3, args, [](Console& con) {
      con.door.MinutesLeft = 30;
      con.door.ComPort = 0;
      con.door.UserName = "Sysop";
    }, Door_Io{slave, slave});
    EXPECT_TRUE(c.door.LocalMode);
    EXPECT_EQ(c.remote, nullptr);
    c.door.DoorName = "Probe";
    Write_Line(c, "`%Hello \xdb");
    ASSERT_EQ(write(master, "k\x1b[A", 4), 4);
    EXPECT_EQ(Read_Key(c), 'k');
    EXPECT_EQ(Read_Key(c), 24);
    Door_Close(c);
  }
  std::string painted;
  char buf[8192];
  for (;;) {
    struct pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    painted.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(painted.find("Hello"), std::string::npos);
  EXPECT_NE(painted.find("Sysop"), std::string::npos);
  close(master);
  close(slave);
}

TEST(TelnetTest, DecoderConsumesCommands) {
  const struct { std::string in; std::vector<int> want; } cases[] = {
      {"a\xff\xff" "b", {'a', 255, 'b'}},
      {"\xff\xfb\x18" "c", {'c'}},
      {std::string("\xff\xfa\x18\x00xterm\xff\xf0" "d", 12), {'d'}},
      {"\xff\xf1" "e", {'e'}},  // NOP
      {std::string("\r\0\r\n\r", 5) + "f", {13, 13, 13, 'f'}},
  };
  for (const auto& t : cases) {
    TelnetDecoder dec;
    std::deque<int> out;
    // Byte by byte, so states survive between reads.
    for (char ch : t.in) dec.Feed(std::string_view(&ch, 1), out);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), t.want);
  }
  EXPECT_EQ(Telnet_Escape("a\xff" "b"), "a\xff\xff" "b");
}

}  // namespace
}  // namespace tlb
