#include "visit/setup_mode.h"

#include "console/console.h"
#include "setup/setup.h"
#include "visit/run.h"

namespace tlb {

int Setup_Mode(Run& r, std::string_view word) {
  return Run_Setup(r.c, r.b.Files, word, r.v.ProgramPath);
}

void Report_Mode(Run& r) {
  // The usage report writer is not part of this build yet.
  Write_Line(r.c, "  TAVBANK REPORT is not available in this build yet.");
}

}  // namespace tlb
