// tavbank AUDIT: the books. The logs (oldest first, see Log_Files) against
// BANKPLAY.DAT and LORD's PLAYER.DAT, all read only, as plain text on
// standard output. What is read is fixed under each file's lock (for the
// logs: which files and how long they are, under TLBLOG.TXX), and read
// after its release, as a stream: no program waits for the audit, and its
// memory does not grow with the logs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bankdb/ledger.h"
#include "console/door.h"
#include "host/host_player.h"

namespace tlb {

struct Run;
class Clock;
class LockTable;

// What one audit read.
struct Books_Read {
  LedgerResult Res;
  std::vector<BankPlayerRec> Bank;
  std::vector<HostPlayerRec> Players;
  bool Players_Read = false;
  std::string Now;                  // the time of the reading
  std::string Since;                // the table of days from this date ("": the last sign-off)
  std::string Day;                  // a customer's history of this date only ("": all)
  std::vector<std::string> Files;   // the logs read, oldest first (names)
  // Files of the logs' names not read, with what they are (a FIFO, a link,
  // a directory: base's Open_Found), said in the report and the log.
  std::vector<std::pair<std::string, std::string>> Not_Read;
};

// Reads the books of the bank in `dir` (with its trailing "/"); a break
// found only against BANKPLAY.DAT as read may be a save whose lines are on
// their way: it is looked at again a moment later (the clock's sleep).
// Its locks are held in `locks`, the run's.
Books_Read Read_Books(Clock& clock, LockTable& locks, const std::string& dir, const std::string& players_path,
                      const LedgerOptions& opt);

// The text of the audit, every line within 79 columns: the last sign-off,
// how far back the log reaches, what is held now (this bank, LORD's bank,
// in hand), the money per day, the top customers, who cannot be vouched
// for, every break with what to do about it, the save intents set aside,
// the log's incidents since the sign-off, and what was skipped. With
// `name`, that customer's lines with the balances after each instead.
// Control bytes in names and lines are shown as "?".
std::string Audit_Text(const Books_Read& books, const std::string* name);

// "tavbank AUDIT", "tavbank AUDIT <name>" and "tavbank AUDIT ACCEPT" (the
// sign-off: an accept line and a checkpoint of every record). Exit code 0
// when every balance in BANKPLAY.DAT follows from the log, every customer
// is vouched for and no save intent was set aside since the last sign-off
// (for a name: that customer's balances), 1 when not or the name is no
// customer's, and 3 when the balances are all explained but the log holds
// incidents since the sign-off (errors, visits that never ended, saves
// given up or settled, ...); ACCEPT: 0 when the sign-off is in the log.
int Audit_Mode(Run& r, int argc, const char* const* argv, Door_Io io);

}  // namespace tlb
