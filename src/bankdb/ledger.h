// The books: the log's money lines against BANKPLAY.DAT. Every program that
// changes a balance logs the change with the balance after it (see
// docs/sysop-guide.md, "The log"), so each customer's balance in the file
// must follow from their last checkpoint and the movements logged since.
// A balance that does not is a break: a change nobody logged. The lines are
// fed one by one, oldest first, and only a window of them is kept, so the
// books of a month cost no more memory than those of a day. Pure: the
// caller reads the files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_record.h"
#include "store/event_log.h"

namespace tlb {

// One name for the two kinds of this bank's money, so balances are indexed
// by coin, never by [0] and [1].
enum class Coin { Gold, Gems };
constexpr Coin kCoins[] = {Coin::Gold, Coin::Gems};
// "gold" / "gems", as the log writes them.
const char* Coin_Word(Coin c);
// The coin a word of the log names, if any.
std::optional<Coin> Coin_Named(std::string_view word);
inline int64_t& At(Balances& b, Coin c) { return c == Coin::Gold ? b.Gold : b.Gems; }
inline int64_t At(const Balances& b, Coin c) { return c == Coin::Gold ? b.Gold : b.Gems; }
// A flag per coin.
struct Coins {
  bool Gold = false, Gems = false;
  bool& operator[](Coin c) { return c == Coin::Gold ? Gold : Gems; }
  bool operator[](Coin c) const { return c == Coin::Gold ? Gold : Gems; }
};

// The lines of one daily rewrite for the log, before its summary line:
// for every old record the repairs (a balance out of range, a deleted
// customer's discarded balances) and the visitor's interest, each with the
// balances after it, then a checkpoint per record written. `from` gives
// for each written record the old record it was made from.
std::vector<std::string> Rewrite_Log_Lines(const std::vector<BankPlayerRec>& old_recs,
                                           const std::vector<BankPlayerRec>& written,
                                           const std::vector<size_t>& from);
// The checkpoints of a whole file (the converter's, the sign-off's; deleted
// records have none).
std::vector<std::string> Checkpoint_Lines(const std::vector<BankPlayerRec>& recs);

// One line of a customer's history.
struct LedgerEntry {
  std::string Stamp;     // "YYYY-MM-DD HH:MM:SS"
  int64_t Line = 0;      // 1-based among all lines read, oldest file first
  int Node = 0;
  std::string Text;      // the line after the node
  Coins Moves;           // it carries a balance of gold / gems
  bool Sets = false;     // the balance is put there, not moved (a restore from the backup)
  bool Accept = false;   // a checkpoint of a sign-off: what it finds is taken
  bool Edit = false;     // a field saved in tlbedit
  bool Checkpoint = false;  // a balance as a whole, from a program that read it
  std::string Who;       // the editor's user
  Balances Change;
  Balances After;
};

// Why a balance may not follow from the log, by what the lines around it
// show; each has its own advice in the report.
enum class BreakCause {
  Unlogged,   // a change nobody logged: a hand edit, a copied-in file
  PutRight,   // as Unlogged, and a tlbedit edit put the balance back
  LostLine,   // the log dropped lines there (a note says so): no money moved outside
  Damaged,    // a record gone from the file while it held money
  IntentKept, // a save cut in two that could not be finished or undone
};

// A balance that does not follow from the log.
struct LedgerBreak {
  std::string Name;      // the customer (the bank's key, codes removed)
  Coin What = Coin::Gold;
  int64_t Amount = 0;    // what changed without a line (positive: more than logged)
  std::string From;      // the window: the last line that agreed ("" = the start of the log)
  std::string To;        //   and the first that did not (the time of the reading: the file as read)
  bool AtNow = false;    // found only against the file as read
  int64_t Record = -1;   // the record in BANKPLAY.DAT, when it is there
  BreakCause Cause = BreakCause::Unlogged;
  std::string Excerpt;   // the line it was found at, after its node
  std::string Mend;      // PutRight: "edit at <stamp> by <user>"
  int64_t FromLine = 0, ToLine = 0;
  int ToNode = -1;       // the node of the line it was found at
};

// A save's intent (TLBPAIR.DAT) that a program would not settle and set
// aside: planted, unreadable (intent refused). What it held was never
// applied; the sysop looks at the file.
struct SetAsideIntent {
  std::string Stamp;   // "YYYY-MM-DD HH:MM:SS"
  int Node = 0;
  std::string Reason;  // why it was refused, as logged
  std::string File;    // where it went (TLBPAIR.<id>.BAD)
  int64_t Line = 0;
};

// What the log says went wrong or was mended by itself, apart from the
// money: the sysop looks at each, though no balance is at stake.
enum class IncidentKind {
  Error,              // error "...": an I/O error, a file missing or in the way
  Unended,            // a visit's start with no end before the node's next start
  SaveFailed,         // save-failed: a save given up
  IntentCompleted,    // a save cut in two, finished
  IntentRolledBack,   // a save cut in two, undone
  IntentKept,         // a save cut in two, kept aside (a break too)
  IntentRefused,      // a save's intent refused and set aside
  RewriteSettled,     // the daily rewrite cut before its stamp, settled
  RewriteRolledBack,  //   or rolled back and done again
  Leftover,           // a killed run's work file removed
  ClockBehind,        // this host's date behind the day stamp
  Dropped,            // lines the log could not take
  TornTail,           // a torn tail cut or sealed
};
constexpr size_t kIncidentKinds = static_cast<size_t>(IncidentKind::TornTail) + 1;

struct Incident {
  std::string Stamp;  // "YYYY-MM-DD HH:MM:SS"
  int Node = 0;
  int64_t Line = 0;
  std::string What;   // in plain words, names as the log quotes them
};

// The incidents of one kind: the first kMaxIncidents, and how many in all.
struct IncidentList {
  std::vector<Incident> Shown;
  int64_t Count = 0;
};
constexpr size_t kMaxIncidents = 50;

struct DayMoney {
  Balances Deposits, Withdrawals, Transfers, Interest;
  Balances Sysop;  // the sysop's own changes: edits, deletes, restores (net)
};

// One change of the sysop's own (the sysop column of the days), itemised.
struct SysopChange {
  std::string Stamp;  // "YYYY-MM-DD HH:MM:SS"
  int Node = 0;
  std::string Who;    // the login that made it ("" for a restore)
  std::string Name;   // the customer
  std::string What;   // "gold 550 -> 600", "deleted with gold 5, gems 0", ...
};

struct LedgerResult {
  int64_t Lines = 0;       // lines read
  int64_t Money = 0;       // lines that move money or set balances, reconciled
  int64_t Unbalanced = 0;  // money lines from before balances were logged: skipped
  int64_t Junk = 0;        // lines that are no log line at all (or too long to be one)
  int64_t Dropped = 0;     // lines the programs said they dropped (note dropped)
  int64_t Crowded = 0;     // lines of names past kMaxCustomers: not reconciled
  std::string First;       // the stamp of the oldest line read ("" = none)
  // By date: from the last sign-off on (its own lines after it), or from
  // LedgerOptions::Since.
  std::map<std::string, DayMoney> Days;
  // The sysop's changes counted in Days: the first kMaxIncidents, and how
  // many beyond them.
  std::vector<SysopChange> Sysop;
  int64_t More_Sysop = 0;
  std::vector<LedgerBreak> Breaks;       // the first kMaxBreaks
  int64_t More_Breaks = 0;               // found beyond them
  // Intents set aside since the last sign-off: the first kMaxBreaks, and
  // how many beyond them. Each fails the books until signed off.
  std::vector<SetAsideIntent> Refused;
  int64_t More_Refused = 0;
  // The log's incidents since the last sign-off, by kind.
  IncidentList Incidents[kIncidentKinds];
  int64_t Incident_Count() const;
  // Customers of the file whose balance no checkpoint vouches for (their
  // lines start without one, or the log never names them).
  std::vector<std::string> Unvouched;
  std::string Signed_At, Signed_By;  // the last sign-off ("" = none)
  // The lines of the customer asked for (Ledger_Options::History), by name
  // as it stands now; every customer's with HistoryAll.
  std::map<std::string, std::vector<LedgerEntry>> History;
  // Breaks that fail the books (lost lines do not: nothing moved outside).
  size_t Failing() const;
};

// Lines that agree out of order (the lines of several nodes' saves go out
// after their locks, in any order) are looked for this many lines of the
// log ahead of a line that does not agree. Lines, not stamps: the clocks of
// several hosts may differ by any amount.
constexpr int64_t kLedgerWindowLines = 4096;
// ... and among at most this many lines of one customer (a few saves'
// worth), so a log of nothing but disagreeing lines costs no more time.
constexpr size_t kLedgerWindowEntries = 64;
constexpr size_t kMaxBreaks = 1000;
constexpr size_t kMaxCustomers = 100000;  // names the books follow; a log with more is no bank's

struct LedgerOptions {
  std::string History;      // keep this customer's lines (Ledger_Name)
  bool HistoryAll = false;  // keep every customer's (tests, small logs)
  std::string Since;        // "YYYY-MM-DD": the days from it on, whatever the sign-off
};

// The books fed line by line.
class Ledger {
 public:
  explicit Ledger(LedgerOptions opt = {});
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  // One line without its line end; one holding a NUL byte (what a power
  // cut leaves) is junk.
  void Line(std::string_view line);
  // A piece of a log that is no line: too long to be one, or torn (its CR
  // LF missing at the end of a file). Counted as junk, never kept.
  void Junk_Line();
  // The records of BANKPLAY.DAT as read; `now` is the time of the reading
  // ("YYYY-MM-DD HH:MM:SS"). Once.
  LedgerResult Finish(const std::vector<BankPlayerRec>& file, std::string_view now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// All at once (the lines oldest first, without line ends), with every
// customer's history.
LedgerResult Reconcile_Ledger(const std::vector<std::string>& lines, const std::vector<BankPlayerRec>& file,
                              std::string_view now);

// The name a customer has in the log and the books: codes removed.
std::string Ledger_Name(std::string_view real_name);

}  // namespace tlb
