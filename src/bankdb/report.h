// The four usage reports of the customers' day, one line per record of
// BANKPLAY.DAT in file order: (1) gold, visits, gold deposits and
// withdrawals; (2) gems, gem deposits and withdrawals, LORD player number;
// (3) wisdom, charm and the day's transfers; (4) interest and the charm tax.
#pragma once

namespace tlb {

struct Console;
struct BankState;
struct HostState;

// Rewrites BANK-USE.TXT (CR LF lines) from BANKPLAY.DAT under the locks of
// both files. The new file replaces the old one in one step. Without a
// database it throws IoError and leaves the old report as it was.
void Write_Usage_Report(Console& c, const BankState& b);

// Saves the visitor's record, then pages the four reports on the caller's
// screen, 15 customers a page. Each report is read under the database's
// lock, which is released before anything is shown or waited for.
void Show_Usage_Reports(Console& c, BankState& b, const HostState& h);

}  // namespace tlb
