/*
 * Tests the lock files and file helpers on real files in a temporary directory. The waiting tests
 * run on a fake clock, so seconds of waiting cost almost no real time; the test with several
 * processes needs the real clock, since its children truly compete for one lock.
 */
#include "console/fileops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/temp_dir_testutil.h"

namespace tlb {
namespace {

using testing::Exists;
using testing::Read_Bytes;
using testing::TempDir;
using testing::Write_Bytes;

TEST(LockFile, LockNameReplacesLastCharacterAndUnlockDeletesIt) {
  TempDir d;
  FakeClock clock;
  Write_Bytes(d / "PLAYER.DAT", "x");
  Lock_File(clock, d / "PLAYER.DAT");
  EXPECT_TRUE(Exists(d / "PLAYER.DAX"));
  EXPECT_EQ(Read_Bytes(d / "PLAYER.DAX"), "");
  Unlock_File(d / "PLAYER.DAT");
  EXPECT_FALSE(Exists(d / "PLAYER.DAX"));
  Unlock_File(d / "PLAYER.DAT");  // a missing lock is no error
}

TEST(LockFile, StaleLockIsTakenOverAfterAboutThreeSeconds) {
  TempDir d;
  FakeClock clock;
  Write_Bytes(d / "BANK-USE.TXX", "");  // left behind by a stopped program
  int64_t t0 = clock.Mono_Ms();
  Lock_File(clock, d / "BANK-USE.TXT");
  int64_t waited = clock.Mono_Ms() - t0;
  // The lock is seen on the first try and never changes, so the limit runs from t0. With a poll
  // every 10 ms, it is reached after 302 sleeps; the upper bound leaves a little room.
  EXPECT_GE(waited, 3020);
  EXPECT_LT(waited, 3100);
  EXPECT_TRUE(Exists(d / "BANK-USE.TXX"));
}

// Nodes taking turns: each holder keeps the lock a second, for six seconds
// in all. The waiter must wait its turn and never delete a live lock.
class TurnTakingClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  // Runs after each sleep. Lock_File sleeps between its tries, so this lets the test play the
  // other nodes within a single thread.
  std::function<void()> on_sleep;
  void Sleep_Ms(int64_t ms) override {
    Advance_Ms(ms);
    if (on_sleep) on_sleep();
  }
};

// The lock changes hands at about 1000, 2000, 3000, 4000 and 5000 ms and is gone at 6000. No
// holder comes near the 3020 ms limit, but the whole wait passes it: if the limit did not restart
// with each holder, the waiter would break in at about 3020 ms.
TEST(LockFile, LockPassedBetweenLiveHoldersIsNotStale) {
  TempDir d;
  TurnTakingClock clock;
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
      // A real sleep, because file time stamps come from the system and not from the fake clock.
      usleep(5000);  // a new file, with its own time stamp
      Write_Bytes(lock, "");
      next_holder += 1000;
    }
  };
  Lock_File(clock, d / "BANKPLAY.DAT");
  EXPECT_GE(clock.Mono_Ms() - t0, 6000);
  // The last holder's file was deleted at 6000 ms, so this one is the waiter's own.
  EXPECT_TRUE(Exists(lock));
}

TEST(LockFile, FreeLockIsTakenAtOnce) {
  TempDir d;
  FakeClock clock;
  int64_t t0 = clock.Mono_Ms();
  { FileLock lock(clock, d / "BANKPLAY.DAT"); EXPECT_TRUE(Exists(d / "BANKPLAY.DAX")); }
  // The fake clock has not moved, so the lock was taken without a sleep.
  EXPECT_EQ(clock.Mono_Ms(), t0);
  EXPECT_FALSE(Exists(d / "BANKPLAY.DAX"));
}

TEST(LockFile, UncreatableLockIsAnIoError) {
  TempDir d;
  FakeClock clock;
  // The missing directory gives an error other than EEXIST, which Lock_File throws at once instead
  // of polling.
  EXPECT_THROW(Lock_File(clock, d / "no-such-dir/FILE.DAT"), IoError);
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
      int bad = 0;
      for (int i = 0; i < kRounds; ++i) {
        Lock_File(clock, counter);
        // A second exclusive create, made inside the lock, shows an overlap: it fails if another
        // process is still between here and the unlink below.
        int fd = open(holder.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) ++bad; else close(fd);
        auto text = Read_File(counter).value_or("0");
        int v = std::stoi(text);
        Replace_File(counter, std::to_string(v + 1));
        // Must go before the lock is released, or the next holder would find it and count a false
        // overlap.
        unlink(holder.c_str());
        Unlock_File(counter);
      }
      // _exit keeps the child from running on into the other tests and from running the
      // destructors copied from the parent. The exit status carries the result, since a failed
      // EXPECT in a child would not reach the parent.
      _exit(bad == 0 ? 0 : 3);
    }
  }
  for (int p = 0; p < kProcs; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two holders at once";
  }
  // 6 processes with 60 rounds each must give 360; two overlapping updates would lose a count.
  EXPECT_EQ(Read_Bytes(counter), std::to_string(kProcs * kRounds));
}

TEST(FileOps, ExistsCountsDirectoriesAndWildcardsCanOpenDoesNot) {
  TempDir d;
  mkdir((d / "sub").c_str(), 0755);
  Write_Bytes(d / "A.DAT", "1");
  // The pattern "*.DAT" exists because it matches A.DAT, but it cannot be opened, since Can_Open
  // takes the name literally.
  struct Case { std::string name; bool exists; bool can_open; } cases[] = {
      {d / "sub", true, false},
      {d / "A.DAT", true, true},
      {d / "*.DAT", true, false},
      {d / "*.TXT", false, false},
      {d / "B.DAT", false, false},
      {"", false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(File_Exists(c.name), c.exists) << c.name;
    EXPECT_EQ(Can_Open(c.name), c.can_open) << c.name;
  }
  Delete_If_Exists(d / "sub");  // a directory is left alone
  EXPECT_TRUE(Exists(d / "sub"));
  Delete_If_Exists(d / "A.DAT");
  EXPECT_FALSE(Exists(d / "A.DAT"));
  Delete_If_Exists(d / "A.DAT");
}

TEST(FileOps, CopyFileNeverOverwrites) {
  TempDir d;
  // Larger than the 65535-byte copy buffer, so the copy takes at least four reads; the zero byte
  // shows that data is not cut off at a NUL.
  std::string big(200000, 'q');
  big[12345] = '\0';
  Write_Bytes(d / "SRC", big);
  EXPECT_TRUE(Copy_File(d / "SRC", d / "DST"));
  EXPECT_EQ(Read_Bytes(d / "DST"), big);

  Write_Bytes(d / "OLD", "keep me");
  int waits = 0;
  EXPECT_FALSE(Copy_File(d / "SRC", d / "OLD", [&] { ++waits; }));
  EXPECT_EQ(Read_Bytes(d / "OLD"), "keep me");
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(Copy_File(d / "SRC", d / "OLD"));  // no keyboard: no wait, still no copy
  // The source is opened first, so a missing one fails before the destination is created.
  EXPECT_FALSE(Copy_File(d / "MISSING", d / "NEW"));
  EXPECT_FALSE(Exists(d / "NEW"));
}

TEST(FileOps, AppendLineCreatesAppendsAndStartsFresh) {
  TempDir d;
  FakeClock clock;
  Append_Line("one", d / "NEWS.TXT", false, &clock);
  Append_Line("two", d / "NEWS.TXT", false, &clock);
  EXPECT_EQ(Read_Bytes(d / "NEWS.TXT"), "one\r\ntwo\r\n");
  EXPECT_FALSE(Exists(d / "NEWS.TXX"));
  Append_Line("three", d / "NEWS.TXT", true, nullptr);
  EXPECT_EQ(Read_Bytes(d / "NEWS.TXT"), "three\r\n");
  // Here the lock itself cannot be created, so the error comes before the file is touched.
  EXPECT_THROW(Append_Line("x", d / "nodir/F.TXT", false, &clock), IoError);
}

}  // namespace
}  // namespace tlb
