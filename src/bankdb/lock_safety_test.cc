// The bank's files against a stalled holder and a hostile neighbour: a
// rewrite that lost its lock while stopped writes nothing, and no planted
// link is ever written through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bankdb/backup.h"
#include "bankdb/bank_db.h"
#include "bankdb/bank_record.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/igm_config.h"
#include "bankdb/maintenance.h"
#include "bankdb/report.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "store/lock.h"
#include "store/lock_testutil.h"

namespace tlb {
namespace {

using test::Customer;
using test::Write_Database;

using LockSafety = test::BankFixture;

// A node stopped inside the daily rewrite (SIGSTOP standing in for swap or
// a slow disk) past the stale limit loses its lock to a node that deposits
// meanwhile. Resumed, it renames nothing over that deposit, writes no day
// stamp, and leaves the new holder's lock alone.
TEST_F(LockSafety, RewriteStoppedPastTheStaleLimitBacksOutWhenResumed) {
  Stamp(2000, 1, 1);
  Write_Database(Db(), {Customer("Anna", "A", 500, 0), Customer("John Smith", "Sir John", 100, 0)});
  const std::string stamp_before = test::Read_Bytes(b.Files.DayStamp);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A group of its own, with its parent outside it: a stopped member of a
    // group that becomes orphaned gets SIGHUP from the kernel (seen under a
    // parallel ctest run).
    setpgid(0, 0);
    int code = 3;
    try {
      test::TestRun node(Real_Clock());
      BankState s = Make_Bank_State(dir.path());
      s.RewriteStep = [](const char* at) {
        if (std::string(at) == "temp written") raise(SIGSTOP);
      };
      Visit_Maintenance(node, s, h, Show_On(node));
      code = 0;
    } catch (const LockLost&) {
      code = 4;
    } catch (...) {
    }
    _exit(code);
  }
  // Never leave the stopped node behind, whatever fails below.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));

  RealClock real;
  LockTable locks;
  {
    FileLock lock(real, locks, Db());  // waits out the stale limit, then takes over
    std::vector<BankPlayerRec> recs = Read_Bank_Records(Db());
    ASSERT_EQ(recs.size(), 2u);
    recs[0].BankGold += 1000;
    Write_Bank_Record(Db(), 0, recs[0]);

    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status)) << "the resumed rewrite died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4) << "the resumed rewrite did not notice it lost its lock";
    EXPECT_TRUE(lock.Held()) << "the old holder removed the new holder's lock";
    EXPECT_EQ(Records()[0].BankGold, 1500);
    EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), stamp_before);
    EXPECT_FALSE(test::Exists(dir / "BANKTEMP.$$$"));
  }
  EXPECT_FALSE(test::Exists(dir / "BANKPLAY.DAX"));

  // The next visit does the day's rewrite, and the deposit is in it.
  Visit_Maintenance(c, b, h, Show_On(c));
  EXPECT_TRUE(b.NewDayDone);
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0].BankGold, 1500);
}

// Every file the bank replaces as a whole is committed only under its
// lock: taken over while the work file is flushed (the last step before the
// rename), the lock makes the step back out and the old file stands.
TEST_F(LockSafety, EveryWholeFileCommitBacksOutOfALostLock) {
  const struct {
    const char* what;
    std::string file;  // the locked file the step replaces
    bool absent;       // the step makes it anew: it is not there before
    std::function<void()> run;
  } cases[] = {
      {"the configuration", b.Files.Config, false, [&] { Rewrite_Config(c, b.Config, b.Files.Config); }},
      {"the backup", b.Files.Backup, false, [&] { Refresh_Backup(c, b); }},
      {"the usage report", b.Files.Report, false, [&] { Write_Usage_Report(c, b); }},
      {"the restore", b.Files.Database, true, [&] { Play_Transcript(c, Restore_Bank_Database(c, b, h)); }},
      {"a new database", b.Files.Database, true, [&] { Create_Bank_Database(c, b, h); }},
      {"the first day stamp", b.Files.DayStamp, true, [&] { Check_New_Day(c, b, h, Show_On(c)); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Write_Database(Db(), {Customer("Anna", "A", 500, 0), Customer("John Smith", "Sir John", 100, 0)});
    Write_Database(b.Files.Backup, {Customer("Anna", "A", 400, 0)});
    test::Write_Bytes(b.Files.Config, "old configuration\r\n");
    test::Write_Bytes(b.Files.Report, "old report\r\n");
    Stamp(2026, 4, 20);
    if (k.absent) std::remove(k.file.c_str());
    const std::optional<Bytes> before = Read_File(k.file);
    test::LockStolenAtFlush steal(k.file, test::Work_Name_Prefix(k.file));
    EXPECT_THROW(k.run(), LockLost);
    EXPECT_TRUE(steal.Stolen());
    EXPECT_EQ(Read_File(k.file), before);
  }
}

bool Plain_File(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Links planted at every name the bank writes through a work file, the old
// fixed temporary names included, and at a lock name: their targets are
// never written or created, and every real file ends up a plain file.
TEST_F(LockSafety, PlantedLinksAreNeverWrittenThrough) {
  test::TempDir victims;
  Stamp(2000, 1, 1);  // a new day: the rewrite, the day stamp and the backup all run
  Write_Database(Db(), {Customer("Anna", "A", 500, 0), Customer("John Smith", "Sir John", 100, 0)});
  struct Plant {
    std::string link;    // in the bank directory
    std::string target;  // in the victims' directory
    bool target_exists;
  } plants[] = {
      {".BANKPLAY.DAT.tmp", "db", true},       {".TLB-BACK.DAT.tmp", "backup", true},
      {".BANKTIME.DAT.tmp", "stamp", true},    {".BANK-USE.TXT.tmp", "report", true},
      {"BANKTEMP.$$$", "landing", false},      {"BANKPLAY.DAX", "lock", true},
  };
  for (const Plant& p : plants) {
    if (p.target_exists) test::Write_Bytes(victims / p.target, "precious " + p.target);
    ASSERT_EQ(symlink((victims / p.target).c_str(), (dir / p.link).c_str()), 0);
  }

  Visit_Maintenance(c, b, h, Show_On(c));
  Write_Usage_Report(c, b);

  for (const Plant& p : plants) {
    SCOPED_TRACE(p.link);
    if (p.target_exists) {
      EXPECT_EQ(test::Read_Bytes(victims / p.target), "precious " + p.target);
    } else {
      EXPECT_FALSE(test::Exists(victims / p.target));
    }
  }
  for (const char* name : {"BANKPLAY.DAT", "TLB-BACK.DAT", "BANKTIME.DAT", "BANK-USE.TXT"}) {
    EXPECT_TRUE(Plain_File(dir / name)) << name;
  }
  EXPECT_TRUE(b.NewDayDone);
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].BankGold, 110);
  EXPECT_EQ(test::Read_Bytes(dir / "TLB-BACK.DAT"), test::Read_Bytes(Db()));
  // The work file's leftover link and the planted lock are gone; the
  // unused old temporary names are left as they were.
  EXPECT_FALSE(test::Exists(dir / "BANKTEMP.$$$"));
  EXPECT_FALSE(test::Exists(dir / "BANKPLAY.DAX"));
}

}  // namespace
}  // namespace tlb
