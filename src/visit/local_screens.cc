/*
 * Writes the sysop's screens line by line and holds them with timed delays or a key press. Each
 * wait for a key goes through Wait_Local_Key, where Ctrl-C leaves as a ProgramEnd exception, so
 * code after a pause may not run. Both usage texts take their command entries from the Commands()
 * table, so a command added there appears in each.
 */
#include "visit/local_screens.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "console/console.h"
#include "store/files.h"
#include "visit/commands.h"
#include "visit/run.h"

namespace tlb {

namespace {

// A line of the sysop screens; a "blank" line holds one space.
void Line(Console& c, std::string_view s) { Write_Line(c, s); }
void Blank(Console& c) { Write_Line(c, " "); }

// The lines of a text file, CR LF or LF.
std::vector<std::string> Text_Lines(const std::string& path) {
  // A file that cannot be read is treated as an empty one, so the display goes on without an
  // error.
  return Split_Lines(Read_File(path).value_or(Bytes()));
}

}  // namespace

void Wait_Local_Key(Console& c) {
  // Brings the screen up to date before blocking, so that the prompt can be seen while the program
  // waits.
  if (c.refresh) c.refresh(c);
  if (!c.keys) return;
  Key k;
  bool eof = false;
  // Wait_Key can return false without a key; only the end of input stops the loop then.
  while (!c.keys->Wait_Key(-1, k, eof)) {
    if (eof) return;
  }
  if (k.code == K_CtrlC) throw ProgramEnd{kExitInterrupted};
}

void Pause_Prompt(Console& c) {
  Line(c, "     <PAUSE> ");
  Wait_Local_Key(c);
}

void Display_File(Console& c, const std::string& name) {
  if (!File_Exists(name)) {
    Line(c, "  Could not locate file " + name + " for display.");
    Line(c, "  Searched for:  " + name);
    Line(c, "  ");
    return;
  }
  Blank(c);
  Line(c, "     Displaying data file in 4 seconds: ");
  Line(c, "       Name of file:  " + name + " ");
  // Leaves time to read the file's name before the screen is cleared.
  Delay_Ms(c, 4000);
  Clear_Screen(c);
  int count = 0;
  for (const std::string& l : Text_Lines(name)) {
    ++count;
    Line(c, Cut(" " + Strip_Codes(l) + " "));
    if (count == 22) {
      Line(c, "  Ready to display next screen of data ...");
      Blank(c);
      Pause_Prompt(c);
      Clear_Screen(c);
      Line(c, "     Displaying contents of: " + name + ":");
      Blank(c);
      // The two header lines count towards the 22, which leaves 20 for text: a file of 45 lines is
      // shown as 22, 20 and 3.
      count = 2;
    }
  }
  Line(c, "  ");
}

std::string Usage_Text() {
  std::string text = std::string("tavbank") + kVersionText +
                     " - Tavrena's LORD Bank, an in-game module for LORD\n"
                     "\n"
                     "Usage:\n";
  // Nothing is put between the entries, so each help text must bring its own line ends.
  for (const Command& k : Commands()) text += k.help;
  return text +
         "  tavbank --help | --version\n"
         "\n"
         "The command words may be written in any case.\n"
         "\n"
         "Visit options (after \"/\" or \"-\", either case):\n"
         "  /N<node>     node number, 1 to 65535: LORD's INFO.<node> is read\n"
         "  /G<path>     LORD's directory (where PLAYER.DAT and INFO.<node> are)\n"
         "  /H<fd>       the caller on this inherited, connected descriptor (a\n"
         "               telnet socket); without it the caller is on standard\n"
         "               input/output, or the terminal there is the sysop's when\n"
         "               INFO.<node> gives port 0\n"
         "  /T           speak telnet (always done on a socket)\n"
         "  /L           the visit on this terminal, whatever INFO.<node> says\n"
         "  /Z<minutes>  minutes left, in place of INFO.<node>'s\n"
         "  /?           the door's option list\n"
         "\n"
         "Without a word the usage screen is shown.\n";
}

void Show_Usage(Console& c) {
  Clear_Screen(c);
  Blank(c);
  Set_Colors(c, 11, 0);
  Line(c, std::string("  You are using TAVBANK.EXE") + kVersionText + ".");
  Blank(c);
  Set_Colors(c, 12, 0);
  Line(c, "  TAVBANK ERROR:  Invalid command line usage!");
  Blank(c);
  Set_Colors(c, 10, 0);
  Line(c, "    Valid Command Lines: ");
  Set_Colors(c, 14, 0);
  // A command's screen text may hold several lines, and each is written separately.
  for (const Command& k : Commands())
    for (const std::string& l : Split_Lines(k.screen)) Line(c, l);
  Blank(c);
  Set_Colors(c, 10, 0);
  Line(c, "    Example Usage:");
  Set_Colors(c, 14, 0);
  Line(c, "  TAVBANK Install");
  Line(c, "  TAVBANK /N1 /GC:\\INTERNET\\LORD");
  Blank(c);
  Set_Colors(c, 12, 0);
  Line(c, "  WARNING:  Do NOT try to run this IGM outside of a LORD Game!!");
  Set_Colors(c, 11, 0);
  Line(c, "  You can ONLY do that with commands like REPORT!!");
  Blank(c);
  Set_Colors(c, 14, 0);
  Line(c, "  Press any key to carry onward");
  // Any key goes on to the normal ending; Ctrl-C ends the program here with kExitInterrupted
  // instead of kExitOk.
  Wait_Local_Key(c);
  Blank(c);
  Line(c, "  Returning you to the DOS command line prompt in 3 seconds.");
  Delay_Ms(c, 3000);
  Reset_Screen(c);
  // The function is declared noreturn, so it must end by throwing. The screen is reset first
  // because nothing after the throw runs.
  throw ProgramEnd{kExitOk};
}

}  // namespace tlb
