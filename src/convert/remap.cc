#include "convert/remap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "bankdb/bank_record.h"
#include "bankdb/ledger.h"
#include "base/coding.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "convert/old_record.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/lock.h"
#include "store/leftovers.h"

namespace tlb {

namespace {

// Character 254 of code page 437, the small filled square every line starts with.
constexpr char kSquare = '\xFE';

void Say(RemapConsole& con, std::string_view text) {
  std::string line(1, kSquare);
  line += text;
  con.Write_Line(line);
}

void Blank(RemapConsole& con) { con.Write_Line(" "); }

std::string Num(uint64_t n) { return std::to_string(n); }

// A second name for the earlier database (a hard link, else a copy made
// new); never replaces an existing file of the new name.
void Keep_As(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return;
  if (errno == EEXIST) Throw_Io("keep " + from + " as", to, EEXIST);
  std::optional<Bytes> data = Read_File(from);
  if (!data) Throw_Io("open", from, ENOENT);
  UniqueFd fd(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) Throw_Io("create", to);
  size_t done = 0;
  while (done < data->size()) {
    ssize_t w = write(fd.get(), data->data() + done, data->size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : ENOSPC;
      fd.reset();
      unlink(to.c_str());
      Throw_Io("write", to, e);
    }
    done += static_cast<size_t>(w);
  }
  if (fsync(fd.get()) != 0 || !fd.Close()) {
    unlink(to.c_str());
    Throw_Io("write", to);
  }
}

void Say_All(RemapConsole& con, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) {
    if (l.empty()) Blank(con);
    else Say(con, l);
  }
}

void Intro(RemapConsole& con, const std::string& dir) {
  const std::string version = kRemapVersion;
  con.Clear_Screen();
  Blank(con);
  Say(con, " Running T.L.BANK v1.50 to v1.60/v1.70 Database Conversion Utility.");
  Say(con, " TLBREMAP.EXE " + version + ":  Compile Date:  September 18, 2007.");
  Say(con, " ** TLBREMAP " + version + " was officially released on:  September 18th, 2007.");
  Say_All(con, {"", " TLBREMAP.EXE reads your TB15PLAY.DAT file, and converts its ",
                " records to use TLBank v1.70's's player database format.  ",
                " It writes them to the IGM's new database file BANKPLAY.DAT. ",
                " Deleted records are NOT written to the new file.", "",
                " Searching now for an TB15PLAY.DAT File to process."});
  Say(con, "   Looking in directory: " + dir);
  Say(con, "   Searching for file:   " + dir + "TB15PLAY.DAT");
  Blank(con);
}

void Report_Missing(RemapConsole& con) {
  Say_All(con, {" ERROR:  Could Not Find Tavrena's LORD Bank Database File ...",
                " The file TB15PLAY.DAT is missing from this directory.", "",
                " To use TLBREMAP to convert your v1.50 BANKPLAY.DAT File ",
                " into a new BANKPLAY.DAT file, which is compatible with ",
                " Tavrena's LORD Bank v1.70, rename your existing ",
                " BANKPLAY.DAT File to TB15PLAY.DAT.  Then re-run TLBREMAP. ", ""});
}

void Report_Kept_Before(RemapConsole& con) {
  Say_All(con, {" ERROR:  BANKPLAY.DAT is there, and so is BANKPLAY.OLD, where TLBREMAP",
                " would keep it.  Nothing was converted or replaced.  Move BANKPLAY.OLD",
                " somewhere safe (or delete it), then re-run TLBREMAP.", ""});
}

void Announce(RemapConsole& con, Clock& clock, const std::string& new_path) {
  Say(con, " Located TB15PLAY.DAT File. Processing database records now.");
  Say(con, "   Creating file:  " + new_path);
  Say_All(con, {"", "  TLBREMAP.EXE will pause screen after displaying each batch of ",
                "  20 records, so user can monitor the records processed. Records ",
                "  with no valid LORD Character AND Real Names are NOT converted.", "",
                "    Four seconds delay for time to read above text.", ""});
  clock.Sleep_Ms(4000);
}

// One line per old record, a pause after each batch of 20 up to the 140th.
void Show_Progress(RemapConsole& con, const Remap_Result& res) {
  uint64_t n = 0;
  for (const std::string& name : res.Names) {
    Say(con, "   Processing old record of " + name);
    if (++n % 20 == 0 && n <= 140) {
      con.Write_Line("     <PAUSE> ");
      con.Wait_Key();
    }
  }
  // A partial record is reported, never converted (see docs/departures.md,
  // "An incomplete last record is reported").
  if (res.Tail != 0)
    Say(con, " Incomplete last record of " + Num(res.Tail) +
                 " bytes at the end of TB15PLAY.DAT was not converted.");
}

void Summary(RemapConsole& con, const Remap_Result& res, bool wrote, bool has_earlier) {
  Blank(con);
  Say(con, "  FINISHED:  Processed " + Num(res.Processed) + " old database records.");
  Blank(con);
  if (res.Skipped != 0) {
    Say(con, "  NOTES:  Skipped writing " + Num(res.Skipped) + " database records which ");
    Say_All(con, {"          do not belong to valid users of the IGM.", ""});
  }
  if (wrote) {
    Say(con, "  SUMMARY: Converted " + Num(res.Converted) + " old database records from TB15PLAY.DAT ");
    Say_All(con, {"           file, and wrote them to the new BANKPLAY.DAT file.", ""});
    if (has_earlier) Say_All(con, {"  The earlier BANKPLAY.DAT was kept as BANKPLAY.OLD.", ""});
  } else {
    Say_All(con, {"  SUMMARY: No records to convert in TB15PLAY.DAT, so the earlier",
                  "           BANKPLAY.DAT was left as it was.", ""});
  }
  Say(con, std::string(" TLBREMAP.EXE ") + kRemapVersion + " is done; BANKPLAY.DAT is ready for TAVBANK.EXE.");
  Blank(con);
}

}  // namespace

Remap_Result Convert_Old_Database(const Bytes& old) {
  // The counters are wide: a large old database is counted truthfully (see
  // docs/departures.md, "The converter's counters are wide").
  Remap_Result res;
  const size_t whole = old.size() / kOldRecSize;
  for (size_t i = 0; i < whole; ++i) {
    const OldPlayerRec rec = Decode_Old_Record(U8p(old) + i * kOldRecSize);
    ++res.Processed;
    res.Names.push_back(rec.LordName);
    if (Is_Unused_Old_Record(rec)) {
      ++res.Skipped;
    } else {
      ++res.Converted;
      res.Out += Encode_Bank_Record(Map_Old_Record(rec));
    }
  }
  res.Tail = old.size() % kOldRecSize;
  return res;
}

int Run_Remap(RemapConsole& con, Clock& clock, const std::string& dir) {
  Intro(con, dir);
  // Work files of killed runs go first (store/leftovers.h).
  LockTable locks;  // the converter's run
  Append_Log_Lines(clock, locks, Find_NoCase(dir + kLogName), 0, Remove_Leftovers(dir));
  const std::string found = Find_NoCase(dir + "TB15PLAY.DAT");
  if (File_Size(found) < 0) {
    Report_Missing(con);
    return kExitFailed;
  }
  // An earlier database is kept as BANKPLAY.OLD; one kept before is never
  // overwritten (see docs/departures.md, "The earlier BANKPLAY.DAT is kept
  // as BANKPLAY.OLD").
  const std::string new_path = dir + "BANKPLAY.DAT";
  const std::string earlier = Find_NoCase(new_path);
  const bool has_earlier = File_Size(earlier) >= 0;
  const std::string kept_path = dir + "BANKPLAY.OLD";
  struct stat kept_st {};
  if (has_earlier && lstat(Find_NoCase(kept_path).c_str(), &kept_st) == 0) {
    Report_Kept_Before(con);
    return kExitFailed;
  }
  Announce(con, clock, new_path);

  std::optional<Bytes> old = Read_File(found);
  if (!old) Throw_Io("open", found, ENOENT);
  const Remap_Result res = Convert_Old_Database(*old);
  Show_Progress(con, res);

  // Put in place in one step once complete, so an interrupted run leaves
  // any earlier BANKPLAY.DAT as it was; nothing to write replaces nothing
  // (see docs/departures.md, "BANKPLAY.DAT is replaced in one step", and
  // "No records to convert replaces nothing").
  const bool write_new = res.Converted > 0 || !has_earlier;
  if (write_new) {
    // Under BANKPLAY.DAT's lock, as every program writes it, so no visit's
    // save falls between (see docs/departures.md, "BANKPLAY.DAT is replaced
    // under its lock").
    FileLock lock(clock, locks, new_path);
    if (has_earlier) Keep_As(earlier, kept_path);
    Replace_File(has_earlier ? earlier : new_path, res.Out, "", Commit_Under({&lock}));
  }
  // The log: every balance the new file holds, then the conversion.
  // All of them under one hold of the log's lock.
  std::vector<std::string> lines;
  if (write_new) lines = Checkpoint_Lines(Decode_Bank_Records(res.Out));
  lines.push_back("remap read " + Num(res.Processed) + " written " + Num(write_new ? res.Converted : 0) + " skipped " +
                  Num(res.Skipped) + " from " + Log_Name("TB15PLAY.DAT") +
                  (!write_new ? " unchanged" : has_earlier ? " old " + Log_Name("BANKPLAY.OLD") : ""));
  Append_Log_Lines(clock, locks, Find_NoCase(dir + kLogName), 0, lines);
  Summary(con, res, write_new, has_earlier);
  return kExitOk;
}

}  // namespace tlb
