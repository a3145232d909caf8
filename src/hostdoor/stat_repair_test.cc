/*
 * Runs both repair passes over a table of damaged player records and checks what they return,
 * show, wait, leave in memory and write to the file. A row edits a sample record, names the
 * notices it should cause and edits a copy of the damaged record into the expected one. The
 * expected screen text goes through a second console, so the comparison is made on rendered bytes
 * and covers order and blank lines too. Waits are read off a fake clock as one total for both
 * passes. A second player in the file shows that a store leaves its neighbour alone.
 */
#include "hostdoor/stat_repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/clock.h"
#include "console/console.h"
#include "host/host_testutil.h"
#include "hostdoor/node_testutil.h"
#include "hostdoor/node_info.h"

namespace tlb {
namespace {

using test::Lord_Fixture;
using test::Sample_Player;

// Closes the over-range pass alone; the negative pass ends without such a block. Expected_Output
// prints it between the count of fixed fields and the note on skill use points.
const char* const kOverBlock[] = {
    "  `%This IGM only repairs these LORD stats if they have invalid values: ",
    "    `!Experience, Gold stats, Skill Points stats, Armour Number, ",
    "    `!Weapon Number, HitPoints, Max HitPoints, Forest Fights, Player ",
    "    `!Fights, Defense Points, Strength Points, Charm Points, Gems, ",
    "    `!Lays, Games Won, Kids, Game Level, and Player Kills.",
};

// What a pass shows: its notices, then (when it fixed anything) its
// closing lines, rendered through a console of its own.
std::string Expected_Output(const std::vector<std::string>& neg, const std::vector<std::string>& over) {
  // A separate clock and sink keep this rendering out of the bytes and the waiting time measured
  // on the console under test.
  FakeClock clock;
  Console e(Console::Edition::Door, clock);
  RecordingSink sink;
  e.remote = &sink;
  for (const auto& m : neg) Write_Line(e, m);
  // An empty list adds nothing, not even a blank line, so a pass that changed no field must be
  // silent. The number shown is the size of the list: one notice stands for one changed field.
  if (!neg.empty()) {
    New_Lines(e, 1);
    Write_Line(e, "  `0Finished repairing any negative `@LORD `0Stats that you had");
    Write_Line(e, "  `0today.  Fixed `$" + std::to_string(neg.size()) + " `!invalid Stats.");
    New_Lines(e, 1);
    Write_Line(e, "  `0Returning to normal IGM operations in `$3 `0seconds.");
    New_Lines(e, 1);
  }
  // The negative pass is shown whole, closing lines included, before the first over-range notice,
  // because the test runs the passes one after the other.
  for (const auto& m : over) Write_Line(e, m);
  if (!over.empty()) {
    New_Lines(e, 1);
    Write_Line(e, "  `0Finished limited repair of any Over-Range `@LORD `0Stats that you ");
    Write_Line(e, "  `0had today.  Fixed `$" + std::to_string(over.size()) + " `!invalid Stats.");
    New_Lines(e, 1);
    for (const char* l : kOverBlock) Write_Line(e, l);
    New_Lines(e, 1);
    // The date is part of the literal text and does not come from the clock, so the expected bytes
    // do not depend on when the test runs.
    Write_Line(e, "  `!Skill Use Points `%fields are not allowed to go over ");
    Write_Line(e, "  `$100 `%points, as of `#Dec. 11, 2006. ");
    New_Lines(e, 1);
    Write_Line(e, "  `0Returning to normal IGM operations in `$3 `0seconds.");
    New_Lines(e, 1);
  }
  return sink.Bytes();
}

// One row of the table. `out` is applied to the record already damaged by `in`, so it names just
// the fields a repair should change; a field that `in` damages and `out` leaves out is expected to
// keep its bad value.
struct RepairCase {
  const char* name;
  std::function<void(HostPlayerRec&)> in;
  // The sizes double as the expected return values of the two passes, so a row has no separate
  // counts.
  std::vector<std::string> neg, over;  // notices of each pass, in order
  std::function<void(HostPlayerRec&)> out;
  // Sum over both passes. Negative fixes made before the first pause cost 1500 + 1500 + 3000 =
  // 6000, over-range fixes made before its first pause 1500 * 3 + 3000 = 7500. A pause reached
  // before anything was fixed adds nothing, which is why later fields give shorter waits.
  int64_t wait_ms;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<RepairCase>& Cases() {
  static const std::vector<RepairCase> cases = {
      {"clean record", [](HostPlayerRec&) {}, {}, {}, [](HostPlayerRec&) {}, 0},
      {"level 0 and negative hit points",
       [](HostPlayerRec& r) { r.Level = 0; r.HitPoints = -5; },
       {"  `@NOTICE:  `!Your `0Game Level `!was set to `%Zero.  `!RESET to `0Level `$1.",
        "  `@NOTICE:  `!Repaired Negative `0Hit-Points.  `!RESET to `$10. "},
       {},
       [](HostPlayerRec& r) { r.Level = 1; r.HitPoints = 10; },
       1500 + 1500 + 3000},
      {"level 20 with negative gold, then lowered",
       [](HostPlayerRec& r) { r.Level = 20; r.GoldInHand = -1; },
       {"  `@NOTICE:  `!Repaired Negative `0Gold in Hand. `!RESET to `$4,000 `!Coins. "},
       {"  `@NOTICE:  `!Repaired Over-Range `0Game Level. `!RESET to `0Level `$12. "},
       [](HostPlayerRec& r) { r.Level = 12; r.GoldInHand = 4000; },
       (1500 + 1500 + 3000) + (1500 * 3 + 3000)},
      {"negative level, experience and bank gold",
       [](HostPlayerRec& r) { r.Level = -3; r.Experience = -10; r.GoldInBank = -2000000000; },
       {"  `@NOTICE:  `!Repaired Negative `0Game Level.  `!RESET to `0Level `$1. ",
        "  `@NOTICE:  `!Repaired Negative `0Gold in Bank. `!RESET to `$200 `!Coins. ",
        "  `@NOTICE:  `!Repaired Negative `0Exp. Points. `!RESET to `$50 `!Points. "},
       {},
       [](HostPlayerRec& r) { r.Level = 1; r.Experience = 50; r.GoldInBank = 200; },
       6000},
      {"skill byte 200 is negative, 101 is over",
       [](HostPlayerRec& r) { r.DeathKnightSkill = static_cast<int8_t>(200); r.ThievingSkill = 101; },
       {"  `@NOTICE:  `!RESET Negative `0Death Knight `%Skill Points `!to `0Zero."},
       {"  `@NOTICE:  `!RESET Over-Range `0Thieving `%Skill Points `!to `$100."},
       [](HostPlayerRec& r) { r.DeathKnightSkill = 0; r.ThievingSkill = 100; },
       (1500 + 3000) + 7500},  // row 19 comes after the first pause
      {"gold at the ceiling stays, one coin more is lowered",
       [](HostPlayerRec& r) { r.GoldInHand = kHostMaxGold; r.GoldInBank = kHostMaxGold + 1; },
       {},
       {"  `@NOTICE:  `!Repaired Over-Range `0Gold in Bank. `!RESET to `$Two Billion `!Coins. "},
       [](HostPlayerRec& r) { r.GoldInBank = kHostMaxGold; },
       7500},
      // The first pause comes before row 11: with only row 11 changed it is
      // skipped, the second one is not.
      {"only a row after the first pause",
       [](HostPlayerRec& r) { r.Level = 3; r.PlayerFights = -1; r.ForestFights = 0; },
       {"  `@NOTICE:  `!Repaired Negative `0Player Fights. `!RESET to `$6. "},
       {},
       [](HostPlayerRec& r) { r.PlayerFights = 6; },
       1500 + 3000},
      {"only the last over-range rows",
       [](HostPlayerRec& r) { r.MysticalUses = 120; r.ThievingUses = 127; },
       {},
       {"  `@NOTICE:  `!RESET Over-Range `0Mystical `%Skill Use Points `!to `$100.",
        "  `@NOTICE:  `!RESET Over-Range `0Thieving `%Skill Use Points `!to `$100."},
       [](HostPlayerRec& r) { r.MysticalUses = 100; r.ThievingUses = 100; },
       1500 + 3000},
      {"every zero and constant reset",
       [](HostPlayerRec& r) {
         // The fields start at different depths below zero, down to -128, the lowest value of a
         // signed byte, to show that the reset does not depend on how negative the value was.
         // These resets are constants and take no part of Level, so the row leaves Level alone.
         r.PlayerKills = -1; r.Lays = -2; r.Kids = -3; r.GamesWon = -4; r.Gems = -5;
         r.ArmourNum = -6; r.WeaponNum = -7; r.MysticalSkill = -8; r.ThievingSkill = -9;
         r.DeathKnightUses = -1; r.MysticalUses = -1; r.ThievingUses = -128;
       },
       {"  `@NOTICE:  `!RESET Negative `0Player Kills `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Lay Points `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Kids `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Games Won `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Gems `!to `$10 `0Gems.",
        "  `@NOTICE:  `!RESET Negative `0Armour Number `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Weapon Number `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Mystical `%Skill Points `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Thieving `%Skill Points `!to `0Zero.",
        "  `@NOTICE:  `!RESET Negative `0Death Knight `%Skill Use Points `!to `$1.",
        "  `@NOTICE:  `!RESET Negative `0Mystical `%Skill Use Points `!to `$1.",
        "  `@NOTICE:  `!RESET Negative `0Thieving `%Skill Use Points `!to `$1."},
       {},
       [](HostPlayerRec& r) {
         // Covers the same twelve fields as `in`. Gems and the three use counts do not go to zero
         // like the rest, which the notices above also say.
         r.PlayerKills = 0; r.Lays = 0; r.Kids = 0; r.GamesWon = 0; r.Gems = 10;
         r.ArmourNum = 0; r.WeaponNum = 0; r.MysticalSkill = 0; r.ThievingSkill = 0;
         r.DeathKnightUses = 1; r.MysticalUses = 1; r.ThievingUses = 1;
       },
       1500 + 3000},
      {"level multiples of every 16-bit field",
       [](HostPlayerRec& r) {
         // Level is valid here and stays 7, so it serves as the factor for the resets. A level of
         // 1 would not tell a product from a constant.
         r.Level = 7; r.MaxHitPoints = -1; r.Strength = -1; r.Charm = -1; r.Defense = -1;
         r.ForestFights = -1;
       },
       {"  `@NOTICE:  `!Repaired Negative `0Max Hit-Points.  `!RESET to `$70. ",
        "  `@NOTICE:  `!Repaired Negative `0Strength Points.  `!RESET to `$70. ",
        "  `@NOTICE:  `!Repaired Negative `0Charm Points.  `!RESET to `$70. ",
        "  `@NOTICE:  `!Repaired Negative `0Defense Points.  `!RESET to `$84. ",
        "  `@NOTICE:  `!Repaired Negative `0Forest Fights. Points. `!RESET to `$28. "},
       {},
       [](HostPlayerRec& r) {
         // With Level 7 the factors can be read off: 7 * 10 = 70 for hit points, strength and
         // charm, 7 * 12 = 84 for defense, 7 * 4 = 28 for forest fights.
         r.MaxHitPoints = 70; r.Strength = 70; r.Charm = 70; r.Defense = 84; r.ForestFights = 28;
       },
       6000},
      {"every over-range ceiling",
       [](HostPlayerRec& r) {
         // Mixes values one above the ceiling (16 over 15, 101 over 100, 32001 over 32000) with
         // the largest the types hold (127, 32767, 2147483647). Level, bank gold, Thieving skill
         // and the other two use counts have their over-range cases in other rows.
         r.Experience = 2100000000; r.GoldInHand = 2147483647; r.ArmourNum = 16; r.WeaponNum = 99;
         r.DeathKnightSkill = 101; r.MysticalSkill = 127; r.HitPoints = 32001; r.MaxHitPoints = 32767;
         r.ForestFights = 32001; r.PlayerFights = 32001; r.Defense = 32001; r.Strength = 32001;
         r.Charm = 32001; r.Gems = 32001; r.Lays = 32001; r.GamesWon = 32001; r.Kids = 32001;
         r.PlayerKills = 32001; r.DeathKnightUses = 101;
       },
       {},
       {"  `@NOTICE:  `!Repaired Over-Range `0Gold in Hand. `!RESET to `$Two Billion `!Coins. ",
        "  `@NOTICE:  `!Repaired Over-Range `0Exp. Points. `!RESET to `$Two Billion `!Points. ",
        "  `@NOTICE:  `!RESET Over-Range `0Armour Number `!to `$15.",
        "  `@NOTICE:  `!RESET Over-Range `0Weapon Number `!to `$15.",
        "  `@NOTICE:  `!RESET Over-Range `0Death Knight `%Skill Points `!to `$100.",
        "  `@NOTICE:  `!RESET Over-Range `0Mystical `%Skill Points `!to `$100.",
        "  `@NOTICE:  `!RESET Over-Range `0Hit-Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Max Hit-Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Forest Fights `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Player Fights `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Defense Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Strength Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Charm Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Gems `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Lays `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Games Won `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Kids `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Player Kill Points `!down to `$32,000.",
        "  `@NOTICE:  `!RESET Over-Range `0Death Knight `%Skill Use Points `!to `$100."},
       [](HostPlayerRec& r) {
         // The expected values are the ceilings themselves. The order of assignment here means
         // nothing, unlike the order of the notices above: Gold in Hand is reported before Exp.
         // Points.
         r.Experience = kHostMaxGold; r.GoldInHand = kHostMaxGold; r.ArmourNum = 15; r.WeaponNum = 15;
         r.DeathKnightSkill = 100; r.MysticalSkill = 100; r.HitPoints = 32000; r.MaxHitPoints = 32000;
         r.ForestFights = 32000; r.PlayerFights = 32000; r.Defense = 32000; r.Strength = 32000;
         r.Charm = 32000; r.Gems = 32000; r.Lays = 32000; r.GamesWon = 32000; r.Kids = 32000;
         r.PlayerKills = 32000; r.DeathKnightUses = 100;
       },
       7500},
      // A reset that does not fit 16 bits is stored wrapped, as the field
      // holds it (4000 * 10 = 40000 -> -25536); the level is lowered after.
      {"16-bit product wraps",
       [](HostPlayerRec& r) { r.Level = 4000; r.HitPoints = -1; },
       {"  `@NOTICE:  `!Repaired Negative `0Hit-Points.  `!RESET to `$-25536. "},
       {"  `@NOTICE:  `!Repaired Over-Range `0Game Level. `!RESET to `0Level `$12. "},
       [](HostPlayerRec& r) { r.Level = 12; r.HitPoints = -25536; },
       6000 + 7500},
  };
  return cases;
}

// Every row gets a fresh player file, console, clock and state, so no row can see what an earlier
// one stored.
TEST(StatRepair, PassesShowChangeAndStoreAsTabled) {
  for (const RepairCase& tc : Cases()) {
    SCOPED_TRACE(tc.name);
    Lord_Fixture lord;
    // Goes in before the visitor, so its record fills the first kHostPlayerSize bytes of the file;
    // the check after a store compares exactly those bytes.
    lord.Add_Player(Sample_Player("Other", "Other Person"));
    HostPlayerRec in = Sample_Player("Barak", "John Smith", 5);
    // `in` stays as it is from here on: it is written to the file now and is the starting point of
    // the expected record later.
    tc.in(in);
    // What LORD has on file for the visitor: distinct from memory, so a
    // store shows as the whole record written.
    const int n = lord.Add_Player(in);
    // Taken before the passes run. It serves both outcomes: the whole file must match when nothing
    // was fixed, the neighbour's record when something was.
    const std::string before = lord.Player_Bytes();

    FakeClock clock;
    Console c(Console::Edition::Door, clock);
    RecordingSink sink;
    c.remote = &sink;
    Point_Door(c, lord, 1);
    HostState h;
    h.LordDir = lord.Dir();
    h.PlayNum = static_cast<uint8_t>(n);
    // Read back from the file and not copied from `in`, so the passes work on a record that has
    // been through the file format.
    h.Player = lord.Read_Player(n);
    h.HostPlayerLoaded = true;

    // Read after the set-up, so that time spent there, if any, is not counted as waiting.
    const int64_t t0 = clock.Mono_Ms();
    // The order decides the results. With Level 20 and gold -1 the negative pass sets 20 * 200 =
    // 4000 coins, and only then does the second pass lower the level to 12; the other way round
    // the gold would become 12 * 200 = 2400. No `store` is given, so the passes save through
    // Store_Host_Player.
    const int fixed_neg = Repair_Negative_Stats(c, h);
    const int fixed_over = Repair_Over_Range_Stats(c, h);

    EXPECT_EQ(fixed_neg, static_cast<int>(tc.neg.size()));
    EXPECT_EQ(fixed_over, static_cast<int>(tc.over.size()));
    // Any difference in wording, colour, order or blank lines fails here, as does output from a
    // pass that should have been silent.
    EXPECT_EQ(sink.Bytes(), Expected_Output(tc.neg, tc.over));
    EXPECT_EQ(clock.Mono_Ms() - t0, tc.wait_ms);

    // Starts from the damaged record and not from a clean one, so a field changed without being
    // named in the row shows up as a difference.
    HostPlayerRec want = in;
    tc.out(want);
    const bool stored = !tc.neg.empty() || !tc.over.empty();
    // A stored record is expected with On_Now set to 1, in memory as well as on file. No row
    // mentions this in its `out`, since it comes with the store and not with a repair; an
    // unchanged record keeps the value it had.
    if (stored) want.On_Now = 1;
    // Comparing encoded records covers all that the file format holds, not just the fields the row
    // touches.
    EXPECT_EQ(Encode_Host_Player(h.Player), Encode_Host_Player(want));
    if (stored) {
      // The file must hold the same record as memory after both passes, so a fix made in memory
      // but not stored is caught.
      EXPECT_EQ(Encode_Host_Player(lord.Read_Player(n)), Encode_Host_Player(want));
      EXPECT_EQ(lord.Player_Bytes().substr(0, kHostPlayerSize), before.substr(0, kHostPlayerSize));
    } else {
      // With nothing fixed the file must be the same byte for byte, On_Now included.
      EXPECT_EQ(lord.Player_Bytes(), before);
    }
  }
}

}  // namespace
}  // namespace tlb
