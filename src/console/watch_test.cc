// The node's end of the seat, in process: who may sit down (with the
// peer's credentials played by a seam, so no second user is needed), what
// stands in the seat's place at the start, frames a watcher did not take,
// and KICK.
#include "console/watch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/temp_dir_testutil.h"
#include "base/unique_fd.h"
#include "store/event_log.h"
#include "store/lock.h"
#include "console/keys.h"
#include "console/link.h"

namespace tlb {
namespace {

using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// Another user (one without a login), as SO_PEERCRED would give it.
constexpr uid_t kStranger = 54321;
bool Stranger_Peer(int fd, Peer& out) {
  if (!Socket_Peer(fd, out)) return false;
  out.uid = geteuid() == kStranger ? kStranger + 1 : kStranger;
  return true;
}

// A client of the seat, or a listener standing where a node's seat would.
UniqueFd Socket_At(const std::string& path, bool listening) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un a;
  const auto* sa = reinterpret_cast<const sockaddr*>(&a);
  const bool ok = Make_Address(path, a) && (listening ? bind(fd.get(), sa, sizeof a) == 0 && listen(fd.get(), 4) == 0
                                                      : connect(fd.get(), sa, sizeof a) == 0);
  if (!ok) fd.reset();
  return fd;
}
UniqueFd Connect_To(const std::string& path) { return Socket_At(path, false); }
UniqueFd Listen_At(const std::string& path) { return Socket_At(path, true); }

// A packet, or "" when none is there.
std::string Take_Packet(int fd) {
  std::string buf(kWatchFrameSize + 16, '\0');
  const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

struct SeatTest : testing::Test {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 22, 2, 8, 15, 3}};
  Console c{Console::Edition::Door, clock};
  DoorKeys keys{nullptr, -1, false};

  SeatTest() {
    c.door.NodeNumber = 1;
    c.door.Started = true;
    c.keys = &keys;
    Open_Event_Log(c, dir.path());
  }
  ~SeatTest() override { Watch_Close(c, 0); }
  std::string Seat() const { return Watch_Socket_Path(dir.path(), 1); }
  // One turn of the door's key wait: the seat's requests are read there.
  void Pump() { (void)keys.Key_Waiting(); }
  std::string Log() const { return Read_Bytes(dir / "TLBLOG.TXT"); }
  // A connection to the offered seat that has made its request, read by
  // the node; empty when it could not.
  UniqueFd Ask(std::string_view request) {
    UniqueFd fd = Connect_To(Seat());
    if (!fd || send(fd.get(), request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
      return UniqueFd();
    Pump();
    return fd;
  }
  void Offer(const Peer_Fn& peer = Socket_Peer) {
    ASSERT_EQ(Watch_Claim(c, dir.path(), peer), SeatClaim::Claimed);
    Watch_Offer(c);
  }
};

TEST_F(SeatTest, AWatcherOfAnotherUserIsRefusedUnread) {
  Offer(Stranger_Peer);
  for (const char* request : {"W/dev/pts/7", "X", "I"}) {
    SCOPED_TRACE(request);
    UniqueFd peer = Ask(request);
    ASSERT_TRUE(peer);
    EXPECT_EQ(Take_Packet(peer.get()), "RThis node belongs to another user.");
    EXPECT_FALSE(keys.Key_Waiting());  // a stranger's KICK ends nothing
  }
  const std::string log = Log();
  EXPECT_NE(log.find("watch refused other-user user \"uid 5432"), std::string::npos) << log;
  EXPECT_EQ(log.find("watch attach"), std::string::npos) << log;
}

// What stands at the seat's path when a visit starts.
TEST_F(SeatTest, TheStartClaimsTheSeatOrFindsItTaken) {
  enum class There { Nothing, StaleSocket, LiveMine, LiveStranger, PlainFile };
  const struct {
    There there;
    SeatClaim claim;
    const char* logged;  // the line's words, or nothing
  } cases[] = {
      {There::Nothing, SeatClaim::Claimed, nullptr},
      {There::StaleSocket, SeatClaim::Claimed, nullptr},  // a killed node's: replaced
      {There::LiveMine, SeatClaim::Busy, nullptr},        // one visit per node
      {There::LiveStranger, SeatClaim::NoSeat, "watch no-seat socket of user \"uid "},
      {There::PlainFile, SeatClaim::NoSeat, "watch no-seat not a socket"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.there));
    TempDir d;
    Console con{Console::Edition::Door, clock};
    con.door.NodeNumber = 1;
    Open_Event_Log(con, d.path());
    const std::string path = Watch_Socket_Path(d.path(), 1);
    UniqueFd other;
    if (t.there == There::StaleSocket) Listen_At(path);  // closed at once: nobody listens
    if (t.there == There::LiveMine || t.there == There::LiveStranger) other = Listen_At(path);
    if (t.there == There::PlainFile) Write_Bytes(path, "keep");
    const Peer_Fn peer = t.there == There::LiveStranger ? Peer_Fn(Stranger_Peer) : Peer_Fn(Socket_Peer);
    EXPECT_EQ(Watch_Claim(con, d.path(), peer), t.claim);
    EXPECT_EQ(con.watch != nullptr, t.claim == SeatClaim::Claimed);
    const std::string log = Read_Bytes(d / "TLBLOG.TXT");
    if (t.logged) {
      EXPECT_NE(log.find(t.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    Watch_Close(con, 0);
    // Only a seat this visit made is removed at its end.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, t.claim != SeatClaim::Claimed);
    if (t.there == There::PlainFile) {
      EXPECT_EQ(Read_Bytes(path), "keep");
    }
  }
}

// A frame the watcher did not take is sent again once it reads: what it
// sees at the end is the screen as it is.
TEST_F(SeatTest, AFrameNotTakenIsSentAgain) {
  Offer();
  UniqueFd watcher = Ask("W");
  ASSERT_TRUE(watcher);
  // It stops reading while the screen changes, far more than its socket holds.
  for (int i = 0; i < 2000; ++i) {
    c.screen.Go(1 + i % 80, 1 + i / 80 % 24);
    c.screen.Put(static_cast<uint8_t>('A' + i % 26));
    Watch_Refresh(c);
  }
  c.screen.Go(1, 1);
  c.screen.Put('!');  // the screen now: not in any frame that fitted
  Watch_Refresh(c);
  std::string last, p;
  while (!(p = Take_Packet(watcher.get())).empty()) last = p;
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last, Watch_Frame(c.screen, 0));
  Watch_Refresh(c);  // nothing changed since; the watcher reads again
  while (!(p = Take_Packet(watcher.get())).empty()) last = p;
  EXPECT_EQ(last, Watch_Frame(c.screen, 0));
}

TEST_F(SeatTest, KickIsTheSysopsEndKeyAndHearsTheEnd) {
  Offer();
  UniqueFd kicker = Ask("X");
  ASSERT_TRUE(kicker);
  Key k;
  bool eof = false;
  ASSERT_TRUE(keys.Wait_Key(0, k, eof));
  EXPECT_EQ(k.code, K_F10);
  EXPECT_TRUE(k.local);
  EXPECT_NE(Log().find("node 1 watch kick user "), std::string::npos) << Log();
  Watch_Close(c, 1);
  EXPECT_EQ(Take_Packet(kicker.get()), std::string("E\x01", 2));
}

// A KICK that comes while the visit waits for a lock ends the wait (after
// the run's grace, long before a take-over) and is still the end key for
// the key wait after it.
TEST_F(SeatTest, AKickDuringALockWaitEndsIt) {
  Offer();
  const std::string name = dir / "BANKPLAY.DAT";
  Write_Bytes(Lock_Name(name), "TLB lock host=other pid=1 n=1\n");
  UniqueFd kicker = Connect_To(Seat());
  ASSERT_TRUE(kicker);
  ASSERT_EQ(send(kicker.get(), "X", 1, 0), 1);
  const int64_t t0 = clock.Mono_Ms();
  EXPECT_THROW(FileLock(c, name), LockWaitEnded);
  EXPECT_LT(clock.Mono_Ms() - t0, kStaleLockMs);
  EXPECT_TRUE(c.door.SysopEnd);
  EXPECT_TRUE(c.Should_Stop());
  Key k;
  bool eof = false;
  ASSERT_TRUE(keys.Wait_Key(0, k, eof));
  EXPECT_EQ(k.code, K_F10);
  EXPECT_EQ(Read_Bytes(Lock_Name(name)), "TLB lock host=other pid=1 n=1\n");
}

// Two starts at once that both find a killed node's socket: one claims the
// seat, the other finds it busy, round after round.
TEST(SeatClaim, TwoStartsOverOneStaleSeatNeverBothClaimIt) {
  TempDir d;
  const std::string path = Watch_Socket_Path(d.path(), 1);
  int both = 0, none = 0;
  for (int round = 0; round < 120; ++round) {
    Listen_At(path);  // closed at once: a stale socket
    int go[2], told[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = fork();
      ASSERT_GE(kid, 0);
      if (kid == 0) {
        close(go[1]);
        close(done[1]);
        FakeClock clock;
        Console con{Console::Edition::Door, clock};
        con.door.NodeNumber = 1;
        char x;
        if (read(go[0], &x, 1) != 1) _exit(3);
        const SeatClaim claim = Watch_Claim(con, d.path());
        const char said = claim == SeatClaim::Claimed ? 'C' : claim == SeatClaim::Busy ? 'B' : 'N';
        if (write(told[1], &said, 1) != 1) _exit(3);
        (void)!read(done[0], &x, 1);  // holds the seat until both have claimed
        Watch_Close(con, 0);
        _exit(0);
      }
    }
    close(go[0]);
    close(told[1]);
    close(done[0]);
    ASSERT_EQ(write(go[1], "GG", 2), 2);
    std::string said;
    char x;
    while (said.size() < 2 && read(told[0], &x, 1) == 1) said += x;
    close(done[1]);
    for (pid_t kid : kids) waitpid(kid, nullptr, 0);
    close(go[1]);
    close(told[0]);
    ASSERT_EQ(said.size(), 2u);
    std::sort(said.begin(), said.end());
    both += said == "CC";
    none += said != "BC" && said != "CC";
    unlink(path.c_str());
  }
  EXPECT_EQ(both, 0);
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace tlb
