/*
 * Plays a flirt with one of the bank's two characters and pays for it. Flirt_With greets the
 * visitor, compares charm with a threshold that grows with the level, and either shows the refusal
 * or works out an experience reward. Flirt_Reward fits that reward under the experience ceiling
 * and the daily limit, and turns to charm points when nothing is left to give. Both characters
 * draw on the same WisdomPoints total, so a reward from one shrinks what the other can pay.
 * Changes stay in the two records in memory until the single save at the end.
 */
#include "visit/flirt.h"

#include <span>
#include <string>
#include <string_view>

#include "bankdb/bank_db.h"
#include "base/wrap.h"
#include "console/console.h"
#include "host/host_player.h"
#include "store/event_log.h"
#include "visit/run.h"

namespace tlb {

namespace {

// What the visitor hears: "" is an empty line, "<name>" the visitor's LORD name.
constexpr std::string_view kSamanthaGreets[] = {
    "    `!\"Is that a `0Fairy `!making a bulge in your pocket, or are you",
    "    `!just `#REALLY `!horny? `0-- `!and happy to see me?\", `$Samantha `%says.",
    "",
};
constexpr std::string_view kSamanthaRefuses[] = {
    "    `!She smiles at you `6... `!and says, ",
    "    `%\"Thanks, `0<name>, `%but I'm busy right now.",
    "",
    "      `%Sorry, but it looks like you struck out today!",
    "      `%You might want to work on your `0sex appeal `%perhaps.\" ",
    "",
};
constexpr std::string_view kGordonGreets[] = {
    "  `%You meet the cashier, `$Gordon, `%and flirt with him.",
    "",
    "  `!\"You look like you are hungry for some `@hot loving, `!lady, and ",
    "  `!I have an idea you want me to provide it to you\", `$he says.",
    "",
};
constexpr std::string_view kGordonRefuses[] = {
    "  `!He smiles at you `6... `!and says, ",
    "  `%\"Thanks, `0<name> `%but I'm busy right now.",
    "",
    "    `%Sorry, but it looks like you struck out today!",
    "    `%You might want to work on your sex appeal perhaps.\" ",
    "",
};

// One of the bank's two characters; what differs between them is here.
struct Character {
  // Charm_Wins doubles this, so the threshold is 50 charm per level for Samantha and 100 for
  // Gordon.
  int16_t factor;  // charm needed per level
  int32_t base;    // experience base of the reward
  bool female_visitor;
  // A pointer to the member, so that Flirt_With can test and set a separate flag for each
  // character with the same code.
  bool BankPlayerRec::*flirted;  // once a day
  std::span<const std::string_view> greets, refuses;
};
constexpr Character kSamantha{25, 250, false, &BankPlayerRec::FlirtedSamantha, kSamanthaGreets,
                              kSamanthaRefuses};
constexpr Character kGordon{50, 300, true, &BankPlayerRec::FlirtedGordon, kGordonGreets, kGordonRefuses};

void Say(Console& c, std::span<const std::string_view> lines, const std::string& name) {
  for (std::string_view line : lines) {
    if (line.empty()) {
      New_Lines(c, 1);
      continue;
    }
    // Only the first "<name>" in a line is replaced; the 6 below is the length of that marker.
    const size_t at = line.find("<name>");
    if (at == std::string_view::npos)
      Write_Line(c, line);
    else
      Write_Line(c, std::string(line.substr(0, at)) + name + std::string(line.substr(at + 6)));
  }
}

// The charm reward: level * 10 points up to the ceiling; a charm above
// the ceiling is brought down to it.
void Charm_Reward(Console& c, HostState& h, BankState& b, bool female) {
  HostPlayerRec& p = h.Player;
  Write_Line(c, std::string("  `!") + (female ? "He" : "She") +
                    " `0smiles at you `%... `0but nothing special happens to ");
  Write_Line(c, "  `0your `$Wisdom.  `%Sorry, no `!Experience Points `%reward today.");
  New_Lines(c, 1);
  Write_Line(c, "  `!So you get an alternate reward using `$Charm Points `!instead.");
  Write_Line(c, "  `%If you have `!32,000+ `0Charm Points, `%then there is no reward today.");
  New_Lines(c, 1);
  // At level 5 this asks for 50 points; a visitor 20 below the ceiling gets 20, one at the ceiling
  // 0, and one above it a negative amount. The messages below depend on that sign.
  const int16_t g =
      Wrap16(Cap_Amount(p.Charm, Wrap32(int64_t{p.Level} * 10), kCharmCeiling, 0, CapMode::Adding));
  p.Charm = Add16(p.Charm, g);
  // The gain is signed, so a charm brought down to the ceiling lowers CharmGain too.
  b.Rec.CharmGain = Add16(b.Rec.CharmGain, g);
  Log_Amount(c, "flirt", "charm", g, p.RealName);
  if (g > 0) {
    Write_Line(c, "    `$Yippee!  `#You notice a small surge in your `0Sex Appeal.");
    Write_Line(c, "      `!You `@GAIN `$" + Int_Str(g) + " `%Charm points`$!");
  }
  // With separators, as every other amount (see docs/departures.md, "A charm loss is shown with
  // separators")
  if (g < 0) {
    Write_Line(c, "    `#Suddenly, you notice a small change in your `0Sex Appeal.");
    Write_Line(c, "      `!You `@LOST `$" + Comma_Str(-int32_t{g}) + " `%Charm points`$!");
  }
  New_Lines(c, 1);
  if (g != 0) Write_Line(c, "    `0You now have `#" + Comma_Str(p.Charm) + " `%Charm Points.");
}

void Write_Both(Console& c, HostState& h, BankState& b) { Play_Transcript(c, Save_Visit_Records(c, b, h)); }

// True when the visitor's charm beats the character's threshold for the
// level (a 16-bit product; the test is strictly greater).
bool Charm_Wins(const HostPlayerRec& p, const Character& ch) {
  // At level 4 Samantha's threshold is 4 * 2 * 25 = 200: a charm of 200 is refused and 201 wins.
  // Gordon's is 400 at the same level.
  return p.Charm > Wrap16(int64_t{p.Level} * 2 * ch.factor);
}

}  // namespace

// Rises by 50 for every two levels. The default takes every level outside 1 to 12, so zero or a
// negative level also gets 375.
int32_t Level_Bonus(int16_t level) {
  switch (level) {
    case 1: case 2: return 75;
    case 3: case 4: return 125;
    case 5: case 6: return 175;
    case 7: case 8: return 225;
    case 9: case 10: return 275;
    case 11: case 12: return 325;
    default: return 375;
  }
}

// Level squared, times the character's base, times the level bonus: level 2 with base 250 gives 4
// * 250 * 75 = 75,000.
int32_t Flirt_Raw_Reward(int16_t level, int32_t base, int32_t wisdom_today) {
  const int32_t square = Mul16(level, level);
  int32_t raw = Mul32(Mul32(square, base), Level_Bonus(level));
  // Trims to what is left of the day. Level 12 with base 250 gives 11,700,000; under a limit of 10
  // million, with 3,000,000 already received, 7,000,000 remains. A used-up limit gives 0.
  if (Add32(wisdom_today, raw) > kFlirtDailyLimit) raw = Sub32(kFlirtDailyLimit, wisdom_today);
  return raw;
}

// The amount r shrinks in steps and its final value picks the outcome. It stays 0 when Experience
// is already at the ceiling, which skips the experience part and leads to the charm reward. The
// flag `female` only chooses the wording.
void Flirt_Reward(Console& c, HostState& h, BankState& b, bool female, int32_t raw) {
  HostPlayerRec& p = h.Player;
  int32_t& w = b.Rec.WisdomPoints;
  int32_t r = 0;
  if (p.Experience < kFlirtExpCeiling)
    r = Cap_Amount(p.Experience, raw, kFlirtExpCeiling, 0, CapMode::Adding);
  if (r < 0) r = 0;
  if (r > kFlirtDailyLimit) r = kFlirtDailyLimit;
  if (r > 0) {
    // Flirt_Raw_Reward has already trimmed its result to the day's remainder, so this check guards
    // against a caller passing some other amount. With 9,999,000 received and a limit of 10
    // million, an r of 5,000 becomes 1,000.
    if (Add32(w, r) > kFlirtDailyLimit) {
      Write_Line(c, "  `#" + std::string(" ============================================"));
      Write_Line(c, "   `$NOTICE:  `0This IGM only allows players to receive ");
      Write_Line(c, "   `0up to `!10 Million `%Experience Points `0per day.");
      Write_Line(c, "  `#" + std::string(" ============================================"));
      New_Lines(c, 1);
      r = Sub32(kFlirtDailyLimit, w);
      Delay_Ms(c, 2000);
    }
    Write_Line(c, std::string("  `!") + (female ? "Gordon" : "Samantha") + " `0takes you in `%" +
                      (female ? "his" : "her") + " `0arms and gives you some `@red-hot ");
    Write_Line(c, "  `0kisses for several minutes, leaving you breathless afterwards.");
    New_Lines(c, 1);
    if (r > 0) {
      Write_Line(c, "  `#  You earn some `0Wisdom Points `#from your `@Flirting`%!");
      New_Lines(c, 1);
      Write_Line(c, "  `!You `0GAINED `$" + Comma_Str(r) + " `0Experience Points!");
      w = Add32(w, r);
    } else {
      Write_Line(c, "  `#  Sorry, no `0Experience Points `#reward is granted this time.");
      New_Lines(c, 1);
      Write_Line(c, "  `!You have reached the `@MAXIMUM `$Experience per Day `!reward limit.");
      // r is negative here only if w stood above the limit; adding it puts w exactly on the limit,
      // and Experience below drops by the same amount.
      if (r < 0) w = Add32(w, r);
    }
    p.Experience = Add32(p.Experience, r);
    Log_Amount(c, "flirt", "experience", r, p.RealName);
    New_Lines(c, 1);
    Write_Line(c, "  `0You now have `$" + Comma_Str(p.Experience) + " `%Exp. Points, `$" + p.LordName + "`%.");
    New_Lines(c, 1);
    if (w != 0) {
      Write_Line(c, "  `$You have received `!" + Comma_Str(w) + " `%Wisdom Points `$today.");
      New_Lines(c, 1);
      More_Prompt(c);
    }
  }
  // Tests r after all the trimming, so a reward cut to 0 by the daily limit also ends in charm
  // points, after the message that no experience is granted.
  if (r == 0) Charm_Reward(c, h, b, female);
}

namespace {

void Flirt_With(Console& c, HostState& h, BankState& b, const Character& ch) {
  HostPlayerRec& p = h.Player;
  // A second flirt on the same flag shows nothing and pays nothing; it goes straight to the save.
  if (!(b.Rec.*ch.flirted)) {
    Say(c, ch.greets, p.LordName);
    if (Charm_Wins(p, ch)) {
      // The raw reward is computed from WisdomPoints before Flirt_Reward adds to it.
      Flirt_Reward(c, h, b, ch.female_visitor, Flirt_Raw_Reward(p.Level, ch.base, b.Rec.WisdomPoints));
      Write_Line(c, "  `#=================================================== ");
      New_Lines(c, 1);
    } else {
      Say(c, ch.refuses, p.LordName);
    }
  }
  // Set after a win and a refusal alike, so a failed try is used up too. It must come before the
  // save, or the stored record would still allow another flirt.
  b.Rec.*ch.flirted = true;
  Write_Both(c, h, b);
}

}  // namespace

void Flirt_Samantha(Console& c, HostState& h, BankState& b) { Flirt_With(c, h, b, kSamantha); }
void Flirt_Gordon(Console& c, HostState& h, BankState& b) { Flirt_With(c, h, b, kGordon); }

// These overloads only unpack the Run; the ones above need just the console and the two states.
void Flirt_Samantha(Run& r) { Flirt_Samantha(r.c, r.h, r.b); }
void Flirt_Gordon(Run& r) { Flirt_Gordon(r.c, r.h, r.b); }

}  // namespace tlb
