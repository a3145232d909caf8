// The daily rewrite as one commit: the new BANKPLAY.DAT and the day stamp
// BANKTIME.DAT are two files, so the rewrite first leaves a marker that
// says what it is about to put in place, and a program that finds one
// left by a kill or a power cut finishes the day or sees that nothing of
// it landed (docs/design.md, "The day's rewrite and its stamp").
//
// TLBDAY.DAT in the bank's directory, text, one "<key> <value>" per line:
//
//   TLB day commit 1
//   day <the day the rewrite starts: YYYY-MM-DD>
//   bank <the database's file name, as on disk>
//   size <bytes of the new database>       fnv64 <their FNV-1a, 16 hex digits>
//   inode <the new database's inode number>
//   old-size <bytes of the one it replaces, -1: none>   old-fnv64 <theirs>
//   carried <how many of the lines are an earlier day's, not yet logged>
//   line <a log line of the rewrite, stamped as it goes to TLBLOG.TXT>  (any number)
//   end
//
// BANKPLAY.DAT and BANKTIME.DAT keep their bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_files.h"
#include "bankdb/bank_state.h"
#include "base/coding.h"

namespace tlb {

struct StoreContext;
class FileLock;

constexpr const char* kDayMarkerName = "TLBDAY.DAT";
// The marker holds the rewrite's log lines: about two of 100 bytes or so
// per customer (a repair, a checkpoint). 64 MiB is over 200,000 customers,
// far past any LORD game, and small enough to read whole; a bigger file
// there is none of ours (a planted sparse file would cost a read of all of
// it). A rewrite whose marker would be bigger writes nothing.
constexpr int64_t kDayMarkerMax = int64_t{64} * 1024 * 1024;

struct DayMarker {
  BankDayStamp Day;
  std::string Bank;        // BANKPLAY.DAT as its name is on disk
  int64_t Size = 0;        // the new database
  uint64_t Hash = 0;
  uint64_t Inode = 0;      // its file's: a save writes in place, the rename moves it
  int64_t Old_Size = -1;   // the database it replaces (-1: there was none)
  uint64_t Old_Hash = 0;
  int64_t Carried = 0;     // the first lines: a kept marker's, of a day that landed
  std::vector<std::string> Lines;
  bool operator==(const DayMarker&) const = default;
};

// 64-bit FNV-1a of the bytes.
uint64_t Content_Hash(std::string_view bytes);

// "YYYY-MM-DD".
std::string Day_Text(const BankDayStamp& s);

std::string Day_Marker_Path(const std::string& igm_dir);
Bytes Encode_Day_Marker(const DayMarker& m);
// nullopt for anything but a whole marker (its "end" line included).
std::optional<DayMarker> Decode_Day_Marker(const Bytes& data);

// Through a work file beside it: written, flushed, `before_rename` (the
// lock check), renamed into place, the directory flushed. A marker over
// kDayMarkerMax is an IoError and nothing is written. Returns the inode of
// the marker in place, for Remove_Day_Marker.
uint64_t Write_Day_Marker(const std::string& path, const DayMarker& m, const std::function<void()>& before_rename);
// Removed (the directory flushed) while it is still the one written.
void Remove_Day_Marker(const std::string& path, uint64_t inode);

// BANKTIME.DAT as stored (a short file reads as zeros); nullopt when missing.
std::optional<BankDayStamp> Read_Day_Stamp(const std::string& path);
// The stamp moves to `s` unless it already holds that day or a later one
// (see docs/departures.md, "The day stamp never goes backwards"). True
// when written.
bool Move_Stamp_Forward(const std::string& path, const BankDayStamp& s, const std::function<void()>& before_rename);

// The marker's lines to the log (Log_Stamped). True when they went in, or
// when the run has no log; false when the log would not take them all
// (busy past its bound, full, no regular file): the marker then stays, so
// the next settle tries them again. Its day is stamped by then, so that
// settle pays nothing.
bool Log_Marker_Lines(StoreContext& c, const std::vector<std::string>& lines);

enum class DaySettled {
  None,         // no marker
  Settled,      // the rewrite had landed: its day stamped, its lines in the log
  Rolled_Back,  // its database never landed: the day is still to be done
  Set_Aside,    // none of ours (a link, a FIFO, a directory, torn, too big): TLBDAY.<id>.BAD
};

// Under BANKPLAY.DAT's lock (db_lock, held on `db`) and BANKTIME.DAT's
// (day_lock, on `day`): a marker left in igm_dir is settled by what
// BANKPLAY.DAT holds:
//   the new database (size and hash)        landed: settled
//   the old one                             rolled back
//   neither, in the new database's file    landed, written since: settled
//   neither, in another file               rolled back
// Settled: the stamp moves to the marker's day (never back), the marker's
// lines the log does not hold yet go in, the marker goes (it stays while
// the log takes not all of them), and "note rewrite settled day <day>".
// Rolled back: the lines it carried for an earlier day that landed go to
// the log (its own never), the marker goes, "note rewrite
// rolled-back day <day>". A marker that is not a whole regular file of
// ours is renamed aside with an error line; nothing is written from it.
// The marker's own lines go to the log here, under the locks, before the
// marker goes (the log's lock is a leaf, its wait bounded); the notes are
// handed back for the log once the locks are let go.
struct DaySettle {
  DaySettled How = DaySettled::None;
  std::vector<std::string> Notes;
  // Of a marker kept (its lines not all logged): those still missing, for
  // a rewrite that now writes its own marker over it to carry on.
  std::vector<std::string> Unlogged;
};
DaySettle Settle_Day_Marker_Locked(StoreContext& c, const std::string& igm_dir, const std::string& db,
                                   const std::string& day, const FileLock& db_lock, const FileLock& day_lock);
// The same for a program that holds neither lock: only when a marker is
// there are they taken (BANKPLAY.DAT's, then BANKTIME.DAT's); the notes
// go to the log after.
DaySettled Settle_Day_Marker(StoreContext& c, const BankFiles& files);

}  // namespace tlb
