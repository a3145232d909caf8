/*
 * Brings the stats of the loaded player record back into range, with one pass for negative values
 * and one for values above their ceilings. Both passes work alike: a Pass object changes fields in
 * h.Player, tells the caller about each change and counts it. With a count of 0 nothing is stored
 * and the function returns at once. Otherwise the record is stored, through the given callback or
 * else Store_Host_Player, and a summary follows. h.Player must hold the loaded record before
 * either is called.
 */
#include "hostdoor/stat_repair.h"

#include "base/wrap.h"
#include "console/console.h"
#include "base/text.h"
#include "host/host_player.h"

namespace tlb {
namespace {

constexpr int64_t kPauseMs = 1500;
// This lies below the 32767 an int16_t can hold, so values above it do occur and can be caught.
// Down_Msg spells out "32,000" and has to change along with it.
constexpr int16_t kMax16 = 32000;
// Also below its type's limit, 127 for int8_t. The skill messages contain "100" as fixed text.
constexpr int8_t kMaxSkill = 100;

// State of one repair pass. Each pass checks 24 fields, so the count cannot reach the wrap at 256
// and 0 does mean that nothing was changed.
struct Pass {
  Console& c;
  uint8_t count = 0;  // fields changed (8-bit, as kept)

  void Note(std::string_view message) {
    Write_Line(c, message);
    count = Wrap_U8(count + 1);
  }
  void Pause() {
    // The count runs over the whole pass and is not reset between groups. After the first repair
    // every later Pause waits too, even if its own group changed nothing.
    if (count >= 1) Delay_Ms(c, kPauseMs);
  }
  // Field below 0: set it and tell.
  template <typename T>
  void Negative(T& field, T value, std::string_view message) {
    // Zero is a valid value and stays.
    if (field < 0) {
      field = value;
      Note(message);
    }
  }
  template <typename T>
  void Over(T& field, T ceiling, std::string_view message) {
    // A value equal to the ceiling stays: with a ceiling of 15, 15 is kept and 16 becomes 15.
    if (field > ceiling) {
      field = ceiling;
      Note(message);
    }
  }
};

// Callers pass the field after resetting it, so the line shows the value actually held.
std::string Reset_Msg(std::string_view what, int32_t value) {
  return "  `@NOTICE:  `!Repaired Negative `0" + std::string(what) + "  `!RESET to `$" +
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
  // Matches the "3 seconds" in the text above.
  Delay_Ms(c, 3000);
}

}  // namespace

// Returns the number of fields repaired, 0 when the record was left alone. An empty store callback
// selects the plain Store_Host_Player.
int Repair_Negative_Stats(Console& c, HostState& h, const std::function<void()>& store) {
  HostPlayerRec& r = h.Player;
  Pass p{c};
  // Level has to be repaired first, because the resets below multiply by it. At level 0 they would
  // all give 0, so zero is raised to 1 here as well.
  if (r.Level < 0) {
    r.Level = 1;
    p.Note("  `@NOTICE:  `!Repaired Negative `0Game Level.  `!RESET to `0Level `$1. ");
  } else if (r.Level == 0) {
    r.Level = 1;
    p.Note("  `@NOTICE:  `!Your `0Game Level `!was set to `%Zero.  `!RESET to `0Level `$1.");
  }
  // Taken after the repair and therefore at least 1. At level 5 negative hit points become 5 * 10
  // = 50, defense 5 * 12 = 60 and gold 5 * 200 = 1000.
  const int16_t lv = r.Level;
  // 16-bit resets wrap as the field would hold them; 32-bit ones are exact.
  auto times16 = [lv](int16_t k) { return Mul16(lv, k); };
  auto times32 = [lv](int32_t k) { return Mul32(lv, k); };
  if (r.HitPoints < 0) {
    r.HitPoints = times16(10);
    p.Note(Reset_Msg("Hit-Points.", r.HitPoints));
  }
  if (r.MaxHitPoints < 0) {
    r.MaxHitPoints = times16(10);
    p.Note(Reset_Msg("Max Hit-Points.", r.MaxHitPoints));
  }
  if (r.Strength < 0) {
    r.Strength = times16(10);
    p.Note(Reset_Msg("Strength Points.", r.Strength));
  }
  if (r.Charm < 0) {
    r.Charm = times16(10);
    p.Note(Reset_Msg("Charm Points.", r.Charm));
  }
  if (r.Defense < 0) {
    r.Defense = times16(12);
    p.Note(Reset_Msg("Defense Points.", r.Defense));
  }
  if (r.GoldInHand < 0) {
    r.GoldInHand = times32(200);
    p.Note(Coins_Msg("Gold in Hand.", r.GoldInHand, "Coins"));
  }
  if (r.GoldInBank < 0) {
    r.GoldInBank = times32(200);
    p.Note(Coins_Msg("Gold in Bank.", r.GoldInBank, "Coins"));
  }
  if (r.Experience < 0) {
    r.Experience = times32(50);
    p.Note(Coins_Msg("Exp. Points.", r.Experience, "Points"));
  }
  if (r.ForestFights < 0) {
    r.ForestFights = times16(4);
    p.Note("  `@NOTICE:  `!Repaired Negative `0Forest Fights. Points. `!RESET to `$" +
           Int_Str(r.ForestFights) + ". ");
  }
  // The pauses split a long run of messages into groups; they do not affect which fields are
  // checked.
  p.Pause();
  if (r.PlayerFights < 0) {
    r.PlayerFights = times16(2);
    p.Note("  `@NOTICE:  `!Repaired Negative `0Player Fights. `!RESET to `$" +
           Int_Str(r.PlayerFights) + ". ");
  }
  // The type is spelled out because a plain 0 would deduce int against the int16_t field, and the
  // call would not compile.
  p.Negative<int16_t>(r.PlayerKills, 0, Zero_Msg("Player Kills"));
  p.Negative<int16_t>(r.Lays, 0, Zero_Msg("Lay Points"));
  p.Negative<int16_t>(r.Kids, 0, Zero_Msg("Kids"));
  p.Negative<int16_t>(r.GamesWon, 0, Zero_Msg("Games Won"));
  // Gems restart at 10 and the skill use points below at 1, not at zero; the texts repeat these
  // numbers.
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

  if (p.count == 0) return 0;
  // Storing comes before the summary and its 3000 ms wait, so the repairs are already saved if the
  // run ends during them.
  if (store) {
    store();
  } else {
    Store_Host_Player(c, h);
  }
  New_Lines(c, 1);
  Write_Line(c, "  `0Finished repairing any negative `@LORD `0Stats that you had");
  Write_Line(c, "  `0today.  Fixed `$" + Int_Str(p.count) + " `!invalid Stats.");
  Closing_Lines(c);
  return p.count;
}

// Tests upper limits only, so a negative value passes through unchanged. No ceiling depends on
// another field, unlike the level-based resets of the negative pass, so the order here sets just
// the order of the messages.
int Repair_Over_Range_Stats(Console& c, HostState& h, const std::function<void()>& store) {
  HostPlayerRec& r = h.Player;
  Pass p{c};
  // A level of 20, for example, becomes kHostMaxLevel. The messages name 12 and Two Billion
  // outright, so a change to kHostMaxLevel or kHostMaxGold has to be made in them too.
  p.Over<int16_t>(r.Level, kHostMaxLevel,
                  "  `@NOTICE:  `!Repaired Over-Range `0Game Level. `!RESET to `0Level `$12. ");
  p.Over<int32_t>(r.GoldInHand, kHostMaxGold,
                  "  `@NOTICE:  `!Repaired Over-Range `0Gold in Hand. `!RESET to `$Two Billion `!Coins. ");
  p.Over<int32_t>(r.GoldInBank, kHostMaxGold,
                  "  `@NOTICE:  `!Repaired Over-Range `0Gold in Bank. `!RESET to `$Two Billion `!Coins. ");
  p.Over<int32_t>(r.Experience, kHostMaxGold,
                  "  `@NOTICE:  `!Repaired Over-Range `0Exp. Points. `!RESET to `$Two Billion `!Points. ");
  p.Over<int16_t>(r.ArmourNum, 15, "  `@NOTICE:  `!RESET Over-Range `0Armour Number `!to `$15.");
  p.Over<int16_t>(r.WeaponNum, 15, "  `@NOTICE:  `!RESET Over-Range `0Weapon Number `!to `$15.");
  p.Over<int8_t>(r.DeathKnightSkill, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Death Knight `%Skill Points `!to `$100.");
  p.Over<int8_t>(r.MysticalSkill, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Mystical `%Skill Points `!to `$100.");
  p.Over<int8_t>(r.ThievingSkill, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Thieving `%Skill Points `!to `$100.");
  p.Over<int16_t>(r.HitPoints, kMax16, Down_Msg("Hit-Points"));
  p.Over<int16_t>(r.MaxHitPoints, kMax16, Down_Msg("Max Hit-Points"));
  p.Pause();
  p.Over<int16_t>(r.ForestFights, kMax16, Down_Msg("Forest Fights"));
  p.Over<int16_t>(r.PlayerFights, kMax16, Down_Msg("Player Fights"));
  p.Over<int16_t>(r.Defense, kMax16, Down_Msg("Defense Points"));
  p.Over<int16_t>(r.Strength, kMax16, Down_Msg("Strength Points"));
  p.Over<int16_t>(r.Charm, kMax16, Down_Msg("Charm Points"));
  p.Over<int16_t>(r.Gems, kMax16, Down_Msg("Gems"));
  p.Over<int16_t>(r.Lays, kMax16, Down_Msg("Lays"));
  p.Over<int16_t>(r.GamesWon, kMax16, Down_Msg("Games Won"));
  p.Over<int16_t>(r.Kids, kMax16, Down_Msg("Kids"));
  p.Over<int16_t>(r.PlayerKills, kMax16, Down_Msg("Player Kill Points"));
  p.Pause();
  p.Over<int8_t>(r.DeathKnightUses, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Death Knight `%Skill Use Points `!to `$100.");
  p.Over<int8_t>(r.MysticalUses, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Mystical `%Skill Use Points `!to `$100.");
  p.Over<int8_t>(r.ThievingUses, kMaxSkill,
                 "  `@NOTICE:  `!RESET Over-Range `0Thieving `%Skill Use Points `!to `$100.");
  p.Pause();

  // No repair means no store and no output, so the notes on limits below appear only after
  // something was changed.
  if (p.count == 0) return 0;
  if (store) {
    store();
  } else {
    Store_Host_Player(c, h);
  }
  New_Lines(c, 1);
  Write_Line(c, "  `0Finished limited repair of any Over-Range `@LORD `0Stats that you ");
  Write_Line(c, "  `0had today.  Fixed `$" + Int_Str(p.count) + " `!invalid Stats.");
  New_Lines(c, 1);
  // This list is fixed text; a field added to or dropped from the checks above has to be changed
  // here as well.
  Write_Line(c, "  `%This IGM only repairs these LORD stats if they have invalid values: ");
  Write_Line(c, "    `!Experience, Gold stats, Skill Points stats, Armour Number, ");
  Write_Line(c, "    `!Weapon Number, HitPoints, Max HitPoints, Forest Fights, Player ");
  Write_Line(c, "    `!Fights, Defense Points, Strength Points, Charm Points, Gems, ");
  Write_Line(c, "    `!Lays, Games Won, Kids, Game Level, and Player Kills.");
  New_Lines(c, 1);
  Write_Line(c, "  `!Skill Use Points `%fields are not allowed to go over ");
  Write_Line(c, "  `$100 `%points, as of `#Dec. 11, 2006. ");
  Closing_Lines(c);
  return p.count;
}

}  // namespace tlb
