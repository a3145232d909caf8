/*
 * Brings the fields of h.Player back between a lower and an upper bound, in place, and tells the
 * player of each change. Both public passes work alike: a Pass counts and prints the repairs,
 * Store_And_Tell saves the record only if that count is above zero, and closing lines with a delay
 * follow. The negative pass mends Level before anything else, because other resets are multiples
 * of it. Several bounds are spelled out again in message texts, so number and text have to be
 * changed together.
 */
#include "hostdoor/stat_repair.h"

#include "base/text.h"
#include "base/wrap.h"
#include "console/console.h"
#include "host/host_player.h"

namespace tlb {
namespace {

constexpr int64_t kPauseMs = 1500;
// Below the int16_t limit of 32767, so values from 32001 to 32767 can still be seen as over range.
// Down_Msg spells the number out and must change with it.
constexpr int16_t kMax16 = 32000;
// An int8_t holds at most 127, so only 101 to 127 can exceed this. The skill messages and
// Over_Range_Notes print 100 as fixed text.
constexpr int8_t kMaxSkill = 100;

struct Pass {
  Console& c;
  // Neither pass can reach the wrap at 256: each has 24 fields to check and changes a field once
  // at most.
  uint8_t count = 0;  // fields changed (8-bit, as kept)

  // Every repair is counted here, and the count alone decides whether the record is saved. A field
  // changed without a Note could be lost.
  void Note(std::string_view message) {
    Write_Line(c, message);
    count = Wrap_U8(count + 1);
  }
  // Looks at the whole count so far, not at the last group: once one field was fixed, each later
  // Pause waits too, even if nothing was changed in between.
  void Pause() {
    if (count >= 1) Delay_Ms(c, kPauseMs);
  }
  // Field below 0: set it and tell.
  template <typename T>
  void Negative(T& field, T value, std::string_view message) {
    if (field < 0) {
      field = value;
      Note(message);
    }
  }
  // Field above its ceiling: cut to it and tell. A field equal to the ceiling is left alone, so a
  // second run over the same record finds nothing.
  template <typename T>
  void Over(T& field, T ceiling, std::string_view message) {
    if (field > ceiling) {
      field = ceiling;
      Note(message);
    }
  }
};

std::string Reset_Msg(std::string_view what, int32_t value, std::string_view gap = "  ") {
  return "  `@NOTICE:  `!Repaired Negative `0" + std::string(what) + std::string(gap) + "`!RESET to `$" +
         Int_Str(value) + ". ";
}
std::string Coins_Msg(std::string_view what, int32_t value, std::string_view unit) {
  return "  `@NOTICE:  `!Repaired Negative `0" + std::string(what) + " `!RESET to `$" +
         Comma_Str(value) + " `!" + std::string(unit) + ". ";
}
std::string Zero_Msg(std::string_view what) {
  return "  `@NOTICE:  `!RESET Negative `0" + std::string(what) + " `!to `0Zero.";
}
std::string Down_Msg(std::string_view what) {
  return "  `@NOTICE:  `!RESET Over-Range `0" + std::string(what) + " `!down to `$32,000.";
}

void Closing_Lines(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "  `0Returning to normal IGM operations in `$3 `0seconds.");
  New_Lines(c, 1);
  Delay_Ms(c, 3000);
}

// A pass that changed anything stores the record and says how much it
// fixed; false when there was nothing to fix.
bool Store_And_Tell(Console& c, HostState& h, const Pass& p, const std::function<void()>& store,
                    std::string_view finished, std::string_view today) {
  if (p.count == 0) return false;
  // An empty std::function tests false, which is the case when the caller gave no store. Either
  // way h.Player already holds the repaired values, so nothing has to be passed on.
  if (store) {
    store();
  } else {
    Store_Host_Player(c, h);
  }
  New_Lines(c, 1);
  Write_Line(c, finished);
  Write_Line(c, std::string(today) + "Fixed `$" + Int_Str(p.count) + " `!invalid Stats.");
  return true;
}

// The Game Level first: the resets after it scale with it.
void Repair_Level(HostPlayerRec& r, Pass& p) {
  if (r.Level < 0) {
    r.Level = 1;
    p.Note("  `@NOTICE:  `!Repaired Negative `0Game Level.  `!RESET to `0Level `$1. ");
  } else if (r.Level == 0) {
    // Zero is lifted as well: with Level 0 every scaled reset would come out as 0.
    r.Level = 1;
    p.Note("  `@NOTICE:  `!Your `0Game Level `!was set to `%Zero.  `!RESET to `0Level `$1.");
  }
}

// A negative field reset to so much per level. 16-bit resets wrap as the
// field would hold them; 32-bit ones are exact.
struct Scaled16 {
  int16_t HostPlayerRec::*field;
  int16_t per_level;
  std::string_view what;
  std::string_view gap = "  ";
};
struct Scaled32 {
  int32_t HostPlayerRec::*field;
  int32_t per_level;
  std::string_view what, unit;
};

void Reset(HostPlayerRec& r, Pass& p, const Scaled16& row) {
  if (r.*row.field >= 0) return;
  // Level 5 with 12 per level gives a Defense of 60. A Level of 4000 with 10 per level makes
  // 40000, which 16 bits hold as -25536.
  r.*row.field = Mul16(r.Level, row.per_level);
  p.Note(Reset_Msg(row.what, r.*row.field, row.gap));
}

void Reset_Scaled(HostPlayerRec& r, Pass& p) {
  const Scaled16 points[] = {
      {&HostPlayerRec::HitPoints, 10, "Hit-Points."},      {&HostPlayerRec::MaxHitPoints, 10, "Max Hit-Points."},
      {&HostPlayerRec::Strength, 10, "Strength Points."}, {&HostPlayerRec::Charm, 10, "Charm Points."},
      {&HostPlayerRec::Defense, 12, "Defense Points."},
  };
  const Scaled32 coins[] = {
      {&HostPlayerRec::GoldInHand, 200, "Gold in Hand.", "Coins"},
      {&HostPlayerRec::GoldInBank, 200, "Gold in Bank.", "Coins"},
      {&HostPlayerRec::Experience, 50, "Exp. Points.", "Points"},
  };
  for (const Scaled16& row : points) Reset(r, p, row);
  for (const Scaled32& row : coins) {
    if (r.*row.field >= 0) continue;
    // The highest 16-bit Level, 32767, times 200 is 6,553,400, well inside 32 bits.
    r.*row.field = Mul32(r.Level, row.per_level);
    p.Note(Coins_Msg(row.what, r.*row.field, row.unit));
  }
  // Kept out of the table because a pause falls between these two resets; both also use a gap of
  // one space in the message.
  Reset(r, p, {&HostPlayerRec::ForestFights, 4, "Forest Fights. Points.", " "});
  p.Pause();
  Reset(r, p, {&HostPlayerRec::PlayerFights, 2, "Player Fights.", " "});
}

// The counts and numbers that go back to zero or a constant.
void Reset_Counts(HostPlayerRec& r, Pass& p) {
  // The type is named because a plain 0 is an int and would clash with the field's type in
  // deduction. The message is built before the test, whether it is needed or not.
  p.Negative<int16_t>(r.PlayerKills, 0, Zero_Msg("Player Kills"));
  p.Negative<int16_t>(r.Lays, 0, Zero_Msg("Lay Points"));
  p.Negative<int16_t>(r.Kids, 0, Zero_Msg("Kids"));
  p.Negative<int16_t>(r.GamesWon, 0, Zero_Msg("Games Won"));
  p.Negative<int16_t>(r.Gems, 10, "  `@NOTICE:  `!RESET Negative `0Gems `!to `$10 `0Gems.");
  p.Negative<int16_t>(r.ArmourNum, 0, Zero_Msg("Armour Number"));
  p.Negative<int16_t>(r.WeaponNum, 0, Zero_Msg("Weapon Number"));
  p.Negative<int8_t>(r.DeathKnightSkill, 0, Zero_Msg("Death Knight `%Skill Points"));
  p.Negative<int8_t>(r.MysticalSkill, 0, Zero_Msg("Mystical `%Skill Points"));
  p.Pause();
  p.Negative<int8_t>(r.ThievingSkill, 0, Zero_Msg("Thieving `%Skill Points"));
  p.Negative<int8_t>(r.DeathKnightUses, 1,
                     "  `@NOTICE:  `!RESET Negative `0Death Knight `%Skill Use Points `!to `$1.");
  p.Negative<int8_t>(r.MysticalUses, 1,
                     "  `@NOTICE:  `!RESET Negative `0Mystical `%Skill Use Points `!to `$1.");
  p.Negative<int8_t>(r.ThievingUses, 1,
                     "  `@NOTICE:  `!RESET Negative `0Thieving `%Skill Use Points `!to `$1.");
}

// What the over-range repair covers, after it fixed anything.
void Over_Range_Notes(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "  `%This IGM only repairs these LORD stats if they have invalid values: ");
  Write_Line(c, "    `!Experience, Gold stats, Skill Points stats, Armour Number, ");
  Write_Line(c, "    `!Weapon Number, HitPoints, Max HitPoints, Forest Fights, Player ");
  Write_Line(c, "    `!Fights, Defense Points, Strength Points, Charm Points, Gems, ");
  Write_Line(c, "    `!Lays, Games Won, Kids, Game Level, and Player Kills.");
  New_Lines(c, 1);
  Write_Line(c, "  `!Skill Use Points `%fields are not allowed to go over ");
  Write_Line(c, "  `$100 `%points, as of `#Dec. 11, 2006. ");
}

}  // namespace

int Repair_Negative_Stats(Console& c, HostState& h, const std::function<void()>& store) {
  Pass p{c};
  // Has to come first: with Level -3 and a negative Strength, Level becomes 1 and Strength then
  // 10, where the other order would give -30.
  Repair_Level(h.Player, p);
  Reset_Scaled(h.Player, p);
  Reset_Counts(h.Player, p);
  if (!Store_And_Tell(c, h, p, store, "  `0Finished repairing any negative `@LORD `0Stats that you had",
                      "  `0today.  "))
    return 0;
  Closing_Lines(c);
  return p.count;
}

int Repair_Over_Range_Stats(Console& c, HostState& h, const std::function<void()>& store) {
  using R = HostPlayerRec;
  // The three skills, for their points and then (last) their uses.
  const struct { int8_t R::*points, R::*uses; const char* who; } skills[] = {
      {&R::DeathKnightSkill, &R::DeathKnightUses, "Death Knight"},
      {&R::MysticalSkill, &R::MysticalUses, "Mystical"},
      {&R::ThievingSkill, &R::ThievingUses, "Thieving"},
  };
  const struct { int32_t R::*field; const char* what; const char* unit; } billions[] = {
      {&R::GoldInHand, "Gold in Hand", "Coins"},
      {&R::GoldInBank, "Gold in Bank", "Coins"},
      {&R::Experience, "Exp. Points", "Points"},
  };
  // The 16-bit fields lowered to 32,000, a pause after the first two.
  using Down = std::pair<int16_t R::*, const char*>;
  const Down first[] = {{&R::HitPoints, "Hit-Points"}, {&R::MaxHitPoints, "Max Hit-Points"}};
  const Down rest[] = {
      {&R::ForestFights, "Forest Fights"}, {&R::PlayerFights, "Player Fights"}, {&R::Defense, "Defense Points"},
      {&R::Strength, "Strength Points"},   {&R::Charm, "Charm Points"},         {&R::Gems, "Gems"},
      {&R::Lays, "Lays"},                  {&R::GamesWon, "Games Won"},         {&R::Kids, "Kids"},
      {&R::PlayerKills, "Player Kill Points"},
  };
  auto skill_msg = [](const char* who, const char* what) {
    return "  `@NOTICE:  `!RESET Over-Range `0" + std::string(who) + " `%" + what + " `!to `$100.";
  };
  HostPlayerRec& r = h.Player;
  Pass p{c};
  // This pass scales nothing by Level, so the order of its checks only sets the order of the
  // messages and pauses.
  p.Over<int16_t>(r.Level, kHostMaxLevel,
                  "  `@NOTICE:  `!Repaired Over-Range `0Game Level. `!RESET to `0Level `$12. ");
  // Two billion still fits an int32_t, whose limit is 2,147,483,647, so only values between the
  // two are cut.
  for (const auto& b : billions)
    p.Over<int32_t>(r.*b.field, kHostMaxGold, "  `@NOTICE:  `!Repaired Over-Range `0" + std::string(b.what) +
                                                  ". `!RESET to `$Two Billion `!" + b.unit + ". ");
  p.Over<int16_t>(r.ArmourNum, 15, "  `@NOTICE:  `!RESET Over-Range `0Armour Number `!to `$15.");
  p.Over<int16_t>(r.WeaponNum, 15, "  `@NOTICE:  `!RESET Over-Range `0Weapon Number `!to `$15.");
  for (const auto& k : skills) p.Over<int8_t>(r.*k.points, kMaxSkill, skill_msg(k.who, "Skill Points"));
  for (const auto& [field, what] : first) p.Over<int16_t>(r.*field, kMax16, Down_Msg(what));
  p.Pause();
  for (const auto& [field, what] : rest) p.Over<int16_t>(r.*field, kMax16, Down_Msg(what));
  p.Pause();
  for (const auto& k : skills) p.Over<int8_t>(r.*k.uses, kMaxSkill, skill_msg(k.who, "Skill Use Points"));
  p.Pause();

  // The save comes after every check and pause, so the fields fixed above are changed only in
  // memory until here.
  if (!Store_And_Tell(c, h, p, store, "  `0Finished limited repair of any Over-Range `@LORD `0Stats that you ",
                      "  `0had today.  "))
    return 0;
  Over_Range_Notes(c);
  Closing_Lines(c);
  return p.count;
}

}  // namespace tlb
