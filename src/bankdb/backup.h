// TLB-BACK.DAT, the byte copy of BANKPLAY.DAT refreshed on every visit,
// and the rebuild of a lost database from it.
#pragma once

#include "base/transcript.h"

namespace tlb {

class Clock;
struct StoreContext;
struct BankState;
struct HostState;

// Replaces TLB-BACK.DAT by a copy of BANKPLAY.DAT, taken under the
// database's lock and renamed into place, so the backup is never half a
// file. Without a database the old backup stays.
void Refresh_Backup(StoreContext& c, BankState& b);

// Rebuilds a missing BANKPLAY.DAT from TLB-BACK.DAT, or (no usable backup)
// creates one holding only the visitor's current record; returns what the
// player is told (ending in a 3 s pause).
Transcript Restore_Bank_Database(StoreContext& c, BankState& b, const HostState& h);

}  // namespace tlb
