// The sysop's log on its own: the line format, the append under its lock,
// a log that cannot be written, lines lost under a held lock, and the move
// of a big log aside.
#include "store/event_log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/end_signal.h"
#include "base/temp_dir_testutil.h"
#include "base/test_seams.h"
#include "base/unique_fd.h"
#include "store/context.h"
#include "store/lock.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// The time a moved-aside log was stamped with at its move.
void Set_Mtime(const std::string& path, int64_t epoch_s) {
  const struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(epoch_s), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

struct EventLogTest : testing::Test {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 22, 2, 8, 15, 3}};
  StoreContext c{clock};

  EventLogTest() {
    c.node = 3;
    Open_Event_Log(c, dir.path());
  }
  std::string Log() const { return Read_Bytes(dir / "TLBLOG.TXT"); }
};

TEST(EventLine, DateTimeNodeThenTheWords) {
  EXPECT_EQ(Event_Line(LocalTime{2026, 1, 2, 5, 3, 4, 5}, 12, "deposit gold 500 \"John Doe\""),
            "2026-01-02 03:04:05 node 12 deposit gold 500 \"John Doe\"");
  // A line end inside the text cannot split the event.
  EXPECT_EQ(Event_Line(LocalTime{}, 0, "error \"a\r\nb\""), "1970-01-01 00:00:00 node 0 error \"a??b\"");
}

TEST(EventLine, NamesAreQuotedAndKeptOnOneLine) {
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"John Doe", "\"John Doe\""},
      {"", "\"\""},
      {"Bob \"the\" Bold", "\"Bob 'the' Bold\""},
      {"`2Alice", "\"Alice\""},  // a LORD name's colour codes are not written
      {"`$Sir `%Joe", "\"Sir Joe\""},
      {"tab\there", "\"tab?here\""},
  };
  for (const auto& t : cases) EXPECT_EQ(Log_Name(t.name), t.quoted) << t.name;
}

TEST_F(EventLogTest, LinesAreAppendedWithCrLfAndTheLockIsGone) {
  Log_Event(c, "start \"John Doe\" lord \"Aragorn\"");
  clock.Advance_Ms(61000);
  Log_Amount(c, "deposit", "gold", 500, "John Doe");
  Log_Amount(c, "withdraw", "gems", 0, "John Doe");  // nothing moved: no line
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:03 node 3 start \"John Doe\" lord \"Aragorn\"\r\n"
            "2026-12-22 08:16:04 node 3 deposit gold 500 \"John Doe\"\r\n");
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
  EXPECT_EQ(c.log.Failures, 0);
}

// Held lines wait for the save and then carry the balances after each, as
// counted on from the stored balances; whatever the sum misses of what was
// written (a ceiling, another program's change merged in) is a repair line.
TEST_F(EventLogTest, HeldMovesGoOutWithTheBalancesAsWritten) {
  Hold_Move(c, "deposit", "gold", 500, 500, "John Doe");
  Hold_Move(c, "withdraw", "gems", 0, 0, "John Doe");  // nothing moved: no line
  Hold_Move(c, "withdraw", "gems", 3, -3, "John Doe");
  Hold_Transfer(c, "gold", 200, "John Doe", "Jane Roe", {1207, 9});
  EXPECT_EQ(Log(), "");  // nothing before the save
  Flush_Moves(c, "John Doe", {1000, 10}, {1300, 7});
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:03 node 3 deposit gold 500 \"John Doe\" bank 1500 gems 10\r\n"
            "2026-12-22 08:15:03 node 3 withdraw gems 3 \"John Doe\" bank 1500 gems 7\r\n"
            "2026-12-22 08:15:03 node 3 transfer gold 200 \"John Doe\" to \"Jane Roe\" bank 1300 gems 7"
            " to-bank 1207 to-gems 9\r\n");
  EXPECT_TRUE(c.log.Held.empty());

  const struct {
    Balances stored, written;
    std::vector<std::string> lines;
  } cases[] = {
      {{0, 0}, {0, 0}, {}},  // a save that moved nothing says nothing
      {{1999999900, 5}, {2000000000, 5},
       {"deposit gold 500 \"J\" bank 2000000400 gems 5", "repair gold -400 \"J\" bank 2000000000 gems 5"}},
      {{100, 5}, {700, 2}, {"deposit gold 500 \"J\" bank 600 gems 5", "repair gold 100 \"J\" bank 700 gems 5",
                            "repair gems -3 \"J\" bank 700 gems 2"}},
  };
  for (const auto& t : cases) {
    std::vector<HeldMove> held;
    if (t.stored.Gold != 0) held.push_back({"deposit gold 500 \"J\"", {500, 0}, "", false, {}});
    EXPECT_EQ(Move_Lines(held, "J", t.stored, t.written), t.lines) << t.stored.Gold;
  }
}

// LORD's moves carry LORD's values after each, the last one's as written
// to PLAYER.DAT; this bank's moves between them count on as before.
TEST(MoveLines, LordMovesCarryLordsValuesAsWritten) {
  const std::vector<HeldMove> held = {
      {"lord-deposit gold 300 \"J\"", {}, "", true, {-300, 300}},
      {"deposit gold 500 \"J\"", {500, 0}, "", false, {}},
      {"lord-withdraw gold 100 \"J\"", {}, "", true, {100, -100}},
  };
  EXPECT_EQ(Move_Lines(held, "J", {1000, 0}, {1500, 0}, {700, 1200}),
            (std::vector<std::string>{"lord-deposit gold 300 \"J\" lord-bank 1300 hand 600",
                                      "deposit gold 500 \"J\" bank 1500 gems 0",
                                      "lord-withdraw gold 100 \"J\" lord-bank 1200 hand 700"}));
}

// A save of LORD's moves and this bank's mixed: each LORD line says the
// hand and LORD's bank just after its move, this bank's deposits and
// withdrawals of gold going from and to the same hand in between; gems,
// interest and transfers leave the hand alone.
TEST_F(EventLogTest, EachLordLineSaysTheHandAfterItsOwnMove) {
  // Hand 1500, LORD's bank 10000, this bank 900 before the save.
  const std::string ann = "Ann Archer";
  Hold_Move(c, "interest", "gold", 100, 100, ann);                 // bank 1000
  Hold_Lord_Move(c, "lord-withdraw", 2000, {2000, -2000}, ann);    // hand 3500, lord-bank 8000
  Hold_Move(c, "deposit", "gold", 3000, 3000, ann);                // hand 500, bank 4000
  Hold_Lord_Move(c, "lord-deposit", 200, {-200, 200}, ann);        // hand 300, lord-bank 8200
  Hold_Move(c, "withdraw", "gold", 1000, -1000, ann);              // hand 1300, bank 3000
  Hold_Move(c, "deposit", "gems", 5, 5, ann);                      // the hand's gold as it was
  Hold_Lord_Move(c, "lord-withdraw", 500, {500, -500}, ann);       // hand 1800, lord-bank 7700
  Hold_Transfer(c, "gold", 100, ann, "Bo", {100, 0});              // bank 2900
  Flush_Moves(c, ann, {900, 0}, {2900, 5}, {1800, 7700});
  const std::string at = "2026-12-22 08:15:03 node 3 ";
  EXPECT_EQ(Log(), at + "interest gold 100 \"Ann Archer\" bank 1000 gems 0\r\n" +
                   at + "lord-withdraw gold 2000 \"Ann Archer\" lord-bank 8000 hand 3500\r\n" +
                   at + "deposit gold 3000 \"Ann Archer\" bank 4000 gems 0\r\n" +
                   at + "lord-deposit gold 200 \"Ann Archer\" lord-bank 8200 hand 300\r\n" +
                   at + "withdraw gold 1000 \"Ann Archer\" bank 3000 gems 0\r\n" +
                   at + "deposit gems 5 \"Ann Archer\" bank 3000 gems 5\r\n" +
                   at + "lord-withdraw gold 500 \"Ann Archer\" lord-bank 7700 hand 1800\r\n" +
                   at + "transfer gold 100 \"Ann Archer\" to \"Bo\" bank 2900 gems 5 to-bank 100 to-gems 0\r\n");
}

TEST_F(EventLogTest, ErrorLinesLoseTheirCodesAndBlanks) {
  Log_Error(c, "  `@ERROR:  `!Invalid IGM Directory Path detected in `0TAVBANK2.DAT.  ");
  EXPECT_EQ(Log(), "2026-12-22 08:15:03 node 3 error "
                   "\"ERROR:  Invalid IGM Directory Path detected in TAVBANK2.DAT.\"\r\n");
}

// A lock file without a token of ours (empty: its holder's token never
// reached the disk before a power cut, or torn) is no live holder's: the
// line waits the stale limit, takes it over and goes in, nothing dropped.
// So does one of this host from before it last started.
TEST_F(EventLogTest, ALockWithoutALiveTokenIsTakenOverWithinTheWait) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (const std::string& left : {std::string(), std::string("TLB lo"),
                                  "TLB lock host=" + std::string(host) + " pid=" + std::to_string(getppid()) +
                                      " boot=00000000 id=0 n=1\n"}) {
    SCOPED_TRACE(left);
    std::remove((dir / "TLBLOG.TXT").c_str());
    Write_Bytes(dir / "TLBLOG.TXX", left);
    c.log.Failures = 0;
    const int64_t before = clock.Mono_Ms();
    Log_Event(c, "deposit gold 500 \"John Doe\"");
    EXPECT_LE(clock.Mono_Ms() - before, kStaleLockMs + 2 * kLockPollMs);
    EXPECT_EQ(c.log.Failures, 0);
    EXPECT_NE(Log().find("deposit gold 500"), std::string::npos);
    EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
  }
}

TEST_F(EventLogTest, AnotherNodesLockIsWaitedForBriefly) {
  // Another host's lock left behind costs a line half a second at most
  // (dropped and counted); a later line finds it still unchanged past the
  // stale limit, takes it over and is written whole.
  Write_Bytes(dir / "TLBLOG.TXX", "TLB lock host=another pid=1 id=0 n=1\n");
  c.log.Failures = 0;
  int64_t before = clock.Mono_Ms();
  Log_Event(c, "deposit gold 500 \"John Doe\"");
  EXPECT_GE(clock.Mono_Ms() - before, kLogLockBoundMs);
  EXPECT_LT(clock.Mono_Ms() - before, kLogLockBoundMs + 50);
  EXPECT_EQ(c.log.Failures, 1);
  clock.Advance_Ms(kStaleLockMs);  // the caller's next steps
  before = clock.Mono_Ms();
  Log_Event(c, "rewrite processed 3 skipped 1 records 2");
  EXPECT_LT(clock.Mono_Ms() - before, kLogLockBoundMs);
  EXPECT_NE(Log().find("node 3 rewrite processed 3 skipped 1 records 2\r\n"), std::string::npos);
  EXPECT_EQ(Log().find("deposit"), std::string::npos);
  EXPECT_EQ(c.log.Failures, 1);
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
}

// Each way the log can be out of reach: nothing thrown, nothing written
// elsewhere, nothing waited for, the failure counted. What is no regular
// file makes the log unavailable for the run: one line on standard error,
// and no later line tries again.
TEST_F(EventLogTest, AnUnwritableLogIsSkipped) {
  enum class Way { LogIsADirectory, LogIsALink, LockCannotBeMade, FifoWithoutReader, FifoWithReader };
  const struct {
    Way way;
    bool unavailable;
  } cases[] = {{Way::LogIsADirectory, true},   {Way::LogIsALink, true},     {Way::LockCannotBeMade, false},
               {Way::FifoWithoutReader, true}, {Way::FifoWithReader, true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.way));
    TempDir d;
    Open_Event_Log(c, d.path());
    c.log.Failures = 0;
    const std::string log = d / "TLBLOG.TXT";
    const std::string target = d / "elsewhere";
    UniqueFd reader;
    if (t.way == Way::LogIsADirectory) {
      ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    }
    if (t.way == Way::LogIsALink) {
      Write_Bytes(target, "keep");
      ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    }
    // A directory in the lock's place: never created, never removed as stale.
    if (t.way == Way::LockCannotBeMade) {
      ASSERT_EQ(mkdir((d / "TLBLOG.TXX").c_str(), 0755), 0);
    }
    if (t.way == Way::FifoWithoutReader || t.way == Way::FifoWithReader) {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    }
    if (t.way == Way::FifoWithReader) {
      reader = UniqueFd(open(log.c_str(), O_RDONLY | O_NONBLOCK));
      ASSERT_TRUE(reader);
    }
    testing::internal::CaptureStderr();
    const int64_t before = clock.Mono_Ms();
    EXPECT_NO_THROW(Log_Event(c, "start \"John Doe\" lord \"Aragorn\""));
    EXPECT_EQ(clock.Mono_Ms(), before);  // nothing waited for
    EXPECT_NO_THROW(Log_Event(c, "deposit gold 5 \"John Doe\""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.log.Unavailable, t.unavailable);
    EXPECT_EQ(c.log.Failures, t.unavailable ? 1 : 2);
    if (t.unavailable) {
      EXPECT_EQ(err.find("The log TLBLOG.TXT is unavailable for this run"), 0u) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // said once
    }
    if (t.way == Way::LogIsALink) {
      EXPECT_EQ(Read_Bytes(target), "keep");
    }
    if (t.way == Way::LockCannotBeMade) {
      EXPECT_FALSE(Exists(log));
    }
    if (t.way == Way::FifoWithReader) {
      char buf[64];
      EXPECT_LT(read(reader.get(), buf, sizeof buf), 1);  // nothing of the lines went in
    }
  }
}

// At the file-size limit a line goes in whole or not at all, and the run
// goes on (in a child: the limit is the process's).
TEST_F(EventLogTest, TheSizeLimitNeverLeavesHalfALine) {
  Log_Event(c, "start \"John Doe\" lord \"Aragorn\"");
  const std::string before = Log();
  for (const rlim_t room : {rlim_t{0}, rlim_t{10}}) {
    SCOPED_TRACE(room);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Ignore_Quiet_Signals();
      const struct rlimit lim {before.size() + room, before.size() + room};
      setrlimit(RLIMIT_FSIZE, &lim);
      Log_Event(c, "deposit gold 500 \"John Doe\"");
      _exit(c.log.Failures == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Log(), before);
    EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
  }
}

// A batch takes the log's lock once per block of up to kLogBatchBytes, not
// once per line, and its lines come out whole and in order.
TEST_F(EventLogTest, ABatchTakesTheLockOncePerBlock) {
  int locks = 0;
  Set_Lock_Create_For_Test([&](const std::string& lock) {
    ++locks;
    return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  // Some 75 bytes a line: 700 lines fit one block, 3000 take four.
  const struct {
    size_t lines, width;
    int cycles;
  } cases[] = {{1, 20, 1}, {150, 20, 1}, {700, 20, 1}, {3000, 20, 4}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.lines);
    ASSERT_EQ(unlink((dir / "TLBLOG.TXT").c_str()) == 0 || errno == ENOENT, true);
    locks = 0;
    std::vector<std::string> texts, want;
    std::string all;
    for (size_t i = 0; i < t.lines; ++i) {
      std::string text = "balance \"P" + std::to_string(i) + "\" gold " + std::string(t.width, '1') + " gems 0";
      all += "2026-12-22 08:15:03 node 3 " + text + "\r\n";
      texts.push_back(std::move(text));
    }
    Log_Events(c, texts);
    EXPECT_EQ(locks, t.cycles);
    EXPECT_EQ(Log(), all);
  }
  Set_Lock_Create_For_Test(nullptr);
  EXPECT_EQ(c.log.Failures, 0);
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
}

// At the size limit a batch keeps the lines that fit whole, drops the rest
// whole and counts each one dropped.
TEST_F(EventLogTest, ABatchCutShortKeepsWholeLinesAndCountsTheRest) {
  Log_Event(c, "start \"John Doe\" lord \"Aragorn\"");
  const std::string before = Log();
  const std::string line = "2026-12-22 08:15:03 node 3 deposit gold 500 \"John Doe\"\r\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Ignore_Quiet_Signals();
    // Room for two lines and a half.
    const rlim_t room = before.size() + 2 * line.size() + line.size() / 2;
    const struct rlimit lim {room, room};
    setrlimit(RLIMIT_FSIZE, &lim);
    Log_Events(c, std::vector<std::string>(5, "deposit gold 500 \"John Doe\""));
    _exit(c.log.Failures == 3 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Log(), before + line + line);
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
}

TEST_F(EventLogTest, NoPathNoLog) {
  c.log.Path.clear();
  Log_Event(c, "start \"John Doe\" lord \"Aragorn\"");
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXT"));
  EXPECT_EQ(c.log.Failures, 0);
}

// How a visit ended: the first note counts; without one the door's
// hang-up flag or the exit code tells; the line comes once.
TEST_F(EventLogTest, TheEndLineTellsHowAndComesOnce) {
  const struct {
    const char* notes[2];
    bool hung_up;
    int code;
    const char* line;
  } cases[] = {
      {{"normal", nullptr}, false, 0, "end normal code 0 \"John Doe\""},
      {{"hang-up", "normal"}, true, 1, "end hang-up code 1 \"John Doe\""},
      {{"inactivity", "hang-up"}, false, 1, "end inactivity code 1 \"John Doe\""},
      {{nullptr, nullptr}, true, 1, "end hang-up code 1 \"John Doe\""},
      {{nullptr, nullptr}, false, 2, "end error code 2 \"John Doe\""},
      {{"fast", nullptr}, false, 2, "end fast code 2 \"John Doe\""},  // an exit handler's I/O error
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.line);
    c.log = EventLog{};
    Open_Event_Log(c, dir.path());
    ASSERT_EQ(unlink((dir / "TLBLOG.TXT").c_str()) == 0 || errno == ENOENT, true);
    c.hung_up = t.hung_up;
    Log_Visit_Start(c, "John Doe", "Aragorn");
    for (const char* n : t.notes)
      if (n) Note_Visit_End(c, n);
    Log_Visit_End(c, t.code);
    Log_Visit_End(c, t.code);
    EXPECT_EQ(Log(),
              "2026-12-22 08:15:03 node 3 start \"John Doe\" lord \"Aragorn\"\r\n"
              "2026-12-22 08:15:03 node 3 " + std::string(t.line) + "\r\n");
  }
}

TEST_F(EventLogTest, AFatalErrorBeforeThePlayerIsKnownStillEndsTheVisit) {
  Log_Fatal(c, "Error1 opening /lord/INFO.3 File, screaching to program halt!");
  Log_Visit_End(c, 0);
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:03 node 3 error \"Error1 opening /lord/INFO.3 File, screaching to program halt!\"\r\n"
            "2026-12-22 08:15:03 node 3 end error code 0\r\n");
}

TEST_F(EventLogTest, ARunThatWasNoVisitGetsNoEndLine) {
  Log_Visit_End(c, 0);
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXT"));
}

// A big log moves aside under a name with the day in it and keeps every
// line; a second one the same day gets its own name; beyond the kept number
// the oldest goes, and the log says so; an older version's TLBLOG.OLD is
// left alone.
TEST_F(EventLogTest, ABigLogMovesAsideByDateAndTheLastOnesAreKept) {
  Write_Bytes(dir / "TLBLOG.OLD", "last version's\r\n");
  const std::string full(static_cast<size_t>(kLogRotateBytes), 'x');
  // Exactly the limit stays; one byte more moves.
  Write_Bytes(dir / "TLBLOG.TXT", full);
  EXPECT_FALSE(Rotate_Event_Log(c));
  EXPECT_EQ(Log().size(), full.size());

  Write_Bytes(dir / "TLBLOG.TXT", full + "1");
  EXPECT_TRUE(Rotate_Event_Log(c));
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG-20261222.TXT"), full + "1");
  EXPECT_EQ(Log(), "2026-12-22 08:15:03 node 3 log TLBLOG.TXT of 1048577 bytes moved to TLBLOG-20261222.TXT\r\n");
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
  Write_Bytes(dir / "TLBLOG.TXT", full + "2");
  EXPECT_TRUE(Rotate_Event_Log(c));
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG-20261222.TXT"), full + "1");
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG-20261222-2.TXT"), full + "2");
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG.OLD"), "last version's\r\n");

  // Oldest first, by day and number, whatever the directory's order.
  const std::string d = dir.path();
  EXPECT_EQ(Log_Files(d), (std::vector<std::string>{d + "TLBLOG.OLD", d + "TLBLOG-20261222.TXT",
                                                    d + "TLBLOG-20261222-2.TXT", d + "TLBLOG.TXT"}));

  // A month of older ones, moved on their days: the 31 newest stay.
  for (int day = 1; day <= 30; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "TLBLOG-202611%02d.TXT", day);
    Write_Bytes(dir / name, "old\r\n");
    Set_Mtime(dir / name, (Days_From_Civil(2026, 11, day) * 86400));
  }
  clock.Set(LocalTime{2026, 12, 23, 3, 8, 0, 0});
  Write_Bytes(dir / "TLBLOG.TXT", full + "3");
  EXPECT_TRUE(Rotate_Event_Log(c));
  const std::vector<std::string> files = Log_Files(d);
  ASSERT_EQ(files.size(), kLogsKept + 2);  // TLBLOG.OLD and TLBLOG.TXT beside them
  EXPECT_EQ(files[1], d + "TLBLOG-20261103.TXT");
  EXPECT_EQ(files[files.size() - 2], d + "TLBLOG-20261223.TXT");
  EXPECT_FALSE(Exists(dir / "TLBLOG-20261101.TXT"));
  EXPECT_EQ(Log(),
            "2026-12-23 08:00:00 node 3 log TLBLOG.TXT of 1048577 bytes moved to TLBLOG-20261223.TXT\r\n"
            "2026-12-23 08:00:00 node 3 log TLBLOG-20261101.TXT removed, 31 kept\r\n"
            "2026-12-23 08:00:00 node 3 log TLBLOG-20261102.TXT removed, 31 kept\r\n");

  // No log yet: nothing to move.
  TempDir empty;
  Open_Event_Log(c, empty.path());
  EXPECT_FALSE(Rotate_Event_Log(c));
  EXPECT_TRUE(Log_Files(empty.path()).empty());
}

// A clock once years ahead left 31 moved-aside logs dated (and stamped)
// ahead of every move since. Each move keeps the log it has just moved
// aside and those moved before it since the clock was put right; the
// ahead ones go, oldest stamp first, until only honest ones are left.
TEST_F(EventLogTest, TheLogJustMovedAsideStaysWhateverTheNamesSay) {
  std::vector<std::string> ahead;
  for (int k = 0; k < 31; ++k) {
    char name[32];
    const int year = 2031 + k / 12, month = 1 + k % 12;
    std::snprintf(name, sizeof name, "TLBLOG-%04d%02d15.TXT", year, month);
    Write_Bytes(dir / name, "ahead\r\n");
    Set_Mtime(dir / name, Days_From_Civil(year, month, 15) * 86400);
    ahead.push_back(name);
  }
  const std::string full(static_cast<size_t>(kLogRotateBytes) + 1, 'x');
  const std::vector<std::string> moves = {"TLBLOG-20261222.TXT", "TLBLOG-20261223.TXT", "TLBLOG-20261224.TXT"};
  for (size_t n = 0; n < moves.size(); ++n) {
    SCOPED_TRACE(moves[n]);
    clock.Set(LocalTime{2026, 12, static_cast<int>(22 + n), 2, 8, 15, 3});
    Write_Bytes(dir / "TLBLOG.TXT", full + std::to_string(n));
    ASSERT_TRUE(Rotate_Event_Log(c));
    // Every move so far is there with its bytes; the oldest stamps of the
    // ahead ones went, one a move, and 31 stay.
    for (size_t m = 0; m <= n; ++m) EXPECT_EQ(Read_Bytes(dir / moves[m]), full + std::to_string(m)) << moves[m];
    for (size_t k = 0; k < ahead.size(); ++k) EXPECT_EQ(Exists(dir / ahead[k]), k > n) << ahead[k];
    EXPECT_EQ(Log_Files(dir.path()).size(), kLogsKept + 1);
    EXPECT_NE(Log().find("log " + ahead[n] + " removed, 31 kept"), std::string::npos) << Log();
  }

  // Names that lie the other way (dated long ago, moved just now) are no
  // older for it: the oldest stamp goes, whatever its name.
  TempDir other;
  Open_Event_Log(c, other.path());
  for (int k = 0; k < 31; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "TLBLOG-2026%02d%02d.TXT", 1 + k / 28, 1 + k % 28);
    Write_Bytes(other / name, "old\r\n");
    Set_Mtime(other / name, Days_From_Civil(2026, 12, 1) * 86400 - k * 86400);  // the first name moved last
  }
  Write_Bytes(other / "TLBLOG.TXT", full);
  ASSERT_TRUE(Rotate_Event_Log(c));
  EXPECT_TRUE(Exists(other / "TLBLOG-20260101.TXT"));
  EXPECT_FALSE(Exists(other / "TLBLOG-20260203.TXT"));  // the last name, stamped first
  EXPECT_TRUE(Exists(other / "TLBLOG-20261224.TXT"));
}

// Lines lost while another process holds the log's lock are said once on
// standard error and counted by a note before the next line that goes in.
TEST_F(EventLogTest, LinesLostUnderAHeldLockAreNotedInTheLog) {
  Write_Bytes(dir / "TLBLOG.TXX", "TLB lock host=another pid=1 id=0 n=1\n");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) Log_Event(c, "deposit gold 1 \"John Doe\"");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXT"));
  EXPECT_EQ(c.log.Dropped, 3);
  EXPECT_EQ(err.find("lines are being lost"), err.rfind("lines are being lost")) << err;
  EXPECT_NE(err.find("lines are being lost"), std::string::npos) << err;

  std::remove((dir / "TLBLOG.TXX").c_str());
  Log_Event(c, "end normal code 0 \"John Doe\"");
  Log_Event(c, "start \"Jane Roe\" lord \"L\"");
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:04 node 3 note dropped 3 lines \"John Doe\"\r\n"
            "2026-12-22 08:15:04 node 3 end normal code 0 \"John Doe\"\r\n"
            "2026-12-22 08:15:04 node 3 start \"Jane Roe\" lord \"L\"\r\n");
  EXPECT_EQ(c.log.Dropped, 0);
}

// A run whose last lines were dropped gets one more try at their note as
// it ends; when the log still takes nothing (its lock never let go), the
// system log gets the count with the bank's directory, once.
TEST_F(EventLogTest, LinesLostToTheRunsEndAreCountedAsItEnds) {
  struct Said {
    std::string ident, message;
  };
  std::vector<Said> said;
  const SystemLogSink sink = [&](const char* ident, const std::string& message) { said.push_back({ident, message}); };
  const std::string dir_name = dir.path().substr(0, dir.path().size() - 1);
  const struct {
    const char* what;
    bool freed;  // the log's lock is let go before the end
    std::string log;
    std::vector<std::string> said;
  } cases[] = {
      {"the log free again", true, "note dropped 3 lines \"John Doe\" \"Jane Roe\"\r\n", {}},
      {"the log still held", false, "", {"TLBLOG.TXT in " + dir_name + ": 3 lines lost"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    said.clear();
    std::remove((dir / "TLBLOG.TXT").c_str());
    // A planted directory holds the log's lock for good.
    ASSERT_EQ(mkdir((dir / "TLBLOG.TXX").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    Log_Events(c, {"deposit gold 1 \"John Doe\" bank 1 gems 0", "withdraw gold 1 \"Jane Roe\" bank 0 gems 0"});
    Log_Visit_End(c, 0);  // a run that was no visit: its end writes no line
    Log_Event(c, "end normal code 0 \"John Doe\"");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.log.Dropped, 3);
    if (t.freed) {
      ASSERT_EQ(rmdir((dir / "TLBLOG.TXX").c_str()), 0);
    }
    Settle_Dropped_Lines(c, "tavbank", sink);
    // The note alone, stamped as the run's lines ("<date> <time> node 3 ").
    const std::string log = Read_Bytes(dir / "TLBLOG.TXT");
    EXPECT_EQ(log.size() > 27 ? log.substr(27) : log, t.log) << log;
    EXPECT_EQ(log.substr(0, std::min<size_t>(log.size(), 27)).find("node 3 "), t.freed ? 20u : std::string::npos);
    ASSERT_EQ(said.size(), t.said.size());
    for (size_t i = 0; i < said.size(); ++i) {
      EXPECT_EQ(said[i].ident, "tavbank");
      EXPECT_EQ(said[i].message, t.said[i]);
    }
    EXPECT_EQ(c.log.Dropped, 0);
    // Counted once: a second end says nothing more anywhere.
    Settle_Dropped_Lines(c, "tavbank", sink);
    EXPECT_EQ(said.size(), t.said.size());
    EXPECT_EQ(Read_Bytes(dir / "TLBLOG.TXT"), log);
    if (!t.freed) {
      ASSERT_EQ(rmdir((dir / "TLBLOG.TXX").c_str()), 0);
    }
  }
  // Nothing dropped: no note and nothing to the system log.
  said.clear();
  Settle_Dropped_Lines(c, "tlbedit", sink);
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG.TXT"), "");
}

// Lines stamped by another run go in as they are, with the note of lines
// dropped before them, one lock hold per block; a control byte in one
// cannot split it; an unavailable log takes none.
TEST_F(EventLogTest, StampedLinesGoInAsTheyAre) {
  int locks = 0;
  Set_Lock_Create_For_Test([&](const std::string& lock) {
    ++locks;
    return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  const std::vector<std::string> kept = {
      "2026-12-21 23:59:58 node 7 deposit gold 500 \"John Doe\" bank 500 gems 0",
      "2026-12-21 23:59:58 node 7 intent completed \"John Doe\" bank 500 gems 0 run \"host=a pid=1\"",
  };
  c.log.Dropped = 2;
  Log_Stamped(c, kept);
  Log_Stamped(c, {"2026-12-21 23:59:59 node 7 error \"a\r\nb\""});
  Set_Lock_Create_For_Test(nullptr);
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:03 node 3 note dropped 2 lines none\r\n" + kept[0] + "\r\n" + kept[1] + "\r\n" +
                "2026-12-21 23:59:59 node 7 error \"a??b\"\r\n");
  EXPECT_EQ(c.log.Dropped, 0);
  EXPECT_EQ(c.log.Failures, 0);

  // Under a held lock they are dropped and counted like any other line.
  Write_Bytes(dir / "TLBLOG.TXX", "TLB lock host=another pid=1 id=0 n=1\n");
  testing::internal::CaptureStderr();
  Log_Stamped(c, kept);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.log.Dropped, 2);
  EXPECT_EQ(c.log.Failures, 2);
  std::remove((dir / "TLBLOG.TXX").c_str());

  TempDir d;
  ASSERT_EQ(mkfifo((d / "TLBLOG.TXT").c_str(), 0644), 0);
  Open_Event_Log(c, d.path());
  testing::internal::CaptureStderr();
  Log_Stamped(c, kept);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(c.log.Unavailable);
  EXPECT_EQ(err.find("The log TLBLOG.TXT is unavailable for this run"), 0u) << err;
}

// Whether the log already holds a line: only as a whole line (CR LF
// ended, no NUL byte), only in the log's last part, and nothing from a
// file that is no log; never a wait.
TEST_F(EventLogTest, StampedInLogLooksForWholeLinesNearTheEnd) {
  const std::string a = "2026-12-21 23:59:58 node 7 deposit gold 500 \"John Doe\" bank 500 gems 0";
  const std::string b = "2026-12-21 23:59:58 node 7 withdraw gold 5 \"John Doe\" bank 495 gems 0";
  const std::string far(static_cast<size_t>(kLogRotateBytes) + 4096, 'x');
  // After a's line, this much more and a CR LF fill the last part exactly.
  const size_t tail = static_cast<size_t>(kLogRotateBytes) + b.size();
  const struct {
    const char* what;
    std::string log;
    bool a, b;
  } cases[] = {
      {"both whole", a + "\r\n" + b + "\r\n", true, true},
      {"one of them", "x\r\n" + b + "\r\n", false, true},
      {"a torn tail", a + "\r\n" + b, true, false},
      {"a tail of NULs", a + "\r\n" + b + std::string(8, '\0'), true, false},
      {"a NUL inside", a + "\r\n" + b.substr(0, 10) + '\0' + b.substr(10) + "\r\n", true, false},
      {"a longer line", a + " more\r\n" + "x" + b + "\r\n", false, false},
      {"a bare line feed", a + "\n", false, false},
      {"before the last part", a + "\r\n" + far + "\r\n" + b + "\r\n", false, true},
      // a starting right where the part looked at starts, and a byte before it
      {"just inside it", "zz\r\n" + a + "\r\n" + std::string(tail, 'y') + "\r\n", true, false},
      {"just outside it", "zz\r\n" + a + "\r\n" + std::string(tail + 1, 'y') + "\r\n", false, false},
      {"empty", "", false, false},
  };
  const std::string log = dir / "TLBLOG.TXT";
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    Write_Bytes(log, t.log);
    EXPECT_EQ(Stamped_In_Log(log, {a, b}), (std::vector<bool>{t.a, t.b}));
  }
  ASSERT_EQ(unlink(log.c_str()), 0);
  EXPECT_EQ(Stamped_In_Log(log, {a}), std::vector<bool>{false});
  EXPECT_TRUE(Stamped_In_Log(log, {}).empty());

  // A FIFO (nobody writing), a link to a log, a directory: none, at once.
  Write_Bytes(dir / "real", a + "\r\n");
  enum class Way { Fifo, Link, Directory };
  for (const Way way : {Way::Fifo, Way::Link, Way::Directory}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::remove(log.c_str());
    rmdir(log.c_str());
    if (way == Way::Fifo) {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    }
    if (way == Way::Link) {
      ASSERT_EQ(symlink((dir / "real").c_str(), log.c_str()), 0);
    }
    if (way == Way::Directory) {
      ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    }
    EXPECT_EQ(Stamped_In_Log(log, {a}), std::vector<bool>{false});
  }
}

// The pieces of a stretch of the log: whole lines only, the rest counted.
TEST(WholeLogLines, TornAndNulPiecesAreJunk) {
  int64_t junk = 0;
  const std::string bytes = std::string("one\r\ntwo\r\nha") + '\0' + "lf\r\nbare\nthree\r\ntorn";
  const std::vector<std::string_view> lines = Whole_Log_Lines(bytes, &junk);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_EQ(junk, 3);
}

// Every batch is flushed before the log's lock is let go, a new log's
// directory once; the write and the flush go through base's seams; a
// flush that fails leaves the lines in doubt: counted as lost.
TEST_F(EventLogTest, EveryAppendIsFlushedBeforeTheLockGoes) {
  struct Seams {
    ~Seams() {
      Set_Fsync_For_Test(nullptr);
      Set_Write_Step_For_Test(nullptr);
    }
  } seams;
  std::vector<std::string> flushed, steps;
  bool fail = false;
  Set_Fsync_For_Test([&](int fd, const std::string& path) {
    const bool log = path == dir / "TLBLOG.TXT";
    const std::string what = log ? "log" : path == dir.path() || path + "/" == dir.path() ? "directory" : path;
    flushed.push_back(what + (Exists(dir / "TLBLOG.TXX") ? " locked" : " unlocked"));
    if (!fail) return fsync(fd);
    errno = EIO;
    return -1;
  });
  Set_Write_Step_For_Test([&](const char* step, const std::string& path) {
    if (path == dir / "TLBLOG.TXT") steps.push_back(step);
  });
  Log_Event(c, "start \"John Doe\" lord \"Aragorn\"");
  EXPECT_EQ(flushed, (std::vector<std::string>{"log locked", "directory locked"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"write", "fsync"}));
  flushed.clear();
  steps.clear();
  Log_Events(c, std::vector<std::string>(3, "deposit gold 1 \"John Doe\""));
  EXPECT_EQ(flushed, std::vector<std::string>{"log locked"});
  EXPECT_EQ(steps, (std::vector<std::string>{"write", "fsync"}));
  EXPECT_EQ(c.log.Failures, 0);

  fail = true;
  testing::internal::CaptureStderr();
  Log_Events(c, std::vector<std::string>(2, "withdraw gold 1 \"John Doe\""));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.log.Failures, 2);
  EXPECT_EQ(c.log.Dropped, 2);
  fail = false;
  Log_Event(c, "end normal code 0 \"John Doe\"");
  EXPECT_NE(Log().find("node 3 note dropped 2 lines \"John Doe\"\r\n2026-12-22 08:15:03 node 3 end normal"), std::string::npos)
      << Log();
}

// A log that does not end in CR LF has its torn tail cut back to the last
// CR LF before the next batch, counted in a note that goes first; one that
// cannot be cut (no CR LF within the part looked at) is ended with a CR LF
// so it stays a junk line of its own. Never glued to the next line.
TEST_F(EventLogTest, ATornTailIsCutAndCountedBeforeTheNextLine) {
  const std::string whole = "2026-12-22 08:00:00 node 1 start \"Jane Roe\" lord \"L\"\r\n";
  const std::string half = "2026-12-22 08:00:01 node 1 deposit gold 500 \"Jane Roe\" bank 5";
  const std::string big(static_cast<size_t>(1024 * 1024) + 10, 'x');
  const std::string line = "2026-12-22 08:15:03 node 3 deposit gold 1 \"John Doe\"\r\n";
  const std::string head = "2026-12-22 08:15:03 node 3 ";
  const struct {
    const char* what;
    std::string log, after;
  } cases[] = {
      {"a whole last line", whole, whole + line},
      {"half a line", whole + half, whole + head + "note torn-tail 61 bytes\r\n" + line},
      {"a power cut's NULs", whole + std::string(4096, '\0'), whole + head + "note torn-tail 4096 bytes\r\n" + line},
      {"a lone CR", whole + "\r", whole + head + "note torn-tail 1 bytes\r\n" + line},
      {"a bare line feed", whole + "abc\n", whole + head + "note torn-tail 4 bytes\r\n" + line},
      {"nothing whole", std::string(100, '\0'), head + "note torn-tail 100 bytes\r\n" + line},
      {"no CR LF in the last MiB", whole + big,
       whole + big + "\r\n" + head + "note torn-tail 1048576 bytes sealed\r\n" + line},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    Write_Bytes(dir / "TLBLOG.TXT", t.log);
    Log_Event(c, "deposit gold 1 \"John Doe\"");
    EXPECT_EQ(Log(), t.after);
    EXPECT_EQ(c.log.Failures, 0);
    // Read back, the new line is a line of its own.
    const std::string now = Log();
    const std::vector<std::string_view> lines = Whole_Log_Lines(now);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), line.substr(0, line.size() - 2));
  }
  // A batch mends it once, in its first block, with the dropped note after.
  Write_Bytes(dir / "TLBLOG.TXT", whole + half);
  c.log.Dropped = 4;
  Log_Events(c, {"deposit gold 1 \"John Doe\"", "deposit gold 1 \"John Doe\""});
  EXPECT_EQ(Log(), whole + head + "note torn-tail 61 bytes\r\n" + head + "note dropped 4 lines none\r\n" + line + line);
}

// A TLBLOG.TXX left by a run of this host that was killed holding it
// (its real token, its process gone) costs the next line nothing: taken
// over at once, no line dropped, no wait.
TEST_F(EventLogTest, ALogLockLeftByADeadRunDropsNoLine) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LockTable own;
    Lock_File(Real_Clock(), own, dir / "TLBLOG.TXT");
    _exit(Exists(dir / "TLBLOG.TXX") ? 0 : 3);  // killed holding it
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(Read_Bytes(dir / "TLBLOG.TXX").find(" pid=" + std::to_string(pid) + " "), std::string::npos);
  const int64_t before = clock.Mono_Ms();
  Log_Event(c, "deposit gold 500 \"John Doe\"");
  EXPECT_EQ(clock.Mono_Ms(), before);
  EXPECT_EQ(c.log.Failures, 0);
  EXPECT_EQ(c.log.Dropped, 0);
  EXPECT_EQ(Log(), "2026-12-22 08:15:03 node 3 deposit gold 500 \"John Doe\"\r\n");
  EXPECT_FALSE(Exists(dir / "TLBLOG.TXX"));
}

// Another host's lock left behind is judged by the stale rule, and the
// run's lines, one after the other, carry what each bounded wait saw to
// the next: the lines of the first 3 s are dropped, the one after takes
// the lock over and counts them.
TEST_F(EventLogTest, AnotherHostsLeftLockIsTakenOverAcrossTheRunsWaits) {
  Write_Bytes(dir / "TLBLOG.TXX", "TLB lock host=elsewhere pid=1 id=00000000deadbeef n=0000000000000001\n");
  const int64_t t0 = clock.Mono_Ms();
  testing::internal::CaptureStderr();
  int lines = 0;
  while (Log().empty() && lines < 20) {
    Log_Event(c, "deposit gold " + std::to_string(++lines) + " \"John Doe\"");
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, 7);  // six bounded waits of 0.5 s, then 3.02 s unchanged in the seventh
  EXPECT_GE(clock.Mono_Ms() - t0, kStaleLockMs);
  EXPECT_LT(clock.Mono_Ms() - t0, kStaleLockMs + kLogLockBoundMs);
  EXPECT_EQ(Log(),
            "2026-12-22 08:15:06 node 3 note dropped 6 lines \"John Doe\"\r\n"
            "2026-12-22 08:15:06 node 3 deposit gold 7 \"John Doe\"\r\n");
}

// Whose lines an event is: the customers by the place each event has them.
TEST(CustomersNamed, ByTheEventsPlaces) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V names;
  } cases[] = {
      {"deposit gold 500 \"John Doe\" bank 500 gems 0", {"\"John Doe\""}},
      {"transfer gems 2 \"A\" to \"B b\" bank 1 gems 0 to-bank 2 to-gems 3", {"\"A\"", "\"B b\""}},
      {"balance \"Ann\" gold 5 gems 0", {}},
      {"flirt charm 2 \"Ann\"", {}},
      {"edit \"Ann\" RealName \"Ann\" -> \"Anne\" user \"sysop\"", {"\"Ann\""}},
      {"intent kept \"Ann\" gold 5 gems 0 run \"host=a pid=1\"", {"\"Ann\""}},
      {"save-failed \"Ann\" gold 5 gems 0 hand 0 lord-bank 0 lord-gems 0 reason \"x\"", {}},
      {"end normal code 0 \"Ann\"", {}},
      {"end error code 2", {}},
      {"error \"BANKPLAY.DAT missing\"", {}},
      {"watch attach user \"sysop\" pid 4 tty \"pts/1\"", {}},
      {"install config \"/x\" user \"sysop\"", {}},
      {"deposit gold 500", {}},
  };
  for (const auto& t : cases) EXPECT_EQ(Customers_Named(t.text), t.names) << t.text;
}

// The note of lines lost names the customers of those lines, each once, a
// few at most and then "..."; lines of no customer make it say "none".
TEST_F(EventLogTest, TheDroppedNoteNamesItsLinesCustomers) {
  const struct {
    const char* what;
    std::vector<std::string> dropped;
    const char* note;
  } cases[] = {
      {"a save's lines",
       {"deposit gold 5 \"Ann\" bank 5 gems 0", "transfer gold 1 \"Ann\" to \"Bob\" bank 4 gems 0 to-bank 1 to-gems 0"},
       "note dropped 2 lines \"Ann\" \"Bob\""},
      {"no customer's", {"watch key F1", "error \"x\""}, "note dropped 2 lines none"},
      // A checkpoint, a start or an end moves nothing: losing one hides no move.
      {"no move's", {"balance \"A\" gold 1 gems 0", "start \"A\" lord \"a\"", "end normal code 0 \"A\""},
       "note dropped 3 lines none"},
      {"many customers'",
       {"deposit gold 1 \"A\" bank 1 gems 0", "deposit gold 1 \"B\" bank 1 gems 0", "deposit gold 1 \"C\" bank 1 gems 0",
        "deposit gold 1 \"D\" bank 1 gems 0", "deposit gold 1 \"E\" bank 1 gems 0", "deposit gold 1 \"F\" bank 1 gems 0",
        "deposit gold 1 \"A\" bank 2 gems 0", "deposit gold 1 \"G\" bank 1 gems 0"},
       "note dropped 8 lines \"A\" \"B\" \"C\" \"D\" \"E\" \"F\" ..."},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    std::remove((dir / "TLBLOG.TXT").c_str());
    Write_Bytes(dir / "TLBLOG.TXX", "TLB lock host=elsewhere pid=1 id=0 n=1\n");
    testing::internal::CaptureStderr();
    // One by one and as a batch: the names gather across the run's lines.
    Log_Event(c, t.dropped[0]);
    Log_Events(c, std::vector<std::string>(t.dropped.begin() + 1, t.dropped.end()));
    testing::internal::GetCapturedStderr();
    std::remove((dir / "TLBLOG.TXX").c_str());
    Log_Event(c, "end normal code 0");
    const std::string log = Log();
    EXPECT_EQ(log.substr(0, log.find("\r\n")).substr(27), t.note);
    EXPECT_TRUE(c.log.DroppedNames.empty());
  }
}

// The move aside counts and removes only moved-aside logs: a FIFO, a
// directory or a link of their names is left alone, counts for none of
// the 31 kept, and is said once in the run.
TEST_F(EventLogTest, TheMoveAsideLeavesWhatIsNoLog) {
  for (int day = 1; day <= 31; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "TLBLOG-202611%02d.TXT", day);
    if (day == 2) {
      ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
    } else if (day == 3) {
      ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
    } else if (day == 4) {
      ASSERT_EQ(symlink("/dev/zero", (dir / name).c_str()), 0);
    } else {
      Write_Bytes(dir / name, "old\r\n");
    }
  }
  const std::string full(static_cast<size_t>(kLogRotateBytes) + 1, 'x');
  const std::string moved = "2026-12-22 08:15:03 node 3 log TLBLOG.TXT of 1048577 bytes moved to ";
  Write_Bytes(dir / "TLBLOG.TXT", full);
  EXPECT_TRUE(Rotate_Event_Log(c));
  EXPECT_EQ(Log(), moved + "TLBLOG-20261222.TXT\r\n"
                   "2026-12-22 08:15:03 node 3 error \"TLBLOG-20261102.TXT not read: a FIFO\"\r\n"
                   "2026-12-22 08:15:03 node 3 error \"TLBLOG-20261103.TXT not read: a directory\"\r\n"
                   "2026-12-22 08:15:03 node 3 error \"TLBLOG-20261104.TXT not read: a symbolic link\"\r\n");
  // 28 old logs and the moved ones: the 31st keeps all, the 32nd removes
  // the oldest log, never what is no log; nothing is said again.
  for (int n = 2; n <= 4; ++n) {
    Write_Bytes(dir / "TLBLOG.TXT", full);
    EXPECT_TRUE(Rotate_Event_Log(c));
    EXPECT_EQ(Exists(dir / "TLBLOG-20261101.TXT"), n < 4) << n;
  }
  EXPECT_EQ(Log(), moved + "TLBLOG-20261222-4.TXT\r\n"
                   "2026-12-22 08:15:03 node 3 log TLBLOG-20261101.TXT removed, 31 kept\r\n");
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG-20261105.TXT"), "old\r\n");
  struct stat st {};
  EXPECT_TRUE(lstat((dir / "TLBLOG-20261102.TXT").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(lstat((dir / "TLBLOG-20261103.TXT").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(lstat((dir / "TLBLOG-20261104.TXT").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace tlb
