// The door probe program over a socket pair, a pipe pair and a
// pseudo-terminal, ending in each of the five ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/temp_dir_testutil.h"

namespace tlb {
namespace {

// How the probe is connected: a socket on descriptor 3, pipes as its standard input and output, or
// a terminal as both. The first two add the word "remote", which makes the probe report a remote
// caller; Pty leaves it out and so runs a local visit.
enum class Wire { Socket, Pipes, Pty };

struct Run {
  std::string out;
  int code = -1;
};

// Runs one door_probe child from fork to exit. The constructor starts it, Wait_For and Finish
// collect its output in out_, and Finish reaps it; the destructor deals with a child that no
// Finish call has reaped.
class Probe {
 public:
  Probe(Wire wire, std::vector<std::string> words) : wire_(wire) {
    std::vector<std::string> args = {std::string(TLB_BIN_DIR) + "/door_probe", "/N1", "/G" + dir_.path()};
    int child_in = -1, child_out = -1, extra = -1;
    if (wire == Wire::Socket) {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      ours_in_ = ours_out_ = sv[0];
      extra = sv[1];
      // The number must match the dup2 onto descriptor 3 in the child below.
      args.push_back("/H3");
      args.push_back("remote");
    } else if (wire == Wire::Pipes) {
      int to_child[2], from_child[2];
      if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
      child_in = to_child[0];
      child_out = from_child[1];
      ours_out_ = to_child[1];
      ours_in_ = from_child[0];
      args.push_back("remote");
    } else {
      int master, slave;
      struct winsize ws {};
      // The status line sits on row 25, so the terminal needs a real size.
      ws.ws_col = 80;
      ws.ws_row = 25;
      openpty(&master, &slave, nullptr, nullptr, &ws);
      ours_in_ = ours_out_ = master;
      child_in = child_out = slave;
    }
    args.push_back("chain=" + dir_.path() + "chain.txt");
    for (auto& w : words) args.push_back(w);
    pid_ = fork();
    if (pid_ == 0) {
      // Only a session leader can take a controlling terminal, so setsid has to come before
      // TIOCSCTTY.
      if (wire == Wire::Pty) setsid();
      if (child_in >= 0) dup2(child_in, 0);
      if (child_out >= 0) dup2(child_out, 1);
      if (wire == Wire::Pty) ioctl(0, TIOCSCTTY, 0);
      if (extra >= 0) dup2(extra, 3);
      // Drops the child's copies of the test's own ends. If one stayed open, closing ours in
      // Hang_Up would not reach the child as an end of file.
      for (int fd = 4; fd < 256; ++fd) close(fd);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      setenv("LANG", "C.UTF-8", 1);
      execv(argv[0], argv.data());
      // A failed exec must not fall back into the test code; Finish then reports 127.
      _exit(127);
    }
    for (int fd : {child_in, child_out, extra})
      if (fd >= 0 && (wire != Wire::Pty || fd != child_in || true)) close(fd);
  }
  ~Probe() {
    // Once Finish has reaped the child its pid may belong to another process, so only an unreaped
    // one is killed.
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (ours_in_ >= 0) close(ours_in_);
    if (ours_out_ >= 0 && ours_out_ != ours_in_) close(ours_out_);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(ours_out_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Reads until `text` shows (or the child ends).
  bool Wait_For(const std::string& text, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Searches everything received so far, so text that came before the call matches at once.
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!Read_Some(100)) return out_.find(text) != std::string::npos;
    }
    return true;
  }
  void Hang_Up() {
    close(ours_out_);
    // A socket or terminal is one descriptor for both directions, so it is gone for reading too.
    // With pipes the reading end stays open and Finish can still collect the closing output.
    if (ours_in_ == ours_out_) ours_in_ = -1;
    ours_out_ = -1;
  }
  // Waits for the end and returns the exit code.
  int Finish(int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The child may leave output behind in the buffer. A quiet 50 ms does not end this loop,
        // only end of file or a read error does.
        while (Read_Some(50)) {
        }
        // Death by a signal is kept apart from a plain exit code: SIGKILL, 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      // Reading while waiting keeps the child from blocking on a full buffer.
      if (ours_in_ >= 0) Read_Some(50);
      else usleep(20000);
    }
  }
  const std::string& Out() const { return out_; }
  std::string Chain() { return test::Read_Bytes(dir_ / "chain.txt"); }
  pid_t Pid() const { return pid_; }

 private:
  // False means the stream is over; a timeout with nothing to read returns true.
  bool Read_Some(int ms) {
    if (ours_in_ < 0) return false;
    struct pollfd p {ours_in_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(ours_in_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  test::TempDir dir_;
  Wire wire_;
  pid_t pid_ = -1;
  int ours_in_ = -1, ours_out_ = -1;
  int code_ = -1;
  std::string out_;
};

class DoorEndToEnd : public testing::TestWithParam<Wire> {};

TEST_P(DoorEndToEnd, NormalEnd) {
  Probe p(GetParam(), {});
  ASSERT_TRUE(p.Wait_For("Hello")) << p.Out();
  ASSERT_TRUE(p.Wait_For("ends)"));
  p.Type("a");
  // The probe prints each key as a number, and 'a' is 97.
  ASSERT_TRUE(p.Wait_For("97"));
  p.Type("q");
  EXPECT_EQ(p.Finish(), 0) << p.Out();
  EXPECT_EQ(p.Chain(), "ended\n");
}

TEST_P(DoorEndToEnd, TimeLimit) {
  // At 600 times speed the one minute is over in 0.1 s.
  Probe p(GetParam(), {"fast", "min=1"});
  EXPECT_EQ(p.Finish(), 1) << p.Out();
  if (GetParam() != Wire::Pty) {
    EXPECT_NE(p.Out().find("( *** User Time limit Has Expired *** )"), std::string::npos);
  }
  EXPECT_EQ(p.Chain(), "ended\n");
}

TEST_P(DoorEndToEnd, Inactivity) {
  // The 120 minutes last 12 s, while the inactivity limit of 4 minutes (15 when local) comes after
  // roughly 0.4 to 1.6 s, so inactivity ends the visit first.
  Probe p(GetParam(), {"fast", "min=120"});
  EXPECT_EQ(p.Finish(), 1) << p.Out();
  if (GetParam() != Wire::Pty) {
    EXPECT_NE(p.Out().find("User KeyBoard Input Time Has Been Exceeded!!!"), std::string::npos);
  }
  EXPECT_EQ(p.Chain(), "ended\n");
}

TEST_P(DoorEndToEnd, HangUp) {
  Probe p(GetParam(), {});
  // The prompt comes after the exit chain is installed, so from here on a hang-up must still write
  // the chain file.
  ASSERT_TRUE(p.Wait_For("ends)"));
  if (GetParam() == Wire::Pty) {
    kill(p.Pid(), SIGHUP);  // the terminal going away
  } else {
    p.Hang_Up();
  }
  EXPECT_EQ(p.Finish(5000), 1) << p.Out();
  EXPECT_EQ(p.Chain(), "ended\n");
}

INSTANTIATE_TEST_SUITE_P(Wires, DoorEndToEnd, testing::Values(Wire::Socket, Wire::Pipes, Wire::Pty),
                         [](const auto& wire) {
                           return wire.param == Wire::Socket ? "Socket" : wire.param == Wire::Pipes ? "Pipes" : "Pty";
                         });

TEST(DoorEndToEndLocal, SysopF10OnTheTerminal) {
  Probe p(Wire::Pty, {"fast"});
  ASSERT_TRUE(p.Wait_For("Hello"));
  ASSERT_TRUE(p.Wait_For("Probe Caller"));  // the status line
  // The terminal sequence for F10, which counts as the sysop's key only when typed locally.
  p.Type("\x1b[21~");
  EXPECT_EQ(p.Finish(), 1) << p.Out();
  EXPECT_NE(p.Out().find("terminated"), std::string::npos);
  EXPECT_EQ(p.Chain(), "ended\n");
}

// Does without Probe because the slave side must stay open here, to compare its settings before
// and after the child.
TEST(DoorEndToEndLocal, TerminalIsRestored) {
  int master, slave;
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  struct termios before;
  tcgetattr(slave, &before);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    ioctl(0, TIOCSCTTY, 0);
    std::string bin = std::string(TLB_BIN_DIR) + "/door_probe";
    execl(bin.c_str(), bin.c_str(), "/N1", "/G/nowhere/x", "fast", "min=1", nullptr);
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Drain the screen so the child never blocks on output.
  for (;;) {
    struct pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) break;
    }
    // With our slave still open, the child's exit gives no end of file on the master, so it is
    // polled for here.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  // Reached unreaped when the read failed or the deadline passed.
  while (!ended) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "door_probe did not end within 15 s";
      break;
    } else {
      usleep(20000);
    }
  }
  EXPECT_TRUE(WIFEXITED(status));
  struct termios after;
  tcgetattr(slave, &after);
  // Line input and echo must be back as they were before the fork.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  close(master);
  close(slave);
}

}  // namespace
}  // namespace tlb
