/*
 * Maps the first word of the command line to the routine that runs it, through one constant table.
 * Command_For upper-cases the word and returns the matching entry; the caller then runs that
 * entry's function pointer with the Run and the untouched Command_Line. The small functions above
 * the table adapt the differing mode routines to that one signature. Position in the table
 * matters: the last entry is the fallback and is kept out of the search.
 */
#include "visit/commands.h"

#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "visit/audit_mode.h"
#include "visit/local_screens.h"
#include "visit/run.h"
#include "visit/setup_mode.h"
#include "visit/watch_mode.h"

namespace tlb {

namespace {

// Has no exit code to return: of the two endings Command::run allows, this one is ProgramEnd, so
// Show_Usage must not come back.
int Usage(Run& r, const Command_Line& line) {
  Local_Startup(r.c, line.io);
  Show_Usage(r.c);
}

// INSTALL, CONFIG and REMOVE: one routine tells them apart by the word.
int Setup(Run& r, const Command_Line& line) {
  // The console has to be started before Setup_Mode talks through it. argv[1] goes on as typed,
  // not upper-cased, and must exist; the three entries that lead here have non-empty words.
  Local_Startup(r.c, line.io);
  return Setup_Mode(r, line.argv[1]);
}

int Report(Run& r, const Command_Line& line) {
  Local_Startup(r.c, line.io);
  return Report_Mode(r);
}

// WATCH, KICK and AUDIT get the raw arguments and the Door_Io, with no Local_Startup here, because
// they take words of their own after the command.
int Watch(Run& r, const Command_Line& line) { return Watch_Mode(r, line.argc, line.argv, line.io); }
int Kick(Run& r, const Command_Line& line) { return Kick_Mode(r, line.argc, line.argv, line.io); }
int Audit(Run& r, const Command_Line& line) { return Audit_Mode(r, line.argc, line.argv, line.io); }

int Visit(Run& r, const Command_Line& line) {
  // Reaching the next line counts as success, so a visit that ends with another exit code has to
  // leave by ProgramEnd.
  Igm_Mode(r, line.argc, line.argv, line.io);
  return kExitOk;
}

// Words must be in upper case, since only the typed word is converted. Add a new one before the
// final entry: anything after it would become the fallback.
constexpr Command kCommands[] = {
    {"", Mode::Usage, "", "", Usage},
    {"INSTALL", Mode::Install, "  TAVBANK INSTALL - (First time setup/config)\n",
     "  tavbank INSTALL   first time setup/config\n", Setup},
    {"CONFIG", Mode::Config, "  TAVBANK CONFIG  - (Change Sysop Handle )\n",
     "  tavbank CONFIG    change the sysop handle and limits\n", Setup},
    {"REMOVE", Mode::Remove, "  TAVBANK REMOVE  - (Remove/Uninstall program\n",
     "  tavbank REMOVE    remove/uninstall the module\n", Setup},
    {"REPORT", Mode::Report,
     "  TAVBANK REPORT  - (Create/Update Customer Activity Report)\n"
     "  Note: The IGM will automatically display the report on-screen.\n",
     "  tavbank REPORT    create/update the customer activity report\n", Report},
    // Never a visit (see docs/departures.md, "WATCH is a command word")
    {"WATCH", Mode::Watch, "",
     "  tavbank WATCH     list the running nodes: node, player, since, minutes\n"
     "                    left, watcher\n"
     "  tavbank WATCH <node>\n"
     "                    watch a node's visit and use the sysop keys there\n"
     "                    (Esc or Ctrl-] detaches)\n",
     Watch},
    // See docs/departures.md, "KICK is a command word"
    {"KICK", Mode::Kick, "",
     "  tavbank KICK <node>\n"
     "                    end a node's visit as the sysop's F10 does\n",
     Kick},
    // Never a visit (see docs/departures.md, "AUDIT is a command word")
    {"AUDIT", Mode::Audit, "",
     "  tavbank AUDIT [--since <YYYY-MM-DD>] [<name> [<YYYY-MM-DD>]]\n"
     "                    the books: the log against the files, every balance\n"
     "                    that changed without a line, the log's incidents\n"
     "                    since the sign-off, or one customer's history;\n"
     "                    exit 0: nothing to look at, 1: money at stake (a\n"
     "                    break, a save intent kept or refused), 3: only\n"
     "                    incidents (errors, visits that never ended, ...)\n"
     "                    the money per day from the last sign-off, or from\n"
     "                    the --since date; a BBS or LORD name: that player's\n"
     "                    visits and moves (of that day)\n"
     "  tavbank AUDIT ACCEPT\n"
     "                    sign the books off as they stand\n",
     Audit},
    {"", Mode::Igm,
     " \n"
     "  TAVBANK /N(node#) /G(path to LORD.EXE) \n"
     "  -- (IGM Mode - see 3rdParty.dat)\n",
     "  tavbank /N<node> /G<path to LORD> [/H<fd>] [/T] [/Z<minutes>]\n"
     "                    a bank visit (LORD starts it)\n",
     Visit},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command& Command_For(std::string_view first_word) {
  const std::string w = Up_Str(first_word);
  // Leaves out the visit, whose word is also "", so an empty first word finds Usage and nothing
  // else.
  const std::span<const Command> words = Commands().first(Commands().size() - 1);
  for (const Command& k : words)
    if (k.word == w) return k;
  // "/N1" lands here, and so does a mistyped word such as "INSTAL".
  return Commands().back();
}

}  // namespace tlb
