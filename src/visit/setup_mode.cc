/*
 * Passes a sysop command on to the set-up or report code with the parts of the run it needs.
 */
#include "visit/setup_mode.h"

#include "setup/setup.h"
#include "visit/report_mode.h"
#include "visit/run.h"

namespace tlb {

int Setup_Mode(Run& r, std::string_view word) {
  return Run_Setup(r.c, r.b.Files, word, r.v.ProgramPath);
}

int Report_Mode(Run& r) { return Run_Report_Mode(r.c, r.b); }

}  // namespace tlb
