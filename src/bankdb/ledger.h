// The books: the log's money lines against BANKPLAY.DAT. Every program that
// changes a balance logs the change with the balance after it (see
// docs/sysop-guide.md, "The log"), so each customer's balance in the file
// must follow from the last checkpoint, or the first line seen, and the
// movements logged since. A balance that does not is a break: a change
// nobody logged. Pure: the caller reads the files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_record.h"
#include "store/event_log.h"

namespace tlb {

// The lines of one daily rewrite for the log, before its summary line:
// for every old record the repairs (a balance out of range, a deleted
// customer's discarded balances) and the visitor's interest, each with the
// balances after it, then a checkpoint per record written. `from` gives
// for each written record the old record it was made from.
std::vector<std::string> Rewrite_Log_Lines(const std::vector<BankPlayerRec>& old_recs,
                                           const std::vector<BankPlayerRec>& written,
                                           const std::vector<size_t>& from);
// The checkpoints of a whole new file (the converter's).
std::vector<std::string> Checkpoint_Lines(const std::vector<BankPlayerRec>& recs);

// One line of a customer's history.
struct LedgerEntry {
  std::string Stamp;     // "YYYY-MM-DD HH:MM:SS"
  int64_t Seconds = 0;   // the stamp as seconds, for windows
  size_t Line = 0;       // 1-based among the lines read (TLBLOG.OLD first)
  std::string Text;      // the line after the node
  bool Moves[2] = {false, false};  // it carries a balance of gold / gems
  bool Sets = false;     // the balance is put there, not moved (a restore from the backup)
  int64_t Change[2] = {0, 0};
  int64_t After[2] = {0, 0};
};

// A balance that does not follow from the log.
struct LedgerBreak {
  std::string Name;      // the customer (the bank's key, codes removed)
  const char* What = ""; // "gold" or "gems"
  int64_t Amount = 0;    // what changed without a line (positive: more than logged)
  std::string From;      // the window: the last line that agreed ("" = the start of the log)
  std::string To;        //   and the first that did not ("now": the file as read)
  int64_t Record = -1;   // the record in BANKPLAY.DAT, when it is there
};

struct DayMoney {
  int64_t Deposits[2] = {0, 0};
  int64_t Withdrawals[2] = {0, 0};
  int64_t Transfers[2] = {0, 0};
  int64_t Interest[2] = {0, 0};
};

struct LedgerResult {
  int64_t Lines = 0;       // lines read
  int64_t Money = 0;       // lines that move money or set balances, reconciled
  int64_t Unbalanced = 0;  // money lines from before balances were logged: skipped
  int64_t Junk = 0;        // lines that are no log line at all
  int64_t Unseen = 0;      // customers in the file the log never names (before any checkpoint set)
  std::map<std::string, DayMoney> Days;  // by date
  std::vector<LedgerBreak> Breaks;
  // Each customer's lines, by name as it stands now.
  std::map<std::string, std::vector<LedgerEntry>> History;
};

// Lines that agree out of order (lines of several nodes' saves) are
// looked for this far ahead of a line that does not agree.
constexpr int64_t kLedgerWindowSeconds = 30;

// Reconciles the lines (TLBLOG.OLD's, then TLBLOG.TXT's, without line
// ends) against the records of BANKPLAY.DAT as read; `now` is the time of
// the reading ("YYYY-MM-DD HH:MM:SS").
LedgerResult Reconcile_Ledger(const std::vector<std::string>& lines, const std::vector<BankPlayerRec>& file,
                              std::string_view now);

// The name a customer has in the log and the books: codes removed.
std::string Ledger_Name(std::string_view real_name);

}  // namespace tlb
