// The bank layer's per-run state: the files, the configuration, the
// visitor's customer record with its position, and the maintenance flags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bankdb/bank_files.h"
#include "bankdb/bank_record.h"
#include "bankdb/igm_config.h"

namespace tlb {

// BANKTIME.DAT: the date of the last daily maintenance.
//  off size field
//    0   2  Year   u16 (four digits)
//    2   2  Month  u16 1..12
//    4   2  Day    u16 1..31
struct BankDayStamp {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  bool operator==(const BankDayStamp&) const = default;
};
constexpr size_t kDayStampSize = 6;

struct BankState {
  BankFiles Files;              // IgmDir and the bank's file paths
  IgmConfig Config;             // Read_Config fills it

  BankPlayerRec Rec;            // the visitor's record (the current record)
  int64_t BankRecPos = 0;       // its position in BANKPLAY.DAT (wide)
  bool BankRecLoaded = false;   // Rec is the visitor's (found or created)
  // Rec as last read from or written to the file: a save applies only the
  // difference between it and Rec. Every load sets it (bankdb does); a
  // save without it is a std::logic_error.
  BankPlayerRec RecBase;
  bool RecBaseSet = false;
  bool SyncWrites = true;       // flush record writes to disk (off only to measure the cost)
  int64_t Flushes = 0;          // fsyncs of record saves in this run (the bench counts them)
  bool PairIntent = true;       // a save of both records writes its intent first (off only to measure the cost)
  int64_t IntentFlushes = 0;    // fsyncs of the intents in this run

  // Maintenance of this run.
  BankDayStamp Today;
  BankDayStamp Stamp;
  bool BankExists = false;      // BANKPLAY.DAT is there to be searched
  bool NewDayDone = false;      // Save_Player_Data ran to its end
  int StaleLockCount = 0;       // lock files Clean_Stale_Locks removed
  bool StampMade = false;       // BANKTIME.DAT was made in this run: a fresh bank, if nothing else is there

  // Called at each step of the daily rewrite with the step's name; tests
  // throw from it to stop the rewrite as a crash would.
  std::function<void(const char* step)> RewriteStep;
};

// A state for the bank in `igm_dir` (with its trailing "/").
inline BankState Make_Bank_State(const std::string& igm_dir) {
  BankState b;
  b.Files = Make_Bank_Files(igm_dir);
  return b;
}

}  // namespace tlb
