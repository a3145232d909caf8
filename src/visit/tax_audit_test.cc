/*
 * Runs the audit over a table of visitors and checks the result in memory, on disk and on the
 * screen. The fixture writes one player and one bank customer to real files and loads the same
 * values into the host and bank state. The test then compares the records, the files and the keys
 * taken with the numbers in the row. The rows sit on both sides of the thresholds, where a
 * rounding or comparison slip would show.
 */
#include "visit/tax_audit.h"

#include <gtest/gtest.h>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "visit/visit_testutil.h"
#include "host/host_testutil.h"

namespace tlb {
namespace {

using test::Has_Line;

// The first fields set up the visitor; those after the marker are the expected results. A tax of 0
// also tells the test to expect untouched files, and a pause count of 1 stands for being let go.
struct AuditCase {
  const char* name;
  int16_t charm;
  int32_t exp;
  bool paid;
  uint8_t visits;
  // afterwards
  int32_t tax, penalty;
  bool happy;
  int pauses;
  std::vector<const char*> lines;
};

class AuditTest : public test::ConsoleBankFixture, public testing::WithParamInterface<AuditCase> {
 protected:
  test::Lord_Fixture lord;

  void SetUp() override {
    const AuditCase& t = GetParam();
    h.LordDir = lord.Dir();
    h.PlayNum = 0;
    h.Player = test::Sample_Player("Sir Galahad", "Gale Hadley");
    h.Player.Charm = t.charm;
    h.Player.Experience = t.exp;
    h.Player = lord.Read_Player(lord.Add_Player(h.Player));  // as loaded from the file
    h.HostPlayerLoaded = true;
    b.Config.MaxVisitsPerDay = 10;
    b.Rec = test::Customer("Gale Hadley", "Sir Galahad", 0, 0);
    b.Rec.PaidCharmTax = t.paid;
    b.Rec.VisitsToday = t.visits;
    // This and the wisdom below exceed the largest tax (25) and penalty (5,000,000) in the table,
    // so both stay above 0 after the audit.
    b.Rec.CharmGain = 40;
    b.Rec.WisdomPoints = 6000000;
    // The file and the loaded state start from the same record, so a later difference comes from
    // the audit.
    test::Write_Database(Db(), {b.Rec});
    test::Loaded(b, b.Rec, 0);
  }
};

// These texts repeat lines of the audit's own lists, colour codes and spaces included, and must be
// changed along with them.
const char* kLetGo = "  `!dreaded `#Charm Tax Man `!will leave you alone for the rest ";
const char* kNoTax = "  `!you don't owe any `@Charm Tax `!this time.\"  `%As he walks off, you ";
const char* kWaived = "  is YOUR lucky day, your `@Penalty `%is waived this time.\" ";
const char* kSurvived = "  `$Having survived the `#Charm Tax Audit, `$you go on your way.  ";

TEST_P(AuditTest, TaxPenaltyAndRecords) {
  const AuditCase& t = GetParam();
  // Both files are kept byte for byte before the call, so even a save of unchanged values that
  // altered a byte would show.
  const std::string player_before = lord.Player_Bytes();
  const std::string db_before = test::Read_Bytes(Db());
  Charm_Tax_Audit(c, h, b);

  EXPECT_EQ(h.Player.Charm, t.charm - t.tax);
  EXPECT_EQ(h.Player.Experience, t.exp - t.penalty);
  EXPECT_EQ(h.Player.HappyFlag, t.happy ? 1 : 0);
  EXPECT_EQ(b.Rec.CharmGain, 40 - t.tax);
  EXPECT_EQ(b.Rec.WisdomPoints, 6000000 - t.penalty);
  // The flag must survive a visit that takes nothing, and be set by one that takes a tax.
  EXPECT_EQ(b.Rec.PaidCharmTax, t.paid || t.tax > 0);
  EXPECT_EQ(keys.taken, t.pauses);
  if (t.tax == 0) {
    // Nothing taken, nothing written.
    EXPECT_EQ(lord.Player_Bytes(), player_before);
    EXPECT_EQ(test::Read_Bytes(Db()), db_before);
  } else {
    EXPECT_EQ(lord.Read_Player(0).Charm, h.Player.Charm);
    EXPECT_EQ(lord.Read_Player(0).Experience, h.Player.Experience);
    EXPECT_EQ(Records().at(0), b.Rec);
  }
  const auto lines = Lines();
  for (const char* l : t.lines) EXPECT_TRUE(Has_Line(lines, l)) << l << testing::PrintToString(lines);
  EXPECT_EQ(Has_Line(lines, kLetGo), t.pauses == 1);
  EXPECT_EQ(Has_Line(lines, kSurvived), t.pauses != 1);
}

// Worked rows: charm 159 gives 169 / 20 = 8, and charm 500 gives 510 / 20 = 25. Experience 500,000
// gives 500,020 / 40 = 12,500. The largest int32_t checks that the rounding does not overflow
// before the cap applies.
const AuditCase kCases[] = {
    {"Charm149OwesNothing", 149, 500000, false, 1, 0, 0, true, 2,
     {kNoTax, "    `!You currently have `$149 `%Charm Points.", "  `!\"Hello, `$Sir Galahad`0, `!I've been looking for you for "}},
    {"Charm150Tax8", 150, 1000, false, 1, 8, 0, false, 5,
     {"    `0\"Well now, you owe his majesty `$8 `%Charm Points `0in taxes.\" ", kWaived}},
    {"Charm159Tax8", 159, 1000, false, 1, 8, 0, false, 5, {kWaived}},
    {"Charm170Tax9", 170, 1000, false, 1, 9, 0, false, 5, {kWaived}},
    {"Exp124999Waived", 200, 124999, false, 1, 10, 0, false, 5, {kWaived}},
    {"NegativeExpWaived", 200, -5, false, 1, 10, 0, false, 5, {kWaived}},
    {"Exp125000Penalty3125", 200, 125000, false, 1, 10, 3125, false, 4,
     {"  `0assessed in `#Experience points, `0of `$3,125 `%Points.`0\" ",
      "  `0\"Well, `$Sir Galahad`0, I see that you have been delinquent "}},
    {"Exp300MillionCapped", 200, 300000000, false, 1, 10, 5000000, false, 4,
     {"  `0assessed in `#Experience points, `0of `$5,000,000 `%Points.`0\" "}},
    {"ExpAtInt32LimitCapped", 200, 2147483647, false, 1, 10, 5000000, false, 4, {}},
    {"PaidAt3Of10LetGo", 500, 500000, true, 3, 0, 0, false, 1, {}},
    {"PaidAt10Of10TaxedAgain", 500, 500000, true, 10, 25, 12500, false, 4, {}},
    {"PaidOnRefusedVisitTaxedAgain", 500, 500000, true, 11, 25, 12500, false, 4, {}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Audit, AuditTest, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tlb
