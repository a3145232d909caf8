#include "bankdb/bank_db.h"

#include <cmath>

#include "bankdb/backup.h"
#include "bankdb/db_internal.h"
#include "base/fileio.h"
#include "base/wrap.h"
#include "base/paths.h"
#include "console/console.h"
#include "console/fileops.h"
#include "host/host_state.h"

namespace tlb {

std::string Db_Path(const BankState& b) { return Find_NoCase(b.Files.Database); }
std::string Backup_Path(const BankState& b) { return Find_NoCase(b.Files.Backup); }

int32_t Interest_Truncated(int32_t balance) {
  long double v = static_cast<long double>(balance) * 0.1L;
  return Wrap32(Trunc_To_I64(static_cast<double>(std::trunc(v))));
}

int32_t Interest_Rounded(int32_t balance) {
  long double v = static_cast<long double>(balance) * 0.1L;
  return Wrap32(Trunc_To_I64(static_cast<double>(std::nearbyintl(v))));
}

bool Bank_Name_Matches(std::string_view stored, std::string_view real_name) {
  if (!stored.empty() && real_name.find(stored) != std::string_view::npos) return true;
  if (stored == real_name) return true;
  return Up_Str(stored) == Up_Str(real_name);
}

std::optional<int64_t> Match_Bank_Record(const std::vector<BankPlayerRec>& recs,
                                         std::string_view real_name) {
  // The visitor's own record first, wherever it is: a shorter name that is
  // only a piece of the visitor's ("Real Person 1" in "Real Person 11") must
  // not hand that customer's account over, to be renamed at the exit while
  // the visitor's own record stays beside it.
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].RealName == real_name) return static_cast<int64_t>(i);
  const std::string up = Up_Str(real_name);
  for (size_t i = 0; i < recs.size(); ++i)
    if (Up_Str(recs[i].RealName) == up) return static_cast<int64_t>(i);
  // A record marked deleted is nobody's piece: its "X" is in every name
  // with a capital X, and the sysop meant it gone.
  for (size_t i = 0; i < recs.size(); ++i)
    if (!Is_Deleted_Record(recs[i]) && Bank_Name_Matches(recs[i].RealName, real_name))
      return static_cast<int64_t>(i);
  return std::nullopt;
}

std::optional<int64_t> Find_Bank_Record(Console&, BankState& b, const HostState& h) {
  return Match_Bank_Record(Read_Bank_Records(Db_Path(b)), h.Player.RealName);
}

void Init_Fields(Transcript& t, BankState& b, const HostState& h) {
  if (b.Config.Diagnostics()) {
    t.Blank();
    t.Line(Cut255("  `!Initializing player database record for `$" + h.Player.LordName + "."));
  }
  BankPlayerRec& r = b.Rec;
  uint8_t visits = r.VisitsToday;
  r = BankPlayerRec{};
  r.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  r.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
  r.PlayerNum = h.PlayNum;
  r.VisitsToday = visits;
}

void Init_Bank_Record(Console& c, BankState& b, const HostState& h) {
  Transcript t;
  Init_Fields(t, b, h);
  t.Play(c);
}

void Create_Database_Locked(BankState& b, const HostState& h, const std::string& path) {
  b.BankRecPos = 0;
  b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  b.Rec.VisitsToday = 1;
  b.Rec.PlayerNum = h.PlayNum;
  b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
  Replace_File(path, Encode_Bank_Record(b.Rec));
  b.BankRecLoaded = true;
}

void Create_Bank_Database(Console& c, BankState& b, const HostState& h) {
  const std::string path = Db_Path(b);
  FileLock lock(c.clock, path);
  // Only ever called after the database was seen missing; when another
  // node has made one since, the visitor joins it instead of emptying it.
  if (Bank_Record_Count(path) > 0) {
    b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
    b.Rec.VisitsToday = 1;
    b.Rec.PlayerNum = h.PlayNum;
    b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
    Put_Visitor_Locked(b, path);
    b.BankRecLoaded = true;
    return;
  }
  Create_Database_Locked(b, h, path);
}

bool Put_Visitor_Locked(BankState& b, const std::string& path) {
  int64_t count = Bank_Record_Count(path);
  int64_t pos = b.BankRecPos;
  bool here = pos >= 0 && pos < count && Read_Bank_Record(path, pos).RealName == b.Rec.RealName;
  if (!here) {
    std::optional<int64_t> found = Match_Bank_Record(Read_Bank_Records(path), b.Rec.RealName);
    pos = found ? *found : count;
  }
  bool moved = Write_Bank_Record(path, pos, b.Rec);
  b.BankRecPos = pos;
  return moved;
}

void Save_Bank_Record(Console& c, BankState& b, const HostState& h) {
  b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
  const std::string path = Db_Path(b);
  if (File_Exists(path)) {
    FileLock lock(c.clock, path);
    // Removed while we waited for the lock: fall through to the restore.
    if (File_Size(path) >= 0) {
      Put_Visitor_Locked(b, path);
      return;
    }
  }
  Write_Line(c, "  `0WARNING: `!The `$BANKPLAY.DAT `!file does `@NOT `!exist.");
  New_Lines(c, 1);
  Write_Line(c, "  `%Executing `$Restore Database File from Backup `%process.");
  Restore_Bank_Database(c, b, h);
}

void Clamp_Balances(BankPlayerRec& r) {
  for (int32_t* v : {&r.GoldDeposits, &r.GoldWithdrawn, &r.BankGems, &r.BankGold, &r.GemsDeposits, &r.GemsWithdrawn})
    if (*v < 0) *v = 0;
  if (r.BankGold > MaxGold) r.BankGold = MaxGold;
  if (r.BankGems > MaxGems) r.BankGems = MaxGems;
  if (r.GoldDeposits > MaxGold) r.GoldDeposits = MaxGold;
  if (r.GoldWithdrawn > MaxGold) r.GoldWithdrawn = MaxGold;
  if (r.GemsDeposits > MaxGems) r.GemsDeposits = MaxGems;
  if (r.GemsWithdrawn > MaxGems) r.GemsWithdrawn = MaxGems;
}

void Clamp_Bank_Record(Console& c, BankState& b, const HostState& h) {
  Clamp_Balances(b.Rec);
  Save_Bank_Record(c, b, h);
}

}  // namespace tlb
