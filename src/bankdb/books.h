// Every customer vouched for: the books hold a balance against the
// customer's last checkpoint, so whenever the log holds none for the bank's
// records (an upgraded bank, a new or moved-aside log, a record appended by
// a program that did not log it) the next save writes them. TLBVOUCH.DAT,
// beside the database, says for which TLBLOG.TXT and which BANKPLAY.DAT
// (by file identity) and how many records a full set went out, so the
// check costs a save a few stats and one small read.
#pragma once

#include <string>

namespace tlb {

struct StoreContext;

constexpr const char* kVouchName = "TLBVOUCH.DAT";

// After a write of BANKPLAY.DAT at `db` (its locks released): logs a
// checkpoint of every record when TLBVOUCH.DAT does not name this log and
// this file, or of the records past its count when the file grew, and
// notes it when every line went in. Never throws.
void Vouch_Records(StoreContext& c, const std::string& db);
// A whole-file write (the daily rewrite) has just logged a checkpoint of
// every record of `db`: noted, so the next save writes none again.
void Note_Vouched(StoreContext& c, const std::string& db);

}  // namespace tlb
