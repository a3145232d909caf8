#include "bankdb/bank_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bankdb/backup.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/maintenance.h"
#include "bankdb/save_intent.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/test_seams.h"
#include "base/wrap.h"
#include "host/host_player.h"
#include "host/host_testutil.h"
#include "store/event_log.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {
namespace {

using BankDb = test::BankFixture;
using test::Customer;
using test::Has_Line;
using test::Write_Database;

TEST(BankMatch, NameRules) {
  struct Case {
    const char* stored;
    const char* visitor;
    bool match;
  } cases[] = {
      {"JOHN SMITH", "John Smith", true},  // equal after Up_Str
      {"John", "John Smith", true},        // a piece of the visitor's name
      {"Smith", "John Smith", true},
      {"Smith John", "John Smith", false},
      {"john", "John Smith", false},       // the piece test is case-sensitive
      {"John Smith Jr", "John Smith", false},
      {"", "John Smith", false},           // empty matches only empty
      {"", "", true},
      {"j\x94hn", "J\x99HN", false},  // CP437 letters beyond a to z keep their case
  };
  for (const Case& k : cases)
    EXPECT_EQ(Bank_Name_Matches(k.stored, k.visitor), k.match) << k.stored << " / " << k.visitor;
}

BankPlayerRec On(BankPlayerRec r, uint8_t player_num) {
  r.PlayerNum = player_num;
  return r;
}

TEST(BankMatch, OwnRecordBeforeAPieceOfTheName) {
  std::vector<BankPlayerRec> recs = {Customer("Anna", "A", 1, 0), Customer("Bob", "B", 1, 0),
                                     Customer("Carl", "C", 1, 0), On(Customer("Jo", "J", 1, 0), 7),
                                     Customer("Dora", "D", 1, 0), Customer("JOHN SMITH", "S", 1, 0),
                                     Customer("John Smith", "S", 1, 0)};
  EXPECT_EQ(Match_Bank_Record(recs, "John Smith", 7), 6);  // exact before upper-case before a piece
  recs.pop_back();
  EXPECT_EQ(Match_Bank_Record(recs, "John Smith", 7), 5);
  recs.pop_back();
  EXPECT_EQ(Match_Bank_Record(recs, "John Smith", 7), 3);  // a piece on his own player number
  EXPECT_EQ(Match_Bank_Record(recs, "John Smith", 8), std::nullopt);
  EXPECT_EQ(Match_Bank_Record(recs, "Eve", 0), std::nullopt);
  EXPECT_EQ(Match_Bank_Record({}, "Eve", 0), std::nullopt);
}

// A new BBS user whose name holds an existing customer's never gets that
// account; a renamed user (same LORD player) still finds his own.
TEST(BankMatch, APieceOfTheNameOnlyOnTheVisitorsOwnPlayerNumber) {
  const std::vector<BankPlayerRec> recs = {On(Customer("Rich Guy", "Richie", 900000, 0), 0),
                                           On(Customer("Smith", "Smithy", 5, 0), 4)};
  struct Case {
    const char* visitor;
    uint8_t player_num;
    std::optional<int64_t> want;
  } cases[] = {
      {"Rich Guy Jr", 1, std::nullopt},  // a stranger with a longer name
      {"Rich Guy Jr", 0, 0},             // Rich Guy renamed on the BBS
      {"Rich Guy", 1, 0},                // the name itself, whatever the number
      {"RICH GUY", 2, 0},
      {"John Smith", 4, 1},
      {"John Smith", 3, std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Match_Bank_Record(recs, k.visitor, k.player_num), k.want) << k.visitor << " #" << int{k.player_num};
}

TEST(BankMatch, ADeletedRecordIsNeverTaken) {
  BankPlayerRec by_editor = Customer("X", "* DELETED *", 1, 0);
  BankPlayerRec by_hand = Customer("X", "Gone", 900, 0);
  BankPlayerRec lord_only = Customer("Smith", "* DELETED *", 1, 0);
  for (const BankPlayerRec& gone : {by_editor, by_hand, lord_only}) {
    EXPECT_EQ(Match_Bank_Record({gone}, "Alex Xu Smith", 0), std::nullopt) << gone.LordName;
    EXPECT_EQ(Match_Bank_Record({gone, Customer("Alex", "A", 1, 0)}, "Alex Xu Smith", 0), 1);
  }
  // Whatever rule would match: the name itself, upper-cased, or a piece.
  EXPECT_EQ(Match_Bank_Record({lord_only}, "Smith", 0), std::nullopt);
  EXPECT_EQ(Match_Bank_Record({lord_only}, "SMITH", 0), std::nullopt);
  EXPECT_EQ(Match_Bank_Record({by_hand}, "X", 0), std::nullopt);
  // Not deleted: a lower-case x.
  EXPECT_EQ(Match_Bank_Record({Customer("x", "L", 1, 0)}, "Max x", 0), 0);
}

TEST_F(BankDb, FindReadsPastTheFirst256Records) {
  std::vector<BankPlayerRec> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(Customer("P" + std::to_string(1000 + i), "L", 1, 0));
  recs[299] = Customer("John Smith", "Sir John", 5, 0);
  test::Write_Database(Db(), recs);
  EXPECT_EQ(Find_Bank_Record(b, h), 299);
}

TEST(BankClamp, BalancesIntoRange) {
  BankPlayerRec r;
  r.BankGold = -5;
  r.BankGems = MaxGems + 1;
  r.GoldDeposits = MaxGold + 1;  // wraps nowhere: still a valid int32
  r.GoldWithdrawn = -1;
  r.GemsDeposits = -7;
  r.GemsWithdrawn = MaxGems + 100;
  r.WisdomPoints = -9;  // not a balance: left alone
  Clamp_Balances(r);
  EXPECT_EQ(r.BankGold, 0);
  EXPECT_EQ(r.BankGems, MaxGems);
  EXPECT_EQ(r.GoldDeposits, MaxGold);
  EXPECT_EQ(r.GoldWithdrawn, 0);
  EXPECT_EQ(r.GemsDeposits, 0);
  EXPECT_EQ(r.GemsWithdrawn, MaxGems);
  EXPECT_EQ(r.WisdomPoints, -9);
}

TEST_F(BankDb, ClampSavesWithTheHostsNames) {
  Write_Database(Db(), {Customer("Other", "O", 10, 0), Customer("John Smith", "old name", 10, 0)});
  test::Loaded(b, Records()[1], 1);
  b.Rec.BankGold = MaxGold + 5;
  Play_Transcript(c, Clamp_Bank_Record(c, b, h));
  std::vector<BankPlayerRec> recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].BankGold, MaxGold);
  EXPECT_EQ(recs[1].LordName, "Sir John");
  EXPECT_EQ(recs[0], Customer("Other", "O", 10, 0));
  EXPECT_TRUE(c.shown.bytes.empty());  // no message
}

// Another node's daily rewrite drops records before the visitor's and
// moves it; the write must follow it, not land on whoever is there now.
TEST_F(BankDb, SaveFollowsARecordMovedByAnotherNode) {
  Write_Database(Db(), {Customer("Anna", "A", 0, 0), Customer("Bob", "B", 0, 0),
                        Customer("John Smith", "Sir John", 100, 0), Customer("Carl", "C", 7, 0)});
  test::Loaded(b, Records()[2], 2);
  Write_Database(Db(), {Customer("John Smith", "Sir John", 100, 0), Customer("Carl", "C", 7, 0)});

  b.Rec.BankGold = 150;
  Play_Transcript(c, Save_Bank_Record(c, b, h));
  EXPECT_EQ(b.BankRecPos, 0);
  std::vector<BankPlayerRec> recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].BankGold, 150);
  EXPECT_EQ(recs[1], Customer("Carl", "C", 7, 0));

  // Dropped altogether (it was empty): appended again.
  Write_Database(Db(), {Customer("Carl", "C", 7, 0)});
  b.Rec.BankGold = 0;
  Play_Transcript(c, Save_Bank_Record(c, b, h));
  EXPECT_EQ(b.BankRecPos, 1);
  recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], Customer("Carl", "C", 7, 0));
  EXPECT_EQ(recs[1].RealName, "John Smith");
}

TEST_F(BankDb, SaveFindsAStoredNameByTheMatchingRules) {
  // Found at the visit's start under the old spelling; the first save
  // stores the host's name over it.
  Write_Database(Db(), {Customer("Zed", "Z", 1, 0), Customer("JOHN SMITH", "Sir John", 9, 0)});
  test::Loaded(b, Records()[1], 1);
  Play_Transcript(c, Save_Bank_Record(c, b, h));
  EXPECT_EQ(b.BankRecPos, 1);
  EXPECT_EQ(Records()[1].RealName, "John Smith");
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(BankDb, SaveWritesThe300thCustomerWhereHeIs) {
  std::vector<BankPlayerRec> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(Customer("P" + std::to_string(1000 + i), "L", 1, 0));
  recs[299] = Customer("John Smith", "Sir John", 5, 0);
  test::Write_Database(Db(), recs);
  test::Loaded(b, recs[299], 299);
  b.Rec.BankGold = 77;
  Play_Transcript(c, Save_Bank_Record(c, b, h));
  std::vector<BankPlayerRec> after = Records();
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after[299].BankGold, 77);
  EXPECT_EQ(after[43], recs[43]);
}

TEST_F(BankDb, SaveRestoresAMissingDatabaseFromItsBackup) {
  std::vector<BankPlayerRec> backup = {Customer("Carl", "C", 7, 0), Customer("John Smith", "Sir John", 100, 0)};
  Write_Database(b.Files.Backup, backup);
  test::Loaded(b, backup[1], 1);
  b.Rec.BankGold = 500;  // the deposit since the last refresh
  Play_Transcript(c, Save_Bank_Record(c, b, h));

  EXPECT_EQ(Records(), backup);  // the restored file stands
  auto lines = Lines();
  for (const char* want : {"  WARNING: The BANKPLAY.DAT file does NOT exist.",
                           "  Executing Restore Database File from Backup process.",
                           "  Completed restoration of Player Database File from Backup file.",
                           "  Player Database File Restoration was successful.",
                           "  The BANKPLAY.DAT file was recreated from its backup.",
                           "  Resuming normal IGM execution process in 3 seconds."})
    EXPECT_TRUE(Has_Line(lines, want)) << want;
  EXPECT_FALSE(Has_Line(lines, "  Player Database File Restoration FAILED to work."));

  // The next write reaches the restored file.
  Play_Transcript(c, Save_Bank_Record(c, b, h));
  EXPECT_EQ(Records()[1].BankGold, 500);
}

TEST_F(BankDb, RestoreWithoutBackupStartsANewDatabase) {
  b.Config.SysopFlag = true;
  b.Rec = Customer("John Smith", "Sir John", 321, 4);
  b.BankRecPos = 5;
  Play_Transcript(c, Save_Bank_Record(c, b, h));

  std::vector<BankPlayerRec> recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].BankGold, 321);
  EXPECT_EQ(recs[0].BankGems, 4);
  EXPECT_EQ(recs[0].VisitsToday, 1);
  EXPECT_EQ(recs[0].PlayerNum, 3);
  EXPECT_EQ(b.BankRecPos, 0);
  auto lines = Lines();
  for (const char* want : {"  Player Database File Restoration FAILED to work.",
                           "  Creating brand new player database file now.",
                           "  A new BANKPLAY.DAT file has been created.",
                           "  All records for other IGM Users were unfortunately LOST!",
                           "  The new database file only covers YOUR current visit's stats."})
    EXPECT_TRUE(Has_Line(lines, want)) << want;
  EXPECT_TRUE(Has_Line(lines, "    Used file:     " + b.Files.Backup));
  EXPECT_TRUE(Has_Line(lines, "    Created file:  " + b.Files.Database));
  EXPECT_GE(clock.Mono_Ms(), 1000000 + 3000);
}

TEST_F(BankDb, RestoreLeavesADatabaseAnotherNodeMadeAlone) {
  Write_Database(b.Files.Backup, {Customer("Old", "O", 1, 0)});
  Write_Database(Db(), {Customer("Carl", "C", 7, 0)});
  Play_Transcript(c, Restore_Bank_Database(c, b, h));
  EXPECT_EQ(Records(), (std::vector<BankPlayerRec>{Customer("Carl", "C", 7, 0)}));
  EXPECT_TRUE(Has_Line(Lines(), "  Player Database File Restoration was successful."));
}

TEST_F(BankDb, BackupIsAByteCopyAndSurvivesAMissingDatabase) {
  std::string bytes = Encode_Bank_Records({Customer("Carl", "C", 7, 0)}) + "tail";
  test::Write_Bytes(Db(), bytes);
  Refresh_Backup(c, b);
  EXPECT_EQ(test::Read_Bytes(b.Files.Backup), bytes);
  EXPECT_FALSE(test::Exists(b.Files.Database.substr(0, b.Files.Database.size() - 1) + "X"));

  unlink(Db().c_str());
  Refresh_Backup(c, b);
  EXPECT_EQ(test::Read_Bytes(b.Files.Backup), bytes);
}

TEST_F(BankDb, InitAndCreate) {
  b.Config.HomeBbsFlag = true;
  b.Rec = Customer("Someone", "Else", 5, 5);
  b.Rec.VisitsToday = 9;
  b.Rec.PaidCharmTax = true;
  Play_Transcript(c, Init_Bank_Record(b, h));
  EXPECT_EQ(b.Rec.RealName, "John Smith");
  EXPECT_EQ(b.Rec.LordName, "Sir John");
  EXPECT_EQ(b.Rec.PlayerNum, 3);
  EXPECT_EQ(b.Rec.VisitsToday, 9);
  EXPECT_EQ(b.Rec.BankGold, 0);
  EXPECT_FALSE(b.Rec.PaidCharmTax);
  EXPECT_TRUE(Has_Line(Lines(), "  Initializing player database record for Sir John."));

  Write_Database(Db(), {});
  b.BankRecPos = 4;
  Create_Bank_Database(c, b, h);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].VisitsToday, 1);
  EXPECT_EQ(b.BankRecPos, 0);
}

TEST_F(BankDb, ReadOnlyDatabaseIsAnIoErrorNamingIt) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anyway";
  Write_Database(Db(), {Customer("John Smith", "Sir John", 1, 0)});
  chmod(Db().c_str(), 0444);
  test::Loaded(b, Records()[0], 0);
  try {
    Play_Transcript(c, Save_Bank_Record(c, b, h));
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.path(), Db());
  }
  EXPECT_EQ(Records()[0].BankGold, 1);
  EXPECT_FALSE(test::Exists(dir / "BANKPLAY.DAX"));  // the lock is released
}

}  // namespace
}  // namespace tlb

namespace tlb {
namespace {

using test::Customer;

// Another node's credit, the daily rewrite's interest or the sysop's edit
// made after the visit read its record survive the visit's save; the
// visit's own changes land on top.
TEST(BankMerge, OnlyTheVisitsOwnChangesLandOnWhatIsStored) {
  BankPlayerRec base = Customer("John Smith", "Sir John", 1000, 50);
  base.GoldDeposits = 10;
  BankPlayerRec stored = base;
  stored.BankGold += 500;       // another node's transfer
  stored.GoldInterest = 100;    // interest paid meanwhile
  stored.FlirtedGordon = true;  // a flag set elsewhere
  BankPlayerRec mine = base;
  mine.BankGold += 300;         // the visit's deposit
  mine.GoldDeposits += 300;
  mine.BankGems -= 20;          // and a withdrawal
  mine.FlirtedSamantha = true;
  mine.GoldTransCount = 1;

  const BankPlayerRec got = Merge_Bank_Record(stored, base, mine);
  EXPECT_EQ(got.BankGold, 1800);
  EXPECT_EQ(got.GoldDeposits, 310);
  EXPECT_EQ(got.BankGems, 30);
  EXPECT_EQ(got.GoldInterest, 100);
  EXPECT_TRUE(got.FlirtedGordon);
  EXPECT_TRUE(got.FlirtedSamantha);
  EXPECT_EQ(got.GoldTransCount, 1);
  EXPECT_EQ(got.LordName, "Sir John");
}

TEST(BankMerge, CapsAndUnchangedFields) {
  struct Case {
    int32_t stored, base, mine, want;
  } gold[] = {
      {MaxGold - 10, 100, 200, MaxGold},  // the difference stops at the cap
      {50, 100, 0, 0},                    // and never below 0
      {-5, -5, 7, 7},                     // stored as read: simply the visit's value
      {MaxGold + 9, MaxGold + 9, MaxGold + 9, MaxGold + 9},
  };
  for (const Case& k : gold) {
    BankPlayerRec s = Customer("A", "a", k.stored, 0), b = Customer("A", "a", k.base, 0), m = Customer("A", "a", k.mine, 0);
    EXPECT_EQ(Merge_Bank_Record(s, b, m).BankGold, k.want) << k.stored << " " << k.base << " " << k.mine;
  }
  // A name the visit did not change stays as stored (the sysop's edit).
  BankPlayerRec base = Customer("A", "old", 0, 0), stored = Customer("A", "edited", 0, 0);
  EXPECT_EQ(Merge_Bank_Record(stored, base, base).LordName, "edited");
  BankPlayerRec mine = base;
  mine.LordName = "renamed";
  EXPECT_EQ(Merge_Bank_Record(stored, base, mine).LordName, "renamed");
  // Wisdom is no balance: it wraps at 32 bits instead of stopping.
  BankPlayerRec wb = base, ws = base, wm = base;
  ws.WisdomPoints = INT32_MAX;
  wm.WisdomPoints = 1;
  EXPECT_EQ(Merge_Bank_Record(ws, wb, wm).WisdomPoints, INT32_MIN);
}

class BankSave : public test::BankFixture {
 protected:
  test::Lord_Fixture lord;
  void SetUp() override {
    h.LordDir = lord.Dir();
    h.PlayNum = 0;
    h.Player = lord.Read_Player(lord.Add_Player(test::Sample_Player("Sir John", "John Smith")));
    h.HostPlayerLoaded = true;
    b.Rec = Customer("John Smith", "Sir John", 1000, 0);
    test::Write_Database(Db(), {Customer("Other", "O", 5, 0), b.Rec});
    b.BankRecPos = 1;
    b.BankRecLoaded = true;
    b.RecBase = b.Rec;
    b.RecBaseSet = true;
  }
};

TEST_F(BankSave, BothRecordsInOneStep) {
  // A deposit of 300 from the hand; meanwhile LORD paid 40 gold into the
  // hand and another node credited 500 to the account.
  h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 300);
  b.Rec.BankGold += 300;
  HostPlayerRec lord_now = lord.Read_Player(0);
  lord_now.GoldInHand += 40;
  lord.Set_Player(0, lord_now);
  std::vector<BankPlayerRec> recs = Records();
  recs[1].BankGold += 500;
  test::Write_Database(Db(), recs);

  Play_Transcript(c, Save_Visit_Records(c, b, h));
  EXPECT_EQ(lord.Read_Player(0).GoldInHand, lord_now.GoldInHand - 300);
  EXPECT_EQ(lord.Read_Player(0).On_Now, 1);
  EXPECT_EQ(Records()[1].BankGold, 1800);
  EXPECT_EQ(b.Rec, Records()[1]);
  EXPECT_EQ(h.Player, lord.Read_Player(0));
  EXPECT_EQ(Records()[0], Customer("Other", "O", 5, 0));
  // Lock files are gone again.
  EXPECT_FALSE(File_Exists(lord.Path("PLAYER.DAX")));
  EXPECT_FALSE(File_Exists(dir.path() + "BANKPLAY.DAX"));

  // Nothing changed since: the next save writes the stored records as they are.
  recs = Records();
  recs[1].BankGems = 9;
  test::Write_Database(Db(), recs);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  EXPECT_EQ(Records()[1].BankGems, 9);
  EXPECT_EQ(Records()[1].BankGold, 1800);
}

// The saves a visit makes: both records together, or the bank record alone
// (the reports at the end of a visit).
enum class SaveKind { Visit, BankOnly };

Transcript Save(SaveKind kind, StoreContext& c, BankState& b, HostState& h,
                const std::function<void(Visit_Locked&)>& step = {}) {
  return kind == SaveKind::Visit ? Save_Visit_Records(c, b, h, true, step) : Save_Bank_Record(c, b, h, step);
}

// A node stalled past the stale limit while holding the locks (swap, a
// slow disk) finds them taken over and writes nothing, whichever save it
// was in.
TEST_F(BankSave, LocksTakenOverMeanwhileWriteNothing) {
  const struct {
    SaveKind kind;
    const char* lock;
  } cases[] = {{SaveKind::Visit, "PLAYER.DAX"}, {SaveKind::Visit, "BANKPLAY.DAX"}, {SaveKind::BankOnly, "BANKPLAY.DAX"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.kind == SaveKind::Visit ? "visit save, " : "bank-only save, ") + k.lock);
    const std::string lock_path = std::string(k.lock) == "PLAYER.DAX" ? lord.Path(k.lock) : dir.path() + k.lock;
    const Bytes player_before = Read_File(lord.Path("PLAYER.DAT")).value();
    const Bytes bank_before = Read_File(Db()).value();
    h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 300);
    b.Rec.BankGold += 300;
    EXPECT_THROW(Save(k.kind, c, b, h,
                      [&](Visit_Locked&) {
                        // Another node's take-over: its own token in the lock file.
                        std::remove(lock_path.c_str());
                        test::Write_Bytes(lock_path, "another holder\n");
                      }),
                 LockLost);
    EXPECT_EQ(Read_File(lord.Path("PLAYER.DAT")).value(), player_before);
    EXPECT_EQ(Read_File(Db()).value(), bank_before);
    // The new holder's lock stays where it is.
    EXPECT_EQ(Read_File(lock_path).value_or(""), "another holder\n");
    std::remove(lock_path.c_str());
    h.Player.GoldInHand = Add32(h.Player.GoldInHand, 300);
    b.Rec.BankGold -= 300;
  }
}

// What every save locks, in which order, and what it flushes: PLAYER.DAT's
// lock before BANKPLAY.DAT's wherever both are taken (two nodes taking them
// the other way round could each wait for the other), and every file
// written flushed before the save returns.
TEST_F(BankSave, LocksInOneOrderAndFlushesEveryFileItWrites) {
  const struct {
    const char* what;
    SaveKind kind;
    bool host_loaded;
    std::vector<std::string> locks;    // lock files made, in order
    std::vector<std::string> flushed;  // files fsynced, in order
  } cases[] = {
      // The pair's intent is flushed (work file, then its directory) before
      // the first write and its removal after the last.
      {"both records", SaveKind::Visit, true, {"PLAYER.DAX", "BANKPLAY.DAX"},
       {"intent work file", "directory", "PLAYER.DAT", "BANKPLAY.DAT", "directory"}},
      {"the LORD record not loaded", SaveKind::Visit, false, {"BANKPLAY.DAX"}, {"BANKPLAY.DAT"}},
      {"the bank record alone", SaveKind::BankOnly, true, {"BANKPLAY.DAX"}, {"BANKPLAY.DAT"}},
  };
  std::vector<std::string> locks, flushed;
  struct Seams {  // back to the real calls however the test leaves
    ~Seams() {
      Set_Lock_Create_For_Test(nullptr);
      Set_Fsync_For_Test(nullptr);
    }
  } seams;
  Set_Lock_Create_For_Test([&](const std::string& lock) {
    locks.push_back(Name_Part(lock));
    return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  Set_Fsync_For_Test([&](int fd, const std::string& path) {
    const std::string name = Name_Part(path);
    flushed.push_back(name.empty() ? "directory" : name.starts_with(".TLBPAIR.DAT.") ? "intent work file" : name);
    return fsync(fd);
  });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    h.HostPlayerLoaded = k.host_loaded;
    h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 5);
    b.Rec.BankGold += 5;
    locks.clear();
    flushed.clear();
    Play_Transcript(c, Save(k.kind, c, b, h));
    EXPECT_EQ(locks, k.locks);
    EXPECT_EQ(flushed, k.flushed);
  }
  EXPECT_EQ(Records()[1].BankGold, 1015);
}

// The log's event words, without date, time and node.
std::vector<std::string> Log_Events(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : Split_Lines(test::Read_Bytes(path))) {
    const size_t node = line.find(" node ");
    const size_t words = node == std::string::npos ? node : line.find(' ', node + 6);
    if (words != std::string::npos) out.push_back(line.substr(words + 1));
  }
  return out;
}

// When the bank's part of a save cannot be written, LORD's money is not
// written either: both files stay byte for byte, the visit's changes since
// its last save are given up in memory (so no later write carries them),
// its held lines go, and one line says what was given up. LORD's other
// fields may still be written alone (the host exit handler's On_Now).
TEST_F(BankSave, ABankPartThatCannotBeWrittenWritesNoMoneyOfLords) {
  const std::string lock = dir.path() + "BANKPLAY.DAX";
  struct Seams {
    ~Seams() { Set_Fsync_For_Test(nullptr); }
  } seams;
  const struct {
    const char* what;
    std::function<void()> plant, clear;
    std::string reason;
  } cases[] = {
      {"a directory at the lock", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }, [&] { rmdir(lock.c_str()); },
       "create lock BANKPLAY.DAX: Is a directory"},
      {"a live holder, then a hang-up",
       [&] {
         test::Write_Bytes(lock, "TLB lock host=elsewhere pid=1 id=0 n=1\n");
         c.hung_up = true;
       },
       [&] {
         std::remove(lock.c_str());
         c.hung_up = false;
         c.lock_stop_since = -1;
       },
       "wait for lock BANKPLAY.DAX: ended by a hang-up or an end signal; nothing written"},
      {"the intent cannot be flushed (a full disk)",
       [] {
         Set_Fsync_For_Test([](int fd, const std::string& path) {
           if (Name_Part(path).starts_with(".TLBPAIR.DAT.")) return errno = ENOSPC, -1;
           return fsync(fd);
         });
       },
       [] { Set_Fsync_For_Test(nullptr); }, ""},
      // Both writes made, the second flush fails: both are put back.
      {"the bank's record cannot be flushed (an I/O error after both writes)",
       [] {
         Set_Fsync_For_Test([failed = false](int fd, const std::string& path) mutable {
           if (Name_Part(path) == "BANKPLAY.DAT" && !failed) return failed = true, errno = EIO, -1;
           return fsync(fd);
         });
       },
       [] { Set_Fsync_For_Test(nullptr); }, "fsync BANKPLAY.DAT: Input/output error"},
  };
  Open_Event_Log(c, dir.path());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::remove((dir.path() + "TLBLOG.TXT").c_str());
    const Bytes player_before = Read_File(lord.Path("PLAYER.DAT")).value();
    const Bytes bank_before = Read_File(Db()).value();
    const HostPlayerRec host_before = h.Player;
    const BankPlayerRec bank_rec_before = b.Rec;
    // A deposit of 300 into this bank and 40 into LORD's, both held.
    h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 340);
    h.Player.GoldInBank = Add32(h.Player.GoldInBank, 40);
    h.Player.HitPoints = 3;
    b.Rec.BankGold += 300;
    Hold_Move(c, "deposit", "gold", 300, 300, "John Smith");
    Hold_Lord_Move(c, "lord-deposit", 40, {-40, 40}, "John Smith");
    k.plant();
    EXPECT_THROW(Save_Visit_Records(c, b, h), IoError);
    k.clear();
    EXPECT_EQ(Read_File(lord.Path("PLAYER.DAT")).value(), player_before);
    EXPECT_EQ(Read_File(Db()).value(), bank_before);
    EXPECT_FALSE(File_Exists(Intent_Path(dir.path())));
    EXPECT_EQ(h.Player.GoldInHand, host_before.GoldInHand);
    EXPECT_EQ(h.Player.GoldInBank, host_before.GoldInBank);
    EXPECT_EQ(b.Rec, bank_rec_before);
    EXPECT_TRUE(c.log.Held.empty());
    const std::vector<std::string> events = Log_Events(dir.path() + "TLBLOG.TXT");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("save-failed \"John Smith\" gold 300 gems 0 hand -340 lord-bank 40 lord-gems 0 reason "))
        << events[0];
    if (!k.reason.empty()) {
      EXPECT_NE(events[0].find(k.reason), std::string::npos) << events[0];
    }

    // The fields without money may go alone; the money never does.
    Save_Host_Fields(c, h);
    EXPECT_EQ(lord.Read_Player(0).HitPoints, 3);
    EXPECT_EQ(lord.Read_Player(0).GoldInHand, host_before.GoldInHand);
    EXPECT_EQ(lord.Read_Player(0).GoldInBank, host_before.GoldInBank);
    h.Player.HitPoints = host_before.HitPoints;
    Save_Host_Fields(c, h);
  }
}

// A new customer's record is appended; when its flush fails the file is
// cut back to where it ended, and LORD's record put back.
TEST_F(BankSave, AnAppendPutBackLeavesBothFilesAsTheyWere) {
  struct Seams {
    ~Seams() { Set_Fsync_For_Test(nullptr); }
  } seams;
  test::Write_Database(Db(), {Customer("Other", "O", 5, 0)});
  test::Loaded(b, Customer("John Smith", "Sir John", 0, 0), 1);
  const Bytes player_before = Read_File(lord.Path("PLAYER.DAT")).value();
  const Bytes bank_before = Read_File(Db()).value();
  h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 300);
  b.Rec.BankGold = 300;
  Set_Fsync_For_Test([failed = false](int fd, const std::string& path) mutable {
    if (Name_Part(path) == "BANKPLAY.DAT" && !failed) return failed = true, errno = EIO, -1;
    return fsync(fd);
  });
  EXPECT_THROW(Save_Visit_Records(c, b, h), IoError);
  EXPECT_EQ(Read_File(lord.Path("PLAYER.DAT")).value(), player_before);
  EXPECT_EQ(Read_File(Db()).value(), bank_before);
  EXPECT_FALSE(File_Exists(Intent_Path(dir.path())));
}

// Before the bank's record is loaded (the stat repair at a visit's start)
// a save writes LORD's other fields; its money waits in memory for the
// first save that writes both.
TEST_F(BankSave, LordsMoneyWaitsForTheFirstSaveOfBoth) {
  b.BankRecLoaded = false;
  h.Player.GoldInHand = 200;  // a repaired negative
  h.Player.Level = 2;
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  EXPECT_EQ(lord.Read_Player(0).Level, 2);
  EXPECT_NE(lord.Read_Player(0).GoldInHand, 200);
  EXPECT_EQ(h.Player.GoldInHand, 200);
  b.BankRecLoaded = true;
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  EXPECT_EQ(lord.Read_Player(0).GoldInHand, 200);
  EXPECT_EQ(h.Player, lord.Read_Player(0));
}

// The merge needs the record as it was read: a save without that baseline
// is a fault of the caller, refused before anything is locked or written.
TEST_F(BankSave, ARecordWithoutItsBaselineIsALogicErrorAndWritesNothing) {
  for (SaveKind kind : {SaveKind::Visit, SaveKind::BankOnly}) {
    SCOPED_TRACE(kind == SaveKind::Visit ? "visit save" : "bank-only save");
    const Bytes player_before = Read_File(lord.Path("PLAYER.DAT")).value();
    const Bytes bank_before = Read_File(Db()).value();
    b.RecBaseSet = false;
    b.Rec.BankGold += 300;
    EXPECT_THROW(Play_Transcript(c, Save(kind, c, b, h)), std::logic_error);
    EXPECT_EQ(Read_File(lord.Path("PLAYER.DAT")).value(), player_before);
    EXPECT_EQ(Read_File(Db()).value(), bank_before);
    EXPECT_FALSE(File_Exists(lord.Path("PLAYER.DAX")));
    EXPECT_FALSE(File_Exists(dir.path() + "BANKPLAY.DAX"));
  }
}

// Every way a visit comes by its bank record leaves the baseline set, so
// the first save applies only the visit's own change: the credit another
// node made in between stays.
TEST_F(BankSave, EveryLoadSetsTheBaseline) {
  const struct {
    const char* what;
    std::vector<BankPlayerRec> db;  // before the load; empty: no BANKPLAY.DAT
  } cases[] = {
      {"a customer", {Customer("Other", "O", 5, 0), Customer("John Smith", "Sir John", 1000, 0)}},
      {"a new customer", {Customer("Other", "O", 5, 0)}},
      {"a new database", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    b = Make_Bank_State(dir.path());
    std::remove(Db().c_str());
    std::remove(b.Files.Backup.c_str());
    if (!k.db.empty()) test::Write_Database(Db(), k.db);
    Stamp(2026, 4, 20);
    Visit_Maintenance(c, b, h, Show_On(c));
    ASSERT_TRUE(b.BankRecLoaded);
    EXPECT_TRUE(b.RecBaseSet);
    const int32_t loaded = b.Rec.BankGold;

    std::vector<BankPlayerRec> recs = Records();
    recs.at(static_cast<size_t>(b.BankRecPos)).BankGold += 500;  // another node's credit
    test::Write_Database(Db(), recs);
    b.Rec.BankGold += 300;  // the visit's deposit
    Play_Transcript(c, Save_Visit_Records(c, b, h));
    EXPECT_EQ(Records().at(static_cast<size_t>(b.BankRecPos)).BankGold, loaded + 800);
  }
}

TEST_F(BankSave, ARecordMarkedDeletedMeanwhileIsNotRevived) {
  std::vector<BankPlayerRec> recs = Records();
  recs[1].LordName = "* DELETED *";
  test::Write_Database(Db(), recs);
  b.Rec.BankGold += 25;  // a deposit after the sysop's deletion
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  recs = Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].LordName, "* DELETED *");
  EXPECT_EQ(recs[2].RealName, "John Smith");
  EXPECT_EQ(recs[2].BankGold, 25);  // the deleted balance stays gone
  EXPECT_EQ(b.BankRecPos, 2);
}

}  // namespace
}  // namespace tlb
