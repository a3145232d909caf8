#include "visit/setup_mode.h"

#include "console/console.h"
#include "bankdb/maintenance.h"
#include "bankdb/report.h"
#include "console/fileops.h"
#include "setup/setup.h"
#include "visit/local_screens.h"
#include "visit/run.h"

namespace tlb {

int Setup_Mode(Run& r, std::string_view word) {
  return Run_Setup(r.c, r.b.Files, word, r.v.ProgramPath);
}

void Report_Mode(Run& r) {
  Console& c = r.c;
  const BankFiles& f = r.b.Files;
  auto blank = [&c] { Write_Line(c, " "); };
  blank();
  Write_Line(c, File_Exists(f.Report)
                    ? "     Rewriting the IGM Usage Report file - BANK-USE.TXT."
                    : "     Creating the IGM Usage Report file - BANK-USE.TXT - now.");
  blank();
  Write_Line(c, "   Using database file:  " + f.Database);
  Write_Line(c, "   Using report file:    " + f.Report);
  if (!File_Exists(f.Database)) {
    blank();
    Write_Line(c, "  ERROR: Could not locate the BANKPLAY.DAT IGM database file.");
    blank();
    Write_Line(c, "  Please make sure that you have one before using TAVBANK REPORT.");
    Write_Line(c, "  3-seconds delay before TAVBANK.EXE halts operation.");
    Delay_Ms(c, 3000);
    return;
  }
  Write_Usage_Report(c, r.b);
  blank();
  Write_Line(c, "     Finished writing Tavrena's Lord Bank's IGM Usage Reports file.");
  Display_File(c, f.Report);
  Write_Line(c, "  Executing temporary IGM data files clean-up process. ");
  Clean_Stale_Locks(c, r.b);
  if (r.b.StaleLockCount > 0) {
    blank();
    Write_Line(c, "  Deleted " + Int_Str(r.b.StaleLockCount) +
                      " temporary IGM data files.  3 seconds delay. ");
    Delay_Ms(c, 3000);
  }
  blank();
  Write_Line(c, "     Two-seconds delay before TAVBANK.EXE program termination.");
  Delay_Ms(c, 2000);
}

}  // namespace tlb
