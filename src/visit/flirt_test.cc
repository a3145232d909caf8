/*
 * Plays flirts to the end and checks what they leave behind. The parameterised tests start from
 * one player and one customer, written to file and held in memory alike, run Flirt_Samantha or
 * Flirt_Gordon, then read both records back and compare them and the screen with the case. The
 * remaining tests call Flirt_Reward and Flirt_Raw_Reward directly, to reach values that a flirt
 * begun from those records does not produce.
 */
#include "visit/flirt.h"

#include <gtest/gtest.h>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "visit/visit_testutil.h"
#include "host/host_testutil.h"

namespace tlb {
namespace {

using test::Has_Line;

// One flirt: the state before it, the state expected after it and the lines to look for. The
// fields are filled by position in kCases, so their order here must match the rows there.
struct FlirtCase {
  const char* name;
  bool female;
  int16_t level, charm;
  int32_t exp, wisdom;
  // afterwards
  int32_t exp_after;
  int16_t charm_after;
  int32_t wisdom_after;
  std::vector<const char*> lines;    // shown
  std::vector<const char*> absent;   // not shown
};

class FlirtTest : public test::ConsoleBankFixture, public testing::WithParamInterface<FlirtCase> {
 protected:
  test::Lord_Fixture lord;

  void SetUp() override {
    const FlirtCase& t = GetParam();
    h.LordDir = lord.Dir();
    // Index 0 is the player added below, the same one the test reads back with Read_Player(0).
    h.PlayNum = 0;
    h.Player = test::Sample_Player("Sir Galahad", "Gale Hadley", t.level);
    h.Player.Sex = t.female ? 5 : 0;
    h.Player.Charm = t.charm;
    h.Player.Experience = t.exp;
    h.Player = lord.Read_Player(lord.Add_Player(h.Player));  // as loaded from the file
    h.HostPlayerLoaded = true;
    b.Rec = test::Customer("Gale Hadley", "Sir Galahad", 0, 0);
    b.Rec.WisdomPoints = t.wisdom;
    // Starting from 7 rather than 0 shows that the day's charm gain is added to and not
    // overwritten.
    b.Rec.CharmGain = 7;
    test::Write_Database(Db(), {b.Rec});
    test::Loaded(b, b.Rec, 0);
  }
};

TEST_P(FlirtTest, RewardAndRecords) {
  const FlirtCase& t = GetParam();
  if (t.female) Flirt_Gordon(c, h, b);
  else Flirt_Samantha(c, h, b);

  const HostPlayerRec p = lord.Read_Player(0);
  const BankPlayerRec r = Records().at(0);
  EXPECT_EQ(p.Experience, t.exp_after);
  EXPECT_EQ(p.Charm, t.charm_after);
  EXPECT_EQ(p.On_Now, 1);
  EXPECT_EQ(r.WisdomPoints, t.wisdom_after);
  // A loss counts too: in CharmAboveCeilingComesDown charm goes from 32010 to 32000, so CharmGain
  // must go from 7 to -3.
  EXPECT_EQ(r.CharmGain, 7 + (t.charm_after - t.charm));
  // The flag is set on a refusal as well as on a win, and the other character's flag must stay
  // clear so that she or he can still be visited.
  EXPECT_EQ(t.female ? r.FlirtedGordon : r.FlirtedSamantha, true);
  EXPECT_EQ(t.female ? r.FlirtedSamantha : r.FlirtedGordon, false);
  // The record in memory must equal the one on disk, or a later write from memory would undo part
  // of the flirt.
  EXPECT_EQ(b.Rec, r);
  const auto lines = Lines();
  for (const char* l : t.lines) EXPECT_TRUE(Has_Line(lines, l)) << l << testing::PrintToString(lines);
  for (const char* l : t.absent) EXPECT_FALSE(Has_Line(lines, l)) << l;
}

// Samantha's wording. Gordon's line is indented by four spaces instead of six, so his case spells
// it out.
const char* kStruckOut = "      `%Sorry, but it looks like you struck out today!";
const char* kSamKiss = "  `!Samantha `0takes you in `%her `0arms and gives you some `@red-hot ";
const char* kGordonKiss = "  `!Gordon `0takes you in `%his `0arms and gives you some `@red-hot ";
const char* kNowCharm32000 = "    `0You now have `#32,000 `%Charm Points.";
const char* kLimitNotice = "   `$NOTICE:  `0This IGM only allows players to receive ";

// At level 5 Samantha's reward is 25 * 250 * 175 = 1,093,750. Charm must exceed the mark: 250
// fails and 251 wins there, as 1200 and 1201 do for Gordon at level 12. Experience is cut to the
// room left: 1,999,990,000 is 10,000 below the ceiling, so only that much of 18,750 is given. With
// no room, charm rises by ten per level, 50 at level 5, but stops at 32000.
const FlirtCase kCases[] = {
    {"Level5Charm250TurnedDown", false, 5, 250, 1000, 0, 1000, 250, 0,
     {kStruckOut, "    `%\"Thanks, `0Sir Galahad, `%but I'm busy right now."}, {kSamKiss}},
    {"Level5Charm251Wins", false, 5, 251, 1000, 0, 1094750, 251, 1093750,
     {kSamKiss, "  `!You `0GAINED `$1,093,750 `0Experience Points!",
      "  `0You now have `$1,094,750 `%Exp. Points, `$Sir Galahad`%.",
      "  `$You have received `!1,093,750 `%Wisdom Points `$today."},
     {kStruckOut}},
    {"Level1Samantha", false, 1, 51, 0, 0, 18750, 51, 18750, {"  `!You `0GAINED `$18,750 `0Experience Points!"}, {}},
    {"Level12GordonCutToDailyLimit", true, 12, 1201, 1000, 0, 10001000, 1201, 10000000,
     {kGordonKiss, "  `!You `0GAINED `$10,000,000 `0Experience Points!"}, {kLimitNotice}},
    {"Level12GordonDayUsedUpGivesCharm", true, 12, 1201, 1000, 10000000, 1000, 1321, 10000000,
     {"  `!He `0smiles at you `%... `0but nothing special happens to ",
      "      `!You `@GAIN `$120 `%Charm points`$!", "    `0You now have `#1,321 `%Charm Points."},
     {kGordonKiss}},
    {"Gordon1200TurnedDown", true, 12, 1200, 1000, 0, 1000, 1200, 0,
     {"    `%Sorry, but it looks like you struck out today!",
      "  `%\"Thanks, `0Sir Galahad `%but I'm busy right now."}, {}},
    {"PartOfTheDayLeft", false, 5, 251, 1000, 9000000, 1001000, 251, 10000000,
     {"  `!You `0GAINED `$1,000,000 `0Experience Points!"}, {}},
    {"NearTheExperienceCeiling", false, 1, 51, 1999990000, 0, 2000000000, 51, 10000, {"  `!You `0GAINED `$10,000 `0Experience Points!"}, {}},
    {"ExperienceAtCeilingGivesCharm", false, 5, 251, 2000000000, 0, 2000000000, 301, 0,
     {"  `!She `0smiles at you `%... `0but nothing special happens to ", "      `!You `@GAIN `$50 `%Charm points`$!"},
     {kSamKiss}},
    {"Charm31990CutAtCeiling", false, 3, 31990, 2000000000, 0, 2000000000, 32000, 0,
     {"      `!You `@GAIN `$10 `%Charm points`$!", kNowCharm32000}, {}},
    {"Charm32000NoChange", false, 3, 32000, 2000000000, 0, 2000000000, 32000, 0, {}, {kNowCharm32000, "    `$Yippee!  `#You notice a small surge in your `0Sex Appeal."}},
    {"CharmAboveCeilingComesDown", false, 3, 32010, 2000000000, 0, 2000000000, 32000, 0,
     {"      `!You `@LOST `$10 `%Charm points`$!", kNowCharm32000}, {}},
};

// The case name becomes part of the test name, so gtest needs it to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Flirt, FlirtTest, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct FlirtRewardTest : test::ConsoleBankFixture {};

// A loss of a thousand charm points or more (only from a negative charm,
// whose gain wraps in 16 bits) is shown with thousands separators.
TEST_F(FlirtRewardTest, LargeCharmLossIsShownWithSeparators) {
  h.Player = test::Sample_Player("Sir Galahad", "Gale Hadley", -100);
  // The distance to the ceiling, 32000 + 4000 = 36000, wraps in 16 bits to -29,536; adding that to
  // -4000 gives -33,536, which wraps to 32000.
  h.Player.Charm = -4000;
  // Experience at its ceiling leaves charm as the only reward.
  h.Player.Experience = 2000000000;
  Flirt_Reward(c, h, b, false, 0);
  EXPECT_TRUE(Has_Line(Lines(), "      `!You `@LOST `$29,536 `%Charm points`$!")) << testing::PrintToString(Lines());
  EXPECT_EQ(h.Player.Charm, 32000);
}

// A reward past the day's limit is cut with a notice, which stays on the
// screen for 2 s before the kisses.
TEST_F(FlirtRewardTest, TheDaysLimitNoticePausesTwoSeconds) {
  h.Player = test::Sample_Player("Sir Galahad", "Gale Hadley", 12);
  h.Player.Experience = 1000;
  // One point already used leaves 9,999,999, so the raw 10,000,000 is one too many.
  // Flirt_Raw_Reward would have cut it beforehand, which is why the level 12 case above expects no
  // notice.
  b.Rec.WisdomPoints = 1;
  const int64_t t0 = clock.Mono_Ms();
  Flirt_Reward(c, h, b, false, 10000000);
  EXPECT_TRUE(Has_Line(Lines(), kLimitNotice));
  EXPECT_EQ(clock.Mono_Ms() - t0, 2000);
  EXPECT_EQ(h.Player.Experience, 1000 + 10000000 - 1);
}

// Level 12 with base 300 gives 144 * 300 * 325 = 14,040,000, cut to 10,000,000, or to 7,500,000
// when 2,500,000 is already used. Level -1 squares to 1 and takes the bonus for other values: 250
// * 375 = 93,750.
TEST(FlirtRawReward, LevelBonusTableAndSixteenBitSquare) {
  struct { int16_t level; int32_t base, wisdom, raw; } cases[] = {
      {1, 250, 0, 18750},        {2, 250, 0, 75000},      {4, 300, 0, 600000},
      {12, 300, 0, 10000000},    {12, 300, 2500000, 7500000},
      {0, 250, 0, 0},            {-1, 250, 0, 93750},     {13, 10, 0, 169 * 10 * 375},
      // 300 * 300 wraps in 16 bits to 24,464.
      {300, 1, 0, 24464 * 375},
  };
  for (const auto& t : cases) EXPECT_EQ(Flirt_Raw_Reward(t.level, t.base, t.wisdom), t.raw) << t.level;
}

}  // namespace
}  // namespace tlb
