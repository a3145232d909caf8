#include "visit/tax_audit.h"

#include <algorithm>
#include <string>

#include "bankdb/bank_db.h"
#include "base/wrap.h"
#include "console/console.h"
#include "store/event_log.h"
#include "host/host_player.h"
#include "visit/run.h"

namespace tlb {

int32_t Charm_Tax(int16_t charm) { return (int32_t{charm} + 10) / 20; }

int32_t Back_Tax_Penalty(int32_t experience) {
  return static_cast<int32_t>(std::min<int64_t>((int64_t{experience} + 20) / 40, kPenaltyCap));
}

void Charm_Tax_Audit(Console& c, HostState& h, BankState& b) {
  HostPlayerRec& p = h.Player;
  BankPlayerRec& r = b.Rec;
  if (r.PaidCharmTax && r.VisitsToday < b.Config.MaxVisitsPerDay) {
    New_Lines(c, 1);
    Write_Line(c, "  `!As you leave the Bank, you feel assured somehow that the ");
    Write_Line(c, "  `!dreaded `#Charm Tax Man `!will leave you alone for the rest ");
    Write_Line(c, "  `!of today.  So happily you move onward towards town.");
    New_Lines(c, 1);
    More_Prompt(c);
    return;
  }

  Clear_Screen(c);
  New_Lines(c, 1);
  Center_Line(c, "  `!Shocking Event Outside the Bank`# ");
  Write_Line(c, "  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  New_Lines(c, 1);
  const std::string scene[] = {
      "  `#Note:  `!You are outside the Bank getting ready to leave when ",
      "  `!something strange happens, and you have a weird experience:  ",
      "  `%There you are, minding your own business, and thinking about ",
      "  `%what you want to do next.  `%Suddenly, an ugly dwarf warrior ",
      "  `%jumps down from a tree holding a thick ledger book. ",
      "  `!\"Hello, `$" + p.LordName + "`0, `!I've been looking for you for ",
      "  `!awhile now.  It has been reported that some of the `@King's `!",
      "  `!citizens are not properly paying their `@Charm Tax `!to him. He  ",
      "  `!gets mighty upset when the taxes ain't paid`%!!  `!Well, my name ",
      "  `!is `$\"Cranky\" John, `!and it's time for your `#Charm Tax Audit`%!!`!\" ",
      "  `%He opens the ledger, and starts turning its pages, muttering ",
      "  `%under his breath various warrior's names and `#Charm Tax `%status. ",
      "  `%You stand there hoping that you pass his test, trying hard to ",
      "  `%recall if you remembered to pay that dadburned `#Tax `%recently. ",
  };
  for (size_t i = 0; i < std::size(scene); ++i) {
    Write_Line(c, scene[i]);
    if (i == 1 || i == 4 || i == 9 || i == 13) New_Lines(c, 1);
  }
  More_Prompt(c);
  Write_Line(c, "    `!You currently have `$" + Comma_Str(p.Charm) + " `%Charm Points.");
  Write_Line(c, "    `!And you currently have `$" + Comma_Str(p.Experience) + " `%Experience Points.");
  New_Lines(c, 1);

  if (p.Charm < kCharmTaxThreshold) {
    p.HappyFlag = 1;
    Write_Line(c, "  `$John `%closes his book, and stares at you awhile. `!\"All right, ");
    Write_Line(c, "  `!you don't owe any `@Charm Tax `!this time.\"  `%As he walks off, you ");
    Write_Line(c, "  `%feel `$extremely Happy.  `0Perhaps you're lucky, and will get to ");
    Write_Line(c, "  `0find the `9legendary angel `0that people say sometimes grants ");
    Write_Line(c, "  `0favors in the `#Forest.`0\" ");
  } else {
    Write_Line(c, "  `!John `%finishes examining his ledger, and looks at you. `0\"Looks ");
    Write_Line(c, "  `0like you `@didn't `0pay your `#Charm Tax `0like you should have.\" ");
    New_Lines(c, 1);
    Write_Line(c, "  `%He does some computations to determine how much tax you owe.");
    New_Lines(c, 1);
    const int32_t tax = Charm_Tax(p.Charm);
    More_Prompt(c);
    p.Charm = Wrap16(int64_t{p.Charm} - tax);
    r.CharmGain = Wrap16(int64_t{r.CharmGain} - tax);
    r.PaidCharmTax = true;
    Log_Amount(c, "tax", "charm", tax, p.RealName);
    Play_Transcript(c, Save_Visit_Records(c, b, h));
    Write_Line(c, "    `0\"Well now, you owe his majesty `$" + Comma_Str(tax) + " `%Charm Points `0in taxes.\" ");
    New_Lines(c, 1);
    Write_Line(c, "  `!John `%taps you with a `$Diamond Wand, `%and collects the `#Charm Tax.");
    Write_Line(c, "  `%Then he checks the ledger again to see if you owe the `#Wisdom ");
    Write_Line(c, "  `#Penalty `%that delinquent taxpayers must pay to the King.");
    New_Lines(c, 1);
    More_Prompt(c);

    if (p.Experience < kPenaltyThreshold) {
      Write_Line(c, "  `%\"The King was in a good mood this morning.  So he has granted   ");
      Write_Line(c, "  an reprieve from the `@Wisdom Penalty `%for some people. `0This ");
      Write_Line(c, "  is YOUR lucky day, your `@Penalty `%is waived this time.\" ");
      New_Lines(c, 1);
      Write_Line(c, "  `!John `%taps your shoulder with a `$Crystal Wand, `%and says, `0\"The ");
      Write_Line(c, "  `#Charm Tax `0that you owed has been collected magically and sent  ");
      Write_Line(c, "  `0to the King's Treasury.\"  `%He then vanishes in a burst of  ");
      Write_Line(c, "  `2green light, `%leaving you to continue your Forest adventuring. ");
      New_Lines(c, 1);
      More_Prompt(c);
    } else {
      const int32_t penalty = Back_Tax_Penalty(p.Experience);
      p.Experience = Sub32(p.Experience, penalty);
      r.WisdomPoints = Sub32(r.WisdomPoints, penalty);
      Log_Amount(c, "tax", "experience", penalty, p.RealName);
      Play_Transcript(c, Save_Visit_Records(c, b, h));
      New_Lines(c, 1);
      Write_Line(c, "  `0\"Well, `$" + p.LordName + "`0, I see that you have been delinquent ");
      Write_Line(c, "  `0in your tax payments lately.  So, you owe a `#Back Tax Penalty, ");
      Write_Line(c, "  `0assessed in `#Experience points, `0of `$" + Comma_Str(penalty) + " `%Points.`0\" ");
      New_Lines(c, 1);
      Write_Line(c, "  `!John `%taps you with his `$Diamond Wand `%again. `0\"Your `#Back Tax ");
      Write_Line(c, "  `#Penalty `0and `#Charm Tax `0have been collected magically and ");
      Write_Line(c, "  `0sent to the `$King's Treasury.  `0You may go now.\"  `%He then ");
      Write_Line(c, "  `%vanishes from sight in a bright flash of `2Green Light. ");
    }
  }
  New_Lines(c, 1);
  Write_Line(c, "  `$Having survived the `#Charm Tax Audit, `$you go on your way.  ");
  New_Lines(c, 1);
  More_Prompt(c);
}

void Charm_Tax_Audit(Run& r) { Charm_Tax_Audit(r.c, r.h, r.b); }

}  // namespace tlb
