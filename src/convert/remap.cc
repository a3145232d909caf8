#include "convert/remap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/coding.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "bankdb/bank_record.h"
#include "bankdb/ledger.h"
#include "store/event_log.h"
#include "convert/old_record.h"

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

}  // namespace

int Run_Remap(RemapConsole& con, Clock& clock, const std::string& dir) {
  // The counters are wide: a large old database is counted truthfully and
  // never pauses again once past the 140th record (see docs/departures.md).
  uint64_t processed = 0, converted = 0, skipped = 0;
  const std::string version = kRemapVersion;

  con.Clear_Screen();
  Blank(con);
  Say(con, " Running T.L.BANK v1.50 to v1.60/v1.70 Database Conversion Utility.");
  Say(con, " TLBREMAP.EXE " + version + ":  Compile Date:  September 18, 2007.");
  Say(con, " ** TLBREMAP " + version + " was officially released on:  September 18th, 2007.");
  Blank(con);
  Say(con, " TLBREMAP.EXE reads your TB15PLAY.DAT file, and converts its ");
  Say(con, " records to use TLBank v1.70's's player database format.  ");
  Say(con, " It writes them to the IGM's new database file BANKPLAY.DAT. ");
  Say(con, " Deleted records are NOT written to the new file.");
  Blank(con);
  Say(con, " Searching now for an TB15PLAY.DAT File to process.");

  const std::string old_path = dir + "TB15PLAY.DAT";
  const std::string new_path = dir + "BANKPLAY.DAT";
  Say(con, "   Looking in directory: " + dir);
  Say(con, "   Searching for file:   " + old_path);
  Blank(con);

  const std::string found = Find_NoCase(old_path);
  if (File_Size(found) < 0) {
    Say(con, " ERROR:  Could Not Find Tavrena's LORD Bank Database File ...");
    Say(con, " The file TB15PLAY.DAT is missing from this directory.");
    Blank(con);
    Say(con, " To use TLBREMAP to convert your v1.50 BANKPLAY.DAT File ");
    Say(con, " into a new BANKPLAY.DAT file, which is compatible with ");
    Say(con, " Tavrena's LORD Bank v1.70, rename your existing ");
    Say(con, " BANKPLAY.DAT File to TB15PLAY.DAT.  Then re-run TLBREMAP. ");
    Blank(con);
    return kExitFailed;
  }

  // An earlier database is kept as BANKPLAY.OLD; one kept before is never
  // overwritten (docs/departures.md).
  const std::string earlier = Find_NoCase(new_path);
  const bool has_earlier = File_Size(earlier) >= 0;
  const std::string kept_path = dir + "BANKPLAY.OLD";
  struct stat kept_st {};
  if (has_earlier && lstat(Find_NoCase(kept_path).c_str(), &kept_st) == 0) {
    Say(con, " ERROR:  BANKPLAY.DAT is there, and so is BANKPLAY.OLD, where TLBREMAP");
    Say(con, " would keep it.  Nothing was converted or replaced.  Move BANKPLAY.OLD");
    Say(con, " somewhere safe (or delete it), then re-run TLBREMAP.");
    Blank(con);
    return kExitFailed;
  }

  Say(con, " Located TB15PLAY.DAT File. Processing database records now.");
  Say(con, "   Creating file:  " + new_path);
  Blank(con);
  Say(con, "  TLBREMAP.EXE will pause screen after displaying each batch of ");
  Say(con, "  20 records, so user can monitor the records processed. Records ");
  Say(con, "  with no valid LORD Character AND Real Names are NOT converted.");
  Blank(con);
  Say(con, "    Four seconds delay for time to read above text.");
  Blank(con);
  clock.Sleep_Ms(4000);

  std::optional<Bytes> old_data = Read_File(found);
  if (!old_data) Throw_Io("open", found, ENOENT);
  const Bytes& old = *old_data;

  // The new database is built in memory and put in place in one step at the
  // end, so an interrupted run leaves any earlier BANKPLAY.DAT as it was
  // (see docs/departures.md).
  Bytes out;
  std::vector<BankPlayerRec> made;
  const size_t whole = old.size() / kOldRecSize;
  for (size_t i = 0; i < whole; ++i) {
    OldPlayerRec rec = Decode_Old_Record(U8p(old) + i * kOldRecSize);
    ++processed;
    Say(con, "   Processing old record of " + rec.LordName);
    if (Is_Unused_Old_Record(rec)) {
      ++skipped;
    } else {
      ++converted;
      made.push_back(Map_Old_Record(rec));
      out += Encode_Bank_Record(made.back());
    }
    if (processed % 20 == 0 && processed <= 140) {
      con.Write_Line("     <PAUSE> ");
      con.Wait_Key();
    }
  }
  // A partial record is reported, never converted (see docs/departures.md).
  const size_t tail = old.size() % kOldRecSize;
  if (tail != 0)
    Say(con, " Incomplete last record of " + Num(tail) +
                 " bytes at the end of TB15PLAY.DAT was not converted.");

  // Nothing to write replaces nothing: an empty or all-skipped old file
  // must not wipe out a database that is there (see docs/departures.md).
  const bool write_new = converted > 0 || !has_earlier;
  if (write_new) {
    if (has_earlier) Keep_As(earlier, kept_path);
    Replace_File(has_earlier ? earlier : new_path, out);
  }
  // The log: every balance the new file holds, then the conversion.
  const std::string log = Find_NoCase(dir + kLogName);
  if (write_new)
    for (const std::string& line : Checkpoint_Lines(made)) Append_Log_Line(clock, log, 0, line);
  Append_Log_Line(clock, log, 0,
                  "remap read " + Num(processed) + " written " + Num(write_new ? converted : 0) + " skipped " +
                      Num(skipped) + " from " + Log_Name("TB15PLAY.DAT") +
                      (!write_new ? " unchanged" : has_earlier ? " old " + Log_Name("BANKPLAY.OLD") : ""));

  Blank(con);
  Say(con, "  FINISHED:  Processed " + Num(processed) + " old database records.");
  Blank(con);
  if (skipped != 0) {
    Say(con, "  NOTES:  Skipped writing " + Num(skipped) + " database records which ");
    Say(con, "          do not belong to valid users of the IGM.");
    Blank(con);
  }
  if (write_new) {
    Say(con, "  SUMMARY: Converted " + Num(converted) + " old database records from TB15PLAY.DAT ");
    Say(con, "           file, and wrote them to the new BANKPLAY.DAT file.");
    Blank(con);
    if (has_earlier) {
      Say(con, "  The earlier BANKPLAY.DAT was kept as BANKPLAY.OLD.");
      Blank(con);
    }
  } else {
    Say(con, "  SUMMARY: No records to convert in TB15PLAY.DAT, so the earlier");
    Say(con, "           BANKPLAY.DAT was left as it was.");
    Blank(con);
  }
  Say(con, " TLBREMAP.EXE " + version + " is done; BANKPLAY.DAT is ready for TAVBANK.EXE.");
  Blank(con);
  return kExitOk;
}

}  // namespace tlb
