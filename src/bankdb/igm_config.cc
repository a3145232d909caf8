/*
 * Loads the bank's configuration, mends what does not fit where the program runs, and hands the
 * result to the visit's state. Problems are shown and logged as they are met, but the file is
 * written at most once, after both directory checks. b.Config is assigned last, so a missing file
 * or an exception leaves it as it was.
 */
#include "bankdb/igm_config.h"

#include <cerrno>
#include <optional>

#include "bankdb/bank_state.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "host/host_state.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

void Rewrite_Config(StoreContext& c, IgmConfig& cfg, const std::string& path) {
  // Changes the caller's cfg, not a copy, so Read_Config goes on with the same limit that went to
  // the file.
  if (cfg.MaxVisitsPerDay > kMaxDailyLimit) cfg.MaxVisitsPerDay = kMaxDailyLimit;
  FileLock lock(c, path);
  Replace_File(path, Encode_Config(cfg), "", Commit_Under({&lock}));
}

namespace {

Transcript Missing_Config_Screen(const std::string& path) {
  Transcript t;
  t.Blank();
  t.Line("  `$Tavrena's LORD Bank:  `!Read_Config Error: ");
  t.Blank();
  t.Line("  `%The IGM was unable to find the `0TAVBANK2.DAT `%IGM config file!");
  t.Blank();
  t.Line(Cut("    `!Searched for:  `$" + path));
  t.Line("    `%Have you installed the IGM yet?");
  t.Blank();
  t.Line("    `%Please notify your sysop that the IGM needs to be re-installed.");
  t.Blank();
  t.Line("  `$Returning you to `@LORD's `$Other Places Menu now.");
  t.Blank();
  t.More();
  return t;
}

// A directory path in the file that is not where the program runs (`which`:
// "IGM" or "LORD") is set to `dir`, said and logged; true when it was.
bool Correct_Path(StoreContext& c, std::string& stored, const std::string& dir, const char* which,
                  const Show& show) {
  // Case does not count: a stored "c:\lord\" agrees with "C:\LORD\" and causes no rewrite.
  if (Up_Str(dir) == Up_Str(stored)) return false;
  const std::string w = which;
  Transcript t;
  t.Blank();
  t.Line("  `@ERROR:  `!Invalid " + w + " Directory Path detected in `0TAVBANK2.DAT.");
  Log_Error(c, "Invalid " + w + " Directory Path in TAVBANK2.DAT, reset to: " + dir);
  t.Line(Cut("  `!" + w + " Path reset to:  `$" + dir));
  t.Line("  `!IGM Config File rewritten to use corrected " + w + " Path.");
  t.Blank();
  stored = dir.substr(0, 100);
  t.More();
  show(t);
  return true;
}

}  // namespace

std::optional<std::string> Read_Config(StoreContext& c, BankState& b, const HostState& h, const Show& show) {
  const std::string path = Find_NoCase(b.Files.Config);
  if (!File_Exists(path)) {
    Log_Fatal(c, "TAVBANK2.DAT not found: " + path);
    show(Missing_Config_Screen(path));
    // Also for the sysop, and as a failed run. See docs/departures.md, "A missing TAVBANK2.DAT also
    // goes to standard error and fails the run".
    return "Read_Config Error: the IGM was unable to find the TAVBANK2.DAT IGM config file! Searched for: " + path;
  }
  std::optional<Bytes> text;
  {
    // Let go at the end of this block: the screens below are shown without the lock, and
    // Rewrite_Config takes it on the same path itself.
    FileLock lock(c, path);
    text = Read_File(path);
  }
  // The file went away after the check above: this ends in an exception, not in the screen and
  // returned line.
  if (!text) Throw_Io("open", path, ENOENT);
  bool rewrite = false;
  IgmConfig cfg = Decode_Config(*text, kVisitFields, &rewrite);
  if (Correct_Path(c, cfg.IgmPath, b.Files.IgmDir, "IGM", show)) rewrite = true;
  // A separate test, not joined to the one above by ||, which would skip this path once the first
  // was corrected.
  if (Correct_Path(c, cfg.LordPath, h.LordDir, "LORD", show)) rewrite = true;
  if (rewrite) {
    Rewrite_Config(c, cfg, path);
    Transcript t;
    t.More();
    show(t);
  }
  cfg.HomeBbsFlag = Up_Str(cfg.BbsName) == "HOLLOW STEEPLE";
  // Colour codes are stripped from the player's name only: "`%Bob" matches a configured "bob".
  cfg.SysopFlag = Strip_Codes(Up_Str(h.Player.LordName)) == Up_Str(cfg.SysopLordName);
  b.Config = cfg;
  return std::nullopt;
}

}  // namespace tlb
