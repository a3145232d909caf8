/*
 * Works out what a visitor leaving the bank owes in charm and experience, then plays the scene and
 * takes it. Assess_Charm_Tax settles the outcome and both amounts from the loaded records without
 * changing them, and Charm_Tax_Audit follows that result to the end. Take_Tax and Take_Penalty
 * lower the player record and the bank record by the same amount and save both before the text
 * that announces it. The tax comes before the penalty, so a penalized visitor goes through two
 * saves.
 */
#include "visit/tax_audit.h"

#include <algorithm>
#include <string>

#include "bankdb/bank_db.h"
#include "base/wrap.h"
#include "console/console.h"
#include "store/event_log.h"
#include "host/host_player.h"
#include "visit/run.h"
#include "visit/say.h"

namespace tlb {

// Adding half the divisor makes the whole-number division round to the nearest point: 169 gives
// 179 / 20 = 8, and 170 gives 180 / 20 = 9.
int32_t Charm_Tax(int16_t charm) { return (int32_t{charm} + 10) / 20; }

// The sum is made in 64 bits because 2,147,483,647 + 20 does not fit in 32. An experience of
// 125,000 gives 125,020 / 40 = 3,125, and from 199,999,980 up the result stays at the cap, so
// narrowing it back loses nothing.
int32_t Back_Tax_Penalty(int32_t experience) {
  return static_cast<int32_t>(std::min<int64_t>((int64_t{experience} + 20) / 40, kPenaltyCap));
}

// The order of the tests matters: a paid visitor with visits left is let go whatever the charm,
// and experience is looked at after a tax is found due. With 10 visits a day, one who has paid is
// let go at visit 3 but assessed again at visit 10. Amounts left out of the braces stay 0.
Tax_Assessment Assess_Charm_Tax(const HostPlayerRec& p, const BankPlayerRec& r, uint8_t max_visits) {
  if (r.PaidCharmTax && r.VisitsToday < max_visits) return {Tax_Outcome::Let_Go};
  if (p.Charm < kCharmTaxThreshold) return {Tax_Outcome::Happy};
  const int32_t tax = Charm_Tax(p.Charm);
  if (p.Experience < kPenaltyThreshold) return {Tax_Outcome::Penalty_Waived, tax};
  return {Tax_Outcome::Tax_And_Penalty, tax, Back_Tax_Penalty(p.Experience)};
}

namespace {

// kPause among the lines marks a stop for a key, so adding or moving one changes how many keys an
// audit takes: 1 when let go, 2 when happy, 4 with a penalty, 5 when it is waived.
const Lines kLetGo = {"", "  `!As you leave the Bank, you feel assured somehow that the ",
                      "  `!dreaded `#Charm Tax Man `!will leave you alone for the rest ",
                      "  `!of today.  So happily you move onward towards town.", "", kPause};

// The placeholders are filled from the values given to Say. Here ${bank} carries the experience
// and not a bank balance.
const Lines kScene = {
    "  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-", "",
    "  `#Note:  `!You are outside the Bank getting ready to leave when ",
    "  `!something strange happens, and you have a weird experience:  ", "",
    "  `%There you are, minding your own business, and thinking about ",
    "  `%what you want to do next.  `%Suddenly, an ugly dwarf warrior ",
    "  `%jumps down from a tree holding a thick ledger book. ", "",
    "  `!\"Hello, `${name}`0, `!I've been looking for you for ",
    "  `!awhile now.  It has been reported that some of the `@King's `!",
    "  `!citizens are not properly paying their `@Charm Tax `!to him. He  ",
    "  `!gets mighty upset when the taxes ain't paid`%!!  `!Well, my name ",
    "  `!is `$\"Cranky\" John, `!and it's time for your `#Charm Tax Audit`%!!`!\" ", "",
    "  `%He opens the ledger, and starts turning its pages, muttering ",
    "  `%under his breath various warrior's names and `#Charm Tax `%status. ",
    "  `%You stand there hoping that you pass his test, trying hard to ",
    "  `%recall if you remembered to pay that dadburned `#Tax `%recently. ", "", kPause,
    "    `!You currently have `${hand} `%Charm Points.",
    "    `!And you currently have `${bank} `%Experience Points.", ""};

const Lines kHappy = {"  `$John `%closes his book, and stares at you awhile. `!\"All right, ",
                      "  `!you don't owe any `@Charm Tax `!this time.\"  `%As he walks off, you ",
                      "  `%feel `$extremely Happy.  `0Perhaps you're lucky, and will get to ",
                      "  `0find the `9legendary angel `0that people say sometimes grants ",
                      "  `0favors in the `#Forest.`0\" "};

const Lines kOwes = {"  `!John `%finishes examining his ledger, and looks at you. `0\"Looks ",
                     "  `0like you `@didn't `0pay your `#Charm Tax `0like you should have.\" ", "",
                     "  `%He does some computations to determine how much tax you owe.", "", kPause};

const Lines kTaxTaken = {"    `0\"Well now, you owe his majesty `${amount} `%Charm Points `0in taxes.\" ", "",
                         "  `!John `%taps you with a `$Diamond Wand, `%and collects the `#Charm Tax.",
                         "  `%Then he checks the ledger again to see if you owe the `#Wisdom ",
                         "  `#Penalty `%that delinquent taxpayers must pay to the King.", "", kPause};

const Lines kWaived = {"  `%\"The King was in a good mood this morning.  So he has granted   ",
                       "  an reprieve from the `@Wisdom Penalty `%for some people. `0This ",
                       "  is YOUR lucky day, your `@Penalty `%is waived this time.\" ", "",
                       "  `!John `%taps your shoulder with a `$Crystal Wand, `%and says, `0\"The ",
                       "  `#Charm Tax `0that you owed has been collected magically and sent  ",
                       "  `0to the King's Treasury.\"  `%He then vanishes in a burst of  ",
                       "  `2green light, `%leaving you to continue your Forest adventuring. ", "", kPause};

// This list has no pause of its own; kSurvived follows directly and ends with one.
const Lines kPenaltyTaken = {"", "  `0\"Well, `${name}`0, I see that you have been delinquent ",
                             "  `0in your tax payments lately.  So, you owe a `#Back Tax Penalty, ",
                             "  `0assessed in `#Experience points, `0of `${amount} `%Points.`0\" ", "",
                             "  `!John `%taps you with his `$Diamond Wand `%again. `0\"Your `#Back Tax ",
                             "  `#Penalty `0and `#Charm Tax `0have been collected magically and ",
                             "  `0sent to the `$King's Treasury.  `0You may go now.\"  `%He then ",
                             "  `%vanishes from sight in a bright flash of `2Green Light. "};

const Lines kSurvived = {"", "  `$Having survived the `#Charm Tax Audit, `$you go on your way.  ", "", kPause};

// Each taking is written at once, both records together.
void Take_Tax(Console& c, HostState& h, BankState& b, int32_t tax) {
  // Charm and CharmGain fall together: 200 and 40 become 190 and 30 after a tax of 10.
  h.Player.Charm = Wrap16(int64_t{h.Player.Charm} - tax);
  b.Rec.CharmGain = Wrap16(int64_t{b.Rec.CharmGain} - tax);
  // Set before the save so that the flag reaches the file with the tax; the next assessment reads
  // it.
  b.Rec.PaidCharmTax = true;
  Log_Amount(c, "tax", "charm", tax, h.Player.RealName);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
}

void Take_Penalty(Console& c, HostState& h, BankState& b, int32_t penalty) {
  // PaidCharmTax needs no change here, since Take_Tax has already set and saved it.
  h.Player.Experience = Sub32(h.Player.Experience, penalty);
  b.Rec.WisdomPoints = Sub32(b.Rec.WisdomPoints, penalty);
  Log_Amount(c, "tax", "experience", penalty, h.Player.RealName);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
}

}  // namespace

void Charm_Tax_Audit(Console& c, HostState& h, BankState& b) {
  HostPlayerRec& p = h.Player;
  // Assessed once, before anything is taken. The tax lowers charm and not experience, so the
  // penalty found here still holds after the first save.
  const Tax_Assessment a = Assess_Charm_Tax(p, b.Rec, b.Config.MaxVisitsPerDay);
  // Returns before the screen is cleared, so this visitor sees neither the scene nor the closing
  // lines.
  if (a.Outcome == Tax_Outcome::Let_Go) return Say(c, kLetGo);

  Clear_Screen(c);
  New_Lines(c, 1);
  Center_Line(c, "  `!Shocking Event Outside the Bank`# ");
  Say(c, kScene, {.hand = p.Charm, .bank = p.Experience, .name = p.LordName});
  if (a.Outcome == Tax_Outcome::Happy) {
    // Set in memory; this branch makes no save, so both files stay as they were.
    p.HappyFlag = 1;
    Say(c, kHappy);
  } else {
    Say(c, kOwes);
    // The save is done before kTaxTaken stops for a key, so the visitor cannot hold it up there.
    Take_Tax(c, h, b, a.Tax);
    Say(c, kTaxTaken, {.amount = a.Tax});
    if (a.Outcome == Tax_Outcome::Penalty_Waived) {
      Say(c, kWaived);
    } else {
      Take_Penalty(c, h, b, a.Penalty);
      Say(c, kPenaltyTaken, {.amount = a.Penalty, .name = p.LordName});
    }
  }
  Say(c, kSurvived);
}

void Charm_Tax_Audit(Run& r) { Charm_Tax_Audit(r.c, r.h, r.b); }

}  // namespace tlb
