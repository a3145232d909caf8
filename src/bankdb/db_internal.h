// Pieces of the database operations shared inside this folder. Functions
// named *_Locked expect the caller to hold the database's lock and write
// their messages to a Transcript.
#pragma once

#include <string>
#include <vector>

#include "bankdb/bank_state.h"
#include "base/transcript.h"
#include "store/event_log.h"

namespace tlb {

struct HostState;
struct StoreContext;
class FileLock;

// BANKPLAY.DAT, under whatever case its name has on disk.
std::string Db_Path(const BankState& b);
std::string Backup_Path(const BankState& b);

// Long-double products as the interest rules state them.
int32_t Interest_Truncated(int32_t balance);
int32_t Interest_Rounded(int32_t balance);

void Init_Fields(Transcript& t, BankState& b, const HostState& h);

// Names, PlayerNum and VisitsToday 1 into b.Rec, then `path` replaced by a
// file holding only b.Rec; BankRecPos 0. `lock` is the database's, held:
// confirmed before the commit (Commit_Under).
void Create_Database_Locked(BankState& b, const HostState& h, const std::string& path, const FileLock& lock);

// Writes b.Rec where the visitor's record is: at BankRecPos when the record
// there carries b.Rec's RealName, else at the first record matching it,
// else appended. BankRecPos follows. Returns true when a partial record
// at the end had to be set aside. `lock` as for Create_Database_Locked.
bool Put_Visitor_Locked(StoreContext& c, BankState& b, const std::string& path, const FileLock& lock);

// One record of the bank written at `pos` (an append at the end) with the
// lines of `moves` from the balances `stored`, as one commit, flushed
// (save_intent.h): a later save's intent takes these bytes for what it
// replaces, so none may be left in the page cache alone.
void Commit_Bank_Record(StoreContext& c, BankState& b, const std::string& db, const FileLock& lock, int64_t pos,
                        const BankPlayerRec& rec, const Balances& stored, const std::vector<HeldMove>& moves);

}  // namespace tlb
