// The visitor's customer record in BANKPLAY.DAT: finding it, creating it,
// writing it back where it is, and keeping its balances in range.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_state.h"
#include "base/transcript.h"

namespace tlb {

class Clock;
struct StoreContext;
struct HostState;

// Bank_Name_Matches: the piece-of-a-name rule and the two equal-name rules
// for a stored RealName against the visitor's.
//   its RealName is not empty and is a (case-sensitive) piece of real_name;
//   its RealName equals real_name;
//   the two are equal after Up_Str.
bool Bank_Name_Matches(std::string_view stored, std::string_view real_name);
// The visitor's record, in three passes over the file: the first record of
// exactly the visitor's name; else the first equal after Up_Str; else the
// first whose name is a piece of the visitor's and whose PlayerNum is the
// visitor's `player_num` (a renamed BBS user keeps his account, a stranger
// with a longer name never gets it). A record marked deleted is never
// taken. See docs/departures.md, "A name piece finds only the visitor's own account; deleted stays
// deleted".
std::optional<int64_t> Match_Bank_Record(const std::vector<BankPlayerRec>& recs,
                                         std::string_view real_name, uint8_t player_num);

// Scans BANKPLAY.DAT (whole records only) for the visitor. The caller holds
// the database's lock.
std::optional<int64_t> Find_Bank_Record(BankState& b, const HostState& h);

// Fills b.Rec for a new customer (names, PlayerNum; offsets 74..126 zero;
// VisitsToday left alone). With diagnostics on, what it says.
Transcript Init_Bank_Record(BankState& b, const HostState& h);

// Makes BANKPLAY.DAT with b.Rec as its only record (the visitor's names,
// PlayerNum and VisitsToday 1; BankRecPos 0). When another node has made
// one meanwhile, the visitor is added to it instead.
void Create_Bank_Database(StoreContext& c, BankState& b, const HostState& h);

// The visit's changes since `base` laid onto the record as `stored` now:
// balances, daily totals and counts by their difference (balances and daily
// totals kept in 0..MaxGold / 0..MaxGems, the rest wrapped at the field's
// width); names, PlayerNum and flags only where the visit changed them.
// Where stored equals base a field is simply the visit's value.
BankPlayerRec Merge_Bank_Record(const BankPlayerRec& stored, const BankPlayerRec& base,
                                const BankPlayerRec& mine);

// Writes b.Rec (with the host's names) back into BANKPLAY.DAT, merged
// (Merge_Bank_Record against b.RecBase, which the load set: without it
// std::logic_error) with the record as stored now, and flushes it; b.Rec
// and b.RecBase become what was written. The same save as
// Save_Visit_Records, without the LORD record. Under the lock
// it first checks that the record at BankRecPos is still the visitor's
// (another node's daily rewrite may have moved it, the sysop may have
// marked it deleted); if not, the record is found again by the matching
// rules or appended, and BankRecPos follows. A missing BANKPLAY.DAT is
// restored from the backup instead (Restore_Bank_Database), and b.Rec is
// then not written; the warning and the restore's messages are returned.
// `step` as in Save_Visit_Records.
struct Visit_Locked;
Transcript Save_Bank_Record(StoreContext& c, BankState& b, const HostState& h,
                            const std::function<void(Visit_Locked&)>& step = {});

// What a step inside a save sees: the files locked, the visitor's bank
// record located, nothing written yet.
struct Visit_Locked {
  std::string Player_Path;          // PLAYER.DAT (locked)
  std::string Bank_Path;            // BANKPLAY.DAT (locked; "" when missing)
  int64_t Visitor_Pos = -1;         // where the visitor's bank record goes
  // Other customers' records to write in the same step (a transfer's
  // credit), as position and record.
  std::vector<std::pair<int64_t, BankPlayerRec>> Also;
};

// The one save of a visit: the visitor's LORD record (with On_Now 1 when
// `on_now`) and bank record, each merged with what is stored now, written
// one right after the other under both locks (PLAYER.DAT's, then
// BANKPLAY.DAT's: one order everywhere) and then flushed. A record not
// loaded in this run is left alone. `step`, when given, runs under the
// locks before anything is written; it may change the records in memory and
// add records to Visit_Locked::Also. A missing BANKPLAY.DAT: the LORD record
// is written, then the warning and the restore of Save_Bank_Record, whose
// messages are returned (shown by the caller after the locks are gone).
Transcript Save_Visit_Records(StoreContext& c, BankState& b, HostState& h, bool on_now = true,
                              const std::function<void(Visit_Locked&)>& step = {});

// Balances and daily totals into 0..MaxGold / 0..MaxGems, then both of the
// visitor's records saved together (Save_Visit_Records).
Transcript Clamp_Bank_Record(StoreContext& c, BankState& b, HostState& h);
// The clamp alone.
void Clamp_Balances(BankPlayerRec& r);

}  // namespace tlb
