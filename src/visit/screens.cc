/*
 * Shows the text pages of a visit: credits, usage notes, a two-page welcome and the day's transfer
 * figures. Each public function takes the shared Run, writes lines with backtick colour codes to
 * its console and holds them with a More prompt, so the reader sets the pace. The daily limits are
 * spliced in from r.b.Config, while the interest rates and storage caps in the usage notes are
 * plain text. Transfer_Info only reads the bank record; Credits_Screen also changes state, since
 * it may raise On_Now and save the visit's records.
 */
#include "bankdb/bank_db.h"
#include "visit/screens.h"

#include <string>

#include "console/console.h"
#include "host/host_player.h"
#include "visit/run.h"

namespace tlb {

namespace {

// Usage_Notes draws this under its sections, four times in all. Credits_Screen and Intro_Services
// spell out rules of their own, so a change here does not reach them.
const char* const kRule = "  `%============================================================== ";
const char* const kDashes =
    "  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

// For literal text: a line that needs a value is built as a std::string and written between two
// calls. say.h declares a type of the same name in tlb, so including it here would make the name
// ambiguous for the callers outside this unnamed namespace.
void Lines(Console& c, std::initializer_list<const char*> lines) {
  for (const char* l : lines) Write_Line(c, l);
}

// "None." for 0, else the value (count plain, amount with separators).
std::string Count_Or_None(int v) { return v == 0 ? "`%None." : "`!" + Int_Str(v); }
// 1500 gives "`!1,500" here, where Count_Or_None gives "`!1500". Both results open with their own
// colour code, so the colour of the label before them does not carry over.
std::string Amount_Or_None(int32_t v) { return v == 0 ? "`%None." : "`!" + Comma_Str(v); }

}  // namespace

void Credits_Screen(Run& r) {
  Console& c = r.c;
  Clear_Screen(c);
  New_Lines(c, 1);
  // The std::string comes first because two C strings cannot be joined with +. kVersionText brings
  // its own leading blank, so none is added before it.
  Write_Line(c, std::string("    `@LORD IGM`%: `$") + kProductName + "`0" + kVersionText);
  Write_Line(c, "    `0Compile Date:  `#September 18, 2007.");
  Send_Line(c, " ");
  Write_Line(c, "    `#v1.70 `!was officially released on:  `$September 18th, 2007.");
  Write_Line(c, "  `!  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  New_Lines(c, 1);
  Lines(c, {"    `0Written by the `!Tavrena `0bank crew `%- `$banker@tavrena.example",
            "    `0Questions and ideas are welcome through your sysop, too."});
  New_Lines(c, 1);
  Write_Line(c, "    `0Built with a standard C++ compiler and free build tools.");
  Lines(c, {"    `0Door layer: the bank's own door console for the caller and the",
            "    `0sysop's screen, written by the same crew for this edition."});
  New_Lines(c, 1);
  Write_Line(c, "    `#Dedicated to every sysop who kept a LORD game alive.");
  New_Lines(c, 1);
  Write_Line(c, "    `!Thanks to the players who tested the vault and flirted with the staff.");
  New_Lines(c, 1);
  // The flag is raised in memory before Save_Visit_Records receives r.h, because the save has to
  // carry the new value. Once it is 1, a further call skips this whole block.
  if (r.h.Player.On_Now == 0) {
    r.h.Player.On_Now = 1;
    // HomeBbsFlag decides only whether the notice is shown; the flag is raised and the records are
    // saved either way.
    if (r.b.Config.HomeBbsFlag) {
      Write_Line(c, "  `!NOTE:  Turned player's On_Now LORD Stat back on.");
    }
    // The save is an argument of Play_Transcript, so it has finished before its transcript is
    // played.
    Play_Transcript(c, Save_Visit_Records(c, r.b, r.h));
  }
  New_Lines(c, 1);
  More_Prompt(c);
  Clear_Screen(c);
}

// Two pages: 19 lines come before the first prompt and 18 before the second, blank ones included,
// which leaves room for the prompt on a 24-row screen. Text added to either page has to keep
// within that.
void Usage_Notes(Run& r) {
  Console& c = r.c;
  New_Lines(c, 1);
  Lines(c, {
      "  `%Notes for user:  `$This IGM handles `0Deposits `$to, and `0Withdrawals ",
      "  `$from, your `@LORD `0Gold in Bank `$account safely and accurately. It ",
      "  `$also handles Deposits and WithDrawals of `0Gems `$between your `@LORD ",
      "  `0Gems in Hand `$and your `0IGM Gems Bank `$account.  Players may store ",
      "  `$up to `0Two Billion `%Gold Coins, `$and up to `0Two Million `%Gems, `$in ",
      "  `$their IGM Bank accounts.  All of the `0Gems `$banking transactions ",
      "  `$involving `0Gems in Hand `$are subject to `@LORD's `!32,000 `%Gems `$limit.  ",
  });
  Write_Line(c, kRule);
  New_Lines(c, 1);
  // The rates are literal text, as are the caps in the section above. Changing the bank's rules
  // elsewhere does not change what the player reads here.
  Lines(c, {
      "  `!Interest payments:  `$You get `!10% `$Interest on your `0IGM Bank Gold ",
      "  `$balance on your `!first `$visit here each day.  The `0Gold `%(and Gems) ",
      "  `0Interest `$are paid only on the days that you use the IGM.  It is ",
  });
  // One sentence split around the configured limit: with MaxVisitsPerDay at 3 it reads "usable up
  // to 3 Visits per Day", and its last words run on into the literal lines below.
  Write_Line(c, "  `$usable up to `0" + Int_Str(r.b.Config.MaxVisitsPerDay) +
                    " `%Visits per Day.  `$As of `%11/29/06, `$you now get  ");
  Lines(c, {
      "  `!5% `0Gems Interest `$also, if you have `0Bank Gems `$on account. Full ",
      "  `$implementation will require a Player Database Structure update, ",
      "  `$which will be done during work on `!v1.60 `$sometime soon. ",
  });
  Write_Line(c, kRule);
  New_Lines(c, 1);
  More_Prompt(c);
  Lines(c, {
      "  `0As of `%10-16-05, `0female warriors get to `!Flirt with Gordon, `0and ",
      "  `0male warriors get to `!Flirt with Samantha.  `0You may `!Flirt `0with ",
      "  `0each NPC `%ONE `0time per day.  Rewards are granted either in `!Charm ",
      "  `!Points `0or in `!Experience Points.  `0The `!Wisdom reward `0is limited ",
      "  `0to `$10 Million `%points per day.  `0The alternate `!Charm reward `0is ",
      "  `0limited to `$120-240 `%points per day, `0based on your gender.  You",
      "  `0may `!Flirt `0with both NPCs by changing your Sex, between visits.",
  });
  Write_Line(c, kRule);
  New_Lines(c, 1);
  Lines(c, {
      "  `0Comments, ideas or trouble?  Send the author an e-mail at",
      "  `$banker@tavrena.example`0, or leave a note for your sysop, who",
      "  `0can pass it along.  You can also find us in the `@LORD `0echo",
      "  `0areas of the message networks that carry the game; just ask",
      "  `0for the `!Tavrena's LORD Bank `0author there.",
  });
  Write_Line(c, kRule);
  New_Lines(c, 1);
  Write_Line(c, "  `!Clearing Screen after the `0<MORE> `!prompt. ");
  New_Lines(c, 1);
  More_Prompt(c);
}

namespace {

// The first page: the bank and Samantha.
void Intro_Story(Console& c) {
  New_Lines(c, 1);
  Center_Line(c, "  `$Welcome to `0Tavrena's LORD Bank`0");
  Center_Line(c, "  `@-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  Lines(c, {
      "  `0While roaming through the `!Forest, `0you come across a beautiful",
      "  vision.  Sitting inside a grove of oak trees, you see a 2-story   ",
      "  building.  It has these words written over the doorway:  ",
  });
  New_Lines(c, 1);
  Center_Line(c, "`$TAVRENA'S LORD Bank");
  New_Lines(c, 1);
  Lines(c, {
      "  `0Sitting on a stone bench on the building's front porch, you see  ",
      "  `0a young, very sexy, beautiful lady.  Introducing yourself, you  ",
      "  `0learn that she is the daughter of an old friend, `!Peddler Jack, ",
      "  `0the famous `!Gem Trader!  `0And best of all, she is `%SINGLE! ",
  });
  New_Lines(c, 1);
  // A pause of 2.5 seconds between the scene and Samantha's speech. Both belong to one page, so no
  // prompt separates them.
  Delay_Ms(c, 2500);
  Lines(c, {
      "  `!\"My name is `0Samantha, `!and I'm in the banking business.  I do ",
      "  `!not believe it is right to take away a warrior's `$Gold, `!when ",
      "  `!they succeed at killing that menace, the `@Red Dragon`0!`!\" ",
  });
  New_Lines(c, 1);
  More_Prompt(c);
}

// The second page: the services and the day's limits.
void Intro_Services(Run& r) {
  Console& c = r.c;
  Lines(c, {
      "  `!\"We offer banking services for warriors who wish to have a ",
      "  `!protected vault for their `$Gold Coins and Gems.  `!Our newest ",
      "  `!services are `$Gold Transfers `!and `$Gems Transfers `!between ",
  });
  // The sentence runs over two writes: the gems limit ends this line and "Transfers per Day" opens
  // the next, so the two must stay together and in this order.
  Write_Line(c, "  `!our customer's IGM Bank accounts.  You may do up to `@" +
                    Int_Str(r.b.Config.GemsTransfersPerDay) + " `0Gems");
  Write_Line(c, "  `0Transfers per Day, `!and up to `@" + Int_Str(r.b.Config.GoldTransfersPerDay) +
                    " `0Gold Transfers per day.");
  Write_Line(c, "  `%============================================================ ");
  New_Lines(c, 1);
  Lines(c, {
      "  `0\"Ladies can `%Flirt `0with my cashier, `$Gordon, `0and gentlemen ",
      "  `0may `%Flirt `0with me,\" `$Samantha `%says, smiling sexily at you.`0\" ",
  });
  New_Lines(c, 1);
  Lines(c, {
      "  `0By changing your Gender, you may Flirt `%ONCE a day, `0with ",
      "  `%EACH `0of the IGM's NPC characters, on separate visits. ",
  });
  New_Lines(c, 1);
  Write_Line(c, "  `!Warriors may visit this IGM up to `$" + Int_Str(r.b.Config.MaxVisitsPerDay) +
                    " `%times per day.");
  New_Lines(c, 1);
  Lines(c, {
      "  `0Found a bug?  Please tell your sysop, or write to the author at",
      "  `$banker@tavrena.example `0with what you did and what you saw.",
      "  `0Every report helps keep Samantha's vault in good order.",
  });
  New_Lines(c, 1);
  Write_Line(c, " `!============================================================ ");
  New_Lines(c, 1);
  More_Prompt(c);
}

}  // namespace

// The order matters: the second page opens in the middle of Samantha's speech, which the first
// page begins.
void Intro_Screens(Run& r) {
  Intro_Story(r.c);
  Intro_Services(r);
}

void Transfer_Info(Run& r) {
  Console& c = r.c;
  const BankPlayerRec& b = r.b.Rec;
  const std::string date = Date_Str(c.clock);
  Clear_Screen(c);
  // The "`%" before the s is a colour code, not a printf conversion: a player named Ann gets
  // "Ann's Stats...", with the colour changing after the apostrophe.
  Write_Line(c, "  `$  " + r.h.Player.LordName + "'" + "`%s Stats...     `!" + date);
  Write_Line(c, kDashes);
  Write_Line(c, "     `!Gold Transfers `#Info for today:");
  New_Lines(c, 1);
  Write_Text(c, "  `$Transfers Count`#:  " + Count_Or_None(b.GoldTransCount));
  // Write_Text leaves the cursor on the count's row, and Go_XY needs that row's number to put the
  // amount beside it. Title, border, heading and blank fill rows 1 to 4, hence 5. A line added
  // above shifts this number and the 10 below.
  Go_XY(c, 30, 5);
  Write_Line(c, "  `$Transfers Amount`#:  " + Amount_Or_None(b.GoldTransAmount));
  Write_Line(c, "  `0============================================================= ");
  New_Lines(c, 1);
  Write_Line(c, "     `!Gems Transfers `#Info for today:");
  New_Lines(c, 1);
  Write_Text(c, "  `$Transfers Count`#:  " + Count_Or_None(b.GemsTransCount));
  // The rule, a blank, the gems heading and another blank fill rows 6 to 9, so the gems figures
  // stand on row 10.
  Go_XY(c, 30, 10);
  Write_Line(c, "  `$Transfers Amount`#:  " + Amount_Or_None(b.GemsTransAmount));
  Write_Line(c, kDashes);
  New_Lines(c, 1);
  More_Prompt(c);
}

}  // namespace tlb
