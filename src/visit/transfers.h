// Gold and gems transfers from the visitor's account to another customer:
// finding the recipient in LORD's PLAYER.DAT, crediting their record in
// BANKPLAY.DAT, and leaving them a notice in their LORD mail file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bankdb/bank_record.h"
#include "bankdb/bank_state.h"
#include "host/host_state.h"

namespace tlb {

struct Console;

// Per transfer, per day and the recipient's ceiling.
constexpr int32_t kGemsPerTransfer = 25000;
constexpr int32_t kGemsPerDay = 100000;
constexpr int32_t kGoldPerTransfer = 100000000;
constexpr int32_t kGoldPerDay = 500000000;
constexpr int32_t kSelfTransferPenaltyCap = 10000000;

enum class RecipientResult { NotFound = 0, Found = 1, OnLine = 2, Self = 3 };

// Offers every LORD player whose name contains `typed` (names compared
// upper-cased without colour codes; "X" records skipped) for a Y/n answer.
// The players are read under PLAYER.DAT's lock and offered after it is
// released; the chosen one is read again for the on-line test. A visitor
// who names their own character is punished here (written at once).
// `play_num`, when given, gets the chosen player's record number.
RecipientResult Find_Recipient(Console& c, HostState& h, BankState& b, std::string_view typed,
                               std::string& real_name, int* play_num = nullptr);

// The recipient's bank record as last read, and where it was.
struct Recipient {
  std::string RealName;  // as PLAYER.DAT has it
  int PlayNum = -1;      // the player's record in PLAYER.DAT (-1: not known)
  BankPlayerRec Rec;
  int64_t Pos = -1;
};

// The record a transfer to `real_name` (LORD player `play_num`) goes to,
// which must be the recipient's own: the first record with that name
// (upper-cased, codes removed), else the first on the recipient's player
// number whose name contains the recipient's or is a piece of it. Deleted
// records and the visitor's own are never chosen. -1 when none. See
// docs/departures.md, "The right recipient".
int64_t Match_Recipient(const std::vector<BankPlayerRec>& recs, std::string_view real_name,
                        std::string_view visitor_real_name, int play_num = -1);

// Finds r.RealName in BANKPLAY.DAT (under its lock); says so when absent.
bool Read_Bank_Record(Console& c, const HostState& h, const BankState& b, Recipient& r);

enum class CreditResult { Done, OverCeiling, Gone, OnLine };

// The whole move of a transfer in one step of Save_Visit_Records (under
// PLAYER.DAT's lock, then BANKPLAY.DAT's): the recipient's LORD record is
// read again and an on-line recipient refused (OnLine); his bank record is
// read again (another node may have credited it or its daily rewrite moved
// it meanwhile), tested against the ceiling (MaxGold, MaxGems; a wrap below
// 0 counts as over) and credited; when that is Done, the visitor's debit
// and count, with the recipient's and both of the visitor's records written
// under the same locks. r.Rec and r.Pos follow the file.
CreditResult Transfer_Credit(Console& c, HostState& h, BankState& b, Recipient& r, bool gold,
                             int32_t amount);

// Appends the lines, each with CR LF, to LORD's mail file of player
// `player_num` (found whatever the case of its name; created when missing),
// in one write under the file's lock.
void Send_Mail(Console& c, const BankState& b, int player_num,
               const std::array<std::string, 4>& lines);

// Charm and experience taken for asking more than the account holds.
void Punish_Cheater(Console& c, HostState& h, BankState& b, std::string_view word);

// The two transfers, after the banking menu's count and amount checks.
void Transfer_Gems(Console& c, HostState& h, BankState& b);
void Transfer_Gold(Console& c, HostState& h, BankState& b);

// Paths from the configuration.
std::string Transfer_Player_Path(const BankState& b);
std::string Transfer_Bank_Path(const BankState& b);
std::string Mail_Path(const BankState& b, int player_num);

}  // namespace tlb
