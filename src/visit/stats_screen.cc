/*
 * Draws the player's statistics as one full screen and, when a transfer was made today, offers the
 * transfers' screen after it. Stats_Screen builds the paired rows from the host and bank records,
 * looks up the spouse, then adds the skill lines and the horse and fairy notes. The layout rests
 * on fixed row numbers shared between the functions, so a line added in one place moves what
 * others expect.
 */
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "hostdoor/node_info.h"
#include "visit/run.h"
#include "visit/screens.h"

namespace tlb {

namespace {

// Left half at the start of the row, right half from column 36.
void Row(Console& c, int y, const std::string& left, const std::string& right) {
  // y must be the row the cursor is already on, since only the right half is positioned. The left
  // half has 35 columns: a 17-column label leaves 18, and 2,000,000,000 takes 13 of them.
  Write_Text(c, left);
  Go_XY(c, 36, y);
  Write_Line(c, right);
}

// "[9]" after two blanks and "[10]" after one, so the brackets line up.
std::string Numbered(const char* word, int num) {
  // With one or two digits the label fills 16 columns before its colon, as "  Gems on Hand  "
  // does, so the colons line up too. A third digit would push the colon one column right.
  return std::string("  `0") + word + (num >= 10 ? " `#[`!" : "  `#[`!") + Int_Str(num) +
         "`#]   `#: `!";
}

// none replaces label and number together when there is nothing to show; none_column is then the
// column where "Uses Today" starts.
struct SkillLine {
  const char* label;
  const char* none;
  int none_column;
  int8_t skill;
  int8_t uses;
};

// A class outside 1 to 3 gives an empty text, so its label stands with nothing after it.
std::string Skill_Class_Text(int8_t cls) {
  switch (cls) {
    case 1: return "`0Death Knight ";
    case 2: return "`0Mystical ";
    case 3: return "`0Thieving ";
    default: return "";
  }
}

// Rows 3 to 13: the left half and the right half of each.
std::vector<std::pair<std::string, std::string>> Stat_Rows(const Run& r) {
  const HostPlayerRec& p = r.h.Player;
  const BankPlayerRec& b = r.b.Rec;
  // The label is shown in both cases. Where it ends without a colour for the value, as in the
  // transfer rows, value and none each bring their own.
  const auto or_none = [](bool some, const std::string& label, const std::string& value, const char* none) {
    return label + (some ? value : none);
  };
  // Listed in screen order: the 11 pairs fill rows 3 to 13.
  return {
      {"  `0Experience   `#: `!" + Comma_Str(p.Experience),
       "  `$Visits Today  `#: `0" + Int_Str(b.VisitsToday) + " `%of `@" + Int_Str(r.b.Config.MaxVisitsPerDay)},
      {"  `0Game Level   `#: `!" + Int_Str(p.Level),
       "  `0Hit Points    `#: `!" + Comma_Str(p.HitPoints) + " `%of `0" + Comma_Str(p.MaxHitPoints)},
      {"  `0Forest Fights`#: `!" + Comma_Str(p.ForestFights),
       "  `0Player Fights `#: `!" + Comma_Str(p.PlayerFights)},
      {"  `$Gold on Hand `#: `!" + Comma_Str(p.GoldInHand),
       "  `@LORD `0Bank Gold`#: `!" + Comma_Str(p.GoldInBank)},
      {"  `0Strength     `#: `!" + Comma_Str(p.Strength), Numbered("Weapon", p.WeaponNum) + p.WeaponName},
      {"  `0Defense      `#: `!" + Comma_Str(p.Defense), Numbered("Armour", p.ArmourNum) + p.ArmourName},
      {"  `0Charm        `#: `!" + Comma_Str(p.Charm), "  `0Gems on Hand  `#: `!" + Comma_Str(p.Gems)},
      {"  `@IGM Bank Gold`#: `0" + Comma_Str(b.BankGold),
       "  `%Gold Interest `#: `0" + Comma_Str(b.GoldInterest)},
      {or_none(p.Kids > 0, "  `0Children     `#: `!", Comma_Str(p.Kids), "None."),
       "  `@IGM Bank Gems `#: `0" + Comma_Str(b.BankGems)},
      {or_none(b.GoldTransCount != 0, "  `$Gold Trans. Today`#:  ", "`!" + Int_Str(b.GoldTransCount),
               "`%None."),
       or_none(b.GemsTransCount != 0, "  `$Gems Trans. Today`#:  ", "`!" + Int_Str(b.GemsTransCount),
               "`%None.")},
      {or_none(b.GemsInterest > 0, "  `%Gems Interest`#: ", "`$" + Comma_Str(b.GemsInterest) + " `!Gems",
               "`%None today."),
       "  `$Skills Class  `#: " + Skill_Class_Text(p.SkillClass)},
  };
}

void Skill_Lines(Console& c, const HostPlayerRec& p) {
  const SkillLine skills[] = {
      {"  `0Death Knight Skills`%: `$", "  `0Death Knight Skills`%: `!None.", 40, p.DeathKnightSkill,
       p.DeathKnightUses},
      {"  `0    Mystical Skills`%: `$", "  `0    Mystical Skills`%: `!None.", 40, p.MysticalSkill,
       p.MysticalUses},
      {"  `0    Thieving Skills`%: `$", "  `0    Thieving Skills`%: `!None.", 38, p.ThievingSkill,
       p.ThievingUses},
  };
  // Row 14 holds the spouse and row 15 is blank, so the skills start on 16. Another pair in
  // Stat_Rows means raising this number as well.
  int y = 16;
  for (const SkillLine& s : skills) {
    int column = 40;
    // Either value is enough: a skill of 0 with 2 uses shows "0" and not "None."
    if (s.skill > 0 || s.uses > 0) {
      Write_Text(c, s.label + Int_Str(s.skill));
      // At 40 the label, number and mark end in column 36, still clear of the uses at column 40.
      if (s.skill >= 40) Write_Text(c, " `!(`#MASTERED`!)");
    } else {
      Write_Text(c, s.none);
      column = s.none_column;
    }
    Go_XY(c, column, y);
    Write_Line(c, "`0Uses Today`%: `$" + Int_Str(s.uses));
    ++y;
  }
}

// With a transfer made today, the transfers' screen is offered.
void Offer_Transfer_Info(Run& r) {
  Console& c = r.c;
  // This prompt lets the statistics be read first, because a yes leads to Transfer_Info, which
  // clears the screen.
  More_Prompt(c);
  New_Lines(c, 1);
  Write_Line(c, "  `0Do you wish to see your `!Bank Transfers Stats `0now? ");
  Write_Text(c, "  `0It covers your `$Gold/Gems Transfers `0info.  `%[`!Y`%/`!n`%] `$");
  if (Get_YN_Default_Yes(c)) {
    Write_Line(c, "`%Yes");
    Delay_Ms(c, 1500);
    Transfer_Info(r);
  } else {
    Write_Line(c, "`%Nope");
    New_Lines(c, 1);
    Write_Line(c, "    `%Skipped display of the `!Bank Transfers Stats `%screen.");
    New_Lines(c, 1);
  }
}

}  // namespace

void Stats_Screen(Run& r) {
  Console& c = r.c;
  const HostPlayerRec& p = r.h.Player;
  const BankPlayerRec& b = r.b.Rec;
  const std::string date = Date_Str(c.clock);
  const std::string time = Time_Str(c.clock);
  Clear_Screen(c);
  Write_Line(c, "  `$  " + p.LordName + "'" + "`%s Stats...     `!" + date + "     `@" + time);
  Write_Line(c, "  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  int y = 3;
  for (const auto& [left, right] : Stat_Rows(r)) Row(c, y++, left, right);

  // The configured LORD path (see docs/departures.md, "Find_Spouse is given the configured LORD
  // path")
  Find_Spouse(c, r.h, r.b.Config.LordPath);
  // The replacement is stored in the host state itself, not in a local copy. Its "`@" overrides
  // the "`!" that the line below puts before the name.
  if (r.h.SpouseName == " ") r.h.SpouseName = "`@NOT MARRIED";
  Write_Line(c, "`0  Spouse's Name`#: `!" + r.h.SpouseName);
  New_Lines(c, 1);
  Skill_Lines(c, p);

  New_Lines(c, 1);
  if (p.HasHorse == 1) {
    Write_Line(c, r.v.Departing
                      ? "  `!You are departing `$Tavrena's LORD Bank, `!riding your `$Horse."
                      : "  `!Your `$Horse `!is eating `%Oats `!in `0Samantha's `!stable.");
  }
  if (r.h.FairyFlag) Write_Line(c, "  `0You have a `!Fairy `0sleeping in your pocket.");
  New_Lines(c, 1);
  if (b.GoldTransCount != 0 || b.GemsTransCount != 0) Offer_Transfer_Info(r);
  // Shown with or without the offer; after a no it also keeps the "Skipped" line on the screen.
  More_Prompt(c);
}

}  // namespace tlb
