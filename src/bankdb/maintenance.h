// Per-visit and daily maintenance of the customer database: stale lock
// files, the new-day check against BANKTIME.DAT, the visitor's record and
// interest, and the daily rewrite of the whole database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bankdb/bank_state.h"
#include "base/coding.h"
#include "base/transcript.h"
#include "store/event_log.h"

namespace tlb {

class Clock;
struct StoreContext;
struct HostState;

BankDayStamp Decode_Day_Stamp(const uint8_t* p);
Bytes Encode_Day_Stamp(const BankDayStamp& s);

// Deletes the bank's lock files left behind by an earlier run (found
// whatever their case); b.StaleLockCount counts them.
void Clean_Stale_Locks(StoreContext& c, BankState& b);

// Reads today and BANKTIME.DAT (creating it with today's date when it is
// missing) and starts New_Day_Maintenance when the database is missing or
// the date has moved on. A stamp more than a day ahead of today is logged
// (note clock-behind) on every visit. A lost database comes back from its backup first.
// The messages of each step go to `show` before the next step begins.
void Check_New_Day(StoreContext& c, BankState& b, const HostState& h, const Show& show);

// Stamp := today unless it is ahead; the daily rewrite (or a new database
// when there is none); then BANKTIME.DAT moves on to today (never back). Returns the messages (the rewrite's pauses
// among them).
Transcript New_Day_Maintenance(StoreContext& c, BankState& b, const HostState& h);

// The visit's maintenance: Check_New_Day, then the visitor's record found
// or added, counted, paid the day's interest on the first visit, names and
// number corrected, written, and the backup refreshed. Leaves b.Rec,
// b.BankRecPos and b.BankRecLoaded set. What the player is to see goes to
// `show` in three parts, each before the next step: the new day's, the
// record's (with its pauses), the backup's.
void Visit_Maintenance(StoreContext& c, BankState& b, const HostState& h, const Show& show);

// The visit of a stored record, computed: counted (1 after this run's daily
// rewrite), the day's interest on the first visit with the status notices,
// the LORD name and number corrected. Nothing is written.
struct Visit_Upkeep {
  BankPlayerRec Rec;
  Transcript Out;
  Balances Read, Paid;  // as read; the interest paid (0 when none)
};
Visit_Upkeep Upkeep_Visitor(BankPlayerRec r, const HostState& h, bool new_day_done);

// The daily rewrite: BANKPLAY.DAT rebuilt in BANKTEMP.$$$ with the per-day
// fields reset, the visitor's interest paid, balances repaired, empty and
// deleted customers dropped, then renamed over BANKPLAY.DAT in one step.
// The locks are held while it reads, builds and commits (the rename with
// its day marker, the stamp and its lines); the messages are returned, to
// be shown after they are released.
Transcript Save_Player_Data(StoreContext& c, BankState& b, const HostState& h);

// What the rewrite computes, for the rewrite itself and its benchmark.
struct RewriteResult {
  std::vector<BankPlayerRec> Written;  // the new database, in order
  std::vector<size_t> From;            // for each written record, the old record it came from
  Transcript Out;                      // the messages of the record loop
  int64_t Processed = 0;
  int64_t Skipped = 0;
  bool VisitorFound = false;
  int64_t VisitorPos = 0;
};
// `tick` is called now and then on the way (the caller's lock refresh).
RewriteResult Rewrite_Records(const std::vector<BankPlayerRec>& old_recs,
                              const HostState& h, const std::function<void()>& tick = nullptr);

// True when today is a later date than the stamp. A stamp ahead of today
// starts no day and is never set back.
bool New_Day_Due(const BankDayStamp& stamp, const BankDayStamp& today);
// How many days the stamp is ahead of today (negative: behind).
int64_t Days_Ahead(const BankDayStamp& stamp, const BankDayStamp& today);

}  // namespace tlb
