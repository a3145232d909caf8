// The sysop modes of tavbank on the local console: INSTALL, CONFIG and
// REMOVE (the set-up dialogs) and REPORT.
#pragma once

#include <string_view>

namespace tlb {

struct Run;

// The set-up command of `word` in dialogs on the local screen; its code.
int Setup_Mode(Run& r, std::string_view word);

// REPORT: the usage report written and paged, then the stale locks cleared.
int Report_Mode(Run& r);  // its exit code

}  // namespace tlb
