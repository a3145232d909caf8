// The daily rewrite where nodes meet or the database is damaged: cases laid
// out step by step, so each fails every time its guard is missing.
#include <gtest/gtest.h>

#include <string>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/maintenance.h"
#include "base/fileio.h"

namespace tlb {
namespace {

using test::Customer;
using test::Write_Database;

using MaintenanceRace = test::BankFixture;

// Node B read BANKTIME.DAT while it still held yesterday; node A then made
// the whole new day (rewrite, interest, stamp) before B got the database's
// lock. B must see today's stamp under the lock and leave the day alone:
// a second rewrite would clear A's visitor's day and pay him again.
TEST_F(MaintenanceRace, ANodeHoldingYesterdaysStampDoesNotRewriteTheDayAgain) {
  Stamp(2026, 4, 19);
  Write_Database(Db(), {Customer("John Smith", "Sir John", 100, 0), Customer("Bob Stone", "Sir Bob", 200, 0)});

  test::TestRun node_b(clock);
  HostState bob = h;
  bob.Player.RealName = "Bob Stone";
  bob.Player.LordName = "Sir Bob";
  bob.PlayNum = 4;
  BankState b_state = Make_Bank_State(dir.path());
  b_state.Today = BankDayStamp{2026, 4, 20};  // what B's day check read
  b_state.Stamp = BankDayStamp{2026, 4, 19};
  int b_rewrites = 0;
  b_state.RewriteStep = [&](const char* step) { b_rewrites += std::string(step) == "built"; };

  Visit_Maintenance(c, b, h, Show_On(c));  // node A: John's first visit makes the day
  ASSERT_TRUE(b.NewDayDone);
  ASSERT_EQ(b.Rec.BankGold, 110);

  Play_Transcript(node_b, New_Day_Maintenance(node_b, b_state, bob));  // node B goes on from its stale read
  EXPECT_EQ(b_rewrites, 0);
  EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp({2026, 4, 20}));

  BankState again = Make_Bank_State(dir.path());
  Visit_Maintenance(c, again, h, Show_On(c));  // John again the same day: no more interest
  EXPECT_EQ(again.Rec.BankGold, 110);
  EXPECT_EQ(again.Rec.VisitsToday, 2);
  BankState bob_visit = Make_Bank_State(dir.path());
  Visit_Maintenance(node_b, bob_visit, bob, Show_On(node_b));  // Bob's first visit: paid once, here
  EXPECT_EQ(bob_visit.Rec.BankGold, 220);
  EXPECT_EQ(bob_visit.Rec.VisitsToday, 1);

  auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].BankGold, 110);
  EXPECT_EQ(recs[1].BankGold, 220);
}

// A damaged tail on a day the rewrite runs: the rewrite replaces the whole
// file, so it must keep the tail's bytes in BANKPLAY.BAD first, both when
// it writes records and when nothing is left to write.
TEST_F(MaintenanceRace, TheRewriteKeepsADamagedTailAside) {
  const struct { const char* what; std::vector<BankPlayerRec> recs; size_t left; } cases[] = {
      {"records kept", {Customer("Anna", "A", 50, 0), Customer("John Smith", "Sir John", 100, 0)}, 2},
      {"nothing to keep", {Customer("Anna", "A", 0, 0)}, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    unlink(Db().c_str());
    unlink((dir / "BANKPLAY.BAD").c_str());
    Stamp(2026, 4, 19);
    const std::string tail(60, '\x55');
    test::Write_Bytes(Db(), Encode_Bank_Records(k.recs) + tail);
    BankState s = Make_Bank_State(dir.path());
    Visit_Maintenance(c, s, h, Show_On(c));
    EXPECT_TRUE(s.NewDayDone);
    ASSERT_TRUE(test::Exists(dir / "BANKPLAY.BAD"));
    EXPECT_EQ(test::Read_Bytes(dir / "BANKPLAY.BAD"), tail);
    EXPECT_EQ(File_Size(Db()), static_cast<int64_t>(k.left * kBankRecSize));
    EXPECT_EQ(Records().back().RealName, "John Smith");
  }
}

}  // namespace
}  // namespace tlb
