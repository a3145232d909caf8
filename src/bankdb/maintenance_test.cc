/*
 * Checks the bank's daily upkeep from the inside out. Table tests first run Rewrite_Records and
 * New_Day_Due on values in memory; the fixture tests then put a day stamp and a database on disk,
 * run Check_New_Day or Visit_Maintenance, and compare the files, the bank state and the shown
 * lines. Stamp and database must be in place before the call, since the stamp decides whether the
 * rewrite pays the visitor or the visit does. The fixture's clock starts at 2026-04-20, so a stamp
 * of 2026-04-19 makes a new day due. The last tests break off a rewrite at named steps and let two
 * processes race for one.
 */
#include "bankdb/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/text.h"
#include "store/event_log.h"

namespace tlb {
namespace {

using test::Customer;
using test::Find_Line;
using test::Has_Line;
using test::Write_Database;

using Maintenance = test::BankFixture;

// ---- interest ----

TEST(RewriteInterest, Table) {
  HostState h;
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  h.PlayNum = 3;
  // Gold interest is a tenth cut down: 19 earns 1 and 9 earns 0. Gems are rounded instead, so 6
  // earns 1, while 15 and 25 both earn 2. At 95 hundredths of MaxGold a full tenth would pass the
  // limit, so only the 5 hundredths that still fit are paid and recorded.
  struct Case {
    int32_t gold, gems;
    int32_t want_gold, want_gold_interest, want_gems, want_gems_interest;
    // The note belongs to a gems balance at or over the limit. Five gems also earn nothing, but
    // get no note.
    bool gems_note;
  } cases[] = {
      {19, 0, 20, 1, 0, 0, false},
      {9, 0, 9, 0, 0, 0, false},
      {0, 15, 0, 0, 17, 2, false},  // halves to even
      {0, 25, 0, 0, 27, 2, false},
      {0, 5, 0, 0, 5, 0, false},
      {0, 6, 0, 0, 7, 1, false},
      {MaxGold / 100 * 95, 0, MaxGold, MaxGold / 100 * 5, 0, 0, false},
      {MaxGold, 0, MaxGold, 0, 0, 0, false},
      {0, MaxGems, 0, 0, MaxGems, 0, true},
      {MaxGold + 7, MaxGems + 3, MaxGold, 0, MaxGems, 0, true},  // repaired first
  };
  // The visitor is the only record in each run, so Written[0] is his and the shown lines can only
  // be about him.
  for (const Case& k : cases) {
    RewriteResult res = Rewrite_Records({Customer("John Smith", "Sir John", k.gold, k.gems)}, h);
    ASSERT_EQ(res.Written.size(), 1u);
    const BankPlayerRec& r = res.Written[0];
    SCOPED_TRACE(std::to_string(k.gold) + " gold, " + std::to_string(k.gems) + " gems");
    EXPECT_EQ(r.BankGold, k.want_gold);
    EXPECT_EQ(r.GoldInterest, k.want_gold_interest);
    // The two paid flags follow different rules. Gold counts as paid whenever there was a balance,
    // even when 9 gold earned 0 or the account was full; gems count as paid only when at least one
    // gem was added.
    EXPECT_EQ(r.PaidGoldInterest, k.gold > 0);
    EXPECT_EQ(r.BankGems, k.want_gems);
    EXPECT_EQ(r.GemsInterest, k.want_gems_interest);
    EXPECT_EQ(r.PaidGemsInterest, k.want_gems_interest > 0);

    FakeClock clock;
    test::TestRun c(clock);
    Play_Transcript(c, res.Out);
    auto lines = test::Visible_Lines(c.shown.bytes);
    EXPECT_EQ(Has_Line(lines, "  Note:  You did not get any Gems Interest today because you "), k.gems_note);
    EXPECT_EQ(Has_Line(lines, "  Fixed Error. Reset Over-Limit IGM Bank Gold to 2,000,000,000."), k.gold > MaxGold);
    EXPECT_EQ(Has_Line(lines, "  Fixed Error. Reset Over-Limit IGM Bank Gems to 2,000,000."), k.gems > MaxGems);
    // The line appears for a zero payment too: 9 gold must show "You RECEIVED 0 Gold".
    if (k.gold > 0) {
      EXPECT_TRUE(Has_Line(lines, "    You RECEIVED " + Comma_Str(k.want_gold_interest) + " Gold in Interest today."));
    }
  }
}

// Six records go in, one for each reason to drop, repair or keep. The helper's arguments are real
// name, lord name, gold, gems.
TEST(RewriteRecords, DropsResetsAndKeeps) {
  HostState h;
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  h.PlayNum = 3;
  // Has the day's fields filled in, so that the comparison with a plain record further down proves
  // the rewrite clears them and leaves the balances alone.
  BankPlayerRec busy = Customer("Anna", "Lady Anna", 40, 2);
  busy.VisitsToday = 4;
  busy.GoldDeposits = 10;
  busy.CharmGain = -2;
  busy.FlirtedGordon = busy.PaidCharmTax = busy.PaidGoldInterest = true;
  busy.GoldInterest = 4;
  // Two separate marks mean deleted: this lord name, or the real name "X" in the next record.
  // Either one drops the record even though gold or gems are still in it.
  BankPlayerRec deleted = Customer("Bob", "* DELETED *", 500, 0);
  BankPlayerRec deleted_x = Customer("X", "Carl", 0, 9);
  BankPlayerRec empty = Customer("Dora", "Dora D", 0, 0);
  // An empty balance would drop a stranger, as it does Dora, but the visitor's record has to
  // survive. Its old lord name and number 9 must be replaced by the host's values.
  BankPlayerRec visitor = Customer("John Smith", "Old Name", 0, 0);
  visitor.PlayerNum = 9;
  // The negative gold is set to zero, and the 3 gems keep the record from counting as empty.
  BankPlayerRec negative = Customer("Eve", "Eve E", -5, 3);

  RewriteResult res = Rewrite_Records({busy, deleted, deleted_x, empty, visitor, negative}, h);
  ASSERT_EQ(res.Written.size(), 3u);
  EXPECT_EQ(res.Processed, 6);
  // Skipped and written overlap: 4 and 3 make 7 out of 6 records, because the visitor's empty
  // record is counted as skipped and still written. Don't derive one count from the other.
  EXPECT_EQ(res.Skipped, 4);  // both deleted, the empty stranger, the empty visitor
  EXPECT_TRUE(res.VisitorFound);
  // This is the zero-based place in the written list, not in the input, where he stood at 4. Only
  // Anna is written ahead of him.
  EXPECT_EQ(res.VisitorPos, 1);

  BankPlayerRec want_busy = Customer("Anna", "Lady Anna", 40, 2);  // no interest: not the visitor
  EXPECT_EQ(res.Written[0], want_busy);
  EXPECT_EQ(res.Written[1].LordName, "Sir John");
  EXPECT_EQ(res.Written[1].PlayerNum, 3);
  EXPECT_EQ(res.Written[2], Customer("Eve", "Eve E", 0, 3));

  FakeClock clock;
  test::TestRun c(clock);
  Play_Transcript(c, res.Out);
  auto lines = test::Visible_Lines(c.shown.bytes);
  int dora = Find_Line(lines, "  Skipped record write for:  Dora D");
  // Stops the test if the line is missing; a negative position would wrap in the cast below and
  // pick a wrong line.
  ASSERT_GE(dora, 0);
  EXPECT_EQ(lines[static_cast<size_t>(dora) + 1], "      He/she does not have any Gold or Gems in the Bank.");
  int bob = Find_Line(lines, "  Skipped record write for:  * DELETED *");
  ASSERT_GE(bob, 0);
  // The reason stands two lines below the name for a deleted player, but directly below it for an
  // empty account.
  EXPECT_EQ(lines[static_cast<size_t>(bob) + 2], "      Record was skipped because it is for a DELETED PLAYER.");
  EXPECT_TRUE(Has_Line(lines, "  Skipped record write for:  Carl"));
  EXPECT_FALSE(Has_Line(lines, "  Skipped record write for:  Sir John"));
  EXPECT_TRUE(Has_Line(lines, "    Reset database record to use current LORD name: Sir John."));
  EXPECT_TRUE(Has_Line(lines, "    Reset database record to use valid LORD Player #:  3."));
  EXPECT_TRUE(Has_Line(lines, "  Fixed Error. Reset Negative IGM Bank Gold to Zero."));
  EXPECT_TRUE(Has_Line(lines, "  Located database record for current player:  Sir John"));
}

// The rewrite compares real names with case, so "JOHN SMITH" is a stranger to it and stays at 100
// without interest. The visit's own search ignores case and pays him later, as
// JohnSmithUpperCaseIsPaidByTheVisitNotTheRewrite shows.
TEST(RewriteRecords, TheVisitorIsMatchedExactlyHere) {
  HostState h;
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  RewriteResult res = Rewrite_Records({Customer("JOHN SMITH", "Sir John", 100, 0)}, h);
  EXPECT_FALSE(res.VisitorFound);
  ASSERT_EQ(res.Written.size(), 1u);
  EXPECT_EQ(res.Written[0].BankGold, 100);
  EXPECT_EQ(res.Written[0].GoldInterest, 0);
}

// ---- the date ----

// One date against the other, forward only: a later today is a new day; a
// stamp ahead of today, by an hour or by years, is not.
TEST(NewDay, DatesAreComparedAsOneDate) {
  // Comparing field by field would fail here: 2026-03-25 has the larger day but is earlier than
  // 2026-04-20. Dates out of range roll over before they are compared, so month 13 of 2026 equals
  // 2027-01-01 and nothing is due, although as plain numbers 20261301 is less than 20270101. An
  // all-zero stamp lies before today and starts a day.
  struct Case {
    const char* what;
    BankDayStamp stamp, today;
    bool due;
  } cases[] = {
      {"same day", {2026, 4, 20}, {2026, 4, 20}, false},
      {"next day", {2026, 4, 19}, {2026, 4, 20}, true},
      {"month's end", {2026, 1, 31}, {2026, 2, 1}, true},
      {"leap day to March", {2028, 2, 29}, {2028, 3, 1}, true},
      {"year's end", {2025, 12, 31}, {2026, 1, 1}, true},
      {"later month, smaller day", {2026, 3, 25}, {2026, 4, 20}, true},
      {"stamp an hour ahead across a month's end", {2026, 5, 1}, {2026, 4, 30}, false},
      {"stamp an hour ahead across a year's end", {2027, 1, 1}, {2026, 12, 31}, false},
      {"stamp two days ahead", {2026, 4, 22}, {2026, 4, 20}, false},
      {"stamp a week ahead", {2026, 4, 27}, {2026, 4, 20}, false},
      {"clock set back a month, larger day", {2026, 5, 10}, {2026, 4, 12}, false},
      {"clock set back a month, smaller day", {2026, 5, 12}, {2026, 4, 10}, false},
      {"clock reset to 2000", {2026, 4, 20}, {2000, 1, 1}, false},
      {"stamp a year behind", {2025, 4, 20}, {2026, 4, 20}, true},
      {"stamp a year ahead", {2027, 4, 20}, {2026, 4, 20}, false},
      {"zero stamp (a short file)", {0, 0, 0}, {2026, 4, 20}, true},
      {"day 0 is the month's eve", {2026, 5, 0}, {2026, 4, 30}, false},
      {"month 13 is next January", {2026, 13, 1}, {2027, 1, 1}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(New_Day_Due(k.stamp, k.today), k.due) << k.what;
}

// A stamp ahead of today starts no day and stays as it is, however far
// ahead; more than a day ahead, every visit logs both dates and the host.
TEST_F(Maintenance, StampAheadStartsNoDayAndIsKept) {
  Open_Event_Log(c, dir.path());
  // Today is 2026-04-20, so the first stamp is one day ahead and passes silently, while the
  // second, seven days ahead, is logged.
  struct Case {
    BankDayStamp stamp;
    bool noted;
  } cases[] = {{{2026, 4, 21}, false}, {{2026, 4, 27}, true}, {{2031, 1, 1}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stamp.Year * 10000 + k.stamp.Month * 100 + k.stamp.Day);
    Stamp(k.stamp.Year, k.stamp.Month, k.stamp.Day);
    Write_Database(Db(), {Customer("John Smith", "Sir John", 100, 0)});
    // Each case counts from an empty log. The log was opened once, before the loop, so later notes
    // must reach a new file under the same name.
    std::filesystem::remove(dir / "TLBLOG.TXT");
    for (int visit = 0; visit < 2; ++visit) {
      // The state is shared by the visits and the cases; clearing the flag makes the check below
      // speak for this call alone.
      b.NewDayDone = false;
      Check_New_Day(c, b, h, Show_On(c));
      EXPECT_FALSE(b.NewDayDone);
    }
    // Stamp and balance are checked together: a rewrite would have paid the visitor up to 110.
    EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp(k.stamp));
    EXPECT_EQ(Records()[0].BankGold, 100);
    const std::string log = test::Read_Bytes(dir / "TLBLOG.TXT");
    // Holds the note up to the quote that opens the host name, 58 characters, so nothing is cut
    // off. The host itself is checked apart, below.
    char want[96];
    std::snprintf(want, sizeof want, "note clock-behind today 2026-04-20 stamp %04d-%02d-%02d host \"",
                  k.stamp.Year, k.stamp.Month, k.stamp.Day);
    size_t count = 0;
    for (size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1)) ++count;
    // Two visits ran, so a noted case needs two lines: the note is not limited to once a day or
    // once a stamp.
    EXPECT_EQ(count, k.noted ? 2u : 0u) << log;
    if (k.noted) {
      EXPECT_NE(log.find(" host " + Log_Name(Run_Host())), std::string::npos) << log;
    }
  }
}

// The stamp is written forward only, also by a rewrite that found no
// database (which stamps the day it ran) and by one that raced a host whose
// clock is ahead.
TEST_F(Maintenance, NewDayNeverSetsTheStampBack) {
  // The stamp is 13 days ahead of the clock. New_Day_Maintenance is then called directly, without
  // Check_New_Day, so the rewrite itself has to refuse to move the stamp back to 2026-04-20.
  Stamp(2026, 5, 3);
  Write_Database(Db(), {Customer("John Smith", "Sir John", 100, 0)});
  (void)New_Day_Maintenance(c, b, h);
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 5, 3}));
  // Without a database the day takes another path, which creates one for the visitor and stamps
  // the day too. The same rule must hold there.
  std::filesystem::remove(Db());
  Check_New_Day(c, b, h, Show_On(c));  // no database: one made for the visitor
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 5, 3}));
}

// With no stamp there is no telling whether the day was already made, so today's date is stored
// and nobody is paid. Anna's empty account is the witness, since a rewrite would drop it.
TEST_F(Maintenance, MissingDayStampIsCreatedWithoutMaintenance) {
  Write_Database(Db(), {Customer("Anna", "A", 0, 0)});
  Check_New_Day(c, b, h, Show_On(c));
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 4, 20}));
  EXPECT_TRUE(b.BankExists);
  EXPECT_FALSE(b.NewDayDone);
  EXPECT_EQ(Records().size(), 1u);  // the empty stranger is still there
}

TEST_F(Maintenance, CheckNewDayRewritesOnceAndStampsToday) {
  // The stamp is 26 days old, yet the visitor gets one day's interest, 100 to 110: missed days are
  // not made up.
  Stamp(2026, 3, 25);
  Write_Database(Db(), {Customer("Anna", "A", 0, 0), Customer("John Smith", "Sir John", 100, 0)});
  Check_New_Day(c, b, h, Show_On(c));
  EXPECT_TRUE(b.NewDayDone);
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 4, 20}));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].BankGold, 110);
  EXPECT_EQ(Find_Line(Lines(), "  Executing Save_Player_Data. Running New Day Maintenance."),
            Find_Line(Lines(), "  Executing Save_Player_Data. Running New Day Maintenance.", 0));
  // the summary counts
  auto lines = Lines();
  // The counts must add up here: 2 processed less 1 skipped leaves 1 in the new file.
  EXPECT_TRUE(Has_Line(lines, "     (1) 2 records were processed from old database file."));
  EXPECT_TRUE(Has_Line(lines, "     Skipped inclusion of 1 old database records."));
  EXPECT_TRUE(Has_Line(lines, "     (2) The new database file contains 1 records."));
  EXPECT_TRUE(Has_Line(lines, "  Re-Read IGM player database record for: Sir John"));
  EXPECT_FALSE(test::Exists(dir / "BANKTEMP.$$$"));
}

// ---- the visit ----

TEST_F(Maintenance, FirstVisitorOfTheDayIsPaidByTheRewrite) {
  Stamp(2026, 4, 19);
  Write_Database(Db(), {Customer("John Smith", "Sir John", 100, 15)});
  Visit_Maintenance(c, b, h, Show_On(c));
  EXPECT_TRUE(b.NewDayDone);
  EXPECT_EQ(b.Rec.VisitsToday, 1);
  // 110 and not 121: the visit must see that the rewrite has already paid and add nothing.
  EXPECT_EQ(b.Rec.BankGold, 110);
  EXPECT_EQ(b.Rec.BankGems, 17);  // rounded: 1.5 -> 2
  auto lines = Lines();
  EXPECT_FALSE(Has_Line(lines, "  Bank Gold/Gems, Gold/Gems Interest Status Notices:"));
  EXPECT_EQ(Records()[0], b.Rec);
  // The backup equals the final file byte for byte, so it includes the visit counted after the
  // rewrite and not just the rewrite's own result.
  EXPECT_EQ(test::Read_Bytes(b.Files.Backup), test::Read_Bytes(Db()));
}

TEST_F(Maintenance, LaterFirstVisitIsPaidHereAndASecondVisitIsNot) {
  // Today's stamp means no rewrite, so the visit pays. The same 15 gems become 16 here but 17
  // through the rewrite; the two paths round differently, and both results are pinned.
  Stamp(2026, 4, 20);
  Write_Database(Db(), {Customer("Anna", "A", 5, 0), Customer("John Smith", "Sir John", 100, 15)});
  Visit_Maintenance(c, b, h, Show_On(c));
  EXPECT_FALSE(b.NewDayDone);
  EXPECT_EQ(b.BankRecPos, 1);
  EXPECT_EQ(b.Rec.VisitsToday, 1);
  EXPECT_EQ(b.Rec.BankGold, 110);
  EXPECT_EQ(b.Rec.GoldInterest, 10);
  EXPECT_EQ(b.Rec.BankGems, 16);  // truncated here: 1.5 -> 1
  EXPECT_TRUE(b.Rec.PaidGemsInterest);
  auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "  Found database record for Sir John."));
  EXPECT_TRUE(Has_Line(lines, "  Your current IGM Bank Gold balance is: 110 Gold."));
  EXPECT_TRUE(Has_Line(lines, "    You received 10 Gold Interest today."));
  EXPECT_TRUE(Has_Line(lines, "    You received 1 Gems Interest today."));
  EXPECT_EQ(Records()[1], b.Rec);

  // Second visit the same day.
  Clear();
  // A fresh state makes the second visit rely on what the first one stored on disk, including the
  // flags that say interest was paid.
  BankState again = Make_Bank_State(dir.path());
  Visit_Maintenance(c, again, h, Show_On(c));
  EXPECT_EQ(again.Rec.VisitsToday, 2);
  EXPECT_EQ(again.Rec.BankGold, 110);
  EXPECT_EQ(again.Rec.BankGems, 16);
  EXPECT_FALSE(Has_Line(Lines(), "    You received 10 Gold Interest today."));
  EXPECT_FALSE(Has_Line(Lines(), "  Found database record for Sir John."));
}

TEST_F(Maintenance, NewCustomerIsAppendedAndNamesAreCorrected) {
  Stamp(2026, 4, 20);
  Write_Database(Db(), {Customer("Anna", "A", 5, 0)});
  Visit_Maintenance(c, b, h, Show_On(c));
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(b.BankRecPos, 1);
  EXPECT_EQ(Records()[1].RealName, "John Smith");
  EXPECT_EQ(Records()[1].VisitsToday, 1);

  // Spoils the stored record in three ways. The visit must still find it by real name whatever the
  // case, then correct the lord name and number in place instead of adding a second John Smith.
  BankPlayerRec stored = Records()[1];
  stored.LordName = "Old Name";
  stored.PlayerNum = 8;
  stored.RealName = "JOHN SMITH";
  Write_Database(Db(), {Records()[0], stored});
  Clear();
  BankState again = Make_Bank_State(dir.path());
  Visit_Maintenance(c, again, h, Show_On(c));
  EXPECT_EQ(Records()[1].LordName, "Sir John");
  EXPECT_EQ(Records()[1].PlayerNum, 3);
  EXPECT_TRUE(Has_Line(Lines(), "    Reset your database record to use: Sir John."));
  EXPECT_TRUE(Has_Line(Lines(), "    Reset record to use player's current LORD #: 3."));
}

// Both stages run here: the rewrite carries the record over unpaid, then the visit finds it and
// adds the 10. A single record at the end shows that he was not also added as a new customer.
TEST_F(Maintenance, JohnSmithUpperCaseIsPaidByTheVisitNotTheRewrite) {
  Stamp(2026, 4, 19);
  Write_Database(Db(), {Customer("JOHN SMITH", "Sir John", 100, 0)});
  Visit_Maintenance(c, b, h, Show_On(c));
  auto lines = Lines();
  EXPECT_FALSE(Has_Line(lines, "  Located database record for current player:  Sir John"));
  EXPECT_EQ(b.BankRecPos, 0);
  EXPECT_EQ(b.Rec.VisitsToday, 1);
  EXPECT_EQ(b.Rec.BankGold, 110);
  EXPECT_TRUE(Has_Line(lines, "    You received 10 Gold Interest today."));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(Maintenance, OneEmptyStrangerLeavesOnlyTheVisitor) {
  Stamp(2026, 4, 19);
  // Anna's is the only record and gets dropped, so the rewrite has nothing to write. It must
  // remove its empty temp file, and the visitor's record starts a new database.
  Write_Database(Db(), {Customer("Anna", "A", 0, 0)});
  Visit_Maintenance(c, b, h, Show_On(c));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].RealName, "John Smith");
  EXPECT_EQ(Records()[0].VisitsToday, 1);
  auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "  SPD Notice:  Deleted zero-byte BANKTEMP.$$$ data file."));
  EXPECT_TRUE(Has_Line(lines, "  S_P_D NOTICE:  No records were written to the BANKTEMP.$$$ file."));
  EXPECT_TRUE(Has_Line(lines, "  S_P_D:  Creating new player database file for:  Sir John"));
}

TEST_F(Maintenance, EmptyDatabaseFile) {
  Stamp(2026, 4, 20);
  // The file exists but holds no records, which is not the same as a missing file. The visitor
  // becomes record 0.
  Write_Database(Db(), {});
  Visit_Maintenance(c, b, h, Show_On(c));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(b.BankRecPos, 0);

  // and on a new day
  Write_Database(Db(), {});
  // The stamp still says 2026-04-20, so moving the clock on one day makes the rewrite run over
  // zero records.
  Today(2026, 4, 21);
  BankState again = Make_Bank_State(dir.path());
  Visit_Maintenance(c, again, h, Show_On(c));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].RealName, "John Smith");
}

TEST_F(Maintenance, MissingDatabaseOnANewDay) {
  Stamp(2026, 4, 19);
  b.Config.SysopFlag = true;
  Visit_Maintenance(c, b, h, Show_On(c));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].VisitsToday, 1);
  auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "  WARNING:  IGM was unable to locate IGM's player database file."));
  EXPECT_TRUE(Has_Line(lines, "    Searched for:  " + Db()));
  EXPECT_TRUE(Has_Line(lines, "    Created a new player database file - DONE."));
  // The day is stamped even though there was no database to rewrite; otherwise the next visit
  // would take the day as new again.
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 4, 20}));
}

TEST_F(Maintenance, APartialTailIsNeitherReadNorOverwritten) {
  Stamp(2026, 4, 20);
  // 60 bytes are less than one record of 127, so they cannot be read as a customer.
  std::string tail(60, '\x55');
  test::Write_Bytes(Db(), Encode_Bank_Records({Customer("Anna", "A", 5, 0)}) + tail);
  Visit_Maintenance(c, b, h, Show_On(c));
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0], Customer("Anna", "A", 5, 0));
  EXPECT_EQ(Records()[1].RealName, "John Smith");
  EXPECT_EQ(test::Read_Bytes(dir / "BANKPLAY.BAD"), tail);
  // The tail was moved out before the append, so the new record starts at 127. Added behind the
  // tail it would start at 187, and reading in steps of 127 would garble it.
  EXPECT_EQ(File_Size(Db()), 2 * 127);
}

// ---- stale locks ----

// A clock whose waits let the test play another node's part.
class HookClock : public FakeClock {
 public:
  std::function<void()> on_sleep;
  // Time moves on without real waiting, and then the hook runs, so the waiting code meets the
  // change at its next look. The test for an empty hook is needed because calling an empty
  // std::function throws.
  void Sleep_Ms(int64_t ms) override {
    Advance_Ms(ms);
    if (on_sleep) on_sleep();
  }
};

// Left-behind locks go whatever their case and their time stamps (another
// host's clock may be 10 s off ours); a live run's lock stays, however old
// its time stamp looks.
TEST_F(Maintenance, CleanStaleLocksTakesLeftBehindOnesNeverLiveOnes) {
  auto at = [&](const std::string& name, const std::string& token, int offset_s) {
    test::Write_Bytes(dir / name, token);
    // Set after the write, because writing the file renews its time. The offset counts from the
    // real file clock, not from the test's fake one.
    std::filesystem::last_write_time(dir / name,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(offset_s));
  };
  at("BANKPLAY.DAX", "", -60);
  at("tlb-back.dax", "TLB lock host=fast pid=9 n=1\n", 10);  // written by a host 10 s ahead
  at("TLBDEBUG.TXX", "", 0);
  at("BANKTEMP.$$X", "", -60);  // not one of ours to clean
  at("BANKTIME.DAX", "TLB lock host=other pid=4 n=1\n", -3600);  // a live run that keeps it fresh
  HookClock hook;
  int n = 1;
  hook.on_sleep = [&] {
    // On the 100th wait n is 100, so the file is rewritten with n=101, and so on every 100 waits.
    // This changing token sets the lock apart from tlb-back.dax, whose token stays the same and
    // which is removed despite its newer time.
    if (n++ % 100 == 0) test::Write_Bytes(dir / "BANKTIME.DAX", "TLB lock host=other pid=4 n=" + std::to_string(n) + "\n");
  };
  test::TestRun run(hook);
  Clean_Stale_Locks(run, b);
  // Two .DAX files, one of them in lower case, and the .TXX file. BANKTEMP.$$X does not count, and
  // BANKTIME.DAX is alive.
  EXPECT_EQ(b.StaleLockCount, 3);
  EXPECT_FALSE(test::Exists(dir / "BANKPLAY.DAX"));
  EXPECT_FALSE(test::Exists(dir / "tlb-back.dax"));
  EXPECT_FALSE(test::Exists(dir / "TLBDEBUG.TXX"));
  EXPECT_TRUE(test::Exists(dir / "BANKTEMP.$$X"));
  EXPECT_TRUE(test::Exists(dir / "BANKTIME.DAX"));
}

// ---- crashes and other nodes ----

TEST_F(Maintenance, ACrashAtAnyStepLeavesAWholeDatabase) {
  // Anna is empty, so a finished rewrite leaves two records where the old file had three. The
  // count alone tells which of the two files is in place after the crash.
  const std::vector<BankPlayerRec> old = {Customer("Anna", "A", 0, 0), Customer("John Smith", "Sir John", 100, 0),
                                          Customer("Carl", "C", 50, 0)};
  for (const char* step : {"locked", "built", "temp written", "marked", "renamed", "stamped", "logged"}) {
    SCOPED_TRACE(step);
    Stamp(2026, 4, 19);
    Write_Database(Db(), old);
    BankState s = Make_Bank_State(dir.path());
    // The throw stops the rewrite at the named step. It unwinds the stack, so destructors still
    // run and can clean up, which they would not do if the process were killed.
    s.RewriteStep = [&](const char* at) {
      if (std::string(at) == step) throw std::runtime_error("crash");
    };
    EXPECT_THROW(Visit_Maintenance(c, s, h, Show_On(c)), std::runtime_error);
    std::vector<BankPlayerRec> now = Records();
    EXPECT_EQ(File_Size(Db()) % 127, 0);
    // Either the old file unchanged or the new one with Anna gone; a mixture of both or a cut-off
    // file fails.
    EXPECT_TRUE(now == old || now.size() == 2u);
    EXPECT_FALSE(test::Exists(dir / "BANKTEMP.$$$"));

    // The next visit puts everything right.
    BankState next = Make_Bank_State(dir.path());
    Visit_Maintenance(c, next, h, Show_On(c));
    ASSERT_EQ(Records().size(), 2u);
    // Carl is not the visitor, so his 50 gold stay as they were, however often the rewrite was
    // started.
    EXPECT_EQ(Records()[1], Customer("Carl", "C", 50, 0));
    // Stopped after the rename but before the new date was stored, the
    // rewrite's marker says the day is done: its interest is not paid again
    // (see docs/departures.md, "The day's rewrite and its stamp are one commit").
    EXPECT_EQ(Records()[0].BankGold, 110);
  }
}

// Two nodes start the new day together: one rewrite, nobody lost.
TEST(MaintenanceProcesses, TwoNodesAtOnceMakeOneRewrite) {
  test::TempDir dir;
  // The children use the real clock, so the stamp has to lie before whatever day the test runs on.
  test::Write_Bytes(dir / "BANKTIME.DAT", Encode_Day_Stamp({2000, 1, 1}));
  std::vector<BankPlayerRec> recs;
  // Each balance is at least 10, so the rewrite drops nobody, and a smaller file at the end means
  // that a customer was lost.
  for (int i = 0; i < 2000; ++i) recs.push_back(Customer("P" + std::to_string(i), "L" + std::to_string(i), 10 + i, i % 3));
  recs.push_back(Customer("Node One", "One", 1000, 0));
  recs.push_back(Customer("Node Two", "Two", 2000, 0));
  Write_Database(dir / "BANKPLAY.DAT", recs);

  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Stays 3 if anything throws, and the parent accepts only 0 and 1. Exit code 1 means that
      // this child made the rewrite.
      int code = 3;
      try {
        test::TestRun c(Real_Clock());
        HostState h;
        h.Player.RealName = k == 0 ? "Node One" : "Node Two";
        h.Player.LordName = k == 0 ? "One" : "Two";
        h.PlayNum = 0;
        BankState b = Make_Bank_State(dir.path());
        Visit_Maintenance(c, b, h, Show_On(c));
        code = b.NewDayDone ? 1 : 0;
      } catch (...) {
      }
      // Leaves the child at once, without destructors or exit handlers, so it neither runs on into
      // the rest of the test nor tears down the directory object copied from the parent.
      _exit(code);
    }
    kids[k] = pid;
  }
  int rewrites = 0;
  // Waits only after both children have been started; waiting inside the first loop would run them
  // one after the other, and nothing would race.
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LE(WEXITSTATUS(status), 1);
    rewrites += WEXITSTATUS(status);
  }
  EXPECT_EQ(rewrites, 1);
  std::vector<BankPlayerRec> now = Read_Bank_Records(dir / "BANKPLAY.DAT");
  ASSERT_EQ(now.size(), recs.size());
  // One node is paid by the rewrite and the other by its own visit, each once: a second payment
  // would make 1210 of the first balance.
  EXPECT_EQ(now[2000].BankGold, 1100);
  EXPECT_EQ(now[2001].BankGold, 2200);
  // A second rewrite after this node's visit would have cleared the count to 0.
  EXPECT_EQ(now[2000].VisitsToday, 1);
  EXPECT_EQ(now[2001].VisitsToday, 1);
  // P5 began with 10 + 5 gold and visited nobody, so the balance must not grow.
  EXPECT_EQ(now[5].BankGold, 15);
  EXPECT_FALSE(test::Exists(dir / "BANKPLAY.DAX"));
  EXPECT_FALSE(test::Exists(dir / "BANKTEMP.$$$"));
}

}  // namespace
}  // namespace tlb
