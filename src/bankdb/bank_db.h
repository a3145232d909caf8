// The visitor's customer record in BANKPLAY.DAT: finding it, creating it,
// writing it back where it is, and keeping its balances in range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_state.h"

namespace tlb {

struct Console;
struct HostState;

// The matching rules for a visitor named `real_name`, in file order; the
// first record that matches wins:
//   its RealName is not empty and is a (case-sensitive) piece of real_name;
//   its RealName equals real_name;
//   the two are equal after Up_Str.
bool Bank_Name_Matches(std::string_view stored, std::string_view real_name);
std::optional<int64_t> Match_Bank_Record(const std::vector<BankPlayerRec>& recs,
                                         std::string_view real_name);

// Scans BANKPLAY.DAT (whole records only) for the visitor. The caller holds
// the database's lock.
std::optional<int64_t> Find_Bank_Record(Console& c, BankState& b, const HostState& h);

// Fills b.Rec for a new customer (names, PlayerNum; offsets 74..126 zero;
// VisitsToday left alone). With diagnostics on, says so.
void Init_Bank_Record(Console& c, BankState& b, const HostState& h);

// Replaces BANKPLAY.DAT by a file whose only record is b.Rec with the
// visitor's names, PlayerNum and VisitsToday 1; BankRecPos 0.
void Create_Bank_Database(Console& c, BankState& b, const HostState& h);

// Writes b.Rec (with the host's names) back into BANKPLAY.DAT. Under the
// lock it first checks that the record at BankRecPos is still the
// visitor's (another node's daily rewrite may have moved it); if not, the
// record is found again by the matching rules or appended, and BankRecPos
// follows. A missing BANKPLAY.DAT is restored from the backup instead
// (Restore_Bank_Database), and b.Rec is then not written.
void Save_Bank_Record(Console& c, BankState& b, const HostState& h);

// Balances and daily totals into 0..MaxGold / 0..MaxGems, then
// Save_Bank_Record.
void Clamp_Bank_Record(Console& c, BankState& b, const HostState& h);
// The clamp alone.
void Clamp_Balances(BankPlayerRec& r);

}  // namespace tlb
