// The four usage reports of the customers' day, one line per record of
// BANKPLAY.DAT in file order: (1) gold, visits, gold deposits and
// withdrawals; (2) gems, gem deposits and withdrawals, LORD player number;
// (3) wisdom, charm and the day's transfers; (4) interest and the charm tax.
#pragma once

#include "base/transcript.h"

namespace tlb {

class Clock;
struct StoreContext;
struct BankState;
struct HostState;

// Rewrites BANK-USE.TXT (CR LF lines) from BANKPLAY.DAT under the locks of
// both files. The new file replaces the old one in one step. Without a
// database it throws IoError and leaves the old report as it was.
void Write_Usage_Report(StoreContext& c, const BankState& b);

// Saves the visitor's record, then pages the four reports to `show`, one
// report at a time, 15 customers a page with a pause between pages. Each
// report is read under the database's lock and handed over after it is
// released.
void Show_Usage_Reports(StoreContext& c, BankState& b, const HostState& h, const Show& show);

}  // namespace tlb
