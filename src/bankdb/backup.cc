#include "bankdb/backup.h"

#include <sys/stat.h>

#include <optional>

#include "bankdb/bank_db.h"
#include "bankdb/db_internal.h"
#include "base/fileio.h"
#include "host/host_state.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

void Refresh_Backup(StoreContext& c, BankState& b) {
  const std::string db = Db_Path(b);
  std::optional<Bytes> data;
  {
    // Under the database's lock: never a copy of a file being rewritten.
    FileLock lock(c, db);
    data = Read_File(db);
  }
  // Nothing to copy: keep the backup we have (see docs/departures.md, "The backup is refreshed
  // safely and never deleted first")
  if (!data) return;
  const std::string backup = Backup_Path(b);
  FileLock lock(c, backup);
  if (File_Holds(backup, *data)) return;  // compared under its lock
  Replace_File(backup, *data, "", Commit_Under({&lock}));
}

namespace {

// restored "name" gold <n> gems <n> for each record the file holds now,
// then restore records <n>: whoever is not named has nothing.
// All under one hold of the log's lock.
void Log_Restore(StoreContext& c, const std::vector<BankPlayerRec>& recs) {
  std::vector<std::string> lines;
  for (const BankPlayerRec& r : recs)
    lines.push_back("restored " + Log_Name(r.RealName) + " gold " + std::to_string(r.BankGold) + " gems " +
                    std::to_string(r.BankGems));
  lines.push_back("restore records " + std::to_string(recs.size()) + " from \"TLB-BACK.DAT\"");
  Log_Events(c, lines);
}

}  // namespace

Transcript Restore_Bank_Database(StoreContext& c, BankState& b, const HostState& h) {
  Transcript t;
  Log_Error(c, "BANKPLAY.DAT missing: restoring it from TLB-BACK.DAT");
  t.Blank();
  t.Line("  `%Restoring Player Database File from IGM Entry using the IGM's ");
  t.Line("  `!TLB-BACK.DAT `%file.  This is intended to protect every one's ");
  t.Line("  `$Gold/Gems `%investments.  Some data will still be lost though.");
  t.Blank();

  const std::string backup = Backup_Path(b);
  const std::string db = Db_Path(b);
  std::optional<Bytes> data;
  if (Can_Open(backup)) {
    FileLock lock(c, backup);
    data = Read_File(backup);
  }
  bool restored = false;
  if (data) {
    FileLock lock(c, db);
    // Another node may have made the database meanwhile: theirs stands (see
    // docs/departures.md, "The backup is refreshed safely and never deleted first").
    if (File_Size(db) < 0) {
      Replace_File(db, *data, "", Commit_Under({&lock}));
      restored = true;
    }
  }
  // Every balance now is the backup's: the log says so, record by record.
  if (restored) Log_Restore(c, Decode_Bank_Records(*data));

  t.Line("  `!Completed restoration of Player Database File from Backup file.");
  if (b.Config.Diagnostics()) {
    t.Line(Cut("    `0Used file:     `$" + backup));
    t.Line(Cut("    `0Created file:  `#" + db));
  }
  t.Blank();

  if (File_Exists(Db_Path(b))) {
    t.Line("  `!Player Database File Restoration was `$successful.");
    t.Line("  `!The `0BANKPLAY.DAT `!file was recreated from its backup.");
  } else {
    t.Line("  `!Player Database File Restoration `@FAILED `!to work.");
    Log_Error(c, "restoring BANKPLAY.DAT failed: a new database holds only the visitor");
    t.Line("  `!Creating brand new player database file now.");
    t.Blank();
    Create_Bank_Database(c, b, h);
    Log_Restore(c, {});
    t.Line("  `!A new `$BANKPLAY.DAT `!file has been created.");
    t.Blank();
    t.Line("  `!All records for other IGM Users were unfortunately `@LOST!");
    t.Line("  `!The new database file only covers `%YOUR `!current visit's stats.");
  }
  t.Blank();
  t.Line("  `%Resuming normal IGM execution process in `$3 `%seconds.");
  t.Wait(3000);
  t.Blank();
  return t;
}

}  // namespace tlb
