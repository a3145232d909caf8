// TAVBANK REPORT: BANK-USE.TXT rewritten from the customer database and
// paged on the local console, then the left-over lock files cleared.
#pragma once

namespace tlb {

struct Console;
struct BankState;
struct BankFiles;

// Plain lines on the local console. Without BANKPLAY.DAT it says so, waits
// 3 s, leaves the report file alone and gives kExitFailed (see
// docs/departures.md, "A run that fails keeps its message and its code");
// else kExitOk. Sets b.StaleLockCount.
int Run_Report_Mode(Console& c, BankState& b);
int Run_Report_Mode(Console& c, const BankFiles& f);

}  // namespace tlb
