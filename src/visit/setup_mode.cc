#include "visit/setup_mode.h"

#include "console/console.h"
#include "console/dialog.h"
#include "setup/setup.h"
#include "visit/run.h"

namespace tlb {

int Setup_Mode(Run& r, std::string_view word) {
  DialogDriver d(r.c);
  d.painter = [&r](const Screen&, bool) {
    if (r.c.refresh) r.c.refresh(r.c);
  };
  return Run_Setup(d, r.b.Files, word, r.v.ProgramPath);
}

void Report_Mode(Run& r) {
  // The usage report writer is not part of this build yet.
  Write_Line(r.c, "  TAVBANK REPORT is not available in this build yet.");
}

}  // namespace tlb
