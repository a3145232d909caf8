#include "bankdb/maintenance.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "bankdb/backup.h"
#include "bankdb/bank_db.h"
#include "bankdb/db_internal.h"
#include "bankdb/books.h"
#include "bankdb/day_commit.h"
#include "bankdb/ledger.h"
#include "bankdb/save_intent.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/wrap.h"
#include "host/host_state.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

namespace {

std::string Day_Path(const BankState& b) { return Find_NoCase(b.Files.DayStamp); }
std::string Temp_Path(const BankState& b) { return b.Files.IgmDir + "BANKTEMP.$$$"; }

void Step(BankState& b, const char* name) {
  if (b.RewriteStep) b.RewriteStep(name);
}

// The stamp moves forward only: a later date already there (a host whose
// clock is ahead wrote it) is kept (see docs/departures.md, "The day stamp
// never goes backwards"). `held` are the caller's locks, confirmed with
// the stamp's before the rename.
void Write_Stamp(StoreContext& c, const std::string& path, const BankDayStamp& s, const FileLock* held = nullptr,
                 const FileLock* held_too = nullptr) {
  FileLock lock(c, path);
  Move_Stamp_Forward(path, s, Commit_Under({held, held_too, &lock}));
}

int32_t Count32(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

enum class Rounding { Truncate, Nearest };

struct DayInterest {
  int32_t Paid;     // never below 0
  int32_t Balance;  // with the interest, held to max (never below 0)
};

// The day's interest on a balance: a tenth, capped so the balance never
// passes max (a balance above max is brought down to it, paying nothing).
DayInterest Day_Interest(int32_t balance, int32_t max, Rounding rounding) {
  int32_t i = rounding == Rounding::Nearest ? Interest_Rounded(balance) : Interest_Truncated(balance);
  if (i < 0) i = 0;
  const int32_t change = Cap_Amount(balance, i, max, 1, CapMode::Adding);
  const int32_t after = Add32(balance, change);
  return {change > 0 ? change : 0, after < 0 ? 0 : after};
}

// Where each field of the day stamp starts (the table in bank_state.h).
enum : size_t { kStampYear = 0, kStampMonth = 2, kStampDay = 4 };
static_assert(kStampDay + 2 == kDayStampSize, "the day ends the stamp");

}  // namespace

BankDayStamp Decode_Day_Stamp(const uint8_t* p) {
  return BankDayStamp{Get_U16(p + kStampYear), Get_U16(p + kStampMonth), Get_U16(p + kStampDay)};
}

Bytes Encode_Day_Stamp(const BankDayStamp& s) {
  Bytes b(kDayStampSize, '\0');
  Put_U16(U8p(b) + kStampYear, s.Year);
  Put_U16(U8p(b) + kStampMonth, s.Month);
  Put_U16(U8p(b) + kStampDay, s.Day);
  return b;
}

namespace {

// A stamp as a day number; a month outside 1..12 or a day past the month's
// end counts on into the next ones, so any six bytes order somewhere.
int64_t Stamp_Days(const BankDayStamp& s) {
  const int64_t months = int64_t{s.Year} * 12 + s.Month - 1;
  const int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int month = static_cast<int>(months - year * 12) + 1;
  return Days_From_Civil(static_cast<int>(year), month, 1) + s.Day - 1;
}

}  // namespace

bool New_Day_Due(const BankDayStamp& stamp, const BankDayStamp& today) {
  // One date against the other, and only forward: a stamp ahead of today
  // (a host whose clock is behind, a clock reset to 2000) starts no day, or
  // two hosts' clocks would each start one in turn (see docs/departures.md,
  // "The day stamp never goes backwards").
  return Stamp_Days(today) > Stamp_Days(stamp);
}

int64_t Days_Ahead(const BankDayStamp& stamp, const BankDayStamp& today) {
  return Stamp_Days(stamp) - Stamp_Days(today);
}

void Clean_Stale_Locks(StoreContext& c, BankState& b) {
  static const char* const kNames[] = {"BANKPLAY.DAX", "TLB-BACK.DAX", "BANKTIME.DAX", "TAVBANK2.DAX",
                                       "TLBEDIT.CFX",  "BANK-USE.TXX", "TLBDEBUG.TXX"};
  // One look at the directory for all of them, whatever their case: a
  // look per name cost a directory listing each over a network mount.
  std::vector<std::string> found;
  for (const std::string& entry : Dir_Names(b.Files.IgmDir))
    for (const char* name : kNames)
      if (Equal_NoCase(entry, name)) found.push_back(b.Files.IgmDir + entry);
  // Left behind is what stays unchanged for the stale limit; a file's time
  // is never held against this host's clock, which on a shared network
  // directory may be seconds off the others' (see docs/departures.md, "Left-over locks are judged
  // by watching them, not by their age").
  b.StaleLockCount = Remove_Stale_Locks(c.clock, c.locks, found, Run_Lock_Wait(c));
}

void Check_New_Day(StoreContext& c, BankState& b, const HostState& h, const Show& show) {
  // A rewrite cut short leaves its marker: its day is finished or found
  // undone before the stamp is read (docs/design.md, "The day's rewrite
  // and its stamp").
  Settle_Day_Marker(c, b.Files);
  const std::string path = Day_Path(b);
  {
    FileLock lock(c, path);
    LocalTime now = Run_Clock(c).Now();
    b.Today = BankDayStamp{Wrap_U16(now.year), Wrap_U16(now.month), Wrap_U16(now.day)};
    std::optional<BankDayStamp> stamp = Read_Day_Stamp(path);
    if (stamp) {
      b.Stamp = *stamp;
    } else {
      b.Stamp = b.Today;
      Replace_File(path, Encode_Day_Stamp(b.Stamp), "", Commit_Under({&lock}));
      b.StampMade = true;
    }
  }
  // A lost database comes back from its backup first. Made afresh it would
  // hold the visitor alone, and this visit's end would copy that over the
  // backup too: every other customer gone from both files (see
  // docs/departures.md, "A lost database comes back from its backup before the visit").
  if (!File_Exists(Db_Path(b)) && Bank_Record_Count(Backup_Path(b)) > 0) show(Restore_Bank_Database(c, b, h));
  if (File_Exists(Db_Path(b)))
    b.BankExists = true;
  else
    show(New_Day_Maintenance(c, b, h));
  if (New_Day_Due(b.Stamp, b.Today)) show(New_Day_Maintenance(c, b, h));
  // A day ahead is two hosts on either side of midnight; more is a clock
  // that is wrong here or was wrong where the stamp was written.
  if (Days_Ahead(b.Stamp, b.Today) > 1)
    Log_Event(c, "note clock-behind today " + Day_Text(b.Today) + " stamp " + Day_Text(b.Stamp) + " host " +
                     Log_Name(Run_Host()));
}

namespace {

// The daily rewrite proper, its messages into `out`. Returns whether a
// database is in place after it.
bool Run_Save_Player_Data(StoreContext& c, BankState& b, const HostState& h, Transcript& out);

}  // namespace

Transcript New_Day_Maintenance(StoreContext& c, BankState& b, const HostState& h) {
  Transcript t;
  if (New_Day_Due(b.Stamp, b.Today)) b.Stamp = b.Today;
  b.NewDayDone = false;
  bool in_place = true;
  const std::string db = Db_Path(b);
  if (File_Exists(db)) {
    in_place = Run_Save_Player_Data(c, b, h, t);
  } else {
    t.Line("  `@WARNING:  `!IGM was unable to locate IGM's player database file.");
    // A new install has none of its files yet: that is no error.
    if (b.StampMade && Bank_Record_Count(Backup_Path(b)) <= 0)
      Log_Event(c, "note " + Log_Name("a new bank: BANKPLAY.DAT made for its first customer"));
    else
      Log_Error(c, "BANKPLAY.DAT not found at the new day: a new database was made for the visitor");
    t.Blank();
    if (b.Config.Diagnostics()) {
      t.Line(Cut("    `%Searched for:  `$" + db));
      t.Blank();
    }
    Create_Bank_Database(c, b, h);
    t.Line("    `%Created a new player database file - `@DONE.");
    t.Blank();
    t.Wait(2000);
    in_place = false;
  }
  Write_Stamp(c, Day_Path(b), b.Today);
  if (!in_place) b.BankExists = false;
  Rotate_Event_Log(c);
  return t;
}

namespace {

// The visitor's own record takes the host's LORD name and player number.
void Correct_Visitor(BankPlayerRec& o, const std::string& host_lord, uint8_t play_num, Transcript& t) {
  if (Up_Str(o.LordName) != Up_Str(host_lord)) {
    o.LordName = host_lord;
    t.Blank();
    t.Line("  `@NOTICE:  `%Detected change in incoming player's LORD Name.");
    t.Line(Cut("    `0Reset database record to use current LORD name: `$" + host_lord + "`0."));
  }
  if (o.PlayerNum != play_num) {
    o.PlayerNum = play_num;
    t.Blank();
    t.Line("  `@NOTICE:  `%Detected change in incoming player's PlayNum stat.");
    t.Line("    `0Reset database record to use valid LORD Player #:  `$" + Int_Str(play_num) + "`0.");
  }
}

// Balances below 0 or above their caps are brought back, each with its lines.
void Repair_Balances(BankPlayerRec& o, Transcript& t) {
  const std::string number = Int_Str(o.PlayerNum);
  auto fixed = [&](const std::string& what, const char* colour) {
    t.Blank();
    t.Line("  `#Fixed Error. `%Reset " + what);
    t.Line(Cut("  `#Revised record belongs to player #" + std::string(colour) + number + ":  `$" + o.LordName));
  };
  if (o.BankGold < 0) {
    o.BankGold = 0;
    fixed("Negative `!IGM Bank Gold `%to Zero.", "`0");
  }
  if (o.BankGold > MaxGold) {
    o.BankGold = MaxGold;
    fixed("Over-Limit `!IGM Bank Gold `%to `$" + Comma_Str(MaxGold) + ".", "`$");
  }
  if (o.BankGems < 0) {
    o.BankGems = 0;
    fixed("Negative `!IGM Bank Gems `%to Zero.", "`$");
  }
  if (o.BankGems > MaxGems) {
    o.BankGems = MaxGems;
    fixed("Over-Limit `!IGM Bank Gems `%to `$" + Comma_Str(MaxGems) + ".", "`0");
  }
}

// The record as the new day starts it: names, number and balances kept,
// everything of the day at zero.
BankPlayerRec New_Day_Record(const BankPlayerRec& o) {
  BankPlayerRec n;
  n.RealName = o.RealName;
  n.LordName = o.LordName;
  n.PlayerNum = o.PlayerNum;
  n.BankGold = o.BankGold > 0 ? o.BankGold : 0;
  n.BankGems = o.BankGems > 0 ? o.BankGems : 0;
  return n;
}

void Report_Skipped(const BankPlayerRec& o, bool deleted, Transcript& t) {
  t.Blank();
  t.Line(Cut("  `!Skipped record write for:  `$" + o.LordName));
  t.Line("  `!    He/she does not have any `0Gold or Gems `!in the Bank.");
  if (deleted) {
    t.Line("  `!    Record was skipped because it is for a `%DELETED PLAYER.");
    t.Blank();
  }
}

// The visitor who starts the day is paid the day's interest here.
void Pay_Visitor_Interest(BankPlayerRec& n, Transcript& t) {
  t.Line("  `%========================================================== ");
  t.Line(Cut("  `$Located database record for current player:  `0" + n.LordName));
  if (n.BankGold > 0) {
    const DayInterest gold = Day_Interest(n.BankGold, MaxGold, Rounding::Truncate);
    n.GoldInterest = gold.Paid;
    n.BankGold = gold.Balance;
    t.Blank();
    t.Line("    `!You `#RECEIVED `$" + Comma_Str(n.GoldInterest) + " `0Gold `!in Interest today.");
    t.Line("      `!Your current `0IGM Gold Bank `!balance is `$" + Comma_Str(n.BankGold) + " `0Gold. ");
    n.PaidGoldInterest = true;
  }
  if (n.BankGems > 0) {
    const DayInterest gems = Day_Interest(n.BankGems, MaxGems, Rounding::Nearest);
    n.GemsInterest = gems.Paid;
    n.BankGems = gems.Balance;
    t.Blank();
    t.Line("    `!You `#RECEIVED `$" + Comma_Str(n.GemsInterest) + " `0Gems `!in Interest today.");
    t.Line("      `!Your current `0IGM Gems Bank `!balance is `$" + Comma_Str(n.BankGems) + " `0Gems. ");
    t.Line("    `%================================================= ");
    if (n.GemsInterest == 0 && n.BankGems == MaxGems) {
      t.Blank();
      t.Line("  `%Note:  You did not get any `0Gems Interest `%today because you ");
      t.Line("  `%have reached the IGM's `$2 Million `!Gems in Bank Limit.");
      t.Line("  `#========================================================= ");
    }
    n.PaidGemsInterest = n.GemsInterest > 0;
  }
}

}  // namespace

RewriteResult Rewrite_Records(const std::vector<BankPlayerRec>& old_recs, const HostState& h,
                              const std::function<void()>& tick) {
  RewriteResult res;
  Transcript& t = res.Out;
  const std::string host_real = h.Player.RealName.substr(0, kBankRealNameMax);
  const std::string host_lord = h.Player.LordName.substr(0, kBankLordNameMax);
  res.Written.reserve(old_recs.size());
  for (const BankPlayerRec& in : old_recs) {
    if (tick && res.Processed % 256 == 255) tick();
    ++res.Processed;
    BankPlayerRec o = in;
    const bool deleted = Is_Deleted_Record(o);
    const bool visitor = !deleted && o.RealName == host_real;
    if (visitor) {
      res.VisitorFound = true;
      Correct_Visitor(o, host_lord, h.PlayNum, t);
    }
    if (deleted) {  // a deleted customer's balances are discarded
      if (o.BankGold > 0) o.BankGold = 0;
      if (o.BankGems > 0) o.BankGems = 0;
    }
    Repair_Balances(o, t);
    BankPlayerRec n = New_Day_Record(o);
    const bool empty = n.BankGold == 0 && n.BankGems == 0;
    if (deleted || empty) ++res.Skipped;
    if (!visitor && empty) {
      Report_Skipped(o, deleted, t);
      continue;
    }
    if (visitor) {
      Pay_Visitor_Interest(n, t);
      res.VisitorPos = static_cast<int64_t>(res.Written.size());
    }
    res.From.push_back(static_cast<size_t>(res.Processed - 1));
    res.Written.push_back(n);
  }
  return res;
}

Transcript Save_Player_Data(StoreContext& c, BankState& b, const HostState& h) {
  Transcript out;
  Run_Save_Player_Data(c, b, h, out);
  return out;
}

namespace {

// What the locked part of the rewrite leaves for its report.
struct Rewrite_Done {
  RewriteResult Res;
  Transcript Notices;  // of a rewrite that wrote nothing
  int64_t New_Count = 0;
  std::vector<std::string> Notes;  // a left marker's settle, for the log once the locks are gone
  std::vector<std::string> Unlogged;  // a kept marker's lines: carried on in this rewrite's
};

// The new database: the records written, or the visitor alone when nothing
// was left to write (b.Rec made for him, as a new database is made).
Bytes New_Database(BankState& b, const HostState& h, Rewrite_Done& d) {
  if (!d.Res.Written.empty()) return Encode_Bank_Records(d.Res.Written);
  Transcript& t = d.Notices;
  t.Line("  `@SPD Notice:  `!Deleted zero-byte `0BANKTEMP.$$$ `!data file.");
  t.Blank();
  t.Line("  `$S_P_D NOTICE:  `!No records were written to the `0BANKTEMP.$$$ `!file.");
  t.Blank();
  t.Line(Cut("  `@S_P_D:  `0Creating new player database file for:  `$" + h.Player.LordName));
  Init_Fields(t, b, h);
  b.Rec.VisitsToday = 1;
  return Encode_Bank_Record(b.Rec);
}

// The marker of this rewrite: the day, the new database by its bytes, the
// old one by its, and the log's lines stamped now, as they will go out.
DayMarker Day_Marker_For(StoreContext& c, const BankState& b, const std::string& db, const std::optional<Bytes>& old,
                         const Bytes& image, const std::vector<std::string>& texts) {
  DayMarker m;
  m.Day = b.Today;
  m.Bank = Name_Part(db);
  m.Size = static_cast<int64_t>(image.size());
  m.Hash = Content_Hash(image);
  m.Old_Size = old ? static_cast<int64_t>(old->size()) : -1;
  m.Old_Hash = old ? Content_Hash(*old) : 0;
  const LocalTime now = Run_Clock(c).Now();
  m.Lines.reserve(texts.size());
  for (const std::string& text : texts) m.Lines.push_back(Event_Line(now, c.Node(), text));
  return m;
}

// The rewrite's commit, both locks held, every step confirming them first
// (see docs/departures.md, "The day's rewrite and its stamp are one
// commit"): the new database in BANKTEMP.$$$; the marker naming it, with
// the lines; the rename over BANKPLAY.DAT; the stamp; the lines to the
// log; the marker gone. A cut anywhere leaves the marker or a done day.
void Commit_Rewrite(StoreContext& c, BankState& b, FileLock& db_lock, FileLock& temp_lock,
                    const std::optional<Bytes>& old, const Bytes& image, DayMarker& m) {
  const std::string db = Db_Path(b);
  const std::function<void()> held = Commit_Under({&db_lock, &temp_lock});
  // A leftover BANKTEMP.$$$, file or planted link, is unlinked, never
  // followed; ours is made new (see docs/departures.md, "A leftover
  // BANKTEMP.$$$ is removed, never followed").
  WorkFile work(db, Temp_Path(b));
  work.Write(image);
  Step(b, "temp written");
  db_lock.Keep_Fresh();
  temp_lock.Keep_Fresh();
  // A damaged tail of the old file is kept beside it, not dropped (see
  // docs/departures.md, "A damaged tail is set aside, never read or overwritten").
  const size_t tail = old ? old->size() % kBankRecSize : 0;
  if (tail != 0)
    Commit_Under({&db_lock, &temp_lock}, [&] { Append_Bytes(Partial_Tail_Path(db), old->substr(old->size() - tail)); });
  struct stat st {};
  if (lstat(work.Name().c_str(), &st) != 0) Throw_Io("stat", work.Name());
  m.Inode = static_cast<uint64_t>(st.st_ino);
  const std::string marker = Day_Marker_Path(b.Files.IgmDir);
  const uint64_t marker_inode = Write_Day_Marker(marker, m, held);
  Step(b, "marked");
  // Stalled past the stale limit, another node may own the database by
  // now: then nothing is renamed over its writes (see docs/departures.md,
  // "Every commit of the bank's files checks its locks first").
  work.Commit(db, held);
  Step(b, "renamed");
  b.BankExists = true;
  // The new date is out before the database's lock is released, so a
  // node that waited for the lock does not rewrite the day again.
  Write_Stamp(c, Day_Path(b), b.Today, &db_lock, &temp_lock);
  Step(b, "stamped");
  // One lock cycle for all of them: a cycle per line cost the first visit
  // of a day seconds over a network link (see docs/departures.md, "The
  // log's lines of one step go out under one hold of its lock").
  bool logged = false;
  Commit_Under({&db_lock, &temp_lock}, [&] { logged = Log_Marker_Lines(c, m.Lines); });
  Step(b, "logged");
  // Lines the log would not take stay in the marker for the next settle.
  if (logged) Commit_Under({&db_lock, &temp_lock}, [&] { Remove_Day_Marker(marker, marker_inode); });
}

// Reads, builds and commits under both locks; everything to show waits in
// `d` until they are released. The database is replaced by a rename, never
// deleted first (see docs/departures.md, "The daily rewrite replaces the
// database in one step"). False when another node did today's rewrite
// while we waited for the locks (see docs/departures.md, "Two nodes
// starting the day together rewrite it once"), or a rewrite cut short had
// done it.
bool Rewrite_Locked(StoreContext& c, BankState& b, const HostState& h, Rewrite_Done& d) {
  const std::string db = Db_Path(b);
  const std::string day = Day_Path(b);
  FileLock db_lock(c, db);
  FileLock temp_lock(c, Temp_Path(b));
  Step(b, "locked");
  std::optional<BankDayStamp> stamp;
  {
    FileLock day_lock(c, day);
    DaySettle settled = Settle_Day_Marker_Locked(c, b.Files.IgmDir, db, day, db_lock, day_lock);
    d.Notes = std::move(settled.Notes);
    d.Unlogged = std::move(settled.Unlogged);
    stamp = Read_Day_Stamp(day);
  }
  if (stamp && !New_Day_Due(*stamp, b.Today) && File_Size(db) >= 0) return false;

  const std::optional<Bytes> old = Read_File(db);
  const std::vector<BankPlayerRec> old_recs = old ? Decode_Bank_Records(*old) : std::vector<BankPlayerRec>{};
  // A long rewrite keeps its locks fresh, so waiters see it alive.
  auto keep_fresh = [&] {
    db_lock.Keep_Fresh();
    temp_lock.Keep_Fresh();
  };
  keep_fresh();
  d.Res = Rewrite_Records(old_recs, h, keep_fresh);
  std::vector<std::string> texts = Rewrite_Log_Lines(old_recs, d.Res.Written, d.Res.From);
  Step(b, "built");
  const bool alone = d.Res.Written.empty();
  const Bytes image = New_Database(b, h, d);
  d.New_Count = static_cast<int64_t>(image.size() / kBankRecSize);
  texts.push_back("rewrite processed " + std::to_string(d.Res.Processed) + " skipped " +
                  std::to_string(d.Res.Skipped) + " records " + std::to_string(d.New_Count));
  DayMarker m = Day_Marker_For(c, b, db, old, image, texts);
  // The lines of an earlier day the log has not taken yet go before ours,
  // as they were stamped: this marker replaces the one that held them.
  m.Lines.insert(m.Lines.begin(), d.Unlogged.begin(), d.Unlogged.end());
  m.Carried = static_cast<int64_t>(d.Unlogged.size());
  Commit_Rewrite(c, b, db_lock, temp_lock, old, image, m);

  const int64_t pos = d.Res.VisitorFound ? d.Res.VisitorPos : 0;
  b.Rec = Read_Bank_Record(db, pos);
  b.BankRecPos = pos;
  if (alone) {
    // Made for the visitor: what later saves merge against.
    b.BankRecLoaded = true;
    b.RecBase = b.Rec;
    b.RecBaseSet = true;
  }
  return true;
}

void Report_Rewrite(Transcript& out, const BankState& b, const HostState& h, Rewrite_Done& d) {
  out.Line("  `0Executing Save_Player_Data. `!Running New Day Maintenance.");
  out.Blank();
  out.Append(std::move(d.Res.Out));
  out.Append(std::move(d.Notices));
  out.More();
  out.Blank();
  out.Line("     `!Save_Player_Data Summary Report: ");
  out.Line("     `0========================================================= ");
  out.Blank();
  out.Line("     `@(1) `$" + Int_Str(Count32(d.Res.Processed)) + " `!records were processed from old database file.");
  if (d.Res.Skipped > 0) {
    out.Blank();
    out.Line("     `!Skipped inclusion of `$" + Int_Str(Count32(d.Res.Skipped)) + " `!old database records.");
    out.Blank();
  }
  out.Line("     `@(2) `!The new database file contains `$" + Comma_Str(Count32(d.New_Count)) + " `!records.");
  out.Line("     `0========================================================= ");
  out.Blank();
  if (Up_Str(h.Player.LordName) == Up_Str(b.Rec.LordName))
    out.Line(Cut("  `0Re-Read IGM player database record for: `$" + b.Rec.LordName));
  else
    out.Line(Cut("  `0The player `$" + h.Player.LordName + " `0was `@NOT Found `0in the database file."));
  out.Line("  `0Finished processing the old player database records.");
  out.Line("`!  `$==========================================================");
}

bool Run_Save_Player_Data(StoreContext& c, BankState& b, const HostState& h, Transcript& out) {
  // A save cut in two is settled first: the rewrite moves the records its
  // intent points at (docs/design.md, "Both records or neither").
  Settle_Save_Intent(c, b.Files, Player_Dat_Path(Add_Backslash(h.LordDir)));
  Rewrite_Done d;
  bool ran = false;
  try {
    ran = Rewrite_Locked(c, b, h, d);
  } catch (...) {
    Log_Events(c, d.Notes);
    throw;
  }
  Log_Events(c, d.Notes);
  if (!ran) return true;  // today's is done
  Note_Vouched(c, Find_NoCase(b.Files.Database));
  Report_Rewrite(out, b, h, d);
  b.NewDayDone = true;
  out.More();
  return true;
}

}  // namespace

namespace {

// One balance ("Gold" or "Gems") and, on the first visit, its interest.
void Balance_Notice(Transcript& t, const std::string& unit, int32_t balance, int32_t interest, bool first) {
  if (balance > 0)
    t.Line("  `!Your current `0IGM Bank " + unit + " `!balance is: `$" + Comma_Str(balance) + " `%" + unit + ".");
  else
    t.Line("  `!You currently do `@NOT `!have any `$" + Upper_Ascii(unit) + " `!invested in this IGM.");
  t.Blank();
  if (!first) return;
  if (interest > 0)
    t.Line("    `!You `0received `$" + Comma_Str(interest) + " `%" + unit + " Interest `!today.");
  else
    t.Line("    `!You did `@NOT `!get any `$" + unit + " Interest `!today.");
}

// The balances and the day's interest as the visitor sees them on a
// record with gold in the bank whose gold interest is not yet paid.
void Status_Notices(const BankPlayerRec& r, Transcript& t) {
  const bool first = r.VisitsToday == 1;
  t.Line("  `#============================================================ ");
  t.Blank();
  t.Line("  `$Bank Gold/Gems, Gold/Gems Interest Status Notices: ");
  t.Blank();
  Balance_Notice(t, "Gold", r.BankGold, r.GoldInterest, first);
  if (first) t.Blank();
  Balance_Notice(t, "Gems", r.BankGems, r.GemsInterest, first);
  t.Line("  `#============================================================ ");
  t.Blank();
  t.More();
}

// The visitor's stored record takes the host's LORD name and player number.
void Correct_Found(BankPlayerRec& r, const HostState& h, Transcript& t) {
  if (Up_Str(r.LordName) != Up_Str(h.Player.LordName)) {
    r.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
    t.Blank();
    t.Line("  `@NOTICE:  `%Detected change in current player's `0LORD Name.");
    t.Line(Cut("    `0Reset your database record to use: `$" + h.Player.LordName + "`0."));
    t.Wait(1000);
  }
  if (r.PlayerNum != h.PlayNum) {
    r.PlayerNum = h.PlayNum;
    t.Blank();
    t.Line("  `@NOTICE:  `%Detected change in incoming player's LORD Player Number.");
    t.Line("    `0Reset record to use player's current LORD #: `$" + Int_Str(h.PlayNum) + "`0.");
    t.Wait(1000);
  }
}

}  // namespace

Visit_Upkeep Upkeep_Visitor(BankPlayerRec r, const HostState& h, bool new_day_done) {
  Visit_Upkeep u;
  r.VisitsToday = new_day_done ? 1 : Wrap_U8(int64_t{r.VisitsToday} + 1);
  u.Read = {r.BankGold, r.BankGems};
  if (r.BankGems > 0 && r.GemsInterest == 0 && r.VisitsToday == 1) {
    const DayInterest gems = Day_Interest(r.BankGems, MaxGems, Rounding::Truncate);
    r.GemsInterest = gems.Paid;
    u.Paid.Gems = int64_t{gems.Balance} - r.BankGems;
    r.BankGems = gems.Balance;
    r.PaidGemsInterest = true;
  }
  if (r.BankGold > 0 && r.GoldInterest == 0) {
    u.Out.Blank();
    u.Out.Line(Cut("  `!Found database record for `%" + r.LordName + "."));
    if (r.VisitsToday == 1) {
      const DayInterest gold = Day_Interest(r.BankGold, MaxGold, Rounding::Truncate);
      r.GoldInterest = gold.Paid;
      u.Paid.Gold = int64_t{gold.Balance} - r.BankGold;
      r.BankGold = gold.Balance;
      r.PaidGoldInterest = true;
    }
    Status_Notices(r, u.Out);
  }
  Correct_Found(r, h, u.Out);
  u.Rec = r;
  return u;
}

namespace {

// The visitor's record under the database's lock: made, started afresh,
// appended or found and kept up; then written. Returns the found record's
// balances as read and the interest paid here, for the log.
Visit_Upkeep Load_Visitor(StoreContext& c, BankState& b, const HostState& h, Transcript& t) {
  Visit_Upkeep kept;
  const std::string db = Db_Path(b);
  FileLock lock(c, db);
  const bool has_records = Bank_Record_Count(db) > 0;
  if (!has_records && (!b.BankExists || File_Size(db) < 0)) {
    b.Rec.VisitsToday = 1;
    Init_Fields(t, b, h);
    Set_Aside_Partial_Tail(db);
    Create_Database_Locked(b, h, db, lock);
  } else if (!b.BankExists && b.BankRecLoaded) {
    // Made for the visitor earlier in this run: start the record afresh
    // without emptying a file other nodes may have joined since.
    b.Rec.VisitsToday = 1;
    Init_Fields(t, b, h);
    Put_Visitor_Locked(c, b, db, lock);
  } else {
    const std::vector<BankPlayerRec> recs = Read_Bank_Records(db);
    const std::optional<int64_t> found = Match_Bank_Record(recs, h.Player.RealName, h.PlayNum);
    if (!found) {
      BankPlayerRec& r = b.Rec;
      r.BankGold = r.BankGems = r.GoldInterest = r.GemsInterest = 0;
      r.PaidGoldInterest = r.PaidGemsInterest = false;
      b.BankRecPos = static_cast<int64_t>(recs.size());
      r.VisitsToday = 1;
      Init_Fields(t, b, h);
    } else {
      b.BankRecPos = *found;
      kept = Upkeep_Visitor(recs[static_cast<size_t>(*found)], h, b.NewDayDone);
      b.Rec = kept.Rec;
      t.Append(std::move(kept.Out));
    }
    // The day's interest goes into the file with its lines, as one commit
    // (not by the rewrite, which logs its own).
    const size_t before = c.log.Held.size();
    Hold_Move(c, "interest", "gold", Wrap32(kept.Paid.Gold), Wrap32(kept.Paid.Gold), b.Rec.RealName);
    Hold_Move(c, "interest", "gems", Wrap32(kept.Paid.Gems), Wrap32(kept.Paid.Gems), b.Rec.RealName);
    const std::vector<HeldMove> interest(c.log.Held.begin() + static_cast<std::ptrdiff_t>(before), c.log.Held.end());
    c.log.Held.resize(before);
    Commit_Bank_Record(c, b, db, lock, b.BankRecPos, b.Rec, found ? kept.Read : Balances{}, interest);
  }
  b.BankRecLoaded = true;
  // What is in the file now is what later saves merge against.
  b.RecBase = b.Rec;
  b.RecBaseSet = true;
  return kept;
}

}  // namespace

void Visit_Maintenance(StoreContext& c, BankState& b, const HostState& h, const Show& show) {
  Check_New_Day(c, b, h, show);
  b.BankRecPos = 0;
  Transcript t;
  if (b.Config.Diagnostics()) {
    t.Blank();
    t.Line("  `!Running normal IGM Maintenance, done on each visit.  `0...");
  }
  Load_Visitor(c, b, h, t);
  show(t);

  Transcript backup;
  backup.Blank();
  backup.Line("  `#Running Player Database file backup process `%... ");
  Refresh_Backup(c, b);
  backup.Blank();
  backup.More();
  show(backup);
}

}  // namespace tlb
