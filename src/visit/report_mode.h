// TAVBANK REPORT: BANK-USE.TXT rewritten from the customer database and
// paged on the local console, then the left-over lock files cleared.
#pragma once

namespace tlb {

struct Console;
struct BankState;
struct BankFiles;

// Plain lines on the local console. Without BANKPLAY.DAT it says so, waits
// 3 s and leaves the report file alone. Sets b.StaleLockCount.
void Run_Report_Mode(Console& c, BankState& b);
void Run_Report_Mode(Console& c, const BankFiles& f);

}  // namespace tlb
