#include "bankdb/bank_db.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "bankdb/backup.h"
#include "bankdb/books.h"
#include "bankdb/db_internal.h"
#include "bankdb/save_intent.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/wrap.h"
#include "host/host_player.h"
#include "host/host_state.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"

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
                                         std::string_view real_name, uint8_t player_num) {
  // The visitor's own record first, wherever it is: a shorter name that is
  // only a piece of the visitor's ("Real Person 1" in "Real Person 11") must
  // not hand that customer's account over. A record marked deleted is never
  // anybody's: the sysop meant it gone (its "X" is also in every name with a
  // capital X).
  for (size_t i = 0; i < recs.size(); ++i)
    if (!Is_Deleted_Record(recs[i]) && recs[i].RealName == real_name) return static_cast<int64_t>(i);
  const std::string up = Up_Str(real_name);
  for (size_t i = 0; i < recs.size(); ++i)
    if (!Is_Deleted_Record(recs[i]) && Up_Str(recs[i].RealName) == up) return static_cast<int64_t>(i);
  // A piece of the name only on the visitor's own LORD player number: a
  // renamed BBS user finds his record, "Rich Guy Jr" never gets "Rich Guy"'s.
  // See docs/departures.md, "A name piece finds only the visitor's own account; deleted stays
  // deleted".
  for (size_t i = 0; i < recs.size(); ++i)
    if (!Is_Deleted_Record(recs[i]) && recs[i].PlayerNum == player_num &&
        Bank_Name_Matches(recs[i].RealName, real_name))
      return static_cast<int64_t>(i);
  return std::nullopt;
}

std::optional<int64_t> Find_Bank_Record(BankState& b, const HostState& h) {
  return Match_Bank_Record(Read_Bank_Records(Db_Path(b)), h.Player.RealName, h.PlayNum);
}

void Init_Fields(Transcript& t, BankState& b, const HostState& h) {
  if (b.Config.Diagnostics()) {
    t.Blank();
    t.Line(Cut("  `!Initializing player database record for `$" + h.Player.LordName + "."));
  }
  BankPlayerRec& r = b.Rec;
  uint8_t visits = r.VisitsToday;
  r = BankPlayerRec{};
  r.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  r.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
  r.PlayerNum = h.PlayNum;
  r.VisitsToday = visits;
}

Transcript Init_Bank_Record(BankState& b, const HostState& h) {
  Transcript t;
  Init_Fields(t, b, h);
  return t;
}

void Create_Database_Locked(BankState& b, const HostState& h, const std::string& path, const FileLock& lock) {
  b.BankRecPos = 0;
  b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  b.Rec.VisitsToday = 1;
  b.Rec.PlayerNum = h.PlayNum;
  b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
  Replace_File(path, Encode_Bank_Record(b.Rec), "", Commit_Under({&lock}));
  b.BankRecLoaded = true;
  b.RecBase = b.Rec;
  b.RecBaseSet = true;
}

void Create_Bank_Database(StoreContext& c, BankState& b, const HostState& h) {
  const std::string path = Db_Path(b);
  FileLock lock(c, path);
  // Only ever called after the database was seen missing; when another
  // node has made one since, the visitor joins it instead of emptying it
  // (see docs/departures.md, "Creating the database never truncates another node's").
  if (Bank_Record_Count(path) > 0) {
    b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
    b.Rec.VisitsToday = 1;
    b.Rec.PlayerNum = h.PlayNum;
    b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
    Put_Visitor_Locked(c, b, path, lock);
    b.BankRecLoaded = true;
    return;
  }
  Create_Database_Locked(b, h, path, lock);
}

namespace {

// Where the visitor's record is now: at BankRecPos while the record there
// is still the visitor's live record (under the name stored or the one
// being saved), else found again by the matching rules, else the end of the
// file (an append). Another node's rewrite may have moved it (see
// docs/departures.md, "Save_Bank_Record follows a record another node moved").
int64_t Locate_Visitor_Locked(const BankState& b, const std::string& path, const std::string& stored_name) {
  const int64_t count = Bank_Record_Count(path);
  const int64_t pos = b.BankRecPos;
  if (pos >= 0 && pos < count) {
    const BankPlayerRec there = Read_Bank_Record(path, pos);
    if (!Is_Deleted_Record(there) && (there.RealName == b.Rec.RealName || there.RealName == stored_name))
      return pos;
  }
  std::optional<int64_t> found = Match_Bank_Record(Read_Bank_Records(path), b.Rec.RealName, b.Rec.PlayerNum);
  return found ? *found : count;
}

// A new record for the visitor where none is stored: the names and player
// number, everything else zero.
BankPlayerRec Fresh_Record(const BankPlayerRec& mine) {
  BankPlayerRec r;
  r.RealName = mine.RealName;
  r.LordName = mine.LordName;
  r.PlayerNum = mine.PlayerNum;
  return r;
}

// Each record at its position as a piece of the commit, with the bytes it
// replaces (none for an append, after a partial record at the end is set
// aside). Built before anything is written.
std::vector<IntentPiece> Bank_Pieces(const std::string& path,
                                     const std::vector<std::pair<int64_t, BankPlayerRec>>& recs) {
  const int64_t count = Bank_Record_Count(path);
  const int64_t rs = static_cast<int64_t>(kBankRecSize);
  bool appends = false;
  for (const auto& [pos, rec] : recs) {
    if (pos < 0 || pos > count) throw IoError("write", path, "record " + std::to_string(pos) + " beyond the end");
    appends |= pos == count;
  }
  if (appends) Set_Aside_Partial_Tail(path);
  std::vector<IntentPiece> out;
  for (const auto& [pos, rec] : recs) {
    IntentPiece p;
    p.At = pos * rs;
    if (pos < count) p.Old = Read_Block(path, p.At, kBankRecSize);
    p.New = Encode_Bank_Record(rec);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

void Commit_Bank_Record(StoreContext& c, BankState& b, const std::string& db, const FileLock& lock, int64_t pos,
                        const BankPlayerRec& rec, const Balances& stored, const std::vector<HeldMove>& moves) {
  CommitPlan plan;
  plan.Files.Bank = db;
  plan.Pieces = Bank_Pieces(db, {{pos, rec}});
  plan.Bank_Lock = &lock;
  plan.Name = rec.RealName;
  plan.Visitor = pos;
  plan.After = {rec.BankGold, rec.BankGems};
  plan.Change = {plan.After.Gold - stored.Gold, plan.After.Gems - stored.Gems};
  plan.Texts = Move_Lines(moves, rec.RealName, stored, plan.After, {});
  plan.Sync = b.SyncWrites;
  CommitCounts n;
  Commit_Pieces(c, Intent_Path(b.Files.IgmDir), plan, &n);
  b.Flushes += n.Flushes;
  b.IntentFlushes += n.Intent_Flushes;
}

bool Put_Visitor_Locked(StoreContext& c, BankState& b, const std::string& path, const FileLock& lock) {
  int64_t pos = Locate_Visitor_Locked(b, path, b.Rec.RealName);
  const bool moved = pos == Bank_Record_Count(path) && File_Size(path) % static_cast<int64_t>(kBankRecSize) != 0;
  Commit_Bank_Record(c, b, path, lock, pos, b.Rec, {b.Rec.BankGold, b.Rec.BankGems}, {});
  b.BankRecPos = pos;
  b.RecBase = b.Rec;
  b.RecBaseSet = true;
  return moved;
}

// Only the visit's own changes go onto what is stored now (see
// docs/departures.md, "A visit's save merges with what is stored").
BankPlayerRec Merge_Bank_Record(const BankPlayerRec& stored, const BankPlayerRec& base,
                                const BankPlayerRec& mine) {
  BankPlayerRec out = stored;
  auto wrap32 = [](int32_t s, int32_t b, int32_t m) {
    return s == b ? m : Wrap32(int64_t{s} + (int64_t{m} - int64_t{b}));
  };
  auto capped = [](int32_t s, int32_t b, int32_t m, int32_t cap) {
    if (s == b) return m;
    const int64_t v = int64_t{s} + (int64_t{m} - int64_t{b});
    return static_cast<int32_t>(v < 0 ? 0 : v > cap ? cap : v);
  };
  auto u8 = [](uint8_t s, uint8_t b, uint8_t m) {
    return s == b ? m : Wrap_U8(int64_t{s} + (int64_t{m} - int64_t{b}));
  };
  out.VisitsToday = u8(stored.VisitsToday, base.VisitsToday, mine.VisitsToday);
  out.GemsTransCount = u8(stored.GemsTransCount, base.GemsTransCount, mine.GemsTransCount);
  out.GoldTransCount = u8(stored.GoldTransCount, base.GoldTransCount, mine.GoldTransCount);
  out.CharmGain = stored.CharmGain == base.CharmGain
                      ? mine.CharmGain
                      : Wrap16(int64_t{stored.CharmGain} + (int64_t{mine.CharmGain} - base.CharmGain));
  out.GemsInterest = wrap32(stored.GemsInterest, base.GemsInterest, mine.GemsInterest);
  out.GoldInterest = wrap32(stored.GoldInterest, base.GoldInterest, mine.GoldInterest);
  out.GemsDeposits = capped(stored.GemsDeposits, base.GemsDeposits, mine.GemsDeposits, MaxGems);
  out.GemsWithdrawn = capped(stored.GemsWithdrawn, base.GemsWithdrawn, mine.GemsWithdrawn, MaxGems);
  out.GoldDeposits = capped(stored.GoldDeposits, base.GoldDeposits, mine.GoldDeposits, MaxGold);
  out.GoldWithdrawn = capped(stored.GoldWithdrawn, base.GoldWithdrawn, mine.GoldWithdrawn, MaxGold);
  out.GemsTransAmount = wrap32(stored.GemsTransAmount, base.GemsTransAmount, mine.GemsTransAmount);
  out.GoldTransAmount = wrap32(stored.GoldTransAmount, base.GoldTransAmount, mine.GoldTransAmount);
  out.BankGems = capped(stored.BankGems, base.BankGems, mine.BankGems, MaxGems);
  out.BankGold = capped(stored.BankGold, base.BankGold, mine.BankGold, MaxGold);
  out.WisdomPoints = wrap32(stored.WisdomPoints, base.WisdomPoints, mine.WisdomPoints);
#define TLB_TAKE(f) \
  if (mine.f != base.f) out.f = mine.f
  TLB_TAKE(RealName); TLB_TAKE(LordName); TLB_TAKE(PlayerNum);
  TLB_TAKE(FlirtedGordon); TLB_TAKE(FlirtedSamantha); TLB_TAKE(PaidCharmTax);
  TLB_TAKE(PaidGemsInterest); TLB_TAKE(PaidGoldInterest);
#undef TLB_TAKE
  return out;
}

namespace {

// The visitor's merged bank record and where it goes, under the lock. A
// record is only ever written against what it was read as: without that
// baseline a merge cannot tell the visit's changes from another node's.
std::pair<int64_t, BankPlayerRec> Merge_Visitor_Locked(const BankState& b, const std::string& path, int64_t pos,
                                                       Balances& stored_balances) {
  if (!b.RecBaseSet) throw std::logic_error("the visitor's bank record is saved without the record it was read as");
  const bool stored_here = pos < Bank_Record_Count(path);
  const BankPlayerRec stored = stored_here ? Read_Bank_Record(path, pos) : Fresh_Record(b.Rec);
  stored_balances = {stored.BankGold, stored.BankGems};
  return {pos, Merge_Bank_Record(stored, b.RecBase, b.Rec)};
}

void Take_Names(BankState& b, const HostState& h) {
  b.Rec.RealName = h.Player.RealName.substr(0, kBankRealNameMax);
  b.Rec.LordName = h.Player.LordName.substr(0, kBankLordNameMax);
}

Transcript Missing_Database(StoreContext& c, BankState& b, const HostState& h) {
  Transcript t;
  t.Line("  `0WARNING: `!The `$BANKPLAY.DAT `!file does `@NOT `!exist.");
  t.Blank();
  t.Line("  `%Executing `$Restore Database File from Backup `%process.");
  t.Append(Restore_Bank_Database(c, b, h));
  return t;
}

// The held lines a save writes: this bank's moves when the bank's record
// is written, LORD's when LORD's money is; the rest stay held. Dropped
// from the held ones only once written.
bool Goes_With(const HeldMove& m, bool lord_money) { return m.Lord ? lord_money : true; }

std::vector<HeldMove> Held_For(const StoreContext& c, bool lord_money) {
  std::vector<HeldMove> out;
  for (const HeldMove& m : c.log.Held)
    if (Goes_With(m, lord_money)) out.push_back(m);
  return out;
}

// What a save that could not write the bank's part gives up: the visit's
// changes since its last save, on both sides, so no later write carries
// them; its held lines go (a move never written leaves no line); one line
// says what was given up (see docs/departures.md, "No money of LORD's
// record without the bank's record").
void Give_Up(StoreContext& c, BankState& b, HostState& host, const std::string& reason) {
  const HostPlayerRec base = Host_Baseline(host.Player);
  const HostPlayerRec& mine = host.Player;
  auto d = [](int64_t now, int64_t was) { return std::to_string(now - was); };
  Log_Event(c, "save-failed " + Log_Name(b.Rec.RealName) + " gold " + d(b.Rec.BankGold, b.RecBase.BankGold) +
                   " gems " + d(b.Rec.BankGems, b.RecBase.BankGems) + " hand " +
                   d(mine.GoldInHand, base.GoldInHand) + " lord-bank " + d(mine.GoldInBank, base.GoldInBank) +
                   " lord-gems " + d(mine.Gems, base.Gems) + " reason " + Log_Name(reason));
  Give_Up_Money(host.Player);
  if (b.RecBaseSet) b.Rec = b.RecBase;
  c.log.Held.clear();
}

std::string Short_Reason(const IoError& e) { return e.op() + " " + Name_Part(e.path()) + ": " + e.reason(); }

// What one save writes, as the two entry points ask for it. `host` is the
// LORD record to write beside the bank record (null: the bank record
// alone); `bank` whether the bank record is written. The money of LORD's
// record is written only with the bank's record.
struct SavePlan {
  const HostState& names;  // the visitor's names and LORD's directory
  HostState* host = nullptr;
  bool bank = false;
  bool on_now = false;  // LORD's record goes with On_Now 1
  const std::function<void(Visit_Locked&)>& step;
};

// What a save has found and built so far, step by step, up to the commit.
struct SaveRun {
  std::string stored_name;  // the visitor's RealName as last read
  std::string db;
  std::string intent_path;
  Visit_Locked v;
  bool missing = false;  // BANKPLAY.DAT is gone: the restore, after the locks
  bool pair = false;     // both records are written, as a pair
  CommitPlan plan;          // the pieces, LORD's first, and their lines
  HostPlayerRec host_rec;   // LORD's record as it is written
  HostPlayerRec host_base;  // and as this run read it
  std::vector<std::pair<int64_t, BankPlayerRec>> bank_recs;
  bool wrote_bank = false;
};

// The locks of one save; they go when the save leaves its locked part,
// before anything is logged or shown.
struct SaveLocks {
  std::optional<FileLock> player;
  std::optional<FileLock> bank;
};

SaveRun Begin_Save(BankState& b, const SavePlan& p) {
  if (p.host && p.on_now) p.host->Player.On_Now = 1;
  SaveRun run;
  run.stored_name = b.RecBaseSet ? b.RecBase.RealName : b.Rec.RealName;
  if (p.bank) Take_Names(b, p.names);
  if (p.host || p.step) run.v.Player_Path = Player_Dat_Path(p.names.LordDir);
  run.db = Db_Path(b);
  run.intent_path = Intent_Path(b.Files.IgmDir);
  return run;
}

// PLAYER.DAT before BANKPLAY.DAT, everywhere. A run's waits: they end on a
// hang-up or an end signal, and the save is then given up.
void Take_Locks(StoreContext& c, const SavePlan& p, SaveRun& run, SaveLocks& locks) {
  if (p.host) locks.player.emplace(c, run.v.Player_Path);
  if (p.bank && File_Exists(run.db)) {
    locks.bank.emplace(c, run.db);
    // Removed while we waited for the lock: the restore after the save.
    if (File_Size(run.db) >= 0) run.v.Bank_Path = run.db;
  }
  run.missing = p.bank && run.v.Bank_Path.empty();
  run.pair = p.host && !run.v.Bank_Path.empty();
}

// LORD's record merged with what is stored now; without the bank's record
// its money stays as stored.
void Build_Host_Side(const SavePlan& p, SaveRun& run) {
  if (!p.host) return;
  const HostState& host = *p.host;
  run.host_base = Host_Baseline(host.Player);
  const HostPlayerRec stored = Read_Player_Record_Locked(run.v.Player_Path, host.PlayNum);
  HostPlayerRec merged =
      Merge_Host_Player(stored, run.host_base, run.pair ? host.Player : Without_Money(host.Player, run.host_base));
  if (p.on_now) merged.On_Now = 1;
  IntentPiece piece;
  piece.File = IntentFile::Player;
  piece.At = int64_t{host.PlayNum} * int64_t{kHostPlayerSize};
  piece.Old = Bytes(reinterpret_cast<const char*>(stored.Raw.data()), kHostPlayerSize);
  piece.New = Encode_Host_Player(merged);
  run.host_rec = Decode_Host_Player(U8p(piece.New));
  run.plan.Files.Player = run.v.Player_Path;
  run.plan.Pieces.insert(run.plan.Pieces.begin(), std::move(piece));
}

// The visitor's merged bank record and the step's others as one block, and
// the log's lines for them.
void Build_Bank_Side(const StoreContext& c, const BankState& b, SaveRun& run) {
  if (run.v.Bank_Path.empty()) return;
  Balances stored;
  run.bank_recs.push_back(Merge_Visitor_Locked(b, run.db, run.v.Visitor_Pos, stored));
  for (const auto& extra : run.v.Also) run.bank_recs.push_back(extra);
  for (IntentPiece& piece : Bank_Pieces(run.db, run.bank_recs)) run.plan.Pieces.push_back(std::move(piece));
  const Balances after{run.bank_recs.front().second.BankGold, run.bank_recs.front().second.BankGems};
  CommitPlan& plan = run.plan;
  plan.Texts = Move_Lines(Held_For(c, run.pair), b.Rec.RealName, stored, after,
                          {run.host_rec.GoldInHand, run.host_rec.GoldInBank});
  plan.Files.Bank = run.db;
  plan.Name = b.Rec.RealName;
  plan.Visitor = run.v.Visitor_Pos;
  plan.After = after;
  plan.Change = {after.Gold - stored.Gold, after.Gems - stored.Gems};
}

// A node stalled past the stale limit has lost its locks: write nothing
// (see docs/departures.md, "Every commit of the bank's files checks its locks first").
void Commit_Save(StoreContext& c, BankState& b, SaveRun& run, const SaveLocks& locks) {
  CommitPlan& plan = run.plan;
  plan.Player_Lock = locks.player ? &*locks.player : nullptr;
  plan.Bank_Lock = locks.bank ? &*locks.bank : nullptr;
  plan.Sync = b.SyncWrites;
  // Without the bank's lock no intent: LORD's fields without money alone.
  plan.Intent = b.PairIntent && plan.Bank_Lock;
  CommitCounts counts;
  try {
    Commit_Pieces(c, run.intent_path, plan, &counts);
  } catch (...) {
    b.Flushes += counts.Flushes;
    b.IntentFlushes += counts.Intent_Flushes;
    throw;
  }
  b.Flushes += counts.Flushes;
  b.IntentFlushes += counts.Intent_Flushes;
}

// The records in memory become what was written; the held lines written
// go.
void Adopt_Written(StoreContext& c, BankState& b, const SavePlan& p, SaveRun& run) {
  if (p.host) p.host->Player = run.pair ? run.host_rec : With_Pending_Money(run.host_rec, run.host_base, p.host->Player);
  if (run.bank_recs.empty()) return;
  std::erase_if(c.log.Held, [pair = run.pair](const HeldMove& m) { return Goes_With(m, pair); });
  b.Rec = run.bank_recs.front().second;
  b.RecBase = b.Rec;
  b.RecBaseSet = true;
  b.BankRecPos = run.v.Visitor_Pos;
  run.wrote_bank = true;
}

// Everything is read and computed before the first write, so the two
// writes follow each other with nothing in between (see
// docs/departures.md, "Both records of a visit are written together").
// The locks go when this returns or throws.
void Save_Locked(StoreContext& c, BankState& b, const SavePlan& p, SaveRun& run) {
  SaveLocks locks;
  Take_Locks(c, p, run, locks);
  // A save another run left cut in two is settled before ours is begun
  // (LORD's half only when we hold PLAYER.DAT's lock).
  if (!run.v.Bank_Path.empty())
    Settle_Intent_Locked(c, run.intent_path, {run.pair ? run.v.Player_Path : "", run.db});
  if (!run.v.Bank_Path.empty()) run.v.Visitor_Pos = Locate_Visitor_Locked(b, run.db, run.stored_name);
  if (p.step) p.step(run.v);
  Build_Host_Side(p, run);
  Build_Bank_Side(c, b, run);
  Commit_Save(c, b, run, locks);
  Adopt_Written(c, b, p, run);
}

void Give_Up_Save(StoreContext& c, BankState& b, const SavePlan& p, const std::string& reason) {
  if (p.host && p.bank) Give_Up(c, b, *p.host, reason);
}

// The one save of the visitor's records: lock, settle, build the pair,
// commit; a failure gives the visit's changes up. The lines go out with
// the commit, with the balances as written.
Transcript Save_Records(StoreContext& c, BankState& b, const SavePlan& p) {
  if (!p.host && !p.bank) return {};
  SaveRun run = Begin_Save(b, p);
  try {
    Save_Locked(c, b, p, run);
  } catch (const IoError& e) {
    Give_Up_Save(c, b, p, Short_Reason(e));
    throw;
  } catch (const ProgramEnd&) {
    Give_Up_Save(c, b, p, "the wait for a lock ended with the run");
    throw;
  }
  if (run.missing) {
    if (p.host) Give_Up(c, b, *p.host, "BANKPLAY.DAT missing");
    return Missing_Database(c, b, p.names);
  }
  if (run.wrote_bank) Vouch_Records(c, run.db);
  return {};
}

}  // namespace

Transcript Save_Bank_Record(StoreContext& c, BankState& b, const HostState& h,
                            const std::function<void(Visit_Locked&)>& step) {
  return Save_Records(c, b, {.names = h, .host = nullptr, .bank = true, .on_now = false, .step = step});
}

Transcript Save_Visit_Records(StoreContext& c, BankState& b, HostState& h, bool on_now,
                              const std::function<void(Visit_Locked&)>& step) {
  return Save_Records(c, b, {.names = h, .host = h.HostPlayerLoaded ? &h : nullptr, .bank = b.BankRecLoaded,
                             .on_now = on_now, .step = step});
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

Transcript Clamp_Bank_Record(StoreContext& c, BankState& b, HostState& h) {
  Clamp_Balances(b.Rec);
  return Save_Visit_Records(c, b, h);
}

}  // namespace tlb
