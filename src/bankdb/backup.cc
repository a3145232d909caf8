#include "bankdb/backup.h"

#include "bankdb/bank_db.h"
#include "bankdb/db_internal.h"
#include "base/fileio.h"
#include "console/console.h"
#include "console/event_log.h"
#include "console/fileops.h"
#include "host/host_state.h"

namespace tlb {

void Refresh_Backup(Console& c, BankState& b) {
  const std::string db = Db_Path(b);
  std::optional<Bytes> data;
  {
    // Under the database's lock: never a copy of a file being rewritten.
    FileLock lock(c.clock, db);
    data = Read_File(db);
  }
  if (!data) return;  // nothing to copy: keep the backup we have
  const std::string backup = Backup_Path(b);
  FileLock lock(c.clock, backup);
  Replace_File(backup, *data, "", [&] { lock.Confirm(); });
}

void Restore_Bank_Database(Console& c, BankState& b, const HostState& h) {
  Log_Error(c, "BANKPLAY.DAT missing: restoring it from TLB-BACK.DAT");
  New_Lines(c, 1);
  Write_Line(c, "  `%Restoring Player Database File from IGM Entry using the IGM's ");
  Write_Line(c, "  `!TLB-BACK.DAT `%file.  This is intended to protect every one's ");
  Write_Line(c, "  `$Gold/Gems `%investments.  Some data will still be lost though.");
  New_Lines(c, 1);

  const std::string backup = Backup_Path(b);
  const std::string db = Db_Path(b);
  std::optional<Bytes> data;
  if (Can_Open(backup)) {
    FileLock lock(c.clock, backup);
    data = Read_File(backup);
  }
  if (data) {
    FileLock lock(c.clock, db);
    // Another node may have made the database meanwhile: theirs stands.
    if (File_Size(db) < 0) Replace_File(db, *data, "", [&] { lock.Confirm(); });
  }

  Write_Line(c, "  `!Completed restoration of Player Database File from Backup file.");
  if (b.Config.Diagnostics()) {
    Write_Line(c, Cut255("    `0Used file:     `$" + backup));
    Write_Line(c, Cut255("    `0Created file:  `#" + db));
  }
  New_Lines(c, 1);

  if (File_Exists(Db_Path(b))) {
    Write_Line(c, "  `!Player Database File Restoration was `$successful.");
    Write_Line(c, "  `!The `0BANKPLAY.DAT `!file was recreated from its backup.");
  } else {
    Write_Line(c, "  `!Player Database File Restoration `@FAILED `!to work.");
    Log_Error(c, "restoring BANKPLAY.DAT failed: a new database holds only the visitor");
    Write_Line(c, "  `!Creating brand new player database file now.");
    New_Lines(c, 1);
    Create_Bank_Database(c, b, h);
    Write_Line(c, "  `!A new `$BANKPLAY.DAT `!file has been created.");
    New_Lines(c, 1);
    Write_Line(c, "  `!All records for other IGM Users were unfortunately `@LOST!");
    Write_Line(c, "  `!The new database file only covers `%YOUR `!current visit's stats.");
  }
  New_Lines(c, 1);
  Write_Line(c, "  `%Resuming normal IGM execution process in `$3 `%seconds.");
  Delay_Ms(c, 3000);
  New_Lines(c, 1);
}

}  // namespace tlb
