// The commit of a save that writes money in more than one place: the
// visitor's LORD record and bank record, a transfer's debit and credit, a
// record that straddles a 4 KiB block edge, a tlbedit edit. A power cut
// keeps what was flushed and any part of the rest (any prefix of a file's
// writes, any subset of its unflushed blocks), so such a save first
// flushes its intent, then writes and flushes the records, then appends
// and flushes its log lines, and only then removes the intent. The next
// program that holds the locks finishes the save or sees that nothing of
// it landed (docs/design.md, "One commit per save").
//
// TLBPAIR.DAT in the bank's directory (never in LORD's), text, one
// "<key> <value>" per line, every value but the numbers in hex:
//
//   TLB pair intent 2
//   run <the writer's first lock token: host=... pid=... id=... n=...>
//   bank-lock <the writer's BANKPLAY.DAT lock token>
//   name <the customer's RealName>
//   visitor <the customer's record in BANKPLAY.DAT>
//   piece <player|bank> <offset> <old bytes> <new bytes>   (LORD's first)
//   after <gold> <gems>                change <gold> <gems>
//   line <a stamped log line the save writes>            (any number)
//   end
//
// The pieces name their files by role, never by path: "player" is the
// PLAYER.DAT that TAVBANK2.DAT names, "bank" this bank's BANKPLAY.DAT, so
// the same board reached under another path (a bind mount, another host's
// mount point) is still the intent's own. Nothing in a found intent is
// trusted before it is checked (Check_Intent).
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
class FileLock;

constexpr const char* kIntentName = "TLBPAIR.DAT";
// The largest intent a save writes is a few records and their lines: a
// file bigger than this is no intent of ours.
constexpr int64_t kIntentMaxBytes = 1 << 20;
// A power cut keeps or loses unflushed data in pieces of this size.
constexpr int64_t kCommitBlock = 4096;

enum class IntentFile { Player, Bank };

// One record's bytes: where, what they were, what the save writes.
struct IntentPiece {
  IntentFile File = IntentFile::Bank;
  int64_t At = 0;
  Bytes Old;  // shorter (empty) for an append
  Bytes New;
  bool operator==(const IntentPiece&) const = default;
};

struct SaveIntent {
  std::string Run;        // the writer's first lock token
  std::string Bank_Lock;  // its BANKPLAY.DAT lock token
  std::string Name;       // the customer's RealName
  int64_t Visitor = 0;    // the customer's record in BANKPLAY.DAT
  std::vector<IntentPiece> Pieces;
  Balances After;         // the customer's balances as written
  Balances Change;        // what the save does to them
  std::vector<std::string> Lines;  // stamped, as the log gets them
  bool operator==(const SaveIntent&) const = default;
};

// The two files as this program opened them.
struct IntentFiles {
  std::string Player;  // "" when this program knows no PLAYER.DAT
  std::string Bank;
};

// The intent file of the bank in igm_dir (with its "/").
std::string Intent_Path(const std::string& igm_dir);

Bytes Encode_Intent(const SaveIntent& i);
// nullopt for anything but a whole intent (its "end" line included).
std::optional<SaveIntent> Decode_Intent(const Bytes& data);

// Why a decoded intent may not be settled ("" when it may): its pieces
// are whole records of the named customer and player inside the two files,
// and the money they move is exactly what its own lines say.
std::string Check_Intent(const SaveIntent& i, const IntentFiles& files);

// Whether writing these pieces needs an intent: they change bytes in more
// than one 4 KiB block (of one file or of both).
bool Needs_Intent(const std::vector<IntentPiece>& pieces);

// One save's commit, under the locks it names (each checked right before
// every write, put-backs included: a run whose lock was taken over writes
// nothing more and throws LockLost). Pieces with nothing to change are
// left out; LORD's piece is written and flushed before the bank's. With
// an intent (when Needs_Intent, unless `intent` is false) the log lines
// go out before the intent is removed; without one, after the records.
// A failure puts back what was written and throws.
struct CommitPlan {
  IntentFiles Files;
  std::vector<IntentPiece> Pieces;
  const FileLock* Player_Lock = nullptr;
  const FileLock* Bank_Lock = nullptr;
  std::string Name;
  int64_t Visitor = 0;
  Balances After, Change;
  std::vector<std::string> Texts;  // the log's lines, unstamped
  bool Sync = true;    // flush the records (off only to measure the cost)
  bool Intent = true;  // an intent where one is needed (off only to measure)
};
struct CommitCounts {
  int64_t Flushes = 0;        // of the records
  int64_t Intent_Flushes = 0; // of the intent
};
void Commit_Pieces(StoreContext& c, const std::string& intent_path, const CommitPlan& plan,
                   CommitCounts* counts = nullptr);

// What settling a left intent did.
enum class Settled {
  None,        // no intent, or one this program cannot settle now
  Completed,   // the save is whole now (written here or already)
  Rolled_Back, // nothing of it had landed (or what had was put back)
  Kept,        // cannot tell: set aside, changing nothing
  Refused,     // not an intent to trust: set aside, changing nothing
};
struct Settle_Result {
  Settled How = Settled::None;
  bool Player_Written = false;     // PLAYER.DAT changed here (a loaded record is stale)
  std::vector<std::string> Lines;  // what was logged (unstamped; the save's own lines stamped)
};

// Under PLAYER.DAT's lock (when the intent has a LORD piece) and
// BANKPLAY.DAT's: settles the intent at intent_path by what the files
// hold, 4 KiB block by block (docs/design.md, "One commit per save"):
// where every block of every piece holds its old or its new image the
// save is finished; where LORD's record is still old and the bank's
// changed since, it is rolled back; anything else is kept aside
// (TLBPAIR.<id>.KEPT) and reported. An intent that fails Check_Intent, or
// a TLBPAIR.DAT that is no regular file, is set aside (TLBPAIR.<id>.BAD)
// with an `intent refused` line. Logs under the locks what it did.
Settle_Result Settle_Intent_Locked(StoreContext& c, const std::string& intent_path, const IntentFiles& files);
// The same for a program that holds neither lock: when an intent is there,
// takes PLAYER.DAT's lock (`own_player`, a visit's own from LORD's /G,
// else the one TAVBANK2.DAT names) and BANKPLAY.DAT's, settles it and
// lets them go.
Settle_Result Settle_Save_Intent(StoreContext& c, const BankFiles& files, const std::string& own_player = "");
// The PLAYER.DAT that the bank's TAVBANK2.DAT names ("" when none).
std::string Configured_Player_Dat(const BankFiles& files);

}  // namespace tlb
