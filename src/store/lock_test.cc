#include "store/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/temp_dir_testutil.h"
#include "base/test_seams.h"
#include "store/event_log.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// A forked child that is killed and reaped however the test leaves it, so a
// failing or hanging check never leaves a process behind.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The child's exit status once it has ended by itself.
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// One byte from fd within ms milliseconds: false on a timeout or an end.
bool Read_Byte_Within(int fd, int ms) {
  struct pollfd p {fd, POLLIN, 0};
  char x;
  return poll(&p, 1, ms) == 1 && read(fd, &x, 1) == 1;
}

TEST(LockFile, LockNameReplacesLastCharacterAndUnlockDeletesIt) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  Write_Bytes(d / "PLAYER.DAT", "x");
  Lock_File(clock, locks, d / "PLAYER.DAT");
  EXPECT_TRUE(Exists(d / "PLAYER.DAX"));
  // The holder's token: host, process and counter.
  const std::string token = Read_Bytes(d / "PLAYER.DAX");
  EXPECT_TRUE(token.starts_with("TLB lock host=")) << token;
  EXPECT_NE(token.find(" pid=" + std::to_string(getpid()) + " "), std::string::npos) << token;
  Unlock_File(locks, d / "PLAYER.DAT");
  EXPECT_FALSE(Exists(d / "PLAYER.DAX"));
  Unlock_File(locks, d / "PLAYER.DAT");  // a missing lock is no error
}

TEST(LockFile, StaleLockIsTakenOverAfterAboutThreeSeconds) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  Write_Bytes(d / "BANK-USE.TXX", "");  // left behind by a stopped program
  int64_t t0 = clock.Mono_Ms();
  Lock_File(clock, locks, d / "BANK-USE.TXT");
  int64_t waited = clock.Mono_Ms() - t0;
  EXPECT_GE(waited, 3020);
  EXPECT_LT(waited, 3100);
  EXPECT_TRUE(Exists(d / "BANK-USE.TXX"));
}

// Nodes taking turns: each holder keeps the lock a second, for six seconds
// in all. The waiter must wait its turn and never delete a live lock.
class TurnTakingClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  std::function<void()> on_sleep;
  void Sleep_Ms(int64_t ms) override {
    Advance_Ms(ms);
    if (on_sleep) on_sleep();
  }
};

TEST(LockFile, LockPassedBetweenLiveHoldersIsNotStale) {
  // Our own holders each write their token; LORD's lock files are empty,
  // and only the file itself tells one holder's from the next.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty lock files" : "tokens");
    TempDir d;
    TurnTakingClock clock;
    LockTable locks;
    const std::string lock = d / "BANKPLAY.DAX";
    Write_Bytes(lock, "");
    const int64_t t0 = clock.Mono_Ms();
    int64_t next_holder = t0 + 1000;
    clock.on_sleep = [&] {
      int64_t now = clock.Mono_Ms();
      if (now - t0 >= 6000) {
        unlink(lock.c_str());
        clock.on_sleep = nullptr;
      } else if (now >= next_holder) {
        unlink(lock.c_str());
        if (empty) usleep(5000);  // a new file, with its own time stamp
        Write_Bytes(lock, empty ? "" : "TLB lock holder " + std::to_string(next_holder));
        next_holder += 1000;
      }
    };
    Lock_File(clock, locks, d / "BANKPLAY.DAT");
    EXPECT_GE(clock.Mono_Ms() - t0, 6000);
    EXPECT_TRUE(Lock_Held(locks, d / "BANKPLAY.DAT"));
    Unlock_File(locks, d / "BANKPLAY.DAT");
  }
}

TEST(LockFile, FreeLockIsTakenAtOnce) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  int64_t t0 = clock.Mono_Ms();
  { FileLock lock(clock, locks, d / "BANKPLAY.DAT"); EXPECT_TRUE(Exists(d / "BANKPLAY.DAX")); }
  EXPECT_EQ(clock.Mono_Ms(), t0);
  EXPECT_FALSE(Exists(d / "BANKPLAY.DAX"));
}

TEST(LockFile, UncreatableLockIsAnIoError) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  EXPECT_THROW(Lock_File(clock, locks, d / "no-such-dir/FILE.DAT"), IoError);
}

// Several processes increment one counter file under the lock: with a real
// exclusive create no increment is lost and no two holders overlap.
TEST(LockFile, ProcessesNeverHoldTheLockTogether) {
  TempDir d;
  const std::string counter = d / "COUNT.DAT";
  const std::string holder = d / "holder";
  Write_Bytes(counter, "0");
  constexpr int kProcs = 6, kRounds = 60;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RealClock clock;
      LockTable locks;
      int bad = 0;
      for (int i = 0; i < kRounds; ++i) {
        Lock_File(clock, locks, counter);
        int fd = open(holder.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) ++bad; else close(fd);
        auto text = Read_File(counter).value_or("0");
        int v = std::stoi(text);
        Replace_File(counter, std::to_string(v + 1));
        unlink(holder.c_str());
        Unlock_File(locks, counter);
      }
      _exit(bad == 0 ? 0 : 3);
    }
  }
  for (int p = 0; p < kProcs; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two holders at once";
  }
  EXPECT_EQ(Read_Bytes(counter), std::to_string(kProcs * kRounds));
}

TEST(LockFile, SameLockTwiceInOneProcessIsRefused) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  FileLock lock(clock, locks, d / "BANKPLAY.DAT");
  EXPECT_THROW(Lock_File(clock, locks, d / "BANKPLAY.DAT"), std::logic_error);
  EXPECT_THROW(FileLock again(clock, locks, d / "BANKPLAY.DAT"), std::logic_error);
  EXPECT_TRUE(lock.Held());  // the refusal leaves the first hold alone
  lock.Release();
  FileLock later(clock, locks, d / "BANKPLAY.DAT");
  EXPECT_TRUE(later.Held());
}

// Two runs in one process (two visits of a test, each its StoreContext)
// are two owners: the second waits for the first's lock as for another
// program's, never "taken twice"; neither releases nor holds the other's.
TEST(LockFile, TwoRunsInOneProcessHoldTheirOwnLocks) {
  TempDir d;
  FakeClock clock;
  StoreContext first{clock}, second{clock};
  const std::string name = d / "BANKPLAY.DAT";
  const auto id = [&] {
    const std::string token = Read_Bytes(d / "BANKPLAY.DAX");
    return token.substr(token.find(" id="), 21);
  };
  FileLock held(first, name);
  const std::string first_id = id();
  EXPECT_THROW(FileLock(first, name), std::logic_error);
  const int64_t t0 = clock.Mono_Ms();
  EXPECT_THROW(FileLock(second, name, 200), LockBusy);
  EXPECT_GE(clock.Mono_Ms() - t0, 200);
  EXPECT_FALSE(Lock_Held(second.locks, name));
  EXPECT_EQ(Held_Token(second.locks, name), "");
  Unlock_File(second.locks, name);  // not its lock to remove
  EXPECT_TRUE(held.Held());
  EXPECT_EQ(Held_Token(first.locks, name).substr(Held_Token(first.locks, name).find(" id="), 21), first_id);
  held.Release();
  // The second run's token is its own, so a waiter sees a new holder.
  FileLock next(second, name);
  EXPECT_TRUE(next.Held());
  EXPECT_NE(id(), first_id);
  EXPECT_FALSE(Lock_Held(first.locks, name));
}

// Another program took the lock over (as a waiter does after a stall): the
// old holder notices before committing and never removes the new lock.
TEST(LockFile, HolderWhoseLockWasTakenOverBacksOutAndLeavesTheNewLock) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  const std::string lock = d / "BANKPLAY.DAX";
  struct Case {
    const char* what;
    std::function<void()> take_over;
    bool lock_left;
  } cases[] = {
      {"replaced by a new holder", [&] { unlink(lock.c_str()); Write_Bytes(lock, "TLB lock host=other pid=1 n=1\n"); }, true},
      {"rewritten in place", [&] { Write_Bytes(lock, "TLB lock host=other pid=1 n=2\n"); }, true},
      {"removed", [&] { unlink(lock.c_str()); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      FileLock held(clock, locks, d / "BANKPLAY.DAT");
      EXPECT_TRUE(held.Held());
      EXPECT_NO_THROW(held.Confirm());
      k.take_over();
      EXPECT_FALSE(held.Held());
      EXPECT_FALSE(Lock_Held(locks, d / "BANKPLAY.DAT"));
      EXPECT_THROW(held.Confirm(), LockLost);
      EXPECT_THROW(held.Refresh(), LockLost);
    }
    EXPECT_EQ(Exists(lock), k.lock_left);
    if (k.lock_left) {
      EXPECT_TRUE(Read_Bytes(lock).starts_with("TLB lock host=other"));
    }
    unlink(lock.c_str());
  }
  // A lock this process never took is not ours to remove.
  Write_Bytes(lock, "someone else's");
  Unlock_File(locks, d / "BANKPLAY.DAT");
  EXPECT_EQ(Read_Bytes(lock), "someone else's");
}

TEST(LockFile, RefreshWritesANewTokenEveryTime) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  FileLock held(clock, locks, d / "BANKPLAY.DAT");
  const std::string first = Read_Bytes(d / "BANKPLAY.DAX");
  held.Keep_Fresh();  // not a second yet: nothing written
  EXPECT_EQ(Read_Bytes(d / "BANKPLAY.DAX"), first);
  clock.Advance_Ms(kLockRefreshMs);
  held.Keep_Fresh();
  const std::string second = Read_Bytes(d / "BANKPLAY.DAX");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), first.size());
  held.Refresh();
  EXPECT_NE(Read_Bytes(d / "BANKPLAY.DAX"), second);
  EXPECT_TRUE(held.Held());
}

// A create that fails with another error than EEXIST is a lost race or a
// held lock (EPERM is how some network mounts report a lost race): looked
// at again and retried. Only an error that goes on with no lock file in
// sight for the stale limit is an I/O error, with the last system message;
// one that can never work is one at once.
TEST(LockFile, CreateErrorsAreWaitedForUnlessTheyCanNeverWork) {
  int calls = 0;
  auto failing = [&calls](int err, int times) {
    return [&calls, err, times](const std::string& path) {
      if (times < 0 || calls++ < times) {
        errno = err;
        return -1;
      }
      return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    };
  };
  auto eperm_while_there = [](const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      errno = EPERM;
      return -1;
    }
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  };
  // A mount whose own timeout runs out: the call takes 2 s, then fails.
  FakeClock* running = nullptr;
  auto slow_eperm = [&running](const std::string&) {
    running->Advance_Ms(2 * kSlowCallMs);
    errno = EPERM;
    return -1;
  };
  enum class Setup { None, HeldASecond, DirectoryAtLock, NoDirectory };
  struct Case {
    std::string what;
    std::function<int(const std::string&)> create;  // empty: the real one
    Setup setup;
    int64_t at_least_ms, below_ms;
    int error;  // 0: the lock is taken; else the I/O error's reason
    int most_calls = 1000;
  };
  std::vector<Case> cases = {
      {"EPERM, no lock file by the second look", failing(EPERM, 3), Setup::None, 20, 100, 0},
      {"EPERM while another's lock stands", eperm_while_there, Setup::HeldASecond, 1000, kStaleLockMs, 0},
      {"EPERM for good, no lock file", failing(EPERM, -1), Setup::None, kStaleLockMs, kStaleLockMs + 50, EPERM},
      {"read-only file system", failing(EROFS, -1), Setup::None, 0, 1, EROFS},
      {"file system full", failing(ENOSPC, -1), Setup::None, 0, 1, ENOSPC},
      {"a directory at the lock's name", nullptr, Setup::DirectoryAtLock, 0, 1, EISDIR},
      {"no such directory", nullptr, Setup::NoDirectory, 0, 1, ENOENT},
      // A dead mount is no race: one short retry, then the error.
      {"EIO once", failing(EIO, 1), Setup::None, kGoneRetryMs, kGoneRetryMs + 20, 0, 2},
      {"EPERM after a call as long as a mount's timeout", slow_eperm, Setup::None, 2 * kSlowCallMs,
       4 * kSlowCallMs + kGoneRetryMs + 20, EPERM, 2},
  };
  for (int gone : {EIO, ENOTCONN, ESTALE, ENODEV, ENXIO, EHOSTDOWN, EHOSTUNREACH, ETIMEDOUT, ECONNABORTED})
    cases.push_back({std::string("for good: ") + std::strerror(gone), failing(gone, -1), Setup::None, kGoneRetryMs,
                     kGoneRetryMs + 20, gone, 2});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir d;
    const std::string name = k.setup == Setup::NoDirectory ? d / "gone/BANKPLAY.DAT" : d / "BANKPLAY.DAT";
    const std::string lock = Lock_Name(name);
    calls = 0;
    Set_Lock_Create_For_Test(k.create);
    TurnTakingClock clock;
    LockTable locks;
    running = &clock;
    const int64_t t0 = clock.Mono_Ms();
    if (k.setup == Setup::HeldASecond) {
      Write_Bytes(lock, "TLB lock host=other pid=1 n=1\n");
      clock.on_sleep = [&] {
        if (clock.Mono_Ms() - t0 >= 1000) unlink(lock.c_str());  // released after a second
      };
    }
    if (k.setup == Setup::DirectoryAtLock) {
      ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    }
    std::string error;
    try {
      Lock_File(clock, locks, name);
    } catch (const IoError& e) {
      error = e.what();
    }
    const int64_t took = clock.Mono_Ms() - t0;
    EXPECT_GE(took, k.at_least_ms);
    EXPECT_LT(took, k.below_ms);
    if (k.create) {
      EXPECT_LE(calls, k.most_calls);
    }
    if (k.error) {
      EXPECT_NE(error.find(std::string("create lock ") + lock + ": " + std::strerror(k.error)), std::string::npos)
          << error;
      EXPECT_FALSE(Lock_Held(locks, name));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(Lock_Held(locks, name));
      Unlock_File(locks, name);
    }
    Set_Lock_Create_For_Test(nullptr);
  }
}

// A holder that stays alive and never lets go: its token changes every
// half second.
class LiveHolderClock : public TurnTakingClock {
 public:
  explicit LiveHolderClock(std::string lock) : lock_(std::move(lock)) {
    Write_Bytes(lock_, Token());
    on_sleep = [this] {
      if (Mono_Ms() - last_ >= 500) Write_Bytes(lock_, Token());
      if (on_tick) on_tick(Mono_Ms() - start_);
    };
  }
  std::function<void(int64_t since_start)> on_tick;
  int64_t Since_Start() { return Mono_Ms() - start_; }

 private:
  std::string Token() {
    last_ = Mono_Ms();
    return "TLB lock host=other pid=77 id=0000000000000001 n=" + std::to_string(++n_) + "\n";
  }
  std::string lock_;
  int64_t start_ = FakeClock::Mono_Ms();
  int64_t last_ = 0;
  int n_ = 0;
};

// How a wait on such a holder ends: the run ending (after a short grace,
// counted once per run), a bound, or the limit for a live holder.
TEST(LockWait, EveryWaitEnds) {
  struct ThrownByHook {};
  struct Case {
    const char* what;
    int64_t stop_at;          // when the run starts ending (-1: never)
    int64_t seen_ms_ago;      // a wait of the run saw it this long ago (0: none yet)
    bool hook_throws;         // on_stop ends the run its own way
    int64_t released_at;      // the holder lets go (-1: never)
    int64_t bound;
    const char* outcome;      // how the wait ended
    int64_t at_least_ms, below_ms;
  } cases[] = {
      {"hang-up mid-wait", 1000, 0, false, -1, 0, "ended", 1000 + kLockStopGraceMs, 1000 + kLockStopGraceMs + 20},
      {"hang-up, the hook ends the run", 1000, 0, true, -1, 0, "hook", 1000 + kLockStopGraceMs, 1000 + kLockStopGraceMs + 20},
      {"the run ended a while ago", 0, 5000, false, -1, 0, "ended", 0, 20},
      {"hang-up, an ordinary holder lets go in the grace", 0, 0, false, 100, 0, "taken", 100, 130},
      {"bounded", -1, 0, false, -1, kLogLockBoundMs, "busy", kLogLockBoundMs, kLogLockBoundMs + 20},
      {"held too long", -1, 0, false, -1, 0, "held", kLiveHolderLimitMs, kLiveHolderLimitMs + 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir d;
    const std::string name = d / "BANKPLAY.DAT";
    LiveHolderClock clock(Lock_Name(name));
    LockTable locks;
    bool stopping = k.stop_at == 0;
    clock.on_tick = [&](int64_t t) {
      if (k.stop_at >= 0 && t >= k.stop_at) stopping = true;
      if (k.released_at >= 0 && t >= k.released_at) {
        unlink(Lock_Name(name).c_str());
        clock.on_sleep = nullptr;
      }
    };
    int64_t run_stop_since = k.seen_ms_ago ? clock.Mono_Ms() - k.seen_ms_ago : -1;
    std::string hooked;
    LockWait wait;
    wait.stop = [&] { return stopping; };
    wait.stop_since = &run_stop_since;
    wait.on_stop = [&](const std::string& lock) {
      hooked = lock;
      if (k.hook_throws) throw ThrownByHook{};
    };
    wait.bound_ms = k.bound;
    std::string outcome, message;
    try {
      Lock_File(clock, locks, name, wait);
      outcome = "taken";
      EXPECT_TRUE(Lock_Held(locks, name));
      Unlock_File(locks, name);
    } catch (const ThrownByHook&) {
      outcome = "hook";
    } catch (const LockWaitEnded& e) {
      outcome = "ended";
      message = e.what();
    } catch (const LockBusy&) {
      outcome = "busy";
    } catch (const LockHeldTooLong& e) {
      outcome = "held";
      message = e.what();
    }
    EXPECT_EQ(outcome, k.outcome);
    EXPECT_GE(clock.Since_Start(), k.at_least_ms);
    EXPECT_LT(clock.Since_Start(), k.below_ms);
    if (outcome == "ended" || outcome == "hook") {
      EXPECT_EQ(hooked, Lock_Name(name));
    }
    if (outcome == "held") {
      EXPECT_NE(message.find(Lock_Name(name)), std::string::npos) << message;
      EXPECT_NE(message.find("held for over 60 s by a live holder (host=other pid=77)"), std::string::npos) << message;
    }
    // Never taken over: the holder's own token is still there.
    if (outcome != "taken") {
      EXPECT_TRUE(Read_Bytes(Lock_Name(name)).starts_with("TLB lock host=other pid=77"));
    }
  }
}

// A run's wait on a local disk sleeps until the lock file goes, not in
// 10 ms polls: a release wakes it, and a lock left behind (no event ever
// comes) is still taken over after the stale limit. Counted in tries of
// the create: polling would make 30 and 300 of them.
TEST(LockWait, ARunsWaitOnALocalDiskIsWokenByTheRelease) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released after 0.3 s" : "left behind");
    TempDir d;
    const std::string name = d / "BANKPLAY.DAT";
    const std::string lock = Lock_Name(name);
    Write_Bytes(lock, "TLB lock host=other pid=1 n=1\n");
    int tries = 0;
    Set_Lock_Create_For_Test([&tries](const std::string& path) {
      ++tries;
      return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    });
    std::thread holder([&] {
      usleep(300000);
      if (released) unlink(lock.c_str());
    });
    LockWaker waker;
    LockWait wait;
    wait.waker = &waker;
    RealClock clock;
    LockTable locks;
    const int64_t t0 = clock.Mono_Ms();
    Lock_File(clock, locks, name, wait);
    const int64_t took = clock.Mono_Ms() - t0;
    holder.join();
    EXPECT_TRUE(Lock_Held(locks, name));
    EXPECT_GE(took, released ? 300 : kStaleLockMs);
    EXPECT_LE(tries, released ? 4 : 25);
    Unlock_File(locks, name);
    Set_Lock_Create_For_Test(nullptr);
  }
}

// A waiter's CPU time in this thread (user and system), in ms.
double Thread_Cpu_Ms() {
  struct rusage ru {};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

struct ChurnedWait {
  double cpu_ms = 0;     // the waiter's CPU time over the wait
  int64_t late_ms = 0;   // from the release to the lock taken
  int tries = 0;         // creates of the lock
};

// A run's wait for a lock another holder keeps 1.5 s, while (with `churn`)
// another thread creates and removes files in the lock's directory as fast
// as it can; with `replaced`, the holder's lock is replaced by another
// holder's (a new file renamed over it) half-way.
ChurnedWait Wait_In_Churn(bool churn, bool replaced) {
  TempDir d;
  const std::string name = d / "BANKPLAY.DAT";
  const std::string lock = Lock_Name(name);
  Write_Bytes(lock, "TLB lock host=other pid=1 n=1\n");
  ChurnedWait got;
  Set_Lock_Create_For_Test([&got](const std::string& path) {
    ++got.tries;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  });
  RealClock clock;
  std::atomic<bool> done{false};
  std::atomic<int64_t> released{-1};
  std::thread churner([&] {
    for (int i = 0; churn && !done; ++i) {
      const std::string f = d / ("CHURN" + std::to_string(i % 16) + ".TMP");
      close(open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      unlink(f.c_str());
    }
  });
  std::thread holder([&] {
    usleep(700000);
    if (replaced) {
      Write_Bytes(lock + ".new", "TLB lock host=other pid=2 n=1\n");
      rename((lock + ".new").c_str(), lock.c_str());
    }
    usleep(800000);
    released = clock.Mono_Ms();
    unlink(lock.c_str());
  });
  LockWaker waker;
  LockWait wait;
  wait.waker = &waker;
  LockTable locks;
  const double cpu0 = Thread_Cpu_Ms();
  Lock_File(clock, locks, name, wait);
  got.cpu_ms = Thread_Cpu_Ms() - cpu0;
  got.late_ms = clock.Mono_Ms() - released;
  done = true;
  holder.join();
  churner.join();
  EXPECT_TRUE(Lock_Held(locks, name));
  Unlock_File(locks, name);
  Set_Lock_Create_For_Test(nullptr);
  return got;
}

// A waiter sleeps through whatever else happens in the lock's directory:
// only its own lock's removal (or move, or replacement) wakes it, else its
// bounded poll does. Under churn it spends no more CPU than when all is
// quiet (within 2x and 50 ms: a waiter woken by every event of the
// directory spends some 400 ms in these 1.5 s, while a loaded machine's
// scheduling adds a few ms to any thread), looks no more often than every
// kWatchedPollMs, and still takes the lock at once when it goes, also
// after the lock was replaced by another holder's.
TEST(LockWait, AWaiterUnderDirectoryChurnWakesOnlyForItsOwnLock) {
  const ChurnedWait quiet = Wait_In_Churn(false, false);
  const int most_tries = 4 + static_cast<int>(1500 / kWatchedPollMs) + 1;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "churn, the lock replaced half-way" : "churn");
    const ChurnedWait churned = Wait_In_Churn(true, replaced);
    EXPECT_LE(churned.cpu_ms, 2 * quiet.cpu_ms + 50) << "quiet: " << quiet.cpu_ms << " ms";
    EXPECT_LE(churned.tries, most_tries);
    EXPECT_LT(churned.late_ms, kWatchedPollMs / 2);
  }
  EXPECT_LE(quiet.tries, most_tries);
  EXPECT_LT(quiet.late_ms, kWatchedPollMs / 2);
}

// A left-behind lock (its token never changes) stops each bounded wait at
// its bound, yet the waits together see it unchanged for the stale limit
// and take it over.
TEST(LockWait, BoundedWaitsTakeALeftBehindLockOverInTurn) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  const std::string name = d / "TLBLOG.TXT";
  Write_Bytes(Lock_Name(name), "TLB lock host=gone pid=9 n=1\n");
  LockWait wait;
  wait.bound_ms = kLogLockBoundMs;
  const int64_t t0 = clock.Mono_Ms();
  int busy = 0;
  for (;;) {
    const int64_t t = clock.Mono_Ms();
    try {
      Lock_File(clock, locks, name, wait);
      break;
    } catch (const LockBusy&) {
      ++busy;
    }
    EXPECT_LT(clock.Mono_Ms() - t, kLogLockBoundMs + 20);
    ASSERT_LT(clock.Mono_Ms() - t0, 2 * kStaleLockMs) << "never taken over";
    clock.Advance_Ms(1000);  // the next logged event
  }
  EXPECT_GE(clock.Mono_Ms() - t0, kStaleLockMs);
  EXPECT_GT(busy, 0);
  EXPECT_TRUE(Lock_Held(locks, name));
  Unlock_File(locks, name);
}

// A waiter's clock that runs ten times faster than real time, so that other
// processes' waits judge a lock stale within a fraction of a real second.
class QuickClock : public FakeClock {
 public:
  explicit QuickClock(int real_us_per_ms = 100) : us_per_ms_(real_us_per_ms) {}
  void Sleep_Ms(int64_t ms) override {
    Advance_Ms(ms);
    usleep(static_cast<useconds_t>(ms * us_per_ms_));
  }

 private:
  int us_per_ms_;
};

// A long holder that refreshes keeps a waiter out for as long as it holds;
// one that does not is taken over, notices, and leaves the new lock alone.
TEST(LockFile, LongHolderRefreshesElseItIsTakenOverAndNoticesIt) {
  for (bool refresh : {true, false}) {
    SCOPED_TRACE(refresh ? "refreshing" : "silent");
    TempDir d;
    const std::string name = d / "BANKPLAY.DAT";
    RealClock real;
    LockTable locks;
    FileLock held(real, locks, name);
    int got[2], done[2];
    ASSERT_EQ(pipe(got), 0);
    ASSERT_EQ(pipe(done), 0);
    Child child;
    child.pid = fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      close(got[0]);
      close(done[1]);  // so the parent's end alone keeps it open
      QuickClock clock(250);  // stale after about 0.76 real seconds
      Lock_File(clock, locks, name);
      char x = 'g';
      (void)!write(got[1], &x, 1);
      // Hold until the old holder is gone (or the parent is).
      const bool told = Read_Byte_Within(done[0], 30000);
      _exit(told && Lock_Held(locks, name) ? 0 : 3);
    }
    close(got[1]);
    close(done[0]);
    // 2 real seconds: well past the waiter's stale limit.
    for (int i = 0; i < 20; ++i) {
      usleep(100000);
      if (refresh) held.Refresh();
    }
    struct pollfd p {got[0], POLLIN, 0};
    if (refresh) {
      EXPECT_EQ(poll(&p, 1, 0), 0) << "a refreshed lock was taken over";
      EXPECT_TRUE(held.Held());
      held.Release();
    } else {
      EXPECT_EQ(poll(&p, 1, 0), 1);
      EXPECT_FALSE(held.Held());
      EXPECT_THROW(held.Confirm(), LockLost);
      held.Release();  // must not remove the new holder's lock
    }
    const bool took = Read_Byte_Within(got[0], 10000);
    EXPECT_TRUE(took) << "the waiter never took the lock";
    close(got[0]);
    if (took) {
      char x = 'd';
      EXPECT_EQ(write(done[1], &x, 1), 1);
      close(done[1]);
      const int status = child.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new holder lost its lock";
    } else {
      close(done[1]);
    }
  }
}

// Two waiters judge one dead holder's lock stale at the same moment; the
// other one takes it over first. Our waiter must not remove the lock the
// other just made, and waits for it instead.
class RacingClock : public TurnTakingClock {
 public:
  std::function<void(int64_t)> on_read;
  int64_t Mono_Ms() override {
    int64_t t = FakeClock::Mono_Ms();
    if (on_read) on_read(t);
    return t;
  }
};

TEST(LockFile, TakeOverLeavesALockAnotherWaiterTookJustBefore) {
  TempDir d;
  RacingClock clock;
  LockTable locks;
  const std::string lock = d / "BANKPLAY.DAX";
  Write_Bytes(lock, "TLB lock host=gone pid=1 n=1\n");
  const int64_t t0 = clock.FakeClock::Mono_Ms();
  bool others_lock_stood = false;
  clock.on_read = [&](int64_t t) {
    if (t - t0 >= kStaleLockMs && Read_Bytes(lock).find("gone") != std::string::npos) {
      // Between our last look and our take-over, the other waiter's.
      unlink(lock.c_str());
      Write_Bytes(lock, "TLB lock host=other pid=2 n=1\n");
    }
  };
  clock.on_sleep = [&] {
    if (clock.FakeClock::Mono_Ms() - t0 >= kStaleLockMs + 1000 && Exists(lock)) {
      others_lock_stood = Read_Bytes(lock) == "TLB lock host=other pid=2 n=1\n";
      unlink(lock.c_str());  // the other waiter is done
    }
  };
  Lock_File(clock, locks, d / "BANKPLAY.DAT");
  EXPECT_TRUE(others_lock_stood);
  EXPECT_GE(clock.FakeClock::Mono_Ms() - t0, kStaleLockMs + 1000);
  EXPECT_TRUE(Lock_Held(locks, d / "BANKPLAY.DAT"));
  Unlock_File(locks, d / "BANKPLAY.DAT");
  EXPECT_FALSE(Exists(d / "BANKPLAY.DAX"));
}

// Left-behind locks are told from live ones only by watching them, never
// by their time stamps: those of another host may be far off this clock.
TEST(LockFile, StaleLocksAreJudgedByWatchingNotByTheirTimes) {
  TempDir d;
  TurnTakingClock clock;
  LockTable locks;
  const std::string dead_old = d / "A.DAX", dead_future = d / "B.DAX", live = d / "C.DAX", gone = d / "D.DAX";
  auto stamp = [](const std::string& path, int64_t offset_s) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec += offset_s;
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  };
  Write_Bytes(dead_old, "");
  stamp(dead_old, -3600);
  Write_Bytes(dead_future, "TLB lock host=skewed pid=7 n=1\n");
  stamp(dead_future, 10);  // a host whose clock runs 10 s ahead
  Write_Bytes(live, "n=0");
  stamp(live, -3600);      // old time stamp, live holder
  Write_Bytes(gone, "x");
  const int64_t t0 = clock.Mono_Ms();
  int n = 0;
  clock.on_sleep = [&] {
    int64_t now = clock.Mono_Ms();
    if (now - t0 >= 500 && Exists(gone)) unlink(gone.c_str());  // released meanwhile
    if ((now - t0) % 1000 == 0) Write_Bytes(live, "n=" + std::to_string(++n));  // refreshed
  };
  EXPECT_EQ(Remove_Stale_Locks(clock, locks, {dead_old, dead_future, live, gone, d / "NONE.DAX"}), 2);
  EXPECT_GE(clock.Mono_Ms() - t0, kStaleLockMs);
  EXPECT_FALSE(Exists(dead_old));
  EXPECT_FALSE(Exists(dead_future));
  EXPECT_TRUE(Exists(live));
  clock.on_sleep = nullptr;
  const int64_t t1 = clock.Mono_Ms();
  EXPECT_EQ(Remove_Stale_Locks(clock, locks, {d / "NONE.DAX"}), 0);
  EXPECT_EQ(clock.Mono_Ms(), t1);  // nothing there: no wait
}

// A process of this host that has ended: reaped (no such process) or not
// yet (a zombie).
pid_t Ended_Child(bool reap) {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (reap) {
    waitpid(pid, nullptr, 0);
    return pid;
  }
  // Until the kernel shows it ended.
  for (int i = 0; i < 500; ++i) {
    char state = 0;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      char line[512] = {};
      if (std::fgets(line, sizeof line, f)) {
        const char* close = std::strrchr(line, ')');
        if (close && close[1] == ' ') state = close[2];
      }
      std::fclose(f);
    }
    if (state == 'Z') break;
    usleep(1000);
  }
  return pid;
}

std::string Token_Of(const std::string& host, const std::string& pid) {
  return "TLB lock host=" + host + " pid=" + pid + " id=00000000deadbeef n=0000000000000001\n";
}

// Who is a dead holder of this host: only a token of ours naming this host
// exactly and a process that is gone or a zombie; never this process, a
// live one, another host's or a file without a token.
TEST(LockFile, ADeadLocalHolderIsToldByHostAndProcess) {
  const std::string host = Run_Host();
  const pid_t dead = Ended_Child(true);
  const pid_t zombie = Ended_Child(false);
  Child live;
  live.pid = fork();
  if (live.pid == 0) {
    pause();
    _exit(0);
  }
  const struct {
    const char* what;
    std::string token;
    bool dead;
  } cases[] = {
      {"gone", Token_Of(host, std::to_string(dead)), true},
      {"a zombie", Token_Of(host, std::to_string(zombie)), true},
      {"alive", Token_Of(host, std::to_string(live.pid)), false},
      {"this process", Token_Of(host, std::to_string(getpid())), false},
      {"another host", Token_Of("elsewhere", std::to_string(dead)), false},
      {"a host named longer", Token_Of(host + "x", std::to_string(dead)), false},
      {"no token", "host=" + host + " pid=" + std::to_string(dead), false},
      {"pid 0", Token_Of(host, "0"), false},
      {"no pid", Token_Of(host, "x1"), false},
      {"an empty lock", "", false},
  };
  for (const auto& t : cases) EXPECT_EQ(Dead_Local_Holder(t.token), t.dead) << t.what;
  waitpid(zombie, nullptr, 0);
}

// A lock left by a dead holder of this host is taken over at once, by a
// wait (a bounded one too) and by the sweep; a live local holder's and
// another host's still wait for their turn or the stale limit.
TEST(LockFile, ADeadLocalHoldersLockIsTakenOverAtOnce) {
  TempDir d;
  FakeClock clock;
  LockTable locks;
  const std::string host = Run_Host();
  const pid_t dead = Ended_Child(true);
  const pid_t zombie = Ended_Child(false);
  const struct {
    const char* what;
    std::string token;
    bool at_once;
  } cases[] = {
      {"gone", Token_Of(host, std::to_string(dead)), true},
      {"a zombie", Token_Of(host, std::to_string(zombie)), true},
      {"this process's other run", Token_Of(host, std::to_string(getpid())), false},
      {"another host's", Token_Of("elsewhere", std::to_string(dead)), false},
  };
  const std::string name = d / "TLBLOG.TXT";
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    Write_Bytes(Lock_Name(name), t.token);
    const int64_t t0 = clock.Mono_Ms();
    if (t.at_once) {
      Lock_File(clock, locks, name, Bounded_Wait(kLogLockBoundMs));
      EXPECT_EQ(clock.Mono_Ms(), t0);
      EXPECT_TRUE(Lock_Held(locks, name));
      Unlock_File(locks, name);
    } else {
      EXPECT_THROW(Lock_File(clock, locks, name, Bounded_Wait(kLogLockBoundMs)), LockBusy);
      EXPECT_EQ(Read_Bytes(Lock_Name(name)), t.token);
      locks.Take_Sighting(Lock_Name(name));
    }
    // The sweep of left-behind locks: no watching for the dead one.
    Write_Bytes(Lock_Name(name), t.token);
    const int64_t t1 = clock.Mono_Ms();
    if (t.at_once) {
      EXPECT_EQ(Remove_Stale_Locks(clock, locks, {Lock_Name(name)}), 1);
      EXPECT_EQ(clock.Mono_Ms(), t1);
      EXPECT_FALSE(Exists(Lock_Name(name)));
    }
    std::remove(Lock_Name(name).c_str());
  }
  waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace tlb
