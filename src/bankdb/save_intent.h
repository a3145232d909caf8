// The intent of a save of both of the visitor's records: written and
// flushed before the first of the two writes, removed once both are
// flushed, so a kill or a power cut between them leaves the next program
// what it needs to finish the pair or to see that nothing of it landed
// (docs/design.md, "Both records or neither").
//
// TLBPAIR.DAT in the bank's directory (never in LORD's), text, one
// "<key> <value>" per line, every value but the numbers in hex:
//
//   TLB pair intent 1
//   run <the writer's PLAYER.DAT lock token: host=... pid=... id=... n=...>
//   bank-lock <the writer's BANKPLAY.DAT lock token>
//   name <the visitor's RealName>
//   player <PLAYER.DAT as locked>      player-at <offset>
//   player-old <236 bytes>             player-new <236 bytes>
//   bank <BANKPLAY.DAT as locked>      bank-at <offset>   visitor <record>
//   bank-old <the bytes there before: shorter when the save appends>
//   bank-new <the bytes written>
//   after <gold> <gems>                change <gold> <gems>
//   line <a log line the save writes once done>   (any number)
//   end
//
// A pair is settled only under both locks (PLAYER.DAT's, then
// BANKPLAY.DAT's), so its writer's locks are gone; a writer on this host
// whose process still lives (it stalled and lost its locks) is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bankdb/bank_files.h"
#include "base/coding.h"
#include "store/event_log.h"

namespace tlb {

struct StoreContext;

constexpr const char* kIntentName = "TLBPAIR.DAT";

struct SaveIntent {
  std::string Run;        // the writer's PLAYER.DAT lock token
  std::string Bank_Lock;  // its BANKPLAY.DAT lock token
  std::string Name;       // the visitor's RealName
  std::string Player_Path;
  int64_t Player_At = 0;
  Bytes Player_Old, Player_New;
  std::string Bank_Path;
  int64_t Bank_At = 0;
  int64_t Visitor = 0;    // the visitor's record in BANKPLAY.DAT
  Bytes Bank_Old, Bank_New;
  Balances After;         // the visitor's balances in Bank_New
  Balances Change;        // what the pair does to them
  std::vector<std::string> Lines;
  bool operator==(const SaveIntent&) const = default;
};

// The intent file of the bank in igm_dir (with its "/").
std::string Intent_Path(const std::string& igm_dir);

Bytes Encode_Intent(const SaveIntent& i);
// nullopt for anything but a whole intent (its "end" line included).
std::optional<SaveIntent> Decode_Intent(const Bytes& data);

// Through a work file beside it: written, flushed, renamed into place, the
// directory flushed. Counts its flushes into *flushes.
void Write_Intent(const std::string& path, const SaveIntent& i, int64_t* flushes = nullptr);
// Removed and the directory flushed.
void Remove_Intent(const std::string& path, int64_t* flushes = nullptr);

// What settling a left intent did.
enum class Settled {
  None,        // no intent, or one this program may not settle now
  Completed,   // the pair is whole now (written here or already)
  Rolled_Back, // nothing of the pair had landed; both as they were
  Kept,        // cannot tell (LORD changed its record since): set aside, changing nothing
};
struct Settle_Result {
  Settled How = Settled::None;
  bool Player_Written = false;     // PLAYER.DAT changed here (a loaded record is stale)
  std::vector<std::string> Lines;  // for the log, once the locks are gone
};

// Under PLAYER.DAT's lock (player_path) and BANKPLAY.DAT's (bank_path):
// finds the intent at intent_path and settles it by what the two files
// hold at its offsets:
//   LORD's record   the bank's span   done here
//   old             old               both new images written: completed
//   new             old               the bank's written: completed
//   old             new               LORD's written: completed
//   new or changed  new               nothing to write: completed
//   old             changed           nothing had landed: rolled back
//   new             changed           kept
//   changed         old or changed    kept
// (LORD's record is flushed before the bank's is written, so "LORD's old"
// means the bank's part never landed. On_Now's byte, which LORD clears
// itself, counts as no change of LORD's record.) A kept intent is renamed aside
// (TLBPAIR.<id>.KEPT) so it is reported once and never blocks a save. An
// intent for other files than these two is left for a program that holds
// its own.
Settle_Result Settle_Intent_Locked(const std::string& intent_path, const std::string& player_path,
                                   const std::string& bank_path);
// The same for a program that holds neither lock: when an intent is there,
// takes PLAYER.DAT's lock (the path the intent names) and BANKPLAY.DAT's,
// settles it, lets them go and logs what it did.
Settle_Result Settle_Save_Intent(StoreContext& c, const BankFiles& files);
// The lines of a settle to the log.
void Log_Settled(StoreContext& c, const Settle_Result& r);

}  // namespace tlb
