/*
 * Runs the sysop's INSTALL, CONFIG and REMOVE commands as a series of dialog boxes. Run_Setup
 * fills a SetupState with the known directories, and Setup_Entry picks the command by its word and
 * asks for consent first. The state carries the paths and the Config from step to step, so a step
 * may only use a path after an earlier one has set it; Cleanup, for one, needs those that Remove
 * works out. A command can stop early by throwing ProgramEnd, and the changes made up to then
 * stay. Log_Setup notes the main changes in the bank's log.
 */
#include "setup/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/errors.h"
#include "base/paths.h"
#include "console/console.h"
#include "setup/host_files.h"
#include "store/event_log.h"
#include "store/copy.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

namespace {

constexpr std::string_view kConfigName = "TAVBANK2.DAT";
constexpr int kDefaultLimit = 25;

std::string Missing_Text(const std::string& path, std::string_view creating, const std::string& lord_path) {
  return "Unable to find " + path + " file! ||" + std::string(creating) + "LORD Path used:  " + lord_path;
}

// The bounds handed on are 1 and kMaxDailyLimit; the texts of the prompts give the upper one as a
// fixed 50.
int32_t Ask_Limit(DialogDriver& d, std::string_view prompt, int32_t def = kDefaultLimit) {
  return Prompt_Number(d, 0, 0, prompt, " Enter Number ", def, 1, kMaxDailyLimit);
}

// A directory set in the state wins over the process's own. getcwd gives no final slash except for
// the root, so Add_Backslash has to see to it for callers that append a name directly.
std::string Current_Dir(const SetupState& s) {
  if (!s.CurrentDir.empty()) return s.CurrentDir;
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) Throw_Io("getcwd", ".", errno);
  // getcwd leaves its text ended by a NUL in a longer buffer; the string is cut there, or the
  // leftover NULs would become part of the path.
  buf.resize(buf.find('\0'));
  return Add_Backslash(buf);
}

// Two names are the same file when device and inode agree. If either stat fails the answer is
// false, so a missing path counts as different.
bool Same_File(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A typed directory taken against the current directory: LORD starts the
// bank from its own directory, where a relative path would point elsewhere
// (see docs/departures.md, "INSTALL makes every typed directory absolute"). "." and ".." are folded
// away when the folded
// path names the same directory (a ".." after a symbolic link may not).
std::string Absolute_Dir(const SetupState& s, std::string_view typed) {
  namespace fs = std::filesystem;
  std::string joined = typed.empty() || typed.front() != '/' ? Current_Dir(s) + std::string(typed)
                                                              : std::string(typed);
  // Folds by text alone, without looking at the disk: "/bbs/bank/../lord" becomes "/bbs/lord". If
  // bank is a link to a directory elsewhere, the two can differ, and then the unfolded form is
  // kept.
  std::string folded = fs::path(joined).lexically_normal().string();
  if (folded != joined && Same_File(folded, joined)) joined = folded;
  return Path_Rule(joined);
}

// Holds the value at the ends of a byte where a bare cast would wrap: 300 becomes 255, not 44, and
// -5 becomes 0.
uint8_t Limit_Byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A refused directory is asked again. Once the keyboard has run dry nothing
// can correct it, so the command ends instead of asking for ever (see
// docs/departures.md, "A refused directory loop can end").
void Give_Up_Without_Input(DialogDriver& d) {
  // Called after the refusal, so a valid last answer is still taken when the input ends with it.
  if (d.Input_Ended()) throw ProgramEnd{kExitEnded};
}

// Never returns. Configure and Remove rely on this: the code below their calls goes straight on as
// if the file had been found.
void Wait_And_End(DialogDriver& d) {
  d.Delay_Ms(3000);
  throw ProgramEnd{kExitOk};
}

// A line in the bank's log for what a set-up command wrote: <word> <what>
// "<path>" ... user "<login>" (node 0: the sysop's own programs).
void Log_Setup(DialogDriver& d, const SetupState& s, std::string_view word, std::string_view what,
               const std::string& path, std::string_view more = "") {
  std::string line = std::string(word) + " " + std::string(what) + " " + Log_Name(path);
  if (!more.empty()) line += " " + std::string(more);
  // The log sits in s.IgmDir, known from the start, so steps can be logged before INSTALL has
  // asked for the IGM path.
  Append_Log_Line(d.console().clock, d.console().locks, Find_NoCase(s.IgmDir + kLogName), 0, line + " user " + Log_Name(Run_User()));
}

std::string Limit_Words(const IgmConfig& cfg) {
  return "visits " + std::to_string(cfg.MaxVisitsPerDay) + " gold-transfers " +
         std::to_string(cfg.GoldTransfersPerDay) + " gems-transfers " + std::to_string(cfg.GemsTransfersPerDay);
}

void Clear_Local(DialogDriver& d) {
  Screen& s = d.screen();
  s.Set_Attr(LightGray, Black);
  s.Clear();
}

}  // namespace

// Sets only what is known before a command runs. The other paths and the Config are filled in by
// Install, Configure or Remove.
SetupState Make_Setup_State(const BankFiles& files, const std::string& program_path,
                            const std::string& current_dir) {
  SetupState s;
  s.ProgramPath = program_path;
  s.IgmDir = files.IgmDir;
  s.CurrentDir = current_dir;
  return s;
}

int Run_Setup(DialogDriver& d, const BankFiles& files, std::string_view word,
              const std::string& program_path) {
  SetupState s = Make_Setup_State(files, program_path);
  Hide_Cursor(d);
  Setup_Entry(d, s, word);
  // Nothing was removed after a Cancel, so there is nothing to clean up
  // (see docs/departures.md, "Cancel at "Okay to remove" offers no clean-up").
  if (Upper_Ascii(word) == "REMOVE" && s.Removed) Cleanup(d, s);
  return kExitOk;
}

int Run_Setup(Console& c, const BankFiles& files, std::string_view word, const std::string& program_path) {
  DialogDriver d(c);
  return Run_Setup(d, files, word, program_path);
}

// Case does not matter in the word, and one that matches none of the three does nothing.
void Setup_Entry(DialogDriver& d, SetupState& s, std::string_view word) {
  const std::string w = Upper_Ascii(word);
  const std::string title = Strip_Title(s.ProductTitle);
  if (w == "INSTALL") {
    // The command line handed on ends in "/G" with no directory yet: Add_Entry puts LordPath after
    // it once Install has asked for it.
    if (Ask_Ok_Cancel(d, " TAVBANK INSTALL: ", "Okay to install " + title + " IGM?") == kDialogOk)
      Install(d, s, s.ProgramPath + " /N* /G");
  }
  if (w == "CONFIG") {
    Clear_Local(d);
    if (Ask_Ok_Cancel(d, " TAVBANK RE-CONFIGURE: ", "Okay to reconfigure " + title + " IGM?") == kDialogOk)
      Configure(d, s);
  }
  if (w == "REMOVE") {
    Clear_Local(d);
    if (Ask_Ok_Cancel(d, "TAVBANK UN-INSTALL: ", "Okay to remove " + title + " IGM?") == kDialogOk)
      Remove(d, s);
  }
}

namespace {

// A file of LORD's as found (whatever the case of its name), or, when it
// cannot be opened, `fresh` made new after a box that says so.
std::string Existing_Or_New(DialogDriver& d, const SetupState& s, const std::string& found,
                            const std::string& fresh, std::string_view word, std::string_view title,
                            std::string_view creating, void (*create)(DialogDriver&, const std::string&)) {
  // The caller has to keep the returned path for its later writes: it may be the name in the case
  // found on disk, or the new one.
  if (Can_Open(found)) return found;
  Message_Box(d, title, Missing_Text(fresh, creating, s.Config.LordPath));
  create(d, fresh);
  Log_Setup(d, s, word, "created", fresh);
  return fresh;
}

// Asks for a directory until `file` is in it.
std::string Ask_Dir_Holding(DialogDriver& d, const SetupState& s, std::string_view prompt,
                            const std::string& def, const char* file, std::string_view refusal) {
  for (;;) {
    // The offered default takes the same way through Absolute_Dir as a typed path. The result has
    // to end in a slash, since the file name is joined on directly.
    const std::string dir = Absolute_Dir(s, Prompt_String(d, 0, 0, 79, prompt, "", def, false));
    if (Can_Open(Find_NoCase(dir + file))) return dir;
    Message_Box(d, " TAVBANK INSTALL ERROR:", refusal);
    Give_Up_Without_Input(d);
  }
}

// The module's two lines in 3RDPARTY.DAT, with or without the version.
void Add_Entry(DialogDriver& d, SetupState& s, const std::string& command_line) {
  std::string name_line;
  if (Ask_Yes_No(d, " VERSION DATA USAGE: ", "Include version data in the 3RDPARTY.DAT IGM entry line?") ==
      kDialogYes) {
    name_line = s.ProductTitle;
    Message_Box(d, " VERSION DATA USAGE: ", "Version data was included in 3RDPARTY.DAT IGM entry lines.");
  } else {
    name_line = "`!Tavrena's LORD Bank";
    Message_Box(d, " VERSION DATA USAGE: ", "Version data was omitted from 3RDPARTY.DAT IGM entry lines.");
  }
  // A copy is shortened, because other steps append names to Config.LordPath and need its final
  // slash.
  std::string lord = s.Config.LordPath;
  if (!lord.empty() && lord.back() == '/') lord.pop_back();
  // The order is fixed: the command line, then its name line, because Remove_Entry takes out the
  // matching line and the one after it. With LordPath "/bbs/lord/" the first line ends in "/N*
  // /G/bbs/lord".
  Append_Lines(d.console(), s.ThirdPartyPath, {command_line + lord, name_line});
  Log_Setup(d, s, "install", "entry", s.ThirdPartyPath);
}

void Ask_Sysop_And_Limits(DialogDriver& d, IgmConfig& cfg) {
  cfg.SysopName = Prompt_String(d, 0, 0, 79, "Sysop's First/Last Name:", "", "", true);
  cfg.SysopLordName = Prompt_String(d, 0, 0, 20, "Sysop's LORD Name:", "", "", true);
  cfg.BbsName = Prompt_String(d, 0, 0, 50, "BBS Name:", "", "", true);
  int32_t visits = Ask_Limit(d, "Max Visits per Day allowed (MAX(50)");
  cfg.SysopName = Lower_Ascii(cfg.SysopName);
  cfg.BbsName = Lower_Ascii(cfg.BbsName);
  if (visits > kMaxDailyLimit) {
    visits = kMaxDailyLimit;
    Message_Box(d, " Notice: ", "MAX IGM Visits allowed per day is 50.");
  }
  cfg.MaxVisitsPerDay = Limit_Byte(visits);
  cfg.GoldTransfersPerDay = Limit_Byte(Ask_Limit(d, "Gold Transfers Allowed each day (MAX(50)"));
  cfg.GemsTransfersPerDay = Limit_Byte(Ask_Limit(d, "Gems Transfers Allowed each day (MAX(50)"));
}

}  // namespace

// LordPath is asked first because the list, its copy and the news are all found through it. The
// config is written only when both directories, the names and the limits are known.
void Install(DialogDriver& d, SetupState& s, const std::string& command_line) {
  Console& c = d.console();
  IgmConfig& cfg = s.Config;
  // Paths are typed as they are: on this system their case matters (see
  // docs/departures.md, "Paths keep their case; files are found whatever theirs").
  cfg.LordPath = Ask_Dir_Holding(d, s, "Enter path to LORD directory:", "", "LORD.EXE",
                                 "LORD.EXE does not exist in that directory. |"
                                 "You MUST use a directory path that contains the LORD game files!");
  s.ThirdPartyPath = Existing_Or_New(
      d, s, Find_NoCase(cfg.LordPath + "3RDPARTY.DAT"), cfg.LordPath + "3RDPARTY.DAT", "install",
      " TAVBANK INSTALL ERROR:", "Creating a new file in your LORD directory. |", Create_3rdParty_File);

  const std::string current_config = Find_NoCase(s.CurrentDir + std::string(kConfigName));
  if (Can_Open(current_config)) {
    Erase_File(current_config);
    Log_Setup(d, s, "install", "deleted", current_config);
  }
  {
    // The copy shows the list before this run's entry goes in. The block releases the lock before
    // Add_Entry, whose appends take it themselves.
    FileLock lock(c, s.ThirdPartyPath);
    if (Copy_File_Checked(s.ThirdPartyPath, cfg.LordPath + "3RDPARTY.CWI") == CopyResult::Copied)
      Log_Setup(d, s, "install", "copied", cfg.LordPath + "3RDPARTY.CWI");
  }
  Add_Entry(d, s, command_line);

  // Offered: the program's own directory is where the bank keeps its
  // files (see docs/departures.md, "INSTALL offers the program's own directory for the bank").
  cfg.IgmPath = Ask_Dir_Holding(d, s, "Enter path to IGM directory:", s.IgmDir, "tavbank",
                                "TAVBANK.EXE does not exist in that directory. |"
                                "You MUST use a directory path that contains that file.");
  Ask_Sysop_And_Limits(d, cfg);
  // Write_Config is given only the state besides the console, so the target path and all answers
  // must be in it by now.
  s.ConfigPath = cfg.IgmPath + std::string(kConfigName);
  Write_Config(c, s);
  Log_Setup(d, s, "install", "config", s.ConfigPath, Limit_Words(cfg));

  s.NewsPath = Existing_Or_New(
      d, s, Find_NoCase(cfg.LordPath + "LOGNOW.TXT"), cfg.LordPath + "LOGNOW.TXT", "install",
      " TAVBANK INSTALL ERROR:", "Creating a new file in your LORD directory. |", Create_News_File);
  Append_Lines(c, s.NewsPath, kOpeningNews);
  Log_Setup(d, s, "install", "news", s.NewsPath);
  Message_Box(d, " TAVBANK INSTALL SUCCESS: ", "Tavrena's LORD Bank IGM Install Completed");
}

// Reads the config twice: the copy in the program's directory names the IGM directory, and the
// file there is the one that is edited and saved.
void Configure(DialogDriver& d, SetupState& s) {
  Console& c = d.console();
  IgmConfig& cfg = s.Config;
  Clear_Local(d);
  const std::string first = Find_NoCase(s.IgmDir + std::string(kConfigName));
  if (!Can_Open(first)) {
    Message_Box(d, " TAVBANK CONFIG ERROR: ",
                "Unable to find " + std::string(kConfigName) + "! Have you installed yet? |" +
                    "Searched for:  " + first);
    Wait_And_End(d);
  }
  s.ConfigPath = first;
  Read_Setup_Config(c, s);

  // The file that counts is the one in the directory the file itself names.
  s.ConfigPath = Find_NoCase(cfg.IgmPath + std::string(kConfigName));
  if (!Can_Open(s.ConfigPath)) {
    Message_Box(d, " TAVBANK CONFIG ERROR #2: ",
                "Unable to find " + s.ConfigPath + "! Have you installed the IGM yet?");
    Wait_And_End(d);
  }
  // Replaces the values of the first read, so that the prompts offer what the second file holds.
  // Both reads use the same file when IgmPath is the program's own directory.
  Read_Setup_Config(c, s);

  const std::string lord_name_default = Upper_Ascii(cfg.SysopLordName);
  const std::string bbs_default = Upper_Ascii(cfg.BbsName);
  // Trimmed before use as prompt defaults, which would otherwise lie above the prompt's upper
  // bound: a stored 200 is offered as kMaxDailyLimit.
  for (uint8_t* limit : {&cfg.MaxVisitsPerDay, &cfg.GoldTransfersPerDay, &cfg.GemsTransfersPerDay})
    if (*limit > kMaxDailyLimit) *limit = kMaxDailyLimit;

  if (!Can_Open(s.ConfigPath)) {
    Message_Box(d, " TAVBANK CONFIG ERROR #3: ", "Unable to find " + s.ConfigPath + " config file.");
    return;
  }
  Message_Box(d, " TAVBANK CONFIG Notice: ",
              "Using CANCEL button in a dialog box does NOT cancel the Config |"
              "process.  It only cancels that dialog box.  The default value |"
              "will then be used, unless you typed in a new value for a variable. ||"
              "The CONFIG process *REPLACES* your OLD IGM config file!! ");
  cfg.SysopLordName = Prompt_String(d, 0, 0, 20, "Sysop's LORD Name:", "", lord_name_default, true);
  cfg.BbsName = Prompt_String(d, 0, 0, 50, "BBS Name:", "", bbs_default, true);
  // The limits offer their current values, so Enter keeps them (see
  // docs/departures.md, "CONFIG's number prompts offer the current limits").
  cfg.MaxVisitsPerDay =
      Limit_Byte(Ask_Limit(d, "Max Visits per Day allowed (MAX(50)", cfg.MaxVisitsPerDay));
  cfg.SysopName = Lower_Ascii(cfg.SysopName);
  cfg.BbsName = Lower_Ascii(cfg.BbsName);
  cfg.GoldTransfersPerDay =
      Limit_Byte(Ask_Limit(d, "Gold Transfers Allowed each day (MAX(50):", cfg.GoldTransfersPerDay));
  cfg.GemsTransfersPerDay =
      Limit_Byte(Ask_Limit(d, "Gems Transfers Allowed each day (MAX(50):", cfg.GemsTransfersPerDay));
  // So far only s.Config has changed. Any answer but Yes leaves the file as it was.
  if (Ask_Yes_No(d, " SAVING TAVBANK CONFIG: ",
                 "Do you wish to SAVE your changes to TAVBANK2.DAT now? ||"
                 "Click on YES to UPDATE the file with new values. |"
                 "Click on NO to CANCEL the Config update process. ") == kDialogYes) {
    Write_Config(c, s);
    Log_Setup(d, s, "config", "config", s.ConfigPath, Limit_Words(cfg));
    Message_Box(d, " TAVBANK CONFIG Success: ",
                "Tavrena's LORD Bank IGM's Config File Update is completed.||"
                "The TAVBANK2.DAT file was updated with new Config settings.");
  } else {
    Message_Box(d, " TAVBANK CONFIG Cancelled: ", "Your TAVBANK2.DAT file was NOT updated, as requested.");
  }
}

// Takes the entry out of LORD's list, adds the closing news and fills in the paths that Cleanup
// works on; it deletes none of the bank's own data files itself.
void Remove(DialogDriver& d, SetupState& s) {
  Console& c = d.console();
  IgmConfig& cfg = s.Config;
  if (!Can_Open(Find_NoCase(s.CurrentDir + std::string(kConfigName)))) {
    Message_Box(d, " TAVBANK UNINSTALL ERROR #1: ",
                "Unable to find IGM config file!  Have you installed yet? ||Directory Path:  " + s.IgmDir +
                    "|" + "Searched for file:  " + std::string(kConfigName));
    Wait_And_End(d);
  }
  s.ConfigPath = Find_NoCase(s.IgmDir + std::string(kConfigName));
  // Must come before the paths below, which are built from the LordPath and IgmPath it reads.
  Read_Setup_Config(c, s);

  cfg.LordPath = Path_Rule(cfg.LordPath);
  s.ThirdPartyPath = Find_NoCase(cfg.LordPath + "3RDPARTY.DAT");
  s.NewsPath = Find_NoCase(cfg.LordPath + "LOGNOW.TXT");
  // The bank finds its files whatever the case of their names; so does this.
  s.DayStampPath = Find_NoCase(cfg.IgmPath + "BANKTIME.DAT");
  s.ReportPath = Find_NoCase(cfg.IgmPath + "BANK-USE.TXT");
  s.DebugLogPath = Find_NoCase(cfg.IgmPath + "TLBDEBUG.TXT");
  s.EditorCfgPath = Find_NoCase(cfg.IgmPath + "TLBEDIT.CFG");
  // Run_Setup offers the clean-up only if this is set; the paths Cleanup reads from the state have
  // been filled in just above.
  s.Removed = true;

  // A missing list is made new even here, so Remove_Entry has a file to copy, filter and replace.
  s.ThirdPartyPath = Existing_Or_New(
      d, s, s.ThirdPartyPath, cfg.LordPath + "3RDPARTY.DAT", "remove",
      " TAVBANK UNINSTALL ERROR #2: ", "Creating a new file in your LORD directory. |", Create_3rdParty_File);
  // The entry is known by the program's path, without regard to case. If the program was moved
  // since INSTALL, a line with the old path does not match and stays.
  Remove_Entry(c, cfg.LordPath, s.ThirdPartyPath, s.ProgramPath);
  Log_Setup(d, s, "remove", "entry", s.ThirdPartyPath);

  s.NewsPath = Existing_Or_New(d, s, s.NewsPath, cfg.LordPath + "LOGNOW.TXT", "remove",
                               " TAVBANK UNINSTALL ERROR #3:", "Creating a new LORD Daily News file. |",
                               Create_News_File);
  Append_Lines(c, s.NewsPath, kClosingNews);
  Log_Setup(d, s, "remove", "news", s.NewsPath);
  Message_Box(d, " TAVBANK UNINSTALL SUCCESS: ", "Un-Install Notice was added to LOGNOW.TXT file.");
  Message_Box(d, " TAVBANK UNINSTALL SUCCESS: ",
              "First stage of T. L. Bank Un-Install is completed. |"
              "Note: The Cleanup process NEVER deletes the Player Database Files to |"
              "ensure that the IGM user's Bank Investments are always protected. ||"
              "Executing the IGM Data Files Clean-up process next.");
}

// Yes means skip: it returns before any question about a file. Any other answer goes on to the
// questions, one for each file, so nothing is deleted without a Yes of its own.
void Cleanup(DialogDriver& d, SetupState& s) {
  if (Ask_Yes_No(d, " TAVBANK CLEANUP QUERY: ",
                 "Do you wish to SKIP deleting IGM data files? ||"
                 "The data files used by the IGM are BANKPLAY.DAT, BANKTIME.DAT, |"
                 "TLB-BACK.DAT, BANK-USE.TXT, TAVBANK2.DAT, and TLBEDIT.CFG. ||"
                 "Select YES to SKIP process, or NO to START deletions.") == kDialogYes) {
    Message_Box(d, " TAVBANK ADVISORY: ",
                "The IGM data files deletion process was SKIPPED as requested. |"
                "This IGM's Un-Install process is now completely finished. ||"
                "Exiting TAVBANK REMOVE command in 3 seconds.");
    d.Delay_Ms(3000);
    return;
  }
  struct Question {
    std::string_view title, question;
    std::string path, deleted, kept;
  };
  const std::string current_config = Find_NoCase(s.CurrentDir + std::string(kConfigName));
  // BANKPLAY.DAT and TLB-BACK.DAT have no row, so the loop below never offers or deletes them. The
  // config file can go too: the values needed from it are already in the state.
  const Question questions[] = {
      {" BANKTIME.DAT DELETION: ", "Do you want to delete the Time/Date Usage File?", s.DayStampPath,
       "The IGM's BANKTIME.DAT file has been deleted. ||Used file:  " + s.DayStampPath + " |",
       "Your BANKTIME.DAT file was not deleted, as requested."},
      {" USAGE REPORT DELETION: ", "Do you want to delete the Usage Reports File?", s.ReportPath,
       "The IGM's BANK-USE.TXT file has been deleted. ||Used file:  " + s.ReportPath + " |",
       "Your BANK-USE.TXT file was not deleted, as requested."},
      {" Debug Log File DELETION: ", "Do you want to delete the IGM Debug Log File?", s.DebugLogPath,
       "The IGM's TLBDEBUG.TXT file has been deleted. ||Used file:  " + s.DebugLogPath + " |",
       "Your TLBDEBUG.TXT file was not deleted, as requested."},
      {" TAVBANK2.DAT DELETION: ", "Do you want to delete the IGM Config File?", current_config,
       "The IGM's TAVBANK2.DAT file has been deleted. ||Used file:  " + std::string(kConfigName) + " |",
       "Your TAVBANK2.DAT file was not deleted, as requested."},
      {" TLBEDIT.CFG DELETION: ", "Do you want to delete the config file used by TLBEDIT.EXE?",
       s.EditorCfgPath, "The IGM's TLBEDIT.CFG file has been deleted.  |Used file:  " + s.EditorCfgPath,
       "Your TLBEDIT.CFG file was not deleted, as requested."},
  };
  for (const Question& q : questions) {
    if (Ask_Yes_No(d, q.title, q.question) == kDialogYes) {
      // Only an erase that returned 0 is logged; a file that cannot be opened is not tried and
      // leaves no line in the log.
      if (Can_Open(q.path) && Erase_File(q.path) == 0) Log_Setup(d, s, "remove", "deleted", q.path);
      Message_Box(d, q.title, q.deleted);
    } else {
      Message_Box(d, q.title, q.kept);
    }
  }
}

}  // namespace tlb
