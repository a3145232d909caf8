// tavbank AUDIT: the books. The log (TLBLOG.OLD, then TLBLOG.TXT) against
// BANKPLAY.DAT and LORD's PLAYER.DAT, all read only, each under its lock
// (held by programs, never by a person), as plain text on standard output.
#pragma once

#include <string>
#include <vector>

#include "bankdb/ledger.h"
#include "console/door.h"

namespace tlb {

struct Run;
struct HostPlayerRec;

// The text of the audit: what is held now (this bank, LORD's bank, in
// hand), the money per day, the top customers, every break, and what was
// skipped. With `name`, that customer's lines with the balances after
// each instead. Control bytes in names and lines are shown as "?".
std::string Audit_Text(const LedgerResult& res, const std::vector<BankPlayerRec>& bank,
                       const std::vector<HostPlayerRec>& players, bool players_read, std::string_view now,
                       const std::string* name);

// "tavbank AUDIT" and "tavbank AUDIT <name>". Exit code 0 when every
// balance in BANKPLAY.DAT follows from the log (for a name: that
// customer's), 1 when a break is found or the name is no customer's.
int Audit_Mode(Run& r, int argc, const char* const* argv, Door_Io io);

}  // namespace tlb
