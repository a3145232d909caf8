/*
 * Takes a player from the loading of both records to the end of the program. Run_Visit prepares
 * the run, applies the daily limit and hands over to Main_Menu, whose loop ends only through one
 * of the two exit routines. Everything works on the one Run: the host record in r.h, the bank
 * record in r.b and the visit's flags in r.v, which screens and exits read and which reach the
 * disk through Save_Visit_Records. Both exits repair the stats, do the shared writes and then call
 * End_Door; a failed configuration read leaves earlier, by an exception.
 */
#include "visit/visit.h"

#include <optional>
#include <string>

#include "bankdb/backup.h"
#include "bankdb/bank_db.h"
#include "bankdb/maintenance.h"
#include "bankdb/save_intent.h"
#include "base/errors.h"
#include "base/paths.h"
#include "console/console.h"
#include "console/door.h"
#include "host/host_player.h"
#include "hostdoor/stat_repair.h"
#include "store/event_log.h"
#include "store/leftovers.h"
#include "visit/screens.h"

namespace tlb {

namespace {

// A backquote and the character after it are a colour code, not visible text, so the line on
// screen is shorter than the literal.
const char* const kSeparator = "  `$= = = = = = = = = = = = = = = = = = = = = = = = = = = = = =";
const char* const kCheckingStats =
    "  `!Checking your `@LORD `!stats for `#Negative/Over-Range `!values `6...";

// Both repairs get the same callback, which saves host and bank records together and then plays
// the save's transcript on the console. The callback holds r by reference, so it writes the
// records as they stand when it is called. Below-zero values are dealt with before those over
// range.
void Repair_Stats(Run& r) {
  auto store = [&r] { Play_Transcript(r.c, Save_Visit_Records(r.c, r.b, r.h)); };
  Repair_Negative_Stats(r.c, r.h, store);
  Repair_Over_Range_Stats(r.c, r.h, store);
}

// Only shows the refusal; it neither saves nor ends anything. The caller has to go on to
// Normal_Exit.
void Refused_Visit(Run& r) {
  Console& c = r.c;
  Write_Line(c, "   `#That's enough visits to this IGM today.");
  // Fixed text: the configured limit is the one of the last line.
  Write_Line(c, "   `0  This IGM allows players to make up to `$ten `%visits `0per day.");
  New_Lines(c, 1);
  Write_Line(c, "     `!You have made `$" + Int_Str(r.b.Rec.VisitsToday) + " `%visits here today.");
  New_Lines(c, 1);
  Write_Line(c, "   `!Why don't you go visit `0Violet `!or `0Seth Able `!over at the `%Inn.");
  New_Lines(c, 1);
  Write_Line(c, "   `#This `@LORD `#IGM is usable only `$" + Int_Str(r.b.Config.MaxVisitsPerDay) +
                    " `#times per day.");
  New_Lines(c, 1);
  More_Prompt(c);
}

// A count equal to the limit still passes: with MaxVisitsPerDay at 3, a VisitsToday of 3 is
// admitted and 4 is refused. Normal_Exit asks again, so a refused visitor is also sure of the tax
// audit there.
bool Over_Visit_Limit(const Run& r) { return r.b.Rec.VisitsToday > r.b.Config.MaxVisitsPerDay; }

void Greeting(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "  `%You are currently standing outside `0Tavrena's LORD Bank. `%If ");
  Write_Line(c, "  `%you have a `0Horse, `%it was taken to the `!Stables. ");
  New_Lines(c, 1);
  Write_Line(c, "  `$A knock-dead gorgeous young woman greets you at the door. ");
  Write_Line(c, "    `0\"Welcome to my bank, I am `@Samantha, `0the manager. We offer  ");
  Write_Line(c, "    `0our customers these `%Banking Service `0options,\" `%she tells you. ");
}

void Menu_Lines(Run& r) {
  Console& c = r.c;
  New_Lines(c, 1);
  Center_Line(c, "  `$Banking Services Main Menu: ");
  Write_Line(c, "  `$=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  New_Lines(c, 1);
  Write_Line(c, "  `!(`$1`!) `%Go inside the Bank     `!(`$2,V`!) `%View your Stats");
  Write_Line(c, "  `!(`$3`!) `%Check Bank Balances    `!(`$4`!) `%Read IGM Usage Notes");
  Write_Line(c, "  `!(`$5`!) `%View IGM Intro Screens ");
  if (r.v.FemaleVisitor) {
    Write_Line(c, "  `!(`$6,F`!) `%Flirt with sexy cashier, `$Gordon.");
  } else {
    Write_Line(c, "  `!(`$6,F`!) `%Flirt with sexy banker, `$Samantha.");
  }
  Write_Line(c, "  `!(`$7,Q`!) `%Return to LORD.      `(`$X`!) `%Use Fast Exit process ");
  New_Lines(c, 1);
  Write_Line(c, " `!============================================================ ");
  New_Lines(c, 1);
  Write_Text(c, "  `0Enter Menu Code wanted `0(`%1234567FVQX`0) `$" + r.h.Player.LordName +
                    "`%?`!: `$");
}

// The visitor's sex picks the banker, and that banker's own flag in the bank record decides
// between the scene and the refusal. The early returns skip the closing blank line, which belongs
// to the refusal texts alone.
void Flirt_Choice(Run& r) {
  Console& c = r.c;
  if (r.v.FemaleVisitor) {
    if (!r.b.Rec.FlirtedGordon) {
      Flirt_Gordon(r);
      return;
    }
    Write_Line(c, "  `0You have already flirted with `$Gordon `0today.  You may only ");
    Write_Line(c, "  `$Flirt `0with him `%ONE `!time per day.  `0Try again tomorrow. ");
  } else {
    if (!r.b.Rec.FlirtedSamantha) {
      Flirt_Samantha(r);
      return;
    }
    Write_Line(c, "  `0You have already flirted with `$Samantha `0today.  You may only ");
    Write_Line(c, "  `$Flirt `0with her `%ONE `!time per day.  `0Try again tomorrow. ");
  }
  New_Lines(c, 1);
}

void Farewell(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "    `!Leaving `$Lady Samantha's `!lovely presence. ");
  New_Lines(c, 1);
  Write_Line(c, "    `!We hope you enjoyed your visit to `$Tavrena's LORD Bank `!today.");
  New_Lines(c, 1);
  Write_Line(c, "    `!Remember now, your `$Gold and Gems `!are `%SAFE `!with us, and this ");
  // The rate is fixed text, not taken from the configuration or the account.
  Write_Line(c, "    `!Bank can `%NOT `!be robbed by anyone.  You get `$10% `!Interest on ");
  Write_Line(c, "    `!your `$Gold in IGM Bank `!balance each day that you use the IGM. ");
  New_Lines(c, 1);
  Write_Line(c, "    `!Did you ever run out of allowed `0Gold Transfers `!in `@LORD?  `!And ");
  Write_Line(c, "    `!you really wanted to send `%MORE `$Gold `!to friends?  Well, tell ");
  Write_Line(c, "    `!your buddies that they can do `$Gold `%AND `$Gems Transfers `!here`%! ");
  New_Lines(c, 1);
  Write_Line(c, "    `0So tell them all to come on over, and visit `$Samantha `0often`%! ");
  New_Lines(c, 1);
}

void Hurry(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "  `!So you want to leave this wondrous `#Bank, `!and in a");
  Write_Line(c, "  `@big hurry, `!huh?  OK-dokey, your wish is granted.  Just ");
  Write_Line(c, "  `!remember to come back soon and visit the beautiful ");
  Write_Line(c, "  `0Lady Samantha, `!and to do some more banking. `#Goodbye. ");
  New_Lines(c, 1);
}

// The writes both exits share: host record, bank record, backup, report.
void Exit_Writes(Run& r) {
  Console& c = r.c;
  // Set before the save, so that the save already sees a departing visitor. The records go first,
  // and the backup and the report follow, so both are made after the visit's last changes are
  // stored.
  r.v.Departing = true;
  Play_Transcript(c, Save_Visit_Records(c, r.b, r.h));
  // Joined without adding a separator, so IgmDir must already end in one.
  r.b.Files.Backup = r.b.Files.IgmDir + "TLB-BACK.DAT";
  Write_Line(c, "  `#Updating the Player Database backup file. `%... ");
  Send_Line(c, " ");
  Refresh_Backup(c, r.b);
  Write_Report_File(r);
}

}  // namespace

// Callers pass the code to show, not the key pressed: V is echoed as 2, F as 6 and 7 as Q. The
// pause of 1.5 seconds leaves it readable before the next screen.
void Echo_Choice(Console& c, char ch) {
  Write_Line(c, std::string("  `$") + ch);
  Delay_Ms(c, 1500);
}

void Save_Loaded_Records(Run& r) {
  // Nothing of money and nothing of the bank's record changed since the
  // last save: nothing to write here (and to flush). LORD's other fields
  // are the host exit handler's.
  const bool host_same =
      !r.h.HostPlayerLoaded || Without_Money(r.h.Player, Host_Baseline(r.h.Player)) == r.h.Player;
  // A bank record that was loaded but has no baseline to compare with counts as changed and is
  // saved; one that was never loaded counts as unchanged.
  const bool bank_same = !r.b.BankRecLoaded || (r.b.RecBaseSet && r.b.Rec == r.b.RecBase);
  if (host_same && bank_same) return;
  Play_Transcript(r.c, Save_Visit_Records(r.c, r.b, r.h, false));
}

void Run_Visit(Run& r) {
  Console& c = r.c;
  // A save another run left cut in two is settled before the visit reads
  // its records; one that cannot be now is left for the next save.
  try {
    // This must come before Load_Host_Player, or the visit could work on half of an unfinished
    // save. r.v.LordDir is not filled yet, hence the path built from r.h.LordDir. Only an IoError
    // is logged and passed over; other exceptions end the visit.
    Settle_Save_Intent(c, r.b.Files, Player_Dat_Path(Add_Backslash(r.h.LordDir)));
  } catch (const IoError& e) {
    Log_Error(c, "settling " + std::string(kIntentName) + ": " + e.what());
  }
  Load_Host_Player(c, r.h);
  Log_Visit_Start(c, r.h.Player.RealName, r.h.Player.LordName);
  // The program's directory keeps its case: paths are opened as they are.
  Set_Colors(c, 15, 0);
  r.v.LordDir = Add_Backslash(r.h.LordDir);
  // Raises the time left to the entry value but never lowers it: 12 minutes left with an entry
  // value of 15 becomes 15, while 20 stays 20.
  if (c.door.MinutesLeft < c.door.EntryMinutes) c.door.MinutesLeft = c.door.EntryMinutes;
  c.door.NodeNumber = r.h.NodeNumberCopy;
  // The whole set is rebuilt from IgmDir alone, so a file name set separately before this point is
  // lost.
  r.b.Files = Make_Bank_Files(r.b.Files.IgmDir);

  // A value in the optional is the error text; an empty one means that the configuration was read
  // and the visit may go on.
  if (std::optional<std::string> error = Read_Config(c, r.b, r.h, Show_On(c))) {
    Report_Error(c, *error);
    // Not End_Door, whose clear would take the message away (see
    // docs/departures.md, "A run that fails keeps its message and its code").
    throw ProgramEnd{kExitFailed};
  }
  Clean_Stale_Locks(c, r.b);
  // Needs r.v.LordDir, set above, because LORD's directory is swept as well as the bank's own.
  Sweep_Leftovers(c, {r.b.Files.IgmDir, r.v.LordDir});
  if (r.b.StaleLockCount > 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `0Deleted `$" + Int_Str(r.b.StaleLockCount) +
                      " `%temporary IGM data files. `%3 seconds delay. ");
    Delay_Ms(c, 3000);
  }
  New_Lines(c, 1);
  Write_Line(c, kCheckingStats);
  New_Lines(c, 1);
  Repair_Stats(r);
  Clear_Screen(c);
  New_Lines(c, 1);
  Write_Line(c, "     `0You begin the trip to `$Tavrena's LORD Bank `#...");
  New_Lines(c, 1);

  Visit_Maintenance(c, r.b, r.h, Show_On(c));
  // Sex code 5 counts as female; any other value gets the male visitor's texts. These flags must
  // be set before the limit test, as the exits and the menu rely on them.
  r.v.FemaleVisitor = r.h.Player.Sex == 5;
  r.v.Departing = false;
  r.v.FastExit = false;
  More_Prompt(c);

  if (Over_Visit_Limit(r)) {
    Refused_Visit(r);
    // Normal_Exit does not return, so the credits and the menu are reached only by admitted
    // visitors. A refused visit still gets its repairs and final save this way.
    Normal_Exit(r);
  }
  Credits_Screen(r);
  Main_Menu(r);
}

// The record is clamped once, before the first menu. The loop has no way out of its own: choices
// 1, 7, Q and X end in functions that do not return, and the others come round to the menu again.
void Main_Menu(Run& r) {
  Console& c = r.c;
  Play_Transcript(c, Clamp_Bank_Record(c, r.b, r.h));
  Greeting(c);
  for (;;) {
    Menu_Lines(r);
    const char ch = Get_Choice(c, "1234567FVQX");
    // Cleared on each pass, so that a true value found after Banking_Menu was set during that call
    // and not left from before.
    r.v.FastExit = false;
    switch (ch) {
      case '1':
        Echo_Choice(c, '1');
        New_Lines(c, 1);
        Write_Line(c, "    `!Enter `$Tavrena's LORD Bank.");
        Banking_Menu(r);
        // Both exits are [[noreturn]], so this case needs no break; if either returned, control
        // would run on into the stats screen. The same holds for cases 7, Q and X.
        if (r.v.FastExit) Fast_Exit(r);
        Normal_Exit(r);
      case '2':
      case 'V':
        Echo_Choice(c, '2');
        Stats_Screen(r);
        Clear_Screen(c);
        break;
      case '3':
        Echo_Choice(c, '3');
        Balances_Screen(r);
        More_Prompt(c);
        Clear_Screen(c);
        break;
      case '4':
        Echo_Choice(c, '4');
        Usage_Notes(r);
        Clear_Screen(c);
        break;
      case '5':
        Echo_Choice(c, '5');
        Intro_Screens(r);
        Clear_Screen(c);
        break;
      case '6':
      case 'F':
        Echo_Choice(c, '6');
        New_Lines(c, 1);
        Flirt_Choice(r);
        Write_Line(c, "  `!Returning to Main Menu after Pause prompt.");
        New_Lines(c, 1);
        More_Prompt(c);
        Clear_Screen(c);
        break;
      case '7':
      case 'Q':
        Echo_Choice(c, 'Q');
        Farewell(c);
        Delay_Ms(c, 2500);
        r.v.FastExit = false;
        Normal_Exit(r);
      case 'X':
        Echo_Choice(c, 'X');
        Hurry(c);
        Delay_Ms(c, 2000);
        r.v.FastExit = true;
        Fast_Exit(r);
      default:
        break;
    }
  }
}

// Shows the record in memory, including changes not yet saved. The closing note announces a prompt
// and a clear that Main_Menu performs, so another caller must do both itself.
void Balances_Screen(Run& r) {
  Console& c = r.c;
  const BankPlayerRec& b = r.b.Rec;
  New_Lines(c, 1);
  Write_Line(c, "    `$\"You currently have the following banking stats: ");
  New_Lines(c, 1);
  Write_Line(c, "      `0Gold `!Deposited in IGM Bank Today:    `$" + Comma_Str(b.GoldDeposits));
  Write_Line(c, "      `0Gold `%Withdrawn from IGM Bank Today:  `$" + Comma_Str(b.GoldWithdrawn));
  New_Lines(c, 1);
  Write_Line(c, "      `0Gems `!Deposited in IGM Bank Today:    `$" + Comma_Str(b.GemsDeposits));
  Write_Line(c, "      `0Gems `%Withdrawn from IGM Bank Today:  `$" + Comma_Str(b.GemsWithdrawn));
  New_Lines(c, 1);
  // Interest of zero or less reads "None."; 123456 would read 123,456. The gems line follows the
  // same rule.
  Write_Line(c, b.GoldInterest > 0
                    ? "      `0Gold Interest earned today:        `!" + Comma_Str(b.GoldInterest)
                    : std::string("      `0Gold Interest earned today:        `%None."));
  Write_Line(c, b.GemsInterest > 0
                    ? "      `0Gems Interest earned today:        `!" + Comma_Str(b.GemsInterest)
                    : std::string("      `0Gems Interest earned today:        `%None."));
  New_Lines(c, 1);
  Write_Line(c, "      `0Current IGM `$Gold `0account balance:  `!" + Comma_Str(b.BankGold));
  Write_Line(c, "      `0Current IGM `$Gems `0account balance:  `!" + Comma_Str(b.BankGems));
  New_Lines(c, 1);
  Write_Line(c, "      `@NOTE:  `!Clearing screen after the <MORE> prompt.");
  New_Lines(c, 1);
}

void Normal_Exit(Run& r) {
  Console& c = r.c;
  const int draw = r.random.Below(3) + 1;
  // With Below(3) giving 0, 1 or 2, draw runs from 1 to 3 and one value in three brings the audit.
  // A visitor over the limit is audited whatever the draw.
  if (draw == 2 || Over_Visit_Limit(r)) {
    Charm_Tax_Audit(r);
  } else {
    New_Lines(c, 1);
    Write_Line(c, "  `!As you depart the `#Bank, `!you somehow feel assured that ");
    Write_Line(c, "  `#Cranky John, `!that dang `%Tax Agent, `!will not show up `%...");
    New_Lines(c, 1);
    Delay_Ms(c, 3000);
  }
  Write_Line(c, kSeparator);
  New_Lines(c, 1);
  Write_Line(c, "  `0Running IGM Exit process now.");
  New_Lines(c, 1);
  Write_Line(c, kCheckingStats);
  New_Lines(c, 1);
  // Runs after the audit, so that whatever it changed is checked as well before the last save.
  Repair_Stats(r);
  Exit_Writes(r);

  // These questions come after Exit_Writes, so the visit is already stored however long the
  // screens stay open. Just one of the two flags is enough to be asked, and the default answer is
  // No.
  if (r.b.Config.SysopFlag || r.b.Config.HomeBbsFlag) {
    Write_Text(c, "  `0Do you wish to see the `!Stats Screens? `%[`!y`%/`!N`%] ");
    if (Get_YN_Default_No(c)) {
      Write_Line(c, "`%Yes");
      Delay_Ms(c, 1500);
      Stats_Screen(r);
    } else {
      Write_Line(c, "`%No");
      New_Lines(c, 1);
      Write_Line(c, "    `%Skipping display of IGM's primary Stats screen.");
    }
    New_Lines(c, 1);
    Write_Text(c, "  `0Do you wish to see the `!IGM Usage Reports? `%[`!y`%/`!N`%] ");
    if (Get_YN_Default_No(c)) {
      Write_Line(c, "`%Yes");
      Delay_Ms(c, 1500);
      Show_Reports(r);
      More_Prompt(c);
    } else {
      Write_Line(c, "`%No");
      New_Lines(c, 1);
      Write_Line(c, "    `%Skipping display of the IGM Usage Reports.");
    }
  }
  New_Lines(c, 1);
  Write_Line(c, "  `%============================================================== ");
  Write_Line(c, "  `!Thanks for visiting the `$Tavrena's LORD Bank `@LORD `!IGM today. ");
  New_Lines(c, 1);
  More_Prompt(c);
  Note_Visit_End(c, "normal");
  // The visit's end is noted first because nothing after End_Door runs. This function is
  // [[noreturn]], so End_Door must not come back.
  End_Door(c, kExitOk);
}

// Leaves without the audit and without the sysop's questions. Departing is set ahead of the
// repairs, so saves made by their callback already carry it, whereas Normal_Exit sets it only in
// Exit_Writes.
void Fast_Exit(Run& r) {
  Console& c = r.c;
  Write_Line(c, kSeparator);
  New_Lines(c, 1);
  r.v.Departing = true;
  Write_Line(c, kCheckingStats);
  New_Lines(c, 1);
  Repair_Stats(r);
  // Tests the hit points as the repairs left them, and must stay ahead of Exit_Writes for the mark
  // to be part of the final save.
  if (r.h.Player.HitPoints == 0) r.h.Player.HpZeroMark = 5;
  Exit_Writes(r);
  Write_Line(c, "  `!Thanks for visiting our bank today.");
  Write_Line(c, kSeparator);
  New_Lines(c, 1);
  Write_Line(c, "  `!You find your way back into Town.  You make plans to  ");
  Write_Line(c, "  `!tell all of your friends about the wonderful bank, ");
  Write_Line(c, "  `!especially about its extremely beautiful bank manager.");
  New_Lines(c, 1);
  More_Prompt(c);
  Note_Visit_End(c, "fast");
  End_Door(c, kExitOk);
}

}  // namespace tlb
