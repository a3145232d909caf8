#include "visit/report_mode.h"

#include <string>

#include "bankdb/bank_state.h"
#include "bankdb/maintenance.h"
#include "bankdb/report.h"
#include "base/errors.h"
#include "base/paths.h"
#include "console/console.h"
#include "store/files.h"
#include "visit/local_screens.h"

namespace tlb {

namespace {

// A blank line of the sysop screens holds one space.
void Blank(Console& c) { Write_Line(c, " "); }

}  // namespace

int Run_Report_Mode(Console& c, BankState& b) {
  // The files as they are named on disk, whatever the case; the report is
  // the visit's own routine (see docs/departures.md, "REPORT mode uses the one tested report
  // routine").
  const std::string db = Find_NoCase(b.Files.Database);
  const std::string report = Find_NoCase(b.Files.Report);
  Blank(c);
  if (File_Exists(report))
    Write_Line(c, "     Rewriting the IGM Usage Report file - BANK-USE.TXT.");
  else
    Write_Line(c, "     Creating the IGM Usage Report file - BANK-USE.TXT - now.");
  Blank(c);
  Write_Line(c, "   Using database file:  " + db);
  Write_Line(c, "   Using report file:    " + report);
  if (!File_Exists(db)) {
    Blank(c);
    Write_Line(c, "  ERROR: Could not locate the BANKPLAY.DAT IGM database file.");
    Blank(c);
    Write_Line(c, "  Please make sure that you have one before using TAVBANK REPORT.");
    Write_Line(c, "  3-seconds delay before TAVBANK.EXE halts operation.");
    Delay_Ms(c, 3000);
    return kExitFailed;
  }
  Write_Usage_Report(c, b);
  Blank(c);
  Write_Line(c, "     Finished writing Tavrena's Lord Bank's IGM Usage Reports file.");
  Display_File(c, Find_NoCase(b.Files.Report));
  Write_Line(c, "  Executing temporary IGM data files clean-up process. ");
  Clean_Stale_Locks(c, b);
  if (b.StaleLockCount > 0) {
    Blank(c);
    Write_Line(c, "  Deleted " + std::to_string(b.StaleLockCount) + " temporary IGM data files.  3 seconds delay. ");
    Delay_Ms(c, 3000);
  }
  Blank(c);
  Write_Line(c, "     Two-seconds delay before TAVBANK.EXE program termination.");
  Delay_Ms(c, 2000);
  return kExitOk;
}

int Run_Report_Mode(Console& c, const BankFiles& f) {
  BankState b;
  b.Files = f;
  return Run_Report_Mode(c, b);
}

}  // namespace tlb
