// The stats screen and the fixed text screens, drawn on the local screen of
// a prepared visit.
#include <gtest/gtest.h>

#include <string>

#include "base/temp_dir_testutil.h"
#include "visit/screens.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

// Each call of a screen gets fresh keys; the rows are read after it.
struct StatsCase {
  // Goes into SCOPED_TRACE, so a failed row names its case.
  const char* name;
  // Runs once the fixture exists but before Prepare, so a case can change the player record, the
  // fixture's LORD files or both. A case that needs neither passes an empty lambda.
  void (*setup)(HostPlayerRec&, VisitFixture&);
  int row;
  std::string text;  // the row as the local screen shows it
};

// `left`, then `right` from 1-based column `col`.
std::string At(const std::string& left, int col, const std::string& right) {
  // The subtraction is unsigned, so `left` may hold at most col - 1 characters. For "  Strength
  // : 30" and column 36 that is 35 - 19 = 16 blanks, and `right` begins in the 36th column.
  return left + std::string(static_cast<size_t>(col - 1) - left.size(), ' ') + right;
}

// Both Death Knight fields are zeroed because one of them above zero is enough to turn "None."
// into a number. The case with uses 2 and skill 0 depends on starting from here.
HostPlayerRec Plain_Player() {
  HostPlayerRec p = Sample_Player("Aragorn", "John Doe");
  p.DeathKnightSkill = 0;
  p.DeathKnightUses = 0;
  return p;
}

// Each case checks one whole row, so a shifted column fails it as surely as a wrong value. The
// pairs sit on the edges: 9 and 10 for the bracket, 38 and 40 for the uses column.
TEST(StatsScreenTest, RowsOfTheScreen) {
  const StatsCase cases[] = {
      {"weapon 9: two blanks", [](HostPlayerRec& p, VisitFixture&) { p.WeaponNum = 9; }, 7,
       At("  Strength     : 30", 36, "  Weapon  [9]   : Short Sword")},
      {"weapon 10: one blank", [](HostPlayerRec& p, VisitFixture&) { p.WeaponNum = 10; }, 7,
       At("  Strength     : 30", 36, "  Weapon [10]   : Short Sword")},
      {"armour 12", [](HostPlayerRec& p, VisitFixture&) { p.ArmourNum = 12; }, 8,
       At("  Defense      : 12", 36, "  Armour [12]   : Leather Vest")},
      {"skill 0 with uses 2",
       [](HostPlayerRec& p, VisitFixture&) { p.DeathKnightUses = 2; }, 16,
       At("  Death Knight Skills: 0", 40, "Uses Today: 2")},
      {"no skill, no uses", [](HostPlayerRec&, VisitFixture&) {}, 16,
       At("  Death Knight Skills: None.", 40, "Uses Today: 0")},
      {"thieving none at column 38", [](HostPlayerRec&, VisitFixture&) {}, 18,
       At("      Thieving Skills: None.", 38, "Uses Today: 0")},
      {"mastered at 40",
       [](HostPlayerRec& p, VisitFixture&) { p.MysticalSkill = 40; p.MysticalUses = 1; }, 17,
       At("      Mystical Skills: 40 (MASTERED)", 40, "Uses Today: 1")},
      {"not married", [](HostPlayerRec&, VisitFixture&) {}, 14, "  Spouse's Name: NOT MARRIED"},
      {"married to Violet",
       [](HostPlayerRec& p, VisitFixture& f) {
         p.Sex = 0;
         // The spouse is not taken from the player record alone: Find_Spouse looks under the LORD
         // path, so this case also writes the marriage data there.
         f.lord.Write_Marriage(true, "0\r\n");
       },
       14, "  Spouse's Name: Violet"},
      {"big numbers with commas",
       [](HostPlayerRec& p, VisitFixture&) { p.Experience = 1234567; p.GoldInBank = 2000000; }, 3,
       At("  Experience   : 1,234,567", 36, "  Visits Today  : 1 of 10")},
      {"children none", [](HostPlayerRec&, VisitFixture&) {}, 11,
       At("  Children     : None.", 36, "  IGM Bank Gems : 0")},
  };
  // Player and fixture are built anew for each case, so the marriage written for one cannot show
  // up in the next.
  for (const StatsCase& k : cases) {
    SCOPED_TRACE(k.name);
    HostPlayerRec p = Plain_Player();
    VisitFixture f(p);
    k.setup(p, f);
    // The setup changed the local p after the fixture was built from it, so the record is stored
    // again, and before Prepare, for the screen to show the change.
    f.lord.Set_Player(0, p);
    tlb::Run& r = f.Prepare();
    // One blank answers the closing More prompt; the others are spare.
    f.keys().Type("     ");
    Stats_Screen(r);
    EXPECT_EQ(f.screen().Row_Text(k.row), k.text);
  }
}

// The horse line needs HasHorse to be 1; Departing then only chooses between its two wordings.
TEST(StatsScreenTest, HorseLineFollowsDeparting) {
  for (bool departing : {false, true}) {
    HostPlayerRec p = Plain_Player();
    p.HasHorse = 1;
    VisitFixture f(p);
    tlb::Run& r = f.Prepare();
    // Departing belongs to the run and not to the stored player, so it is set on r after Prepare.
    r.v.Departing = departing;
    f.keys().Type(" ");
    Stats_Screen(r);
    EXPECT_TRUE(Has_Line(f.Lines(), departing
                                        ? "  You are departing Tavrena's LORD Bank, riding your Horse."
                                        : "  Your Horse is eating Oats in Samantha's stable."));
  }
}

// Without transfers there is no question and one More prompt; with them,
// Enter at the question shows the transfers screen.
TEST(StatsScreenTest, TransfersQuestion) {
  {
    // The default fixture has both transfer counts at zero, which is what keeps the question away.
    VisitFixture f;
    tlb::Run& r = f.Prepare();
    f.keys().Type("     ");
    Stats_Screen(r);
    // Five keys were offered, so one taken proves that nothing but the closing prompt waited.
    EXPECT_EQ(f.keys().Taken(), 1);
    EXPECT_FALSE(Has_Line(f.Lines(), "  Do you wish to see your Bank Transfers Stats now?"));
  }
  // Enter must act like y, since the question defaults to yes; n is the one answer here that skips
  // the screen.
  struct Case {
    const char* answer;
    bool shown;
  } cases[] = {{"\r", true}, {"y", true}, {"n", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    VisitFixture f;
    tlb::Run& r = f.Prepare();
    // Only the gold fields are set: one count other than zero is enough to bring the question, and
    // the gems row can then be checked for "None.".
    r.b.Rec.GoldTransCount = 2;
    r.b.Rec.GoldTransAmount = 1500000;
    // The order matters: the first blank passes the More prompt in front of the question, the
    // answer follows, and the last two blanks serve whatever waits after it.
    f.keys().Type(std::string(" ") + k.answer + "  ");
    Stats_Screen(r);
    EXPECT_TRUE(Has_Line(f.Lines(), "  Do you wish to see your Bank Transfers Stats now?"));
    EXPECT_EQ(Has_Line(f.Lines(), "     Gold Transfers Info for today:"), k.shown);
    EXPECT_EQ(Has_Line(f.Lines(), "    Skipped display of the Bank Transfers Stats screen."), !k.shown);
    if (k.shown) {
      // Gold is on row 5 and gems on row 10. The left text is 21 characters long, so At adds 8
      // blanks before column 30.
      EXPECT_EQ(f.screen().Row_Text(5), At("  Transfers Count:  2", 30, "  Transfers Amount:  1,500,000"));
      EXPECT_EQ(f.screen().Row_Text(10), At("  Transfers Count:  None.", 30, "  Transfers Amount:  None."));
    }
  }
}

// Gold has an amount but no count, gems a count but no amount. A screen that decided "None." once
// per row, and not once per number, would fail on both rows.
TEST(TransferInfoTest, NoneForCountAndAmountApart) {
  VisitFixture f;
  tlb::Run& r = f.Prepare();
  r.b.Rec.GemsTransCount = 3;  // a count without an amount
  r.b.Rec.GoldTransAmount = 700;  // an amount without a count
  f.keys().Type(" ");
  Transfer_Info(r);
  EXPECT_EQ(f.screen().Row_Text(5), At("  Transfers Count:  None.", 30, "  Transfers Amount:  700"));
  EXPECT_EQ(f.screen().Row_Text(10), At("  Transfers Count:  3", 30, "  Transfers Amount:  None."));
}

// The notes and the intro show the configured limits.
TEST(TextScreensTest, ConfiguredNumbersAppear) {
  VisitFixture f;
  // The three limits differ from one another, so a text that printed the wrong one would not
  // match.
  f.config.MaxVisitsPerDay = 3;
  f.config.GoldTransfersPerDay = 7;
  f.config.GemsTransfersPerDay = 2;
  tlb::Run& r = f.Prepare();
  f.keys().Type("      ");
  Usage_Notes(r);
  Intro_Screens(r);
  // Lines are read once, after both screens: the text of the notes is still in them when the intro
  // has been drawn.
  const std::vector<std::string> lines = f.Lines();
  EXPECT_TRUE(Has_Line(lines, "  usable up to 3 Visits per Day.  As of 11/29/06, you now get"));
  EXPECT_TRUE(Has_Line(lines, "  Warriors may visit this IGM up to 3 times per day."));
  EXPECT_TRUE(Has_Line(lines, "  our customer's IGM Bank accounts.  You may do up to 2 Gems"));
  EXPECT_TRUE(Has_Line(lines, "  Transfers per Day, and up to 7 Gold Transfers per day."));
  EXPECT_EQ(f.keys().Taken(), 4);  // two More prompts each
}

}  // namespace
}  // namespace tlb::test
