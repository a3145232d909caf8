// The caller's output in whole pieces: what the door writes between two
// waits reaches the socket in one send, the same bytes as when each write
// went out by itself, and it is there before the wait begins.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "console/console.h"
#include "console/door.h"
#include "console/link.h"

namespace tlb {
namespace {

const std::string kNegotiation = "\xff\xfb\x01\xff\xfb\x03";

// Every packet waiting at the caller's end (a SOCK_SEQPACKET pair keeps
// one packet per send).
std::vector<std::string> Packets(int fd) {
  std::vector<std::string> out;
  std::string buf(1 << 17, '\0');
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return out;
    out.emplace_back(buf.data(), static_cast<size_t>(n));
  }
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string s;
  for (const std::string& p : pieces) s += p;
  return s;
}

// What the caller has received, noted as each wait begins (a key wait or
// a sleep of the clock): the pieces that came since the last wait.
struct Waits {
  std::function<std::vector<std::string>()> take;
  std::vector<std::vector<std::string>> seen;
  void Note() { seen.push_back(take()); }
};

class NotingClock : public FakeClock {
 public:
  explicit NotingClock(Waits& w) : FakeClock({2026, 12, 21, 1, 23, 59, 0}), w_(w) {}
  void Sleep_Ms(int64_t ms) override {
    w_.Note();
    FakeClock::Sleep_Ms(ms);
  }

 private:
  Waits& w_;
};

// Scripted keys, typed only once the door waits (none is waiting before:
// a More prompt's flush of typed-ahead keys leaves them).
class NotingKeys : public KeySource {
 public:
  NotingKeys(Waits& w, std::string_view keys) : w_(w), keys_(keys) {}
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override {
    w_.Note();
    return keys_.Wait_Key(timeout_ms, out, eof);
  }
  bool Key_Waiting() override { return false; }

 private:
  Waits& w_;
  ScriptedKeys keys_;
};

// A door console on the fake clock whose caller is `sink`.
struct DoorRun {
  DoorRun(Waits& w, std::string_view typed, OutputSink& sink)
      : clock(w), keys(w, typed), c(Console::Edition::Door, clock) {
    c.remote = &sink;
    c.keys = &this->keys;
    c.door.MinutesLeft = 60;
    c.door.UserName = "Sir Bob";
    c.door.DoorName = "Tavrena's LORD Bank";
    c.door.NodeNumber = 3;
    Door_Begin(c);
  }
  NotingClock clock;
  NotingKeys keys;
  Console c;
};

// The same bytes as before, and the piece counts: a visit's screens run
// once into a recording sink (each write as it was sent one by one) and
// once through the link on a socket, with telnet's doubled 255.
TEST(LinkOutputTest, WhatComesBetweenTwoWaitsIsOneSendOfTheSameBytes) {
  const struct {
    const char* name;
    std::string keys;
    std::function<void(Console&)> run;
    std::vector<size_t> pieces;  // sends seen as each wait begins
  } cases[] = {
      {"a screen, then a key wait", "x",
       [](Console& c) {
         Clear_Screen(c);
         Write_Line(c, "  `!Thanks for visiting our bank today.");
         Write_Line(c, "  `$= = = = = = = = = = = = = = = = \xff = =");
         Center_Line(c, "`@LORD IGM`%: `$Tavrena's LORD Bank");
         Go_XY(c, 3, 10);
         Write_Text(c, "  `!Enter Menu Code wanted `$(1234567FVQX) `%Sir Bob`$?: `%");
         Read_Key(c);
       },
       {1}},
      {"line input: each echo in one send", "12\b3\rz",
       [](Console& c) {
         Write_Text(c, "`2Amount: `0");
         Read_Line(c);
         Write_Line(c, "`%Done.");
         Read_Key(c);
       },
       {1, 1, 1, 1, 1, 1}},
      {"a More prompt: the screen, then the prompt", "ab",
       [](Console& c) {
         for (int i = 0; i < 5; ++i) Write_Line(c, "`7line of a long list");
         More_Prompt(c);
         Write_Line(c, "`7the rest");
         Read_Key(c);
       },
       {2, 1}},
      {"delays and pauses", "q",
       [](Console& c) {
         Write_Line(c, "`#Cranky John, `!that dang `%Tax Agent`!...");
         Delay_Ms(c, 1500);
         Write_Text(c, "`%He takes his share.");
         Delay_Ms(c, 800);
         Line_End(c);
         Read_Key(c);
       },
       {1, 1, 1}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Before: the bytes of every write at the moment it was made.
    Waits before;
    RecordingSink rec;
    size_t taken = 0;
    before.take = [&] {
      std::vector<std::string> piece{Telnet_Escape(rec.Bytes().substr(taken))};
      taken = rec.Bytes().size();
      return piece;
    };
    {
      DoorRun ref(before, t.keys, rec);
      t.run(ref.c);
    }
    // Now: through the link.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    Waits now;
    now.take = [&] { return Packets(sv[1]); };
    {
      RemoteLink link(sv[0], sv[0], true);
      link.Negotiate();
      DoorRun door(now, t.keys, link);
      t.run(door.c);
    }
    ASSERT_EQ(now.seen.size(), t.pieces.size());
    ASSERT_EQ(before.seen.size(), t.pieces.size());
    for (size_t i = 0; i < t.pieces.size(); ++i) {
      SCOPED_TRACE("wait " + std::to_string(i + 1));
      EXPECT_EQ(now.seen[i].size(), t.pieces[i]);
      EXPECT_EQ(Joined(now.seen[i]), (i == 0 ? kNegotiation : "") + Joined(before.seen[i]));
    }
    EXPECT_EQ(Packets(sv[1]), std::vector<std::string>{});  // nothing after the last wait
    close(sv[0]);
    close(sv[1]);
  }
}

// Every flush point of the console and the door: what was written is on
// the socket when it returns.
TEST(LinkOutputTest, EveryWaitAndCheckOfTheCallerFlushesFirst) {
  const struct {
    const char* name;
    std::function<void(Console&)> op;
  } cases[] = {
      {"the status line", [](Console& c) { Update_Status_Line(c); }},
      {"a hang-up check", [](Console& c) { Caller_Gone(c); }},
      {"a look for a key", [](Console& c) { Key_Waiting(c); }},
      {"a lock wait's look", [](Console& c) { c.Should_Stop(); }},
      {"a lock wait's descriptors", [](Console& c) { struct pollfd p[8]; c.Wait_Fds(p, 8); }},
      {"a delay", [](Console& c) { Delay_Ms(c, 10); }},
      {"the end of the door", [](Console& c) { EXPECT_THROW(End_Door(c, 1), ProgramEnd); }},
      {"the connection's close", [](Console& c) { Door_Close(c); }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    Waits w;
    w.take = [] { return std::vector<std::string>{}; };
    RemoteLink link(sv[0], sv[0], false);
    DoorRun door(w, "", link);
    Write_Line(door.c, "held");
    EXPECT_GT(link.Held(), 0u);
    EXPECT_EQ(Packets(sv[1]), std::vector<std::string>{});
    t.op(door.c);
    EXPECT_EQ(link.Held(), 0u);
    const std::vector<std::string> got = Packets(sv[1]);
    ASSERT_EQ(got.size(), 1u);  // the door's end adds its clear to the same send
    EXPECT_EQ(got[0].substr(0, 6), "held\r\n");
    close(sv[0]);
    close(sv[1]);
  }
}

// The held bytes are bounded: a long screen goes out in pieces of the
// bound without a wait, and a piece longer than it at once; all in order.
TEST(LinkOutputTest, HeldBytesAreBounded) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string want;
  {
    RemoteLink link(sv[0], sv[0], true);
    for (int i = 0; i < 300; ++i) {
      const std::string line = "line " + std::to_string(i) + " of a long list \xff\r\n";
      link.Send(line);
      want += Telnet_Escape(line);
      EXPECT_LT(link.Held(), RemoteLink::kHeldMax);
    }
    int avail = 0;
    ASSERT_EQ(ioctl(sv[1], FIONREAD, &avail), 0);
    EXPECT_GE(static_cast<size_t>(avail) + RemoteLink::kHeldMax, want.size());
    EXPECT_GT(static_cast<size_t>(avail), 0u);
    const std::string big(3 * RemoteLink::kHeldMax, 'x');
    link.Send(big);
    want += big;
    EXPECT_EQ(link.Held(), 0u);
    link.Send("tail");
    want += "tail";
  }  // the link's end sends the rest
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, want);
  close(sv[0]);
  close(sv[1]);
}

// A caller who is gone is seen where a write would have seen it: what is
// held goes out first, fails, and is dropped.
TEST(LinkOutputTest, AHangUpIsSeenByTheFlushBeforeTheCheck) {
  const struct {
    const char* name;
    std::function<bool(RemoteLink&)> gone;
  } cases[] = {
      {"Hung_Up", [](RemoteLink& l) { return l.Hung_Up(); }},
      {"Wait_Hang_Up", [](RemoteLink& l) { return l.Wait_Hang_Up(0); }},
      {"a key wait", [](RemoteLink& l) {
         DoorKeys keys(&l, -1, false);
         Key k;
         bool eof = false;
         return !keys.Wait_Key(0, k, eof) && eof && l.Hung_Up();
       }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RemoteLink link(sv[0], sv[0], false);
    shutdown(sv[1], SHUT_RD);  // the caller reads no more: a write fails, a poll for the end does not see it
    link.Send("anyone?");
    EXPECT_TRUE(t.gone(link));
    EXPECT_EQ(link.Held(), 0u);
    link.Send("after");
    EXPECT_EQ(link.Held(), 0u);
    close(sv[0]);
    close(sv[1]);
  }
}

// A caller who stops reading: a flush that finds the socket full waits for
// room as the write did, and an end signal during that wait ends the
// connection at once; what is held is dropped and nothing is waited for again.
TEST(LinkOutputTest, ACallerWhoStopsReadingIsWaitedForAsBefore) {
  Install_End_Signals();
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  RemoteLink link(sv[0], sv[0], false);
  std::thread sender([term] {
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);  // the signal is this thread's to take
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  link.Send(std::string(1 << 20, 'x'));  // past the bound: flushed now, more than the socket takes
  const auto waited = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_TRUE(End_Signal_Seen());
  EXPECT_EQ(link.Held(), 0u);
  EXPECT_TRUE(link.Hung_Up());
  const auto again = std::chrono::steady_clock::now();
  link.Send(std::string(1 << 20, 'y'));
  link.Flush();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
  Clear_End_Signal();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace tlb
