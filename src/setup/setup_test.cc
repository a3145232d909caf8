/*
 * Drives the set-up commands and their helpers from scripted keys, over real files in a temporary
 * directory. A test queues its answers with Play, runs Setup_Entry, Cleanup or Run_Setup, and then
 * checks the texts painted, the bytes left on disk and the bank's log. The key queue is shared by
 * the dialogs of a test, so answers must be queued before the command and in the order its dialogs
 * appear; one too many or too few shifts those after it. RemoveTest adds an installed bank to the
 * fixture, and CleanupTest goes further by running REMOVE in its constructor, since Cleanup works
 * on the state REMOVE leaves behind. The pieces at the end call the helpers directly, including
 * the commits that must back out when a lock is lost.
 */
#include "setup/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/temp_dir_testutil.h"
#include "setup/host_files.h"
#include "store/event_log.h"
#include "store/lock.h"
#include "store/lock_testutil.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// ---- keys -------------------------------------------------------------

class KeyScript : public KeySource {
 public:
  // Appends behind what is still queued, so a script played before the last one is used up runs on
  // into it.
  void Add(const std::vector<int>& k) { keys_.insert(keys_.end(), k.begin(), k.end()); }
  // The wait time is ignored. An empty queue reports end of input at once instead of blocking, so
  // a dialog that asks for more than was scripted ends the test rather than hanging it.
  bool Wait_Key(int, Key& out, bool& eof) override {
    if (keys_.empty()) {
      eof = true;
      return false;
    }
    out.code = keys_.front();
    keys_.pop_front();
    return true;
  }
  bool Key_Waiting() override { return !keys_.empty(); }
  size_t Left() const { return keys_.size(); }

 private:
  std::deque<int> keys_;
};

// Answers for the dialogs, in order.
struct Keys {
  std::vector<int> k;
  Keys& Ok() { return Key('O'); }
  Keys& Cancel() { return Key('C'); }
  Keys& Yes() { return Key('Y'); }
  Keys& No() { return Key('N'); }
  Keys& Close() { return Key(K_Enter); }  // a message box
  Keys& Esc() { return Key(K_Esc); }
  Keys& Accept() { return Key(K_Enter); }  // a prompt's default
  // Ends with Enter, so one call answers a whole prompt. The cast keeps a byte above 127 from
  // turning into a negative key code where char is signed.
  Keys& Type(std::string_view s) {
    for (char ch : s) k.push_back(static_cast<unsigned char>(ch));
    return Key(K_Enter);
  }
  // Replaces a field's contents.
  Keys& Retype(std::string_view s) {
    // Sixty is more than the length of the values these tests replace; the backspaces left over
    // fall on an empty field and must do nothing there.
    for (int i = 0; i < 60; ++i) k.push_back(K_Bs);
    return Type(s);
  }
  // Returns the object itself, which lets a script be written as one chain in the order of the
  // dialogs.
  Keys& Key(int code) {
    k.push_back(code);
    return *this;
  }
};

// ---- fixture ----------------------------------------------------------

const std::string kHeader3rd =
    ";-=-=-=-= LORD'S INTERNAL 3RD PARTY SOFTWARE OPTION =-=-=-\r\n"
    ";EXAMPLE OF CORRECT USAGE:\r\n"
    ";C:\\LORD\\3RD\\PROGRAM.EXE <PARMS>  ---  WILL HAVE LORD.EXE INTERJECT NODE #)\r\n"
    ";`9NAME `3AS `3IT `2APPEARS `%TO `2USERS\r\n"
    ";(YES, TWO LINES ARE NEEDED FOR EACH APP)\r\n";
const std::string kHeaderNews =
    "`2  The Daily Happenings....\r\n"
    "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n";
// Must stand above the two notices: they append it while they are being initialised, and constants
// of one file are initialised from top to bottom.
const std::string kSeparator =
    "          `2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-  `2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-\r\n";
// The quoted lines are joined into one literal first, and the separator is then added to the
// whole. The tests compare byte for byte, so the trailing blanks count.
const std::string kOpening =
    " \r\n"
    "  `%Someone runs into the `#Inn, `%and yells out that `!Peddler Jack's \r\n"
    "  `%daughter, `$Samantha, `%has opened up `$Tavrena's LORD Bank.  `%It is \r\n"
    "  `%located near the `!Gem Trader's `%camp-ground.  She is so hot and \r\n"
    "  `%sexy, that every man who sees her loses control of themselves! \r\n"
    "  `%Are `0YOU `%brave enough to go check out her charms, uhh, bank? \r\n" +
    kSeparator;
const std::string kClosing =
    " \r\n"
    "`0Sexy Samantha has closed down `$Tavrena's LORD Bank, `0and she went \r\n"
    "`!back home to `0Peddler Jack `!and her mother.  `!The ladies are crying \r\n"
    "`!because the handsome bank cashier, `0Gordon, `!disappeared!  And guys \r\n"
    "`!are suddenly visiting her father's camp `%VERY `!often now.  They just \r\n"
    "`!can't get enough of that hot lady's companionship apparently. \r\n" +
    kSeparator;

// A LORD directory "Lord/" (mixed case on purpose), a bank directory
// "Bank/" holding the program, and a current directory "Work/".
class SetupTest : public testing::Test {
 protected:
  // The directories come first because the files are written into them, and the state last because
  // it needs the paths. No TAVBANK2.DAT, 3RDPARTY.DAT or LOGNOW.TXT exists yet: a test writes
  // those it wants found.
  SetupTest() {
    lord = Make_Dir("Lord");
    igm = Make_Dir("Bank");
    cwd = Make_Dir("Work");
    // Lower case on purpose: INSTALL asks for LORD.EXE and must accept this name for it.
    Write_Bytes(lord + "lord.exe", "MZ");
    Write_Bytes(igm + "tavbank", "\x7f" "ELF");
    program = igm + "tavbank";
    c.keys = &keys;
    // Keeps the text of each painted screen, so a box can still be checked after it has been
    // closed and painted over.
    d.painter = [this](const Screen& screen, bool) { shown.push_back(screen.Text()); };
    s = Make_Setup_State(Make_Bank_Files(igm), program, cwd);
  }
  // The returned path ends in "/", so file names are appended directly. mkdir makes one level
  // only, so a nested directory such as Deep/sub needs Deep made first.
  std::string Make_Dir(const std::string& name) {
    std::string p = tmp / name;
    mkdir(p.c_str(), 0755);
    return p + "/";
  }
  void Play(const Keys& k) { keys.Add(k.k); }
  // Looks through the screens painted since `shown` was last cleared, not just the latest, so a
  // message from an earlier run in the same test also matches. Text that wraps in a box has to be
  // looked for in pieces.
  bool Showed(std::string_view text) const {
    for (const auto& sc : shown)
      if (sc.find(text) != std::string::npos) return true;
    return false;
  }
  // Every scripted key was used and no dialog waited on an empty script.
  void Expect_All_Keys_Used() {
    EXPECT_EQ(keys.Left(), 0u);
    EXPECT_FALSE(d.Input_Ended());
  }
  // The two paths get their line ends here, while `names` and `limits` must bring their own, three
  // lines each, to make up the eight lines of the file.
  std::string Config_File(const std::string& lord_path, const std::string& igm_path, const std::string& names,
                          const std::string& limits) {
    return lord_path + "\r\n" + igm_path + "\r\n" + names + limits;
  }
  // The bank's log as the set-up commands left it: each line's words after
  // "node 0 ", with the sysop's login (the same on every line) taken off.
  std::vector<std::string> Logged() const {
    std::vector<std::string> out;
    // A missing log counts as an empty one, so a test can assert that nothing was logged without
    // the file having to exist.
    const std::string text = Exists(igm + "TLBLOG.TXT") ? Read_Bytes(igm + "TLBLOG.TXT") : "";
    const std::string user = " user " + Log_Name(Run_User());
    // Each turn takes the text up to the next CR LF and steps over those two bytes; a last piece
    // without a line end is not returned.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = text.substr(at, end - at);
      const size_t words = line.find(" node 0 ");
      EXPECT_NE(words, std::string::npos) << line;
      EXPECT_TRUE(line.size() > user.size() && line.compare(line.size() - user.size(), user.size(), user) == 0) << line;
      // The 8 is the length of " node 0 ". For "T node 0 remove news user joe", 29 characters
      // long, `words` is 1 and `user` has 9 characters: the cut starts at 9 and takes 29 - 9 - 1 -
      // 8 = 11 characters, "remove news".
      out.push_back(line.substr(words + 8, line.size() - user.size() - words - 8));
    }
    return out;
  }
  // Gives the exit code of a ProgramEnd, or -1 when `run` returns normally. That keeps an end with
  // code 0 apart from an ordinary return; other exceptions pass through and fail the test.
  int Ends_With(const std::function<void()>& run) {
    try {
      run();
    } catch (const ProgramEnd& e) {
      return e.code;
    }
    return -1;
  }

  // The declaration order matters from here on: members are built from top to bottom, and the
  // console takes the clock, as the dialog driver takes the console.
  TempDir tmp;
  std::string lord, igm, cwd, program;
  FakeClock clock;
  Console c{Console::Edition::Local, clock};
  KeyScript keys;
  DialogDriver d{c};
  SetupState s;
  std::vector<std::string> shown;
};

// ---- INSTALL ----------------------------------------------------------

TEST_F(SetupTest, InstallWithVersionDataCreatesLordsFiles) {
  const std::string lord_typed = lord.substr(0, lord.size() - 1);  // without "/": the rule adds it
  // The answers follow INSTALL's own order: LORD's directory, the module list, the version
  // question, the bank's directory, three names, three limits, the news file and the closing box.
  // A step moved in the command needs its answers moved here.
  Play(Keys()
           .Ok()
           .Type(cwd)  // no LORD.EXE there: refused, asked again
           .Close()
           .Type(lord_typed)
           .Close()  // 3RDPARTY.DAT missing
           .Close()  // its notice
           .Yes()
           .Close()
           .Type(lord)  // no tavbank there: refused
           .Close()
           .Type(igm)
           .Type("Joe Sysop")
           .Type("Joey")
           .Type("Hollow Steeple")
           .Retype("10")
           .Retype("5")
           .Retype("3")
           .Close()  // LOGNOW.TXT missing
           .Close()  // its notice
           .Close());
  Setup_Entry(d, s, "install");
  Expect_All_Keys_Used();

  EXPECT_TRUE(Showed("LORD.EXE does not exist in that directory."));
  EXPECT_TRUE(Showed("TAVBANK.EXE does not exist in that directory."));
  EXPECT_TRUE(Showed("Unable to find " + lord + "3RDPARTY.DAT file!"));
  EXPECT_TRUE(Showed("A new 3RDPARTY.DAT file has been created, using"));
  EXPECT_TRUE(Showed("Version data was included in 3RDPARTY.DAT IGM entry lines."));
  EXPECT_TRUE(Showed("Tavrena's LORD Bank IGM Install Completed"));

  // The command line carries LORD's directory without its last "/", while the configuration
  // checked below keeps it.
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.DAT"),
            kHeader3rd + igm + "tavbank /N* /G" + lord_typed + "\r\n`!Tavrena's LORD Bank`0 v1.70\r\n");
  // The safety copy is taken after the missing list has been created and before the entry is
  // appended, so it holds the bare header.
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.CWI"), kHeader3rd);
  EXPECT_EQ(Read_Bytes(lord + "LOGNOW.TXT"), kHeaderNews + kOpening);
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
            Config_File(lord, igm, "joe sysop\r\njoey\r\nhollow steeple\r\n", "10\r\n5\r\n3\r\n"));
  // These names must not be left beside the finished files once the command is through.
  EXPECT_FALSE(Exists(lord + "3RDPARTY.DAX"));
  EXPECT_FALSE(Exists(lord + "LOGNOW.TXX"));
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAX"));
  // The log also pins the order of the work: the copy comes before the entry it protects against,
  // and the news is posted after the configuration is written.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "install created \"" + lord + "3RDPARTY.DAT\"",
                          "install copied \"" + lord + "3RDPARTY.CWI\"",
                          "install entry \"" + lord + "3RDPARTY.DAT\"",
                          "install config \"" + igm + "TAVBANK2.DAT\" visits 10 gold-transfers 5 gems-transfers 3",
                          "install created \"" + lord + "LOGNOW.TXT\"",
                          "install news \"" + lord + "LOGNOW.TXT\"",
                      }));
}

TEST_F(SetupTest, InstallWithoutVersionDataAppendsToExistingFilesTwice) {
  const std::string other = "/bbs/door/other.exe /N*\r\n`2Other Door\r\n";
  Write_Bytes(lord + "3rdparty.dat", kHeader3rd + other);
  Write_Bytes(lord + "lognow.txt", kHeaderNews + "news of the day\r\n");
  Write_Bytes(cwd + "TAVBANK2.DAT", "stale");
  // Used twice on the same state and the same files, so the second run starts from what the first
  // one left.
  auto install = [&] {
    Play(Keys()
             .Ok()
             .Type(lord)
             .No()
             .Close()
             .Type(igm)
             .Type("Joe")
             .Type("Joey")
             .Type("Some BBS")
             .Esc()
             .Esc()
             .Esc()
             .Close());
    Setup_Entry(d, s, "INSTALL");
    Expect_All_Keys_Used();
  };
  install();
  // Answering No to the version question leaves out the whole tail "`0 v1.70", the colour code
  // included.
  const std::string entry = igm + "tavbank /N* /G" + lord.substr(0, lord.size() - 1) + "\r\n`!Tavrena's LORD Bank\r\n";
  EXPECT_EQ(Read_Bytes(lord + "3rdparty.dat"), kHeader3rd + other + entry);
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.CWI"), kHeader3rd + other);
  EXPECT_EQ(Read_Bytes(lord + "lognow.txt"), kHeaderNews + "news of the day\r\n" + kOpening);
  // The lower-case files were appended to; an upper-case twin would mean the existing file had
  // been missed and a new one begun.
  EXPECT_FALSE(Exists(lord + "3RDPARTY.DAT"));
  EXPECT_FALSE(Exists(lord + "LOGNOW.TXT"));
  EXPECT_FALSE(Exists(cwd + "TAVBANK2.DAT"));  // the current directory's copy goes
  EXPECT_TRUE(Showed("Version data was omitted from 3RDPARTY.DAT IGM entry lines."));
  // Escape in every number prompt: 25 each.
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
            Config_File(lord, igm, "joe\r\njoey\r\nsome bbs\r\n", "25\r\n25\r\n25\r\n"));

  install();  // nothing checks for an earlier entry
  EXPECT_EQ(Read_Bytes(lord + "3rdparty.dat"), kHeader3rd + other + entry + entry);
  // The safety copy is taken afresh on each install, so it now holds the first entry but not the
  // second.
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.CWI"), kHeader3rd + other + entry);
  EXPECT_EQ(Read_Bytes(lord + "lognow.txt"), kHeaderNews + "news of the day\r\n" + kOpening + kOpening);
}

// Typed directories are made absolute against the current directory before
// they are checked and written: LORD starts the bank from elsewhere. The
// bank's directory is offered as the program's own.
TEST_F(SetupTest, InstallMakesTypedDirectoriesAbsolute) {
  Write_Bytes(lord + "3RDPARTY.DAT", kHeader3rd);
  Write_Bytes(lord + "LOGNOW.TXT", kHeaderNews);
  // Work/link/.. is Deep/, not Work/: that ".." must not be folded away.
  const std::string deep = Make_Dir("Deep");
  Make_Dir("Deep/sub");
  Make_Dir("Deep/Lord");
  Write_Bytes(deep + "Lord/LORD.EXE", "MZ");
  Write_Bytes(deep + "Lord/3RDPARTY.DAT", kHeader3rd);
  Write_Bytes(deep + "Lord/LOGNOW.TXT", kHeaderNews);
  ASSERT_EQ(symlink((deep + "sub").c_str(), (cwd + "link").c_str()), 0);
  Write_Bytes(cwd + "lord.exe", "MZ");  // an empty answer means the current directory
  Write_Bytes(cwd + "3RDPARTY.DAT", kHeader3rd);
  Write_Bytes(cwd + "LOGNOW.TXT", kHeaderNews);
  struct Case {
    std::string typed, want;
  };
  // Relative answers count from Work/, so "../Lord" is Lord/. "." and redundant steps are folded
  // away, but "link/../Lord" keeps its form because the step back goes through a symbolic link.
  const std::vector<Case> cases = {
      {"../Lord", lord},
      {"./../Lord/.", lord},
      {"../Work/../Lord/", lord},
      {"", cwd},
      {".", cwd},
      {"link/../Lord", cwd + "link/../Lord/"},
      {lord, lord},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // Without this the messages of an earlier case would satisfy the checks of this one.
    shown.clear();
    // A fresh state for each case, so that no directory or name taken in by the previous install
    // carries over.
    s = Make_Setup_State(Make_Bank_Files(igm), program, cwd);
    // The Accept takes the bank's directory as offered, which is how the default itself is tested.
    Play(Keys().Ok().Type(k.typed).No().Close().Accept().Type("Joe").Type("Joey").Type("Bbs")
             .Esc().Esc().Esc().Close());
    Setup_Entry(d, s, "INSTALL");
    Expect_All_Keys_Used();
    EXPECT_TRUE(Showed("Enter path to IGM directory:"));
    EXPECT_TRUE(Showed(igm));  // the default offered
    EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
              Config_File(k.want, igm, "joe\r\njoey\r\nbbs\r\n", "25\r\n25\r\n25\r\n"));
    // Searched rather than compared whole: several cases install into the same Lord/, and their
    // entries pile up in its list.
    const std::string third = Read_Bytes(k.want + "3RDPARTY.DAT");
    EXPECT_NE(third.find(program + " /N* /G" + k.want.substr(0, k.want.size() - 1) + "\r\n"),
              std::string::npos)
        << third;
  }

  // A relative bank directory too; one without the program is refused.
  s = Make_Setup_State(Make_Bank_Files(igm), program, cwd);
  // "../Work" resolves to Work/ itself, which holds no tavbank, so the prompt comes back;
  // "../Bank" then resolves to the program's directory.
  Play(Keys().Ok().Type(lord).No().Close().Type("../Work").Close().Type("../Bank").Type("Joe").Type("Joey")
           .Type("Bbs").Esc().Esc().Esc().Close());
  Setup_Entry(d, s, "INSTALL");
  Expect_All_Keys_Used();
  EXPECT_TRUE(Showed("TAVBANK.EXE does not exist in that directory."));
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
            Config_File(lord, igm, "joe\r\njoey\r\nbbs\r\n", "25\r\n25\r\n25\r\n"));
}

TEST_F(SetupTest, InstallCancelledDoesNothing) {
  Play(Keys().Cancel());
  Setup_Entry(d, s, "Install");
  Expect_All_Keys_Used();
  // The title is shown without its colour codes: "`!" and "`0" are dropped from ProductTitle
  // before it goes into the box.
  EXPECT_TRUE(Showed("Okay to install Tavrena's LORD Bank v1.70 IGM?"));
  EXPECT_FALSE(Exists(lord + "3RDPARTY.DAT"));
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAT"));
}

TEST_F(SetupTest, RefusedDirectoryLoopEndsOnCtrlCOrEndOfInput) {
  // The first refusal is closed and asked again; Ctrl-C then falls on the second refusal's box and
  // must end the program from there.
  Play(Keys().Ok().Type(cwd).Close().Type(cwd).Key(K_CtrlC));
  EXPECT_EQ(Ends_With([&] { Setup_Entry(d, s, "INSTALL"); }), 130);
  EXPECT_EQ(keys.Left(), 0u);

  // End of input has its own exit code, 1 against Ctrl-C's 130. Without such an end the refusal
  // would be repeated for ever, as no answer can come.
  Play(Keys().Ok().Type(cwd).Close());  // then the keyboard runs dry
  EXPECT_EQ(Ends_With([&] { Setup_Entry(d, s, "INSTALL"); }), 1);
  EXPECT_FALSE(Exists(lord + "3RDPARTY.DAT"));
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAT"));

  // The same for the IGM directory, after LORD's files were touched. Its
  // default is the program's directory, which here lacks `tavbank` (a
  // renamed copy), so the Esc of the dry keyboard is refused as well.
  s.IgmDir = cwd;
  // `d` has already met the end of the input in the run above, so this part gets a driver that has
  // not.
  DialogDriver fresh(c);
  // LORD's directory is accepted this time, the missing module list is created and the version
  // question answered, so the loop under test is the one for the bank's directory.
  Play(Keys().Ok().Type(lord).Close().Close().No().Close().Type(cwd).Close());
  EXPECT_EQ(Ends_With([&] { Setup_Entry(fresh, s, "INSTALL"); }), 1);
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAT"));
}

// ---- CONFIG -----------------------------------------------------------

TEST_F(SetupTest, ConfigWorksOnTheFileLineTwoNamesAndLowersNames) {
  const std::string other = Make_Dir("Other");
  // Its names and limits differ from those of the other file, so values taken from the wrong one
  // would show up in the result.
  const std::string first = Config_File(lord, other, "a\r\nb\r\nc\r\n", "1\r\n2\r\n3\r\n");
  Write_Bytes(igm + "TAVBANK2.DAT", first);
  Write_Bytes(other + "TAVBANK2.DAT",
              Config_File(lord, other, "Joe SYSOP\r\nJoeY\r\nHollow STEEPLE\r\n", "75\r\n3\r\n4\r\n"));
  // The two Accepts answer the sysop's LORD name and the BBS name. The sysop's own name is not
  // asked for and is carried over from the file.
  Play(Keys().Ok().Close().Accept().Accept().Esc().Esc().Esc().Yes().Close());
  Setup_Entry(d, s, "config");
  Expect_All_Keys_Used();
  EXPECT_TRUE(Showed("JOEY"));            // the defaults offered, upper-cased
  EXPECT_TRUE(Showed("HOLLOW STEEPLE"));
  EXPECT_TRUE(Showed("The TAVBANK2.DAT file was updated with new Config settings."));
  // Esc in the number prompts keeps the values read, the 75 clamped to 50.
  EXPECT_EQ(Read_Bytes(other + "TAVBANK2.DAT"),
            Config_File(lord, other, "joe sysop\r\njoey\r\nhollow steeple\r\n", "50\r\n3\r\n4\r\n"));
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"), first);
}

TEST_F(SetupTest, ConfigTakesTypedValuesOrKeepsTheFileOnNo) {
  const std::string file = Config_File(lord, igm, "joe\r\njoey\r\nmy bbs\r\n", "9\r\n9\r\n9\r\n");
  Write_Bytes(igm + "TAVBANK2.DAT", file);
  // The answers are complete and valid, so it is the closing No alone that keeps them out of the
  // file.
  Play(Keys().Ok().Close().Retype("Sam").Retype("New Bbs").Retype("7").Retype("50").Retype("1").No().Close());
  Setup_Entry(d, s, "CONFIG");
  Expect_All_Keys_Used();
  EXPECT_TRUE(Showed("Your TAVBANK2.DAT file was NOT updated, as requested."));
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"), file);
  EXPECT_TRUE(Logged().empty());  // nothing written, nothing logged

  Play(Keys().Ok().Close().Retype("Sam").Retype("New Bbs").Retype("7").Retype("50").Retype("1").Yes().Close());
  Setup_Entry(d, s, "CONFIG");
  Expect_All_Keys_Used();
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
            Config_File(lord, igm, "joe\r\nsam\r\nnew bbs\r\n", "7\r\n50\r\n1\r\n"));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"config config \"" + igm +
                                                "TAVBANK2.DAT\" visits 7 gold-transfers 50 gems-transfers 1"}));
}

// Pressing Enter through CONFIG to change only the BBS name keeps the
// limits: the number prompts offer the values in the file.
TEST_F(SetupTest, ConfigOffersTheCurrentLimits) {
  Write_Bytes(igm + "TAVBANK2.DAT", Config_File(lord, igm, "joe\r\njoey\r\nmy bbs\r\n", "10\r\n5\r\n3\r\n"));
  shown.clear();
  // "Other Bbs" is typed with no backspaces before it: the first key typed into a freshly offered
  // field replaces the default, so "my bbs" leaves nothing behind.
  Play(Keys().Ok().Close().Accept().Type("Other Bbs").Accept().Accept().Accept().Yes().Close());
  std::vector<std::string> offered;
  // Takes over from the fixture's painter, so it must go on filling `shown` itself. For a number
  // prompt it also keeps the row the cursor is on, which is the field with its offered value.
  d.painter = [&](const Screen& sc, bool) {
    shown.push_back(sc.Text());
    if (sc.Text().find(" Enter Number ") != std::string::npos) offered.push_back(sc.Row_Text(sc.Y()));
  };
  Setup_Entry(d, s, "CONFIG");
  Expect_All_Keys_Used();
  // Has to stop the test on failure, as the lines below index into the list. Three rows also means
  // that each number prompt was painted once.
  ASSERT_EQ(offered.size(), 3u);
  // The blanks on both sides make the number stand alone: " 5 " is not found in " 50 ".
  EXPECT_NE(offered[0].find(" 10 "), std::string::npos) << offered[0];
  EXPECT_NE(offered[1].find(" 5 "), std::string::npos) << offered[1];
  EXPECT_NE(offered[2].find(" 3 "), std::string::npos) << offered[2];
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"),
            Config_File(lord, igm, "joe\r\njoey\r\nother bbs\r\n", "10\r\n5\r\n3\r\n"));
}

TEST_F(SetupTest, ConfigWithoutItsFilesEndsAfterThreeSeconds) {
  Play(Keys().Ok().Close());
  int64_t start = clock.Mono_Ms();
  // The command ends the program with code 0, by exception; an ordinary return would give -1 here.
  EXPECT_EQ(Ends_With([&] { Setup_Entry(d, s, "CONFIG"); }), 0);
  // Measured on the fake clock, so the pause can be checked to the millisecond.
  EXPECT_EQ(clock.Mono_Ms() - start, 3000);
  EXPECT_TRUE(Showed("Unable to find TAVBANK2.DAT! Have you installed yet?"));
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAT"));

  // Line 2 names a directory without the file.
  const std::string file = Config_File(lord, cwd, "a\r\nb\r\nc\r\n", "1\r\n2\r\n3\r\n");
  // Now the first file is found and names Work/, which has no configuration, so the second of the
  // two errors is reached.
  Write_Bytes(igm + "TAVBANK2.DAT", file);
  Play(Keys().Ok().Close());
  EXPECT_EQ(Ends_With([&] { Setup_Entry(d, s, "CONFIG"); }), 0);
  // A long line wraps in the box.
  EXPECT_TRUE(Showed(" TAVBANK CONFIG ERROR #2: "));
  EXPECT_TRUE(Showed("Unable to find " + cwd + "TAVBANK2.DAT!"));
  EXPECT_TRUE(Showed("IGM yet?"));
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"), file);
  EXPECT_FALSE(Exists(cwd + "TAVBANK2.DAT"));
}

TEST_F(SetupTest, RunSetupOnTheConsoleItself) {
  const std::string file = Config_File(lord, igm, "joe\r\njoey\r\nbbs\r\n", "9\r\n9\r\n9\r\n");
  Write_Bytes(igm + "TAVBANK2.DAT", file);
  ScriptedKeys typed;
  // O and Enter pass the opening box and the notice, and the next two Enters accept the two names.
  // The three Escapes below keep the limits, and "Y" with Enter saves and closes.
  typed.Type("O\r\r\r");
  for (int i = 0; i < 3; ++i) typed.Push(K_Esc);
  typed.Type("Y\r");
  c.keys = &typed;
  int refreshes = 0;
  c.refresh = [&](Console&) { ++refreshes; };
  EXPECT_EQ(Run_Setup(c, Make_Bank_Files(igm), "Config", program), 0);
  EXPECT_EQ(typed.Left(), 0u);
  // A lower bound, not an exact count: how often the dialogs repaint may change, but the screen
  // has to reach the terminal through this callback.
  EXPECT_GE(refreshes, 10);
  // The file is rewritten, yet its bytes are the same, because the names were already in lower
  // case and the limits were kept.
  EXPECT_EQ(Read_Bytes(igm + "TAVBANK2.DAT"), file);
}

// ---- REMOVE -----------------------------------------------------------

class RemoveTest : public SetupTest {
 protected:
  RemoveTest() {
    // LordPath written without its "/": the path rule adds it.
    Write_Bytes(igm + "TAVBANK2.DAT",
                Config_File(lord.substr(0, lord.size() - 1), igm, "a\r\nb\r\nc\r\n", "5\r\n5\r\n5\r\n"));
    // REMOVE ends at once if this file is missing. The content "x" is no configuration: LORD's
    // directory has to come from the bank's own file.
    Write_Bytes(cwd + "TAVBANK2.DAT", "x");
    Write_Bytes(lord + "LOGNOW.TXT", kHeaderNews);
    // Left over from an install; a completed removal has to delete it.
    Write_Bytes(lord + "3RDPARTY.CWI", "old safety copy");
  }
  const std::string other1 = "/bbs/door/one.exe /N*\r\n`2One\r\n";
  const std::string other2 = "/bbs/door/two.exe /N*\r\n`2Two\r\n";
};

TEST_F(RemoveTest, RemovesARetypedLowerCaseEntryAndPostsTheNews) {
  // The program's directory itself is upper-case here, so the retyped entry
  // differs from it in case only.
  const std::string up_igm = Make_Dir("BANKUP");
  Write_Bytes(up_igm + "tavbank", "x");
  s.ProgramPath = up_igm + "tavbank";
  std::string up_entry;
  // Lowers the whole line, switches and LORD's directory included. The entry must still be
  // recognised, since it is the program's path that is looked for, without regard to case.
  for (char ch : up_igm + "tavbank /n* /g" + lord) up_entry += static_cast<char>(tolower(ch));
  // An entry on either side shows that just the bank's two lines are taken out.
  const std::string old = kHeader3rd + other1 + up_entry + "\r\n`!Tavrena's LORD Bank\r\n" + other2;
  Write_Bytes(lord + "3RDPARTY.DAT", old);

  Play(Keys().Ok().Close().Close());
  Setup_Entry(d, s, "remove");
  Expect_All_Keys_Used();
  EXPECT_TRUE(s.Removed);
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.DAT"), kHeader3rd + other1 + other2);
  // Both copies hold the list as it was before the removal, entry included.
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.CWR"), old);
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.BAK"), old);
  EXPECT_FALSE(Exists(lord + "3RDPARTY.CWI"));
  // The work file of the rewrite and the other temporary name must be gone once the new list is in
  // place.
  EXPECT_FALSE(Exists(lord + "3RDPARTY.xyz"));
  EXPECT_FALSE(Exists(lord + "3RDPARTY.DAX"));
  EXPECT_EQ(Read_Bytes(lord + "LOGNOW.TXT"), kHeaderNews + kClosing);
  EXPECT_TRUE(Showed("Un-Install Notice was added to LOGNOW.TXT file."));
  EXPECT_TRUE(Showed("First stage of T. L. Bank Un-Install is completed."));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"remove entry \"" + lord + "3RDPARTY.DAT\"",
                                                "remove news \"" + lord + "LOGNOW.TXT\""}));
}

TEST_F(RemoveTest, ThroughAnotherPathNothingMatches) {
  const std::string entry = igm + "tavbank /N* /G" + lord + "\r\n`!Tavrena's LORD Bank\r\n";
  const std::string old = kHeader3rd + entry + other1;
  Write_Bytes(lord + "3RDPARTY.DAT", old);
  // The entry holds the full path, in which "./tavbank" does not occur: the "/" before tavbank
  // follows a directory name, not a dot. The list stays as it was, but both copies are still made.
  s.ProgramPath = "./tavbank";
  Play(Keys().Ok().Close().Close());
  Setup_Entry(d, s, "REMOVE");
  Expect_All_Keys_Used();
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.DAT"), old);
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.CWR"), old);
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.BAK"), old);
}

TEST_F(RemoveTest, EntryAddedTwiceOrLastOrAloneIsRemoved) {
  const std::string cmd = program + " /N* /G" + lord.substr(0, lord.size() - 1) + "\r\n";
  struct Case {
    std::string before, after;
  };
  // An entry is the line with the program's path plus the line after it, whatever that says:
  // "`!Bank v1" goes by its position, not its text. Where no line follows, the command line goes
  // alone.
  const std::vector<Case> cases = {
      {kHeader3rd + cmd + "`!Bank\r\n" + other1 + cmd + "`!Bank v1\r\n", kHeader3rd + other1},
      {other1 + cmd, other1},                  // no name line after it
      {other1 + program + " /N*", other1},     // last line without a line end
      {cmd + "`!Tavrena's LORD Bank\r\n", ""},  // nothing survives: an empty list
      {"a\nb\n", "a\r\nb\r\n"},                // LF lines come back as DOS text
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Write_Bytes(lord + "3RDPARTY.DAT", cases[i].before);
    Remove_Entry(c, lord, lord + "3RDPARTY.DAT", program);
    EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.DAT"), cases[i].after);
    // A list with nothing left in it stays as an empty file; it is not deleted.
    EXPECT_TRUE(Exists(lord + "3RDPARTY.DAT"));
    EXPECT_FALSE(Exists(lord + "3RDPARTY.xyz"));
  }
}

TEST_F(RemoveTest, MissingListAndNewsAreCreatedFirst) {
  std::remove((lord + "LOGNOW.TXT").c_str());
  // Six boxes instead of the usual two: each of the two missing files adds an error box and a
  // notice.
  Play(Keys().Ok().Close().Close().Close().Close().Close().Close());
  Setup_Entry(d, s, "REMOVE");
  Expect_All_Keys_Used();
  EXPECT_TRUE(Showed(" TAVBANK UNINSTALL ERROR #2: "));
  EXPECT_TRUE(Showed("Creating a new LORD Daily News file."));
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.DAT"), kHeader3rd);
  // The copy is made after the missing list has been created, so it holds the new header.
  EXPECT_EQ(Read_Bytes(lord + "3RDPARTY.BAK"), kHeader3rd);
  EXPECT_EQ(Read_Bytes(lord + "LOGNOW.TXT"), kHeaderNews + kClosing);
}

TEST_F(RemoveTest, NoConfigInTheCurrentDirectoryEndsUntouched) {
  std::remove((cwd + "TAVBANK2.DAT").c_str());
  Write_Bytes(lord + "3RDPARTY.DAT", kHeader3rd);
  Play(Keys().Ok().Close());
  // Ends with code 0, before the list is copied or the news touched, as the checks below show.
  EXPECT_EQ(Ends_With([&] { Setup_Entry(d, s, "REMOVE"); }), 0);
  EXPECT_TRUE(Showed("Unable to find IGM config file!  Have you installed yet?"));
  EXPECT_FALSE(s.Removed);
  EXPECT_FALSE(Exists(lord + "3RDPARTY.BAK"));
  EXPECT_EQ(Read_Bytes(lord + "LOGNOW.TXT"), kHeaderNews);
}

TEST_F(RemoveTest, CancelOffersNoCleanup) {
  Write_Bytes(lord + "3RDPARTY.DAT", kHeader3rd);
  // The Yes and Enter are bait: clean-up questions asked after the Cancel would use them up. Both
  // must still be queued at the end.
  Play(Keys().Cancel().Yes().Close());
  EXPECT_EQ(Run_Setup(d, Make_Bank_Files(igm), "remove", program), 0);
  EXPECT_EQ(keys.Left(), 2u);
  EXPECT_FALSE(Showed("CLEANUP"));
  EXPECT_FALSE(Exists(lord + "3RDPARTY.BAK"));
}

class CleanupTest : public RemoveTest {
 protected:
  CleanupTest() {
    Write_Bytes(lord + "3RDPARTY.DAT", kHeader3rd);
    for (const char* name : {"BANKPLAY.DAT", "TLB-BACK.DAT", "BANKTIME.DAT", "BANK-USE.TXT", "TLBEDIT.CFG"})
      Write_Bytes(igm + name, "data");
    // TLBDEBUG.TXT is absent.
    Play(Keys().Ok().Close().Close());
    // Has to run before Cleanup, which takes the paths of the files it asks about from the state
    // this stage fills in.
    Setup_Entry(d, s, "REMOVE");
    Expect_All_Keys_Used();
  }
  // Covers both configurations, the one in the current directory and the bank's own. TLBDEBUG.TXT
  // is left out because it was never written.
  bool All_Data_There() {
    for (const char* name : {"BANKPLAY.DAT", "TLB-BACK.DAT", "BANKTIME.DAT", "BANK-USE.TXT", "TLBEDIT.CFG"})
      if (!Exists(igm + name)) return false;
    return Exists(cwd + "TAVBANK2.DAT") && Exists(igm + "TAVBANK2.DAT");
  }
};

TEST_F(CleanupTest, YesToSkipDeletesNothing) {
  // The first question is whether to skip the deletion, so Yes here is the answer that keeps the
  // files.
  Play(Keys().Yes().Close());
  int64_t start = clock.Mono_Ms();
  Cleanup(d, s);
  Expect_All_Keys_Used();
  EXPECT_EQ(clock.Mono_Ms() - start, 3000);
  EXPECT_TRUE(Showed("The IGM data files deletion process was SKIPPED as requested."));
  EXPECT_TRUE(All_Data_There());
}

TEST_F(CleanupTest, YesToAllKeepsTheDatabaseAndItsBackup) {
  Keys k;
  // No to skipping opens the questions about the single files.
  k.No();
  // One question and one result box for each of five files: BANKTIME.DAT, BANK-USE.TXT,
  // TLBDEBUG.TXT, TAVBANK2.DAT and TLBEDIT.CFG.
  for (int i = 0; i < 5; ++i) k.Yes().Close();
  Play(k);
  Cleanup(d, s);
  Expect_All_Keys_Used();
  EXPECT_TRUE(Exists(igm + "BANKPLAY.DAT"));
  EXPECT_TRUE(Exists(igm + "TLB-BACK.DAT"));
  for (const char* name : {"BANKTIME.DAT", "BANK-USE.TXT", "TLBEDIT.CFG"}) EXPECT_FALSE(Exists(igm + name)) << name;
  // The configuration deleted is the current directory's.
  EXPECT_FALSE(Exists(cwd + "TAVBANK2.DAT"));
  // The bank's own configuration is not among the files asked about, so it outlives a Yes to
  // everything.
  EXPECT_TRUE(Exists(igm + "TAVBANK2.DAT"));
  // An absent file still gets its "deleted" box with the path.
  EXPECT_TRUE(Showed("The IGM's TLBDEBUG.TXT file has been deleted."));
  EXPECT_TRUE(Showed("Used file:  " + igm + "TLBDEBUG.TXT"));
  EXPECT_TRUE(Showed("Used file:  " + igm + "TLBEDIT.CFG"));
  // Only what was there and went is logged.
  const std::vector<std::string> logged = Logged();
  // Each line is searched for on its own, because the log also holds what the constructor's REMOVE
  // wrote.
  for (const std::string& path : {igm + "BANKTIME.DAT", igm + "BANK-USE.TXT", cwd + "TAVBANK2.DAT", igm + "TLBEDIT.CFG"})
    EXPECT_NE(std::find(logged.begin(), logged.end(), "remove deleted \"" + path + "\""), logged.end()) << path;
  // Five files were answered with Yes, but TLBDEBUG.TXT was not there to delete, which leaves four
  // lines.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.rfind("remove deleted ", 0) == 0; }),
            4);
}

TEST_F(CleanupTest, NoToEachKeepsEach) {
  Keys k;
  k.No();
  for (int i = 0; i < 5; ++i) k.No().Close();
  Play(k);
  Cleanup(d, s);
  Expect_All_Keys_Used();
  EXPECT_TRUE(All_Data_There());
  EXPECT_TRUE(Showed("Your BANKTIME.DAT file was not deleted, as requested."));
  EXPECT_TRUE(Showed("Your TLBEDIT.CFG file was not deleted, as requested."));
}

// Files copied over from a DOS installation often carry lower-case names;
// the bank uses them all the same, so CONFIG, REMOVE and the clean-up must
// find them too.
TEST_F(RemoveTest, LowerCaseBankFilesAreFoundByConfigAndTheCleanup) {
  // The state was made before the renaming, so the commands have to look the names up when they
  // run.
  ASSERT_EQ(rename((igm + "TAVBANK2.DAT").c_str(), (igm + "tavbank2.dat").c_str()), 0);
  ASSERT_EQ(rename((cwd + "TAVBANK2.DAT").c_str(), (cwd + "tavbank2.dat").c_str()), 0);
  Write_Bytes(lord + "3RDPARTY.DAT", kHeader3rd);
  for (const char* name : {"BANKPLAY.DAT", "banktime.dat", "bank-use.txt", "tlbdebug.txt", "tlbedit.cfg"})
    Write_Bytes(igm + name, "data");

  Play(Keys().Ok().Close().Accept().Accept().Esc().Esc().Esc().Yes().Close());
  Setup_Entry(d, s, "CONFIG");
  Expect_All_Keys_Used();
  // An upper-case file here would be a second configuration beside the one in use.
  EXPECT_FALSE(Exists(igm + "TAVBANK2.DAT"));  // the bank's own file was rewritten
  const std::string rewritten = Read_Bytes(igm + "tavbank2.dat");
  // Guards the subtraction below, which would wrap round to a huge position on a text shorter than
  // 9 bytes.
  ASSERT_GE(rewritten.size(), 12u);
  // Three limit lines of "5", CR and LF make 9 bytes, so this compares exactly the limits, kept by
  // the three Escapes.
  EXPECT_EQ(rewritten.substr(rewritten.size() - 9), "5\r\n5\r\n5\r\n");

  // A state of its own, as a separate run of the command would have, with nothing carried over
  // from CONFIG.
  SetupState r = Make_Setup_State(Make_Bank_Files(igm), program, cwd);
  Keys k;
  // One script for both calls: OK and two boxes for REMOVE, then the No to skipping that Cleanup
  // asks for first.
  k.Ok().Close().Close().No();
  for (int i = 0; i < 5; ++i) k.Yes().Close();
  Play(k);
  Setup_Entry(d, r, "REMOVE");
  Cleanup(d, r);
  Expect_All_Keys_Used();
  for (const char* name : {"banktime.dat", "bank-use.txt", "tlbdebug.txt", "tlbedit.cfg"})
    EXPECT_FALSE(Exists(igm + name)) << name;
  EXPECT_FALSE(Exists(cwd + "tavbank2.dat"));
  EXPECT_TRUE(Exists(igm + "tavbank2.dat"));
  EXPECT_TRUE(Exists(igm + "BANKPLAY.DAT"));
  // The box gives the name as found on disk, not the upper-case one the bank uses by default.
  EXPECT_TRUE(Showed("Used file:  " + igm + "banktime.dat"));
}

// ---- pieces -----------------------------------------------------------

TEST(SetupPieces, PathRuleAndCommandLine) {
  EXPECT_EQ(Path_Rule("/bbs/Lord"), "/bbs/Lord/");
  EXPECT_EQ(Path_Rule("/bbs/Lord/"), "/bbs/Lord/");
  // A bare drive letter ends in ":" and gets no "/", and an empty path stays empty.
  EXPECT_EQ(Path_Rule("C:"), "C:");
  EXPECT_EQ(Path_Rule(""), "");
  // One "/" at the end of LORD's directory is dropped, so "/bbs/Lord/" becomes "/G/bbs/Lord"; "C:"
  // has none and goes in whole.
  EXPECT_EQ(Entry_Command_Line("/bbs/bank/tavbank", "/bbs/Lord/"), "/bbs/bank/tavbank /N* /G/bbs/Lord");
  EXPECT_EQ(Entry_Command_Line("/b/tavbank", "C:"), "/b/tavbank /N* /GC:");
  // Two codes go, "`!" at the front and "`0" after "Bank"; the blank that follows the "0" stays.
  EXPECT_EQ(Strip_Title("`!Tavrena's LORD Bank`0 v1.70"), "Tavrena's LORD Bank v1.70");
}

TEST(SetupPieces, ContainsNoCase) {
  struct Case {
    std::string_view text, line;
    bool want;
  } cases[] = {
      {"/Bbs/Bank/tavbank", "/bbs/bank/TAVBANK /N* /G/lord", true},
      {"/bbs/bank/tavbank", "x /bbs/bank/tavbank", true},
      {"/bbs/bank/tavbank", "/bbs/bank/tavban", false},
      {"/bbs/bank/tavbank", "/bbs/other/tavbank /N*", false},
      {"abc", "abc", true},
      {"", "", true},
  };
  // The first argument is the text looked for and the second the line searched; swapped, the cases
  // with a longer line would fail.
  for (const auto& k : cases) EXPECT_EQ(Contains_NoCase(k.text, k.line), k.want) << k.text << " in " << k.line;
}

// Every file the set-up replaces under a lock is committed only while the
// lock is still its own: taken over while the work file is flushed, the
// step backs out and the file stands as it was.
TEST_F(SetupTest, EveryWholeFileCommitBacksOutOfALostLock) {
  const std::string list = lord + "3RDPARTY.DAT";
  const struct {
    const char* what;
    std::string locked;   // the lock taken over
    std::string flushed;  // the work file whose flush it happens at
    std::string kept;     // the file that must stand as it was
    // Called later, inside the loop, so it works on the files as they are written afresh for its
    // case.
    std::function<void()> run;
  } cases[] = {
      {"the configuration", igm + "TAVBANK2.DAT", test::Work_Name_Prefix(igm + "TAVBANK2.DAT"),
       igm + "TAVBANK2.DAT", [&] { Write_Config(c, s); }},
      {"the module list", list, "3RDPARTY.xyz", list, [&] { Remove_Entry(c, lord, list, program); }},
      {"the module list's copy", list, test::Work_Name_Prefix(lord + "3RDPARTY.CWR"), lord + "3RDPARTY.CWR",
       [&] { Remove_Entry(c, lord, list, program); }},
      {"a new module list", lord + "NEW3RD.DAT", test::Work_Name_Prefix(lord + "NEW3RD.DAT"), lord + "NEW3RD.DAT",
       [&] { Create_3rdParty_File(d, lord + "NEW3RD.DAT"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Set by hand because Write_Config is called here without the command that would fill it in.
    s.ConfigPath = igm + "TAVBANK2.DAT";
    Write_Bytes(s.ConfigPath, Config_File(lord, igm, "joe\r\njoe\r\nbbs\r\n", "5\r\n5\r\n5\r\n"));
    Write_Bytes(list, kHeader3rd + program + "\r\n`%Tavrena's LORD Bank\r\n");
    // Gives the case for the copy an older version to keep; without it there would be nothing to
    // show that the copy was not replaced.
    Write_Bytes(lord + "3RDPARTY.CWR", "an older copy\r\n");
    // NEW3RD.DAT does not exist, so `before` is empty for it, and the comparison at the end then
    // demands that the file still be absent.
    const std::optional<Bytes> before = Read_File(k.kept);
    // Must be in place before the step runs, and is gone again at the end of each turn, so that
    // the next case starts with an ordinary lock.
    test::LockStolenAtFlush steal(k.locked, k.flushed);
    EXPECT_THROW(k.run(), LockLost);
    // Shows that the takeover really happened at the flush; otherwise the case would not have
    // tested the moment it is about.
    EXPECT_TRUE(steal.Stolen());
    EXPECT_EQ(Read_File(k.kept), before);
  }
}

TEST(SetupPieces, ReadAndWriteConfig) {
  TempDir dir;
  FakeClock clock;
  Console c(Console::Edition::Local, clock);
  SetupState s;
  s.ConfigPath = dir / "TAVBANK2.DAT";
  // Lines ending in LF alone and a last line with no end at all must be read as well as DOS text.
  Write_Bytes(s.ConfigPath,
              "/Lord/\n/Bank/\nJoe Sysop\n" + std::string(30, 'N') + "\nMy BBS\n300\n-4\n 12 and more");
  Read_Setup_Config(c, s);
  EXPECT_EQ(s.Config.LordPath, "/Lord/");
  EXPECT_EQ(s.Config.IgmPath, "/Bank/");
  EXPECT_EQ(s.Config.SysopName, "Joe Sysop");
  EXPECT_EQ(s.Config.SysopLordName, std::string(20, 'N'));
  EXPECT_EQ(s.Config.BbsName, "My BBS");
  // The limits are held in a byte: 300 stops at 255, -4 becomes 0, and " 12 and more" gives its
  // leading number, 12.
  EXPECT_EQ(s.Config.MaxVisitsPerDay, 255);
  EXPECT_EQ(s.Config.GoldTransfersPerDay, 0);
  EXPECT_EQ(s.Config.GemsTransfersPerDay, 12);

  s.Config.SysopName = std::string(60, 'S');  // written in full
  s.Config.MaxVisitsPerDay = 50;
  Write_Config(c, s);
  // The names are lowered but the directories keep their case, and the line ends come out as CR LF
  // although they were read as LF. The LORD name has 20 letters because it was cut on reading.
  EXPECT_EQ(Read_Bytes(s.ConfigPath), "/Lord/\r\n/Bank/\r\n" + std::string(60, 's') + "\r\n" +
                                          std::string(20, 'n') + "\r\nmy bbs\r\n50\r\n0\r\n12\r\n");
  EXPECT_FALSE(Exists(dir / "TAVBANK2.DAX"));

  Write_Bytes(s.ConfigPath, "/l/\r\n");
  Read_Setup_Config(c, s);
  EXPECT_EQ(s.Config.IgmPath, "");
  EXPECT_EQ(s.Config.MaxVisitsPerDay, 0);

  s.ConfigPath = dir / "NONE.DAT";
  // A missing file is an error for the caller to handle, not a set of defaults; the CONFIG command
  // shows its own message for that case.
  EXPECT_THROW(Read_Setup_Config(c, s), IoError);
}

}  // namespace
}  // namespace tlb
