#include "editor/editor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "bankdb/save_intent.h"
#include "host/host_player.h"
#include "base/clock.h"
#include "base/config_file.h"
#include "base/coding.h"
#include "base/errors.h"
#include "base/temp_dir_testutil.h"
#include "base/test_seams.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// ---- records -------------------------------------------------------------

BankPlayerRec Player(const std::string& real, const std::string& lord) {
  // Fields not set here keep the defaults of BankPlayerRec, and the tests count on these being
  // zero and false: expected records are built the same way and compared byte for byte.
  BankPlayerRec r;
  r.RealName = real;
  r.LordName = lord;
  return r;
}

// A file image whose string fields carry junk behind their text: a writer
// always zeroes it, so a written record can be told from an untouched one.
Bytes With_Junk(const std::vector<BankPlayerRec>& recs) {
  Bytes b = Encode_Bank_Records(recs);
  for (size_t i = 0; i < recs.size(); ++i) {
    // The text has to be shorter than its field, or the junk would overwrite part of the name.
    // With "Joe" and "Joey" both bytes lie well behind the text, so a loaded record reads the same
    // while its stored bytes differ from a fresh encoding.
    b[i * kBankRecSize + 50] = 'J';  // last byte of RealName
    b[i * kBankRecSize + 71] = 'J';  // last byte of LordName
  }
  return b;
}

// Counts records from zero, unlike the screen, which shows record 0 as number 1. A record that
// starts beyond the end of the file makes substr throw std::out_of_range, so tests compare the
// file sizes first.
Bytes Rec_Bytes(const Bytes& file, int64_t n) { return file.substr(static_cast<size_t>(n) * kBankRecSize, kBankRecSize); }

// ---- keys ------------------------------------------------------------------

struct Keys {
  // A reference, so the ScriptedKeys object must outlive this helper; the fixture declares keys
  // before press for that reason. Apart from Quit, the methods return the helper itself, so key
  // sequences can be chained.
  ScriptedKeys& k;
  Keys& Type(std::string_view s) {
    k.Type(s);
    return *this;
  }
  Keys& Enter() { return Code(K_Enter); }
  Keys& Esc() { return Code(K_Esc); }
  // Replaces a prompt's contents and accepts.
  Keys& Retype(std::string_view s) {
    // Sixty is more than the gold, LORD name and player number prompts hold in the tests that use
    // this. Surplus backspaces must do nothing in a prompt that is already empty.
    for (int i = 0; i < 60; ++i) k.Push(K_Bs);
    return Type(s).Enter();
  }
  Keys& Code(int c) {
    k.Push(c);
    return *this;
  }
  // Text where "\x1b" is Esc, "\n" Enter and "\b" Backspace.
  Keys& Chars(std::string_view s) {
    // Goes key by key because Esc, Enter and Backspace are pushed as key codes, not as text. This
    // lets a table row hold a whole dialogue in one string: "8\x1b" is the command 8 followed by
    // Esc.
    for (char ch : s) {
      if (ch == '\x1b')
        Esc();
      else if (ch == '\n')
        Enter();
      else if (ch == '\b')
        Code(K_Bs);
      else
        Type(std::string(1, ch));
    }
    return *this;
  }
  // Q, then the credits box closed.
  void Quit() { Type("Q").Enter(); }
};

// ---- fixture ---------------------------------------------------------------

// Keeps the screen as it stood when Q was read: the editor clears it on the
// way out.
class SnapDriver : public DialogDriver {
 public:
  using DialogDriver::DialogDriver;
  int Next_Key() override {
    // Copied before the key is read, since the screen to keep is the one that stood while the
    // editor waited. A later Q replaces the copy of an earlier one, so a Q read as part of a typed
    // name does no harm as long as the quitting Q follows it.
    const Screen now = screen();
    const int k = DialogDriver::Next_Key();
    if (k == 'Q' || k == 'q') {
      at_quit = now;
      quit_seen = true;
    }
    return k;
  }
  // Meaningful only once quit_seen is true; Last() checks that before using it.
  Screen at_quit;
  bool quit_seen = false;
};

// A current directory (the temporary directory) holding TLBEDIT.CFG, and a
// bank directory "Bank/" for the database.
class EditorTest : public testing::Test {
 protected:
  // Both paths are built from the temporary directory, and bank ends in "/", so the file name can
  // simply be appended. The directory has to exist before a test writes the database into it. The
  // configuration is not written here, which lets tests begin without one.
  EditorTest() {
    bank = tmp / "Bank/";
    mkdir(bank.c_str(), 0755);
    db = bank + "BANKPLAY.DAT";
    c.keys = &keys;
    c.plain = &plain;
    // Every paint is kept, as full text and as row 2 alone. Boxes that are closed again before the
    // end can thus still be found by Showed, and the record number can be followed over time by
    // Record_Lines.
    d.painter = [this](const Screen& sc, bool) { shown.push_back(sc.Text()); rows2.push_back(sc.Row_Text(2)); };
  }
  void Config(const std::string& line) { Write_Bytes(tmp / "TLBEDIT.CFG", line + "\r\n"); }
  // Writes the configuration too, so the editor starts without asking for the directory. Tests of
  // the directory prompt or of an unusual configuration write db themselves.
  void Database(const Bytes& image) {
    Config(bank);
    Write_Bytes(db, image);
  }
  int Run(std::vector<std::string> args = {}) {
    s = Make_Editor_State(args, tmp.path());
    try {
      return Run_Editor(d, s);
    } catch (const ProgramEnd& e) {
      // An end by exception is moved out of the range of returned codes: ProgramEnd{130} becomes
      // 1130. A test expecting 0 therefore fails even on ProgramEnd{0}, which would give 1000.
      return 1000 + e.code;
    }
  }
  bool Showed(std::string_view text) const {
    for (const auto& sc : shown)
      if (sc.find(text) != std::string::npos) return true;
    return false;
  }
  // The record-number line as it changed from paint to paint.
  std::vector<std::string> Record_Lines() const {
    // Drops a line only when it equals the one just before it. Paints of records 1, 1, 2, 2, 1
    // give 1, 2, 1, so a return to an earlier record stays visible.
    std::vector<std::string> out;
    for (const auto& r : rows2)
      if (r.find("Record Number") != std::string::npos && (out.empty() || out.back() != r)) out.push_back(r);
    return out;
  }
  // The texts of every box titled "Advisory:", in order.
  std::vector<std::string> Advisories() const {
    std::vector<std::string> out;
    const std::string& all = plain.Bytes();
    for (size_t p = all.find("Advisory:\n"); p != std::string::npos; p = all.find("Advisory:\n", p + 1)) {
      // Ten is the length of "Advisory:" plus its line break, so the text starts on the following
      // line. It runs up to the line with the OK button; without such a line, substr would take
      // everything to the end of the output.
      size_t from = p + 10;
      out.push_back(all.substr(from, all.find("\n[OK]", from) - from));
    }
    return out;
  }
  // The record screen when Q was pressed (else the screen now).
  const Screen& Last() const { return d.quit_seen ? d.at_quit : c.screen; }
  std::string Row(int y) const { return Last().Row_Text(y); }

  TempDir tmp;
  std::string bank, db;
  FakeClock clock;
  // Members are built in the order of declaration, and this one starts a chain: the console refers
  // to clock above it, the driver d to the console, and press to keys. Moving one of them before
  // what it refers to would hand out a reference to an object not yet constructed.
  Console c{Console::Edition::Local, clock};
  ScriptedKeys keys;
  RecordingSink plain;
  SnapDriver d{c};
  Keys press{keys};
  EditorState s;
  std::vector<std::string> shown, rows2;
};

// ---- start-up and the record screen ---------------------------------------

// The editor's lines for the log: each field that changed from what was
// stored to what was written; a delete as the balances it discarded; a
// New Day closed by its own line.
TEST(EditLog, EachSavedFieldADeleteAndANewDay) {
  EditorRecord stored;
  stored.r.RealName = "`$Jane Roe";
  stored.r.BankGold = 863;
  stored.r.BankGems = 4;
  stored.r.VisitsToday = 3;
  EditorRecord gold = stored;
  gold.r.BankGold = 12;
  // Flags are set as numbers in a separate array, not as the booleans of the record, which is why
  // the log line reads "0 -> 1".
  gold.flag[Flag_PaidCharmTax] = 1;
  EditorRecord renamed = stored;
  renamed.r.RealName = "Jane Doe";
  EditorRecord fresh = stored;
  fresh.r.VisitsToday = 0;
  // A null "as" is a plain edit. For "delete" the renamed record is passed on purpose: the
  // expected line carries the stored name and balances, and no line tells of the changed name.
  // Names are logged without their colour codes, so "`$Jane Roe" appears as "Jane Roe".
  const struct {
    const EditorRecord& written;
    const char* as;
    std::vector<std::string> lines;
  } cases[] = {
      {gold, nullptr,
       {"edit \"Jane Roe\" BankGold 863 -> 12 user \"op\"", "edit \"Jane Roe\" PaidCharmTax 0 -> 1 user \"op\""}},
      {stored, nullptr, {}},  // an escaped prompt writes the record unchanged: nothing to log
      {renamed, nullptr, {"edit \"Jane Roe\" RealName \"Jane Roe\" -> \"Jane Doe\" user \"op\""}},
      {fresh, "newday", {"edit \"Jane Roe\" VisitsToday 3 -> 0 user \"op\"", "newday \"Jane Roe\" user \"op\""}},
      {renamed, "delete", {"delete \"Jane Roe\" gold 863 gems 4 user \"op\""}},
  };
  for (const auto& t : cases) EXPECT_EQ(Edit_Log_Lines(stored, t.written, "op", t.as), t.lines);
}

TEST_F(EditorTest, RecordScreenShowsEveryFieldAtItsPlace) {
  // Gives the fields values that can be told apart on the screen, including negative numbers and
  // ones with one to three thousands separators. A field drawn at another's place or with wrong
  // grouping then shows up in the row comparisons.
  BankPlayerRec r = Player("Joe Sysop", "Joe The Great");
  r.PlayerNum = 7;
  r.VisitsToday = 0;
  r.CharmGain = -20;
  r.BankGold = 123456789;
  r.BankGems = 1234567;
  r.GoldInterest = 1000;
  r.GemsInterest = 500;
  r.GoldDeposits = 2000000000;
  r.GemsDeposits = 12;
  r.GoldWithdrawn = 3;
  r.GemsWithdrawn = 4;
  r.GoldTransAmount = 55000;
  r.GoldTransCount = 2;
  r.GemsTransAmount = 9;
  r.GemsTransCount = 1;
  r.WisdomPoints = -1500;
  r.FlirtedSamantha = true;
  // The second record is there only for the count in "1 of 2".
  Bytes image = Encode_Bank_Records({r, Player("B", "Bee")});
  image[122] = 2;  // FlirtedGordon: a stored 2 counts as set
  Database(image);
  press.Quit();
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(Row(1), "     ** T. L. Bank Player Database Editor v1.50 **");
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 1 of 2");
  EXPECT_EQ(Row(4), "  (1) Real Name       : Joe Sysop");
  EXPECT_EQ(Row(5), "  (2) LORD Name       : Joe The Great          (3) Player #: 7");
  EXPECT_EQ(Row(6), "  (4) Visits Today    : None today      (5) Flirt w/Gordon: Yes!");
  EXPECT_EQ(Row(7), "  (6) Charm Gain/Loss : -20             (7) Flirt w/Sam   : Yes!");
  EXPECT_EQ(Row(8), "  (8) Gold in Bank : 123,456,789    (9) Paid Gold Int? : Nope!");
  EXPECT_EQ(Row(9), "  (0) Gems in Bank : 1,234,567      (A) Paid Gems Int? : Nope!");
  EXPECT_EQ(Row(10), "  (B) Gold Interest: 1,000          (C) Gems Interest  : 500");
  EXPECT_EQ(Row(11), "  (D) Gold Deposits: 2,000,000,000   (E) Gems Deposits : 12");
  EXPECT_EQ(Row(12), "  (F) Gold Withdrawn: 3              (G) Gems Withdrawn: 4");
  EXPECT_EQ(Row(13), "  (H) Gold Trans Amt: 55,000         (I) Gold Trans Count: 2");
  EXPECT_EQ(Row(14), "  (J) Gems Trans Amt: 9              (K) Gems Trans Count: 1");
  EXPECT_EQ(Row(15), "  (L) Wisdom Points : -1,500         (M) Paid Charm Tax? : Nope!");
  EXPECT_EQ(Row(18), "  (X) Delete Player record             (Y) Search By Name");
  EXPECT_EQ(Row(19), "  (]) Advance One Record               ([) Back Up One Record");
  EXPECT_EQ(Row(20), "  (*) New Day For this Player");
  EXPECT_EQ(Row(21), "      Input key to change, or Q to quit and save.");
  // Colours of the codes: the label LightCyan, "None today" LightGreen, gold White.
  EXPECT_EQ(Last().At(7, 4).fore, LightCyan);
  // At takes the column first and then the row, both counted from one. In row 6 the label and its
  // colon fill 24 columns, so column 25 is the "N" of "None today".
  EXPECT_EQ(Last().At(25, 6).fore, LightGreen);
  EXPECT_EQ(Last().At(22, 8).fore, White);
  EXPECT_EQ(Last().At(61, 6).fore, Yellow);
  // Nothing was written.
  EXPECT_EQ(Read_Bytes(db), image);
}

TEST_F(EditorTest, AdvanceAndBackUpWrapAtBothEnds) {
  Database(Encode_Bank_Records({Player("A", "Ann"), Player("B", "Bob"), Player("C", "Cid")}));
  // Three steps forward go from record 1 to 2, to 3 and round to 1; the step back then goes from 1
  // to 3. Cid's name in row 5 shows that the record itself was loaded and not just the number
  // changed.
  press.Type("]]][").Quit();
  EXPECT_EQ(Run(), 0);
  const std::string n = "     ** BANKPLAY.DAT Record Number: ";
  EXPECT_EQ(Record_Lines(), (std::vector<std::string>{n + "1 of 3", n + "2 of 3", n + "3 of 3", n + "1 of 3",
                                                       n + "3 of 3"}));
  EXPECT_EQ(Row(5).substr(0, 29), "  (2) LORD Name       : Cid  ");
}

TEST_F(EditorTest, MoreThan256RecordsAreAllReachable) {
  std::vector<BankPlayerRec> recs;
  // With 300 records the last index is 299, which does not fit in one byte: it would wrap to 43.
  // One step back from the first record reaches it, and the edit of its gold proves that the write
  // lands there too.
  for (int i = 0; i < 300; ++i) recs.push_back(Player("P" + std::to_string(i), "L" + std::to_string(i)));
  Database(Encode_Bank_Records(recs));
  press.Type("[8").Retype("42");
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 300 of 300");
  recs[299].BankGold = 42;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records(recs));
}

TEST_F(EditorTest, ConfigurationNamesTheBankDirectory) {
  Database(Encode_Bank_Records({Player("A", "Ann")}));
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(s.db_path, db);
  // The path is shown in the credits box, so it reaches the plain output only on the way out.
  EXPECT_NE(plain.Bytes().find("Utility Path: " + db + "\n"), std::string::npos);
  EXPECT_TRUE(Showed(" Tavrena's LORD Bank Player Database Editor Credits: "));
  EXPECT_TRUE(Showed("TLBEDIT.EXE v1.50"));
  EXPECT_TRUE(Showed("Released v1.40 officially on:  September 18th, 2007."));
  // The cursor is shown again at the end, at the top of a cleared screen.
  EXPECT_TRUE(d.Cursor_Visible());
  // All rows must be blank here because the checks look at the live screen, not at the copy taken
  // when Q was read.
  for (int y = 1; y <= Screen::kRows; ++y) EXPECT_EQ(c.screen.Row_Text(y), "") << y;
  EXPECT_EQ(c.screen.X(), 1);
  EXPECT_EQ(c.screen.Y(), 1);
}

TEST_F(EditorTest, HandWrittenConfigurationWithoutSeparatorOrInOtherCase) {
  // Written directly, since Database would also create TLBEDIT.CFG in capitals and hide what is
  // tested: the lower-case file is found, only its first line counts, and the missing "/" is
  // supplied. The last check shows that no second configuration file appears beside the one read.
  Write_Bytes(db, Encode_Bank_Records({Player("A", "Ann")}));
  Write_Bytes(tmp / "tlbedit.cfg", bank.substr(0, bank.size() - 1) + "\r\nsecond line\r\n");
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(s.db_path, db);
  EXPECT_FALSE(Exists(tmp / "TLBEDIT.CFG"));
}

TEST_F(EditorTest, MissingConfigurationIsAskedForAndWritten) {
  Write_Bytes(db, Encode_Bank_Records({Player("A", "Ann")}));
  // The answer is given without its separator, yet the file must hold it with one: the stored line
  // is bank plus CR and LF, ready to be joined with the database name.
  press.Type(bank.substr(0, bank.size() - 1)).Enter();  // without the final "/"
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed("Enter directory path to TLBank IGM"));
  EXPECT_TRUE(Showed(" Installation "));
  EXPECT_EQ(Read_Bytes(tmp / "TLBEDIT.CFG"), bank + "\r\n");
  EXPECT_EQ(s.db_path, db);
}

TEST_F(EditorTest, FirstStartRefusesWhatIsNoDirectory) {
  Write_Bytes(db, Encode_Bank_Records({Player("A", "Ann")}));
  Write_Bytes(tmp / "afile", "");
  // Each refused answer takes two Enters, one to accept the prompt and one to close the box, after
  // which the prompt comes again. If a wrong answer were accepted, the file would hold that path
  // instead of the third answer checked below.
  press.Type("NoSuchDir").Enter().Enter();           // missing, relative
  press.Type(tmp.path() + "afile").Enter().Enter();  // a file
  press.Type(bank).Enter();
  press.Quit();
  EXPECT_EQ(Run(), 0);
  const std::string& all = plain.Bytes();
  EXPECT_NE(all.find(" Installation \nThere is no directory\nNoSuchDir/\n\nTLBEDIT.CFG was not written.\n"),
            std::string::npos);
  EXPECT_NE(all.find("There is no directory\n" + tmp.path() + "afile/\n"), std::string::npos);
  EXPECT_EQ(Read_Bytes(tmp / "TLBEDIT.CFG"), bank + "\r\n");
  EXPECT_EQ(s.db_path, db);
}

TEST_F(EditorTest, FirstStartEndingOnAWrongDirectoryWritesNothing) {
  // The keys run out while the refusal is on the screen. That ends the program normally with code
  // 0, and the absent file means the next start will ask again.
  press.Type("NoSuchDir").Enter();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed("There is no directory"));
  EXPECT_FALSE(Exists(tmp / "TLBEDIT.CFG"));
}

TEST(EditorDirExists, RelativeAndAbsolute) {
  TempDir tmp;
  mkdir((tmp / "Sub").c_str(), 0755);
  Write_Bytes(tmp / "f", "");
  // The second path is taken relative to the first unless it is absolute, as "/nowhere/" shows by
  // being ignored. An empty second path means the first directory itself, and two empty ones the
  // current directory. An ordinary file is refused with or without a trailing "/".
  EXPECT_TRUE(Editor_Dir_Exists(tmp.path(), ""));
  EXPECT_TRUE(Editor_Dir_Exists(tmp.path(), "Sub/"));
  EXPECT_TRUE(Editor_Dir_Exists("/nowhere/", tmp.path() + "Sub/"));
  EXPECT_FALSE(Editor_Dir_Exists(tmp.path(), "sub/"));
  EXPECT_FALSE(Editor_Dir_Exists(tmp.path(), "f/"));
  EXPECT_FALSE(Editor_Dir_Exists(tmp.path(), "f"));
  EXPECT_TRUE(Editor_Dir_Exists("", ""));
}

TEST_F(EditorTest, MissingDatabaseEndsWithTheErrorLines) {
  // Escape leaves the directory empty, which is stored as a bare CR LF. The database is then
  // looked for directly in the temporary directory, where this test has put none.
  press.Esc();  // the directory prompt: the current directory
  // The code comes back as a return value: an end by ProgramEnd would have been 1000 or more.
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(Read_Bytes(tmp / "TLBEDIT.CFG"), "\r\n");
  const std::string path = tmp.path() + "BANKPLAY.DAT";
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), "  ERROR:  TLBEDIT could not locate Tavrena's LORD Bank's");
  EXPECT_EQ(Row(3), "  bankplay.dat file, which is REQUIRED for you to edit");
  EXPECT_EQ(Row(4), "  the IGM's database records.");
  EXPECT_EQ(Row(6), "  TLBEDIT looked for this file, which was not found:");
  EXPECT_EQ(Row(7), "    " + path);
  // Where the path came from, and how to change it.
  EXPECT_EQ(Row(9), "  That directory is the line of " + tmp.path() + "TLBEDIT.CFG:");
  EXPECT_EQ(Row(10), "  correct it there, or delete the file to be asked again.");
  EXPECT_EQ(Row(12), "  Terminating TLBEDIT immediately.");
  EXPECT_EQ(Last().At(5, 7).fore, Yellow);
  EXPECT_FALSE(Exists(path));
}

TEST_F(EditorTest, EmptyDatabaseShowsABoxAndLeavesItAlone) {
  // A file of zero bytes exists but holds no record to show. That is told apart from a missing
  // file: the run ends with 0 after a box, skips the credits and leaves the file at zero bytes.
  Database("");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed(" Empty Database: "));
  EXPECT_FALSE(Showed("Credits"));
  EXPECT_EQ(c.screen.Row_Text(1), "");
  EXPECT_EQ(Read_Bytes(db), "");
  EXPECT_TRUE(Exists(db));
}

// A save a visit left cut in two is finished before the first record is
// shown, so the sysop never edits one side of a pair.
TEST_F(EditorTest, ACutSaveIsSettledBeforeTheFirstRecord) {
  const BankPlayerRec old_rec = Player("A", "Ann");
  BankPlayerRec new_rec = old_rec;
  new_rec.BankGold = 777;
  Database(Encode_Bank_Records({old_rec}));
  const std::string lord = tmp / "Lord/";
  mkdir(lord.c_str(), 0755);
  HostPlayerRec lord_old;
  lord_old.RealName = "A";
  lord_old.GoldInHand = 777;
  HostPlayerRec lord_new = lord_old;
  lord_new.GoldInHand = 0;
  Write_Bytes(lord + "PLAYER.DAT", Encode_Host_Player(lord_old));
  // TAVBANK2.DAT names LORD's directory: the intent's LORD record is there.
  IgmConfig cfg;
  cfg.LordPath = lord;
  cfg.IgmPath = bank;
  Write_Bytes(bank + "TAVBANK2.DAT", Encode_Config(cfg));
  SaveIntent i;
  i.Run = "TLB lock host=another-host pid=1 id=0 n=1\n";
  i.Name = "A";
  i.Visitor = 0;
  i.Pieces = {{IntentFile::Player, 0, Encode_Host_Player(lord_old), Encode_Host_Player(lord_new)},
              {IntentFile::Bank, 0, Encode_Bank_Record(old_rec), Encode_Bank_Record(new_rec)}};
  i.After = {777, 0};
  i.Change = {777, 0};
  i.Lines = {"2026-04-20 01:00:00 node 3 deposit gold 777 \"A\" bank 777 gems 0"};
  Write_Bytes(bank + kIntentName, Encode_Intent(i));
  press.Type("]");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Record(new_rec));
  EXPECT_EQ(Read_Bytes(lord + "PLAYER.DAT"), Encode_Host_Player(lord_new));
  EXPECT_FALSE(Exists(bank + kIntentName));
  EXPECT_NE(Read_Bytes(bank + "TLBLOG.TXT").find(i.Lines[0] + "\r\n"), std::string::npos) << Read_Bytes(bank + "TLBLOG.TXT");
  EXPECT_NE(Read_Bytes(bank + "TLBLOG.TXT").find("intent completed \"A\" bank 777 gems 0"), std::string::npos);
}

TEST_F(EditorTest, EndOfInputLeavesLikeQ) {
  Database(Encode_Bank_Records({Player("A", "Ann")}));
  // No Q is queued, so the editor runs out of input on the record screen. Finding the credits text
  // shows that it took the ordinary way out.
  press.Type("]");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed("Utility Path: "));
}

// ---- field commands ---------------------------------------------------------

struct FieldCase {
  const char* keys;       // the command key and what is typed
  int offset, size;       // where the field's bytes are
  int64_t expected;       // little-endian value stored
  int row;                // the repainted row
  const char* row_text;
};

// Adds a parameter to the same fixture, so every case gets its own directory, console and key
// queue.
class FieldCommandTest : public EditorTest, public testing::WithParamInterface<FieldCase> {};

TEST_P(FieldCommandTest, EditsWritesAndRepaints) {
  const FieldCase& fc = GetParam();
  // The starting values are chosen to show what a shorter number leaves behind on the row:
  // 1,999,999,999 replaced by 5 must leave only the 5. The second record serves as a control that
  // a write does not spill over.
  BankPlayerRec r = Player("Joe", "Joey");
  r.PlayerNum = 9;
  r.VisitsToday = 3;
  r.CharmGain = 15999;
  r.BankGold = 1999999999;
  r.BankGems = 1999999;
  r.GoldWithdrawn = 999999999;
  r.WisdomPoints = 9999999;
  const Bytes before = With_Junk({r, Player("Other", "Two")});
  Database(before);
  press.Chars(fc.keys).Quit();
  // The switch is needed only by the case for key 3, the player number, which is display-only
  // without it. Given in lower case here and in capitals elsewhere, it must work in both.
  EXPECT_EQ(Run({"/debug"}), 0);
  const Bytes after = Read_Bytes(db);
  ASSERT_EQ(after.size(), before.size());
  // Written: the junk behind the names is gone; the second record is untouched.
  EXPECT_EQ(after[50], 0);
  EXPECT_EQ(Rec_Bytes(after, 1), Rec_Bytes(before, 1));
  // Read through uint8_t because a one-byte field is unsigned: a player number of 160 would come
  // out as -96 from a signed char. Two-byte and four-byte fields are signed, as the charm value of
  // -12000 needs.
  const auto* p = reinterpret_cast<const uint8_t*>(after.data()) + fc.offset;
  int64_t v = fc.size == 1 ? p[0] : fc.size == 2 ? Get_I16(p) : Get_I32(p);
  EXPECT_EQ(v, fc.expected);
  EXPECT_EQ(Row(fc.row), fc.row_text);
}

// "\b" x 12 clears a number prompt.
#define CLR "\b\b\b\b\b\b\b\b\b\b\b\b"
// Limits are tested from both sides: visits of 51 are refused, the prompt stays, CLR empties it
// and 50 is taken. Were 51 accepted, the keys left over would be read as commands and the stored
// value would be wrong. In the gems case 2000001 is refused and Escape then keeps the old 1999999.
// Each expected row also contains the neighbouring field, so a repaint that shifts or overwrites
// it fails. The letter keys work in either case, as "b" and "i" show.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldCommandTest,
    testing::Values(
        // Escape leaves the gold as it was, and the record is written all the same.
        FieldCase{"8\x1b", 114, 4, 1999999999, 8, "  (8) Gold in Bank : 1,999,999,999  (9) Paid Gold Int? : Nope!"},
        // A shorter value leaves no digits of the old one behind.
        FieldCase{"8" CLR "5\n", 114, 4, 5, 8, "  (8) Gold in Bank : 5              (9) Paid Gold Int? : Nope!"},
        // Out of range is refused until corrected.
        FieldCase{"8" CLR "2000000001\n" CLR "2000000000\n", 114, 4, 2000000000, 8,
                  "  (8) Gold in Bank : 2,000,000,000  (9) Paid Gold Int? : Nope!"},
        FieldCase{"0" CLR "2000001\n\x1b", 110, 4, 1999999, 9,
                  "  (0) Gems in Bank : 1,999,999      (A) Paid Gems Int? : Nope!"},
        FieldCase{"6" CLR "-12000\n", 76, 2, -12000, 7,
                  "  (6) Charm Gain/Loss : -12,000         (7) Flirt w/Sam   : Nope!"},
        FieldCase{"4" CLR "0\n", 73, 1, 0, 6, "  (4) Visits Today    : None today      (5) Flirt w/Gordon: Nope!"},
        FieldCase{"4" CLR "51\n" CLR "50\n", 73, 1, 50, 6,
                  "  (4) Visits Today    : 50              (5) Flirt w/Gordon: Nope!"},
        FieldCase{"b" CLR "200000000\n", 82, 4, 200000000, 10,
                  "  (B) Gold Interest: 200,000,000    (C) Gems Interest  : 0"},
        FieldCase{"C" CLR "200000\n", 78, 4, 200000, 10, "  (B) Gold Interest: 0              (C) Gems Interest  : 200,000"},
        FieldCase{"D" CLR "77\n", 94, 4, 77, 11, "  (D) Gold Deposits: 77              (E) Gems Deposits : 0"},
        FieldCase{"E" CLR "100001\n" CLR "100000\n", 86, 4, 100000, 11,
                  "  (D) Gold Deposits: 0               (E) Gems Deposits : 100,000"},
        FieldCase{"F" CLR "1\n", 98, 4, 1, 12, "  (F) Gold Withdrawn: 1              (G) Gems Withdrawn: 0"},
        FieldCase{"G" CLR "8\n", 90, 4, 8, 12, "  (F) Gold Withdrawn: 999,999,999    (G) Gems Withdrawn: 8"},
        FieldCase{"H" CLR "500000000\n", 106, 4, 500000000, 13,
                  "  (H) Gold Trans Amt: 500,000,000    (I) Gold Trans Count: 0"},
        FieldCase{"i" CLR "50\n", 75, 1, 50, 13, "  (H) Gold Trans Amt: 0              (I) Gold Trans Count: 50"},
        FieldCase{"J" CLR "100000\n", 102, 4, 100000, 14,
                  "  (J) Gems Trans Amt: 100,000        (K) Gems Trans Count: 0"},
        FieldCase{"K" CLR "3\n", 74, 1, 3, 14, "  (J) Gems Trans Amt: 0              (K) Gems Trans Count: 3"},
        FieldCase{"L" CLR "-1\n" CLR "0\n", 118, 4, 0, 15,
                  "  (L) Wisdom Points : 0              (M) Paid Charm Tax? : Nope!"},
        // The player number with /DEBUG: the notice, then the prompt (0-160).
        FieldCase{"3" CLR "161\n" CLR "160\n", 72, 1, 160, 5,
                  "  (2) LORD Name       : Joey                   (3) Player #: 160"}));
#undef CLR

TEST_F(EditorTest, NamePromptsOfferTheValueAndKeepTheMaximum) {
  Database(With_Junk({Player("Joe", "Joey")}));
  press.Type("1").Code(K_End).Type(" Smith").Enter();  // End first: typing would replace it
  press.Type("2").Retype("ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 typed, 20 kept
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed("Enter REAL name for player"));
  EXPECT_TRUE(Showed(" Player Real Name Change "));
  EXPECT_TRUE(Showed(" Player Lord Name Change "));
  // Comparing with a fresh encoding checks several things at once: both edits were stored, the
  // name was cut after T, its twentieth letter, and the junk behind the old names was zeroed.
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({Player("Joe Smith", "ABCDEFGHIJKLMNOPQRST")}));
  EXPECT_EQ(Row(4), "  (1) Real Name       : Joe Smith");
  EXPECT_EQ(Row(5).substr(0, 46), "  (2) LORD Name       : ABCDEFGHIJKLMNOPQRST  ");
}

// Holds raw bytes and not booleans, because a stored flag may have a value above 1 and the
// commands do not all treat that alike.
struct ToggleCase {
  char key;
  size_t offset;
  uint8_t before, after;
};

class ToggleTest : public EditorTest, public testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, FlipsOnlyWhatItShould) {
  const ToggleCase& tc = GetParam();
  Bytes image = With_Junk({Player("Joe", "Joey")});
  image[tc.offset] = static_cast<char>(tc.before);
  Database(image);
  press.Type(std::string(1, tc.key)).Quit();
  EXPECT_EQ(Run(), 0);
  // Built without junk, so the record must have been written even where the flag keeps its value,
  // as with 2 staying 2.
  Bytes expected = Encode_Bank_Records({Player("Joe", "Joey")});
  expected[tc.offset] = static_cast<char>(tc.after);
  EXPECT_EQ(Read_Bytes(db), expected);
}

// Stored 0 and 1 swap. A value above 1 is left as it is by keys 5, 7 and A (2, 7 and 255 in the
// cases), whereas M turns a charm tax flag of 2 into 0.
INSTANTIATE_TEST_SUITE_P(Flags, ToggleTest,
                         testing::Values(ToggleCase{'5', 122, 0, 1}, ToggleCase{'5', 122, 1, 0},
                                           ToggleCase{'5', 122, 2, 2}, ToggleCase{'7', 123, 1, 0},
                                           ToggleCase{'7', 123, 7, 7}, ToggleCase{'9', 126, 0, 1},
                                           ToggleCase{'a', 125, 1, 0}, ToggleCase{'A', 125, 255, 255},
                                           ToggleCase{'M', 124, 2, 0}, ToggleCase{'m', 124, 0, 1},
                                           ToggleCase{'M', 124, 1, 0}));

TEST_F(EditorTest, ToggleRepaintsTheValue) {
  Database(Encode_Bank_Records({Player("Joe", "Joey")}));
  press.Type("9").Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(8), "  (8) Gold in Bank : 0              (9) Paid Gold Int? : Yes!");
  // Column 58 is the first letter of "Yes!": 36 columns for the gold half, 4 for "(9) " and 17 for
  // the label come before it.
  EXPECT_EQ(Last().At(58, 8).fore, Yellow);
}

TEST_F(EditorTest, PlayerNumberIsDisplayOnlyWithoutDebug) {
  const Bytes image = With_Junk({Player("Joe", "Joey")});
  Database(image);
  press.Type("3").Quit();
  const int64_t t0 = clock.Mono_Ms();
  EXPECT_EQ(Run(), 0);
  // The clock is fake, so the delay costs no real time and can be checked exactly. Equality also
  // shows that nothing else in the run advances the clock.
  EXPECT_EQ(clock.Mono_Ms() - t0, 3000);
  EXPECT_TRUE(Showed("  The LORD Player Number field is display-only.  I don't see"));
  EXPECT_TRUE(Showed("  a valid reason to allow it to be edited.  3-second delay."));
  EXPECT_FALSE(Showed("/DEBUG"));
  EXPECT_FALSE(Showed(" LORD Player Number Change "));
  // Redrawn, and nothing written.
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(1), "     ** T. L. Bank Player Database Editor v1.50 **");
  // The junk bytes still being there proves that the record was not written at all, not merely
  // written unchanged.
  EXPECT_EQ(Read_Bytes(db), image);
}

TEST_F(EditorTest, PlayerNumberWithDebugWarnsThenAsks) {
  Database(Encode_Bank_Records({Player("Joe", "Joey")}));
  press.Type("3").Retype("12");
  press.Quit();
  const int64_t t0 = clock.Mono_Ms();
  EXPECT_EQ(Run({"/DEBUG"}), 0);
  // The warning stays for twice the time of the plain notice, 6000 against 3000 milliseconds,
  // before the prompt opens.
  EXPECT_EQ(clock.Mono_Ms() - t0, 6000);
  EXPECT_TRUE(Showed("allowed to modify the Player Number field.  Do so with"));
  EXPECT_TRUE(Showed("CAUTION because it is a VERY important database field."));
  EXPECT_TRUE(Showed(" LORD Player Number Change "));
  EXPECT_TRUE(Showed("Enter player's LORD Player # (0-160)?"));
  BankPlayerRec r = Player("Joe", "Joey");
  r.PlayerNum = 12;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({r}));
  EXPECT_EQ(Row(24), "");
}

// ---- delete ----------------------------------------------------------------

TEST_F(EditorTest, DeleteMarksTheRecordAndKeepsGemsInterest) {
  // Sets many fields away from their defaults, so that a field the deletion fails to reset shows
  // up in the byte comparison. The colour code in the real name must vanish from the question,
  // which asks for "Joey known as Joe?".
  BankPlayerRec r = Player("`!Joe", "Joey");
  r.PlayerNum = 4;
  r.VisitsToday = 2;
  r.BankGold = 100;
  r.BankGems = 5;
  r.GemsInterest = 500;
  r.GoldInterest = 10;
  r.CharmGain = -3;
  r.WisdomPoints = 8;
  r.GoldTransAmount = 6;
  r.GemsTransCount = 1;
  r.PaidGemsInterest = true;
  r.PaidGoldInterest = true;
  r.FlirtedGordon = true;
  r.PaidCharmTax = true;
  Database(Encode_Bank_Records({Player("A", "Ann"), r}));
  // Moves to record 2, asks for its deletion and confirms; the Y needs no Enter, and the Enter
  // closes the box that follows. Ann's record in front must stay as it was.
  press.Type("]X").Type("Y").Enter();
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed(" Warning Will Robinson! Player Deletion! "));
  EXPECT_NE(plain.Bytes().find("Are you sure you want to delete the player :\nJoey known as Joe?\n"),
            std::string::npos);
  EXPECT_NE(plain.Bytes().find(" Record Deletion: \nActual record deletion will be handled by the IGM the \n"
                               "next day, when it runs the New Day maintenance process. \n"),
            std::string::npos);
  // Deletion keeps the record in the file, so the count remains 2. Names and player number become
  // markers and the rest falls back to defaults, with two exceptions: the gems interest of 500 and
  // its paid flag are kept, while the gold interest of 10 and its flag are not.
  BankPlayerRec gone = Player("X", "* DELETED *");
  gone.PlayerNum = 160;
  gone.GemsInterest = 500;
  gone.PaidGemsInterest = true;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({Player("A", "Ann"), gone}));
  EXPECT_EQ(Row(4), "  (1) Real Name       : X");
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 2 of 2");
}

TEST_F(EditorTest, DeleteAnsweredNoChangesNothing) {
  const Bytes image = With_Junk({Player("Joe", "Joey")});
  Database(image);
  // N is enough to refuse. The image with its junk is then compared, so even a rewrite of the same
  // values would fail the test.
  press.Type("XN").Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read_Bytes(db), image);
  EXPECT_FALSE(Showed(" Record Deletion: "));
}

// ---- search ----------------------------------------------------------------

TEST(SearchMatches, LordNameThenPlainRealName) {
  // The texts are in capitals while the names are mixed, so a match has to ignore the case of the
  // name. "OB S" is found in "`!Rob `%Smith" only once the colour codes are gone, and for the same
  // reason "`!" finds nothing. An empty text, though contained in every string, matches no one.
  struct Case {
    const char* real;
    const char* lord;
    const char* text;
    bool match;
  } cases[] = {
      {"Zed", "Bob", "OB", true},          {"`!Rob `%Smith", "Sir R", "OB S", true},
      {"Ann", "Annie", "OB", false},       {"Zed", "Bob", "", false},
      {"`!x", "Lord", "`!", false},        {"bob", "x", "BOB", true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Search_Matches(Player(k.real, k.lord), k.text), k.match) << k.real << "/" << k.lord << "/" << k.text;
}

class SearchTest : public EditorTest {
 protected:
  // Runs after the fixture's constructor, which has already set the paths that Database needs. The
  // image is kept so tests can show that searching does not write.
  void SetUp() override {
    image = Encode_Bank_Records({Player("Ann", "Annie"), Player("Zed", "Bob"), Player("Carl", "Cid"),
                                 Player("`!Rob `%Smith", "Sir R"), Player("Dee", "Dot")});
    Database(image);
  }
  Bytes image;
};

TEST_F(SearchTest, FindsByLordNameOrRealName) {
  // Records are offered in file order: "ob" is in Bob's LORD name at record 2 and in the real name
  // Rob Smith at record 4. N passes over the first and Y takes the second. The number on the
  // screen is 4, but rec_num counts from zero and is 3.
  press.Type("Y").Type("ob").Enter().Type("N").Type("Y");
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Showed(" Player Search "));
  EXPECT_TRUE(Showed(" Enter full or partial name: "));
  const std::string& all = plain.Bytes();
  const size_t bob = all.find("Are you looking for:\nBob known as Zed?\n");
  const size_t rob = all.find("Are you looking for:\nSir R known as Rob Smith?\n");
  ASSERT_NE(bob, std::string::npos);
  ASSERT_NE(rob, std::string::npos);
  EXPECT_LT(bob, rob);
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 4 of 5");
  EXPECT_EQ(s.rec_num, 3);
  EXPECT_FALSE(Showed(" Player Search Error! "));
  EXPECT_EQ(Read_Bytes(db), image);
}

TEST_F(SearchTest, NoToEveryMatchKeepsTheCurrentRecord) {
  press.Type("Y").Type("o").Enter().Type("NNNN");  // Bob, Rob Smith (and Sir R), Dot
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(plain.Bytes().find(" Player Search Error! \nNo match found for o!\n"), std::string::npos);
  // Saying no to all three matches ends like a search without any match, and the record on the
  // screen before the search stays current.
  EXPECT_EQ(s.rec_num, 0);
  EXPECT_EQ(Row(4), "  (1) Real Name       : Ann");
  EXPECT_EQ(keys.Left(), 0u);
}

TEST_F(SearchTest, EmptySearchMatchesNothing) {
  // Steps to record 2 first, so that an unchanged rec_num of 1 differs from a jump to the first
  // record. The message has nothing between "for " and "!" because it repeats the empty text.
  press.Type("]Y").Enter();
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(plain.Bytes().find(" Player Search Error! \nNo match found for !\n"), std::string::npos);
  EXPECT_EQ(plain.Bytes().find("Are you looking for"), std::string::npos);
  EXPECT_EQ(s.rec_num, 1);
}

TEST_F(SearchTest, StartsAtTheFirstRecordWhateverIsCurrent) {
  // One step back from record 1 goes to record 5, behind the only match: "an" occurs in Ann's
  // names and in no others. The search must still reach her.
  press.Type("[").Type("Y").Type("an").Enter().Type("Y");
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(s.rec_num, 0);
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 1 of 5");
}

// The search reads the database under one hold of its lock, not one per
// record (each a lock cycle: seconds over a network mount).
TEST_F(EditorTest, SearchTakesTheDatabaseLockOnceNotPerRecord) {
  std::vector<BankPlayerRec> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(Player("P" + std::to_string(i), "L" + std::to_string(i)));
  recs.push_back(Player("Zed", "Bob"));
  Database(Encode_Bank_Records(recs));
  int locks = 0;
  Set_Lock_Create_For_Test([&](const std::string& lock) {
    if (lock == db.substr(0, db.size() - 1) + "X") ++locks;
    return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  press.Type("Y").Type("bob").Enter().Type("Y");
  press.Quit();
  const int code = Run();
  Set_Lock_Create_For_Test(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.rec_num, 300);
  EXPECT_EQ(Row(2), "     ** BANKPLAY.DAT Record Number: 301 of 301");
  EXPECT_LT(locks, 20);  // start-up, screens, the search's one read, the record's load
}

// ---- new day ---------------------------------------------------------------

TEST_F(EditorTest, NewDayVisitsCharmAndGoldCap) {
  BankPlayerRec r = Player("Joe", "Joey");
  r.VisitsToday = 4;
  r.CharmGain = -20;
  // Above the limit the new day applies but still within a signed 32-bit field, whose maximum is
  // 2147483647. It is lowered to 2000000000 without an advisory, and the flags are cleared
  // silently too; only the visits and the charm bring up a box, hence two Enters.
  r.BankGold = 2100000000;
  r.BankGems = 50;
  r.FlirtedGordon = r.FlirtedSamantha = r.PaidCharmTax = r.PaidGemsInterest = r.PaidGoldInterest = true;
  Database(With_Junk({r}));
  press.Type("*").Enter().Enter();
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(plain.Bytes().find("  Running \"Do New Day for Player\" process. \n"), std::string::npos);
  EXPECT_EQ(Advisories(), (std::vector<std::string>{" Resetting the IGM Visits field to Zero.",
                                                    " Reset negative Charm Points field to Zero."}));
  BankPlayerRec fresh = Player("Joe", "Joey");
  fresh.BankGold = 2000000000;
  fresh.BankGems = 50;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({fresh}));
  EXPECT_EQ(Row(8), "  (8) Gold in Bank : 2,000,000,000  (9) Paid Gold Int? : Nope!");
  EXPECT_EQ(keys.Left(), 0u);
}

TEST_F(EditorTest, NewDayAdvisoriesComeInOrder) {
  // Puts a value that needs attention into every numeric field. The wording of the box follows the
  // sign: gold interest of 3 gives "Resetting the", gems interest of -3 gives "Reset negative".
  // Player number 200 is above 160 and becomes 160. Only BankGems is corrected without a box, from
  // 1000000001 to 1000000000.
  BankPlayerRec r = Player("Joe", "Joey");
  r.VisitsToday = 1;
  r.PlayerNum = 200;
  r.GoldDeposits = -1;
  r.GoldWithdrawn = 5;
  r.BankGold = -7;
  r.GoldInterest = 3;
  r.GemsInterest = -3;
  r.GemsDeposits = 2;
  r.GemsWithdrawn = -2;
  r.BankGems = 1000000001;
  r.GemsTransCount = 1;
  r.GoldTransCount = 2;
  r.GemsTransAmount = -4;
  r.GoldTransAmount = -9;  // only a damaged record holds this
  r.CharmGain = 12;
  r.WisdomPoints = -1;
  Database(Encode_Bank_Records({r}));
  press.Type("*");
  // One Enter for each of the 15 expected boxes. With too few, the Q meant for the record screen
  // would go to a box.
  for (int i = 0; i < 15; ++i) press.Enter();
  press.Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Advisories(),
            (std::vector<std::string>{
                " Resetting the IGM Visits field to Zero.",
                " Resetting invalid LORD Player # field to 160. \nThe IGM will correct the field to its "
                "correct value \nwhen it runs its New Day Maintenance process. ",
                " Reset negative Gold Deposits field to Zero.",
                " Resetting the Gold Withdrawn field to Zero.",
                " Reset negative Gold in Bank field to Zero.",
                " Resetting the Gold Interest field to Zero.",
                " Reset negative Gems Interest field to Zero.",
                " Resetting the Gems Deposits field to Zero.",
                " Reset negative Gems Withdrawn field to Zero.",
                " Resetting the Gems Transfers Counter field to Zero.",
                " Resetting the Gold Transfers Counter field to Zero.",
                " Reset negative Gems Transfers Amount field to Zero.",
                " Reset negative Gold Transfers Amount field to Zero.",
                " Resetting the Charm Points field to Zero.",
                " Reset negative Wisdom Points field to Zero.",
            }));
  BankPlayerRec fresh = Player("Joe", "Joey");
  fresh.PlayerNum = 160;
  fresh.BankGems = 1000000000;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({fresh}));
}

TEST_F(EditorTest, NewDayOnAFreshRecordStillClearsFlagsAndWrites) {
  Bytes image = With_Junk({Player("Joe", "Joey")});
  image[124] = 3;  // PaidCharmTax stored as 3
  Database(image);
  // Nothing here calls for an advisory, so no Enter is queued. The write takes place regardless:
  // the junk is gone afterwards and the charm tax byte goes from 3 to 0.
  press.Type("*").Quit();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Advisories().empty());
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({Player("Joe", "Joey")}));
}

// ---- writes while the bank runs --------------------------------------------

// The sysop steps to Joe's record; before the next command a visit or the
// daily rewrite writes that record. The sysop's command sets only its own
// fields; everything else stays as stored now.
struct MergeCase {
  const char* what;
  const char* keys;                      // the command key, then the prompt's keys
  void (*meanwhile)(BankPlayerRec&);     // the other program's write
  void (*sysop)(BankPlayerRec&);         // what the command sets
};

// GoogleTest finds this function through the type's namespace and prints the case's description
// with a failure, in place of a dump of its bytes.
void PrintTo(const MergeCase& m, std::ostream* os) { *os << m.what; }

class MergeTest : public EditorTest, public testing::WithParamInterface<MergeCase> {};

void Deposit(BankPlayerRec& r) {
  // With the record used in MergeTest, visits go from 1 to 2, gold from 1000 to 1500 and gold
  // deposits from 0 to 500.
  r.VisitsToday = 2;
  r.BankGold += 500;
  r.GoldDeposits += 500;
}

TEST_P(MergeTest, AnotherProgramsWriteSurvivesTheCommand) {
  const MergeCase& mc = GetParam();
  BankPlayerRec joe = Player("Joe", "Joey");
  joe.VisitsToday = 1;
  joe.BankGold = 1000;
  joe.BankGems = 100;
  Database(Encode_Bank_Records({Player("Ann", "Annie"), joe}));
  // Builds the state by hand, as Run would read the file and the keys in one go and leave no gap
  // for the other program's write. The database path must be set here because no start-up reads
  // the configuration.
  s = Make_Editor_State({}, tmp.path());
  s.db_path = db;
  ASSERT_TRUE(Load_Record(c, s, 1));
  Show_Screen(d, s);
  BankPlayerRec stored = joe;
  mc.meanwhile(stored);
  // From here on the file is newer than both the loaded record and the screen. The command must
  // notice this when it writes.
  Write_Bytes(db, Encode_Bank_Records({Player("Ann", "Annie"), stored}));

  // Run_Command receives the command key itself, so only the keys behind it go into the queue;
  // pushing the whole string would feed the command key to the prompt.
  press.Chars(mc.keys + 1);
  Run_Command(d, s, mc.keys[0]);
  // Expected is the newest stored record with the sysop's change on top. After a deposit and a
  // toggle this means gold 1500 and the flag set, not the 1000 that was loaded.
  BankPlayerRec want = stored;
  mc.sysop(want);
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({Player("Ann", "Annie"), want})) << mc.what;
  // The record in memory must match the file as well, or the next command would start from
  // outdated values.
  EXPECT_EQ(Encode_Editor_Record(s.rec), Encode_Bank_Record(want)) << mc.what;
  EXPECT_EQ(keys.Left(), 0u) << mc.what;
  // The screen shows the record as stored, not as it was read.
  std::vector<std::string> rows;
  for (int y = 1; y <= 21; ++y) rows.push_back(Row(y));
  // Loads and paints everything anew, then compares with the rows saved before. The command may
  // repaint only parts of the screen, and this shows that no part was left with an old value. No Q
  // was read, so Row looks at the live screen both times.
  ASSERT_TRUE(Load_Record(c, s, 1));
  Show_Screen(d, s);
  for (int y = 1; y <= 21; ++y) EXPECT_EQ(rows[static_cast<size_t>(y - 1)], Row(y)) << mc.what << ", row " << y;
}

// "\b" x 12 clears a number prompt.
#define CLR "\b\b\b\b\b\b\b\b\b\b\b\b"
// Where both sides change the same field the sysop wins: gold goes from 1000 to 1100 by interest,
// and the typed 42 replaces it. Where only the other program changed something, its value stays,
// as with the 500 deposited while the prompt was left by Escape. In the new day case visits become
// 0, but the 500 in gold deposits arrived after the record was loaded and is kept.
INSTANTIATE_TEST_SUITE_P(
    WhileTheBankRuns, MergeTest,
    testing::Values(
        MergeCase{"a flag while a visit deposits", "5", Deposit,
                  [](BankPlayerRec& r) { r.FlirtedGordon = true; }},
        MergeCase{"the gold typed while the rewrite pays interest", "8" CLR "42\n",
                  [](BankPlayerRec& r) {
                    r.VisitsToday = 0;
                    r.GoldInterest = 100;
                    r.BankGold = 1100;
                    r.PaidGoldInterest = true;
                    r.GemsInterest = 10;
                    r.BankGems = 110;
                    r.PaidGemsInterest = true;
                  },
                  [](BankPlayerRec& r) { r.BankGold = 42; }},
        MergeCase{"Escape in the gold prompt while a visit deposits", "8\x1b", Deposit, [](BankPlayerRec&) {}},
        MergeCase{"the LORD name typed while a visit withdraws", "2\b\b\b\bSir Joe\n",
                  [](BankPlayerRec& r) {
                    r.BankGold -= 300;
                    r.GoldWithdrawn = 300;
                  },
                  [](BankPlayerRec& r) { r.LordName = "Sir Joe"; }},
        MergeCase{"a deletion while the rewrite pays gems interest", "XY\n",
                  [](BankPlayerRec& r) {
                    r.GemsInterest = 10;
                    r.BankGems = 110;
                    r.PaidGemsInterest = true;
                  },
                  [](BankPlayerRec& r) {
                    // Works on the record as it is stored at that moment, so the gems interest of
                    // 10 paid in the meantime is carried over. The values loaded earlier, without
                    // interest, would be out of date.
                    BankPlayerRec gone = Player("X", "* DELETED *");
                    gone.PlayerNum = 160;
                    gone.GemsInterest = r.GemsInterest;
                    gone.PaidGemsInterest = r.PaidGemsInterest;
                    r = gone;
                  }},
        MergeCase{"a new day while a visit deposits", "*\n", Deposit,
                  [](BankPlayerRec& r) { r.VisitsToday = 0; }}));
#undef CLR

TEST_F(EditorTest, WriteFollowsARecordTheDailyRewriteMoved) {
  BankPlayerRec cid = Player("C", "Cid");
  cid.BankGems = 50;
  Database(Encode_Bank_Records({Player("A", "Ann"), Player("B", "Bob"), cid}));
  s = Make_Editor_State({}, tmp.path());
  s.db_path = db;
  // Index 2 is Cid, the third record. After the rewrite below the file has only two records, so
  // this index lies past its end.
  ASSERT_TRUE(Load_Record(c, s, 2));
  // The bank's rewrite drops Ann and pays interest: Cid moves to record 1.
  cid.BankGems = 55;
  cid.GemsInterest = 5;
  Write_Bytes(db, Encode_Bank_Records({Player("B", "Bob"), cid}));
  // Changes the gold in memory only. The write has to find Cid at his new place, add this 9 to
  // what is stored there and keep the 55 gems, then move rec_num from 2 to 1 and take the stored
  // values into s.rec.
  s.rec.r.BankGold = 9;
  EXPECT_TRUE(Write_Record(d, s));
  cid.BankGold = 9;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({Player("B", "Bob"), cid}));
  EXPECT_EQ(s.rec_num, 1);
  EXPECT_EQ(s.rec.r.BankGems, 55);
}

TEST_F(EditorTest, WriteNeverLandsOnAStranger) {
  Database(Encode_Bank_Records({Player("A", "Ann"), Player("B", "Bob"), Player("C", "Cid")}));
  s = Make_Editor_State({}, tmp.path());
  s.db_path = db;
  ASSERT_TRUE(Load_Record(c, s, 1));
  // Kept as loaded, so each case below can start from the same record and check afterwards that
  // s.rec has gone back to it.
  const EditorRecord bob = s.rec;
  // In the first case index 1 now holds Cid, and in the second it is past the end. In the third,
  // two records have the real name B; their LORD names differ, Bo and Bob, but the write still
  // refuses to choose between them.
  const struct {
    const char* what;
    std::vector<BankPlayerRec> now;
    const char* line;
  } cases[] = {
      {"gone, a stranger at its place", {Player("A", "Ann"), Player("C", "Cid")}, "is no longer in it."},
      {"gone, the file shorter", {Player("A", "Ann")}, "is no longer in it."},
      {"moved, and its name twice", {Player("A", "Ann"), Player("C", "Cid"), Player("B", "Bo"), Player("B", "Bob")},
       "now carries the name B."},
  };
  for (const auto& k : cases) {
    const Bytes image = Encode_Bank_Records(k.now);
    Write_Bytes(db, image);
    s.rec_num = 1;
    // Sets both copies: s.base is the record as it was loaded and s.rec the one being edited. The
    // gold is then changed in s.rec alone, which makes it the one change to be written.
    s.rec = s.base = bob;
    s.rec.r.BankGold = 10;
    // Empties the captured output, or the box of an earlier case would satisfy the searches below.
    plain.Clear();
    EXPECT_FALSE(Write_Record(d, s)) << k.what;
    EXPECT_EQ(Read_Bytes(db), image) << k.what;
    // The change is dropped, so the screen never shows an unsaved value.
    EXPECT_EQ(s.rec, bob) << k.what;
    EXPECT_NE(plain.Bytes().find(" Record Not Saved: "), std::string::npos) << k.what;
    EXPECT_NE(plain.Bytes().find(k.line), std::string::npos) << k.what << "\n" << plain.Bytes();
    EXPECT_NE(plain.Bytes().find("The change was not written.\nFind the player again with Y."), std::string::npos);
  }
}

TEST_F(EditorTest, WritesTakeTheDatabaseLock) {
  Database(Encode_Bank_Records({Player("A", "Ann")}));
  // A lock left by a crashed node is taken over after about three seconds.
  Write_Bytes(bank + "BANKPLAY.DAX", "");
  press.Type("5").Quit();
  EXPECT_EQ(Run(), 0);
  BankPlayerRec r = Player("A", "Ann");
  r.FlirtedGordon = true;
  EXPECT_EQ(Read_Bytes(db), Encode_Bank_Records({r}));
  // The lock file has to be gone once the write is done, so that the next program finds the
  // database free.
  EXPECT_FALSE(Exists(bank + "BANKPLAY.DAX"));
}

// ---- the program -----------------------------------------------------------

TEST(GuardedRun, EveryEndRestoresTheScreenAndReports) {
  // The lambdas that only throw need "-> int": their return type would otherwise be deduced as
  // void, which std::function<int()> does not accept. The cases cover ProgramEnd, an I/O error,
  // another standard exception and a thrown int, which is no exception class at all.
  const struct {
    const char* what;
    std::function<int()> body;
    int code;
    std::string line;
  } cases[] = {
      {"a normal end", [] { return 0; }, 0, ""},
      {"Ctrl-C", []() -> int { throw ProgramEnd{130}; }, 130, ""},
      {"an I/O error", []() -> int { throw IoError("read", "BANKPLAY.DAT", "Is a directory"); }, 2,
       "I/O error: read BANKPLAY.DAT: Is a directory\n"},
      {"a library error", []() -> int { throw std::out_of_range("vector index"); }, 2, "Error: vector index\n"},
      {"anything else", []() -> int { throw 42; }, 2, "Error: unexpected failure\n"},
  };
  for (const auto& k : cases) {
    FakeClock clock;
    Console c{Console::Edition::Local, clock};
    DialogDriver d{c};
    Write_Text(c, "the record screen");
    // Hidden beforehand, so that a visible cursor afterwards can only come from the guard.
    d.Set_Cursor_Visible(false);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(Guarded_Run(d, k.body, err), k.code) << k.what;
    // Needed between writing and reading on one stream; without it the read would start at the end
    // and find nothing.
    std::rewind(err);
    std::string line(256, '\0');
    // Shortens the buffer to the bytes actually read. The expected lines are far below 256 bytes,
    // and a run that reports nothing leaves an empty string.
    line.resize(std::fread(line.data(), 1, line.size(), err));
    std::fclose(err);
    EXPECT_EQ(line, k.line) << k.what;
    // Works because every throwing case in the table has a nonzero code. A normal return leaves
    // the screen and the hidden cursor to the body; an exception makes the guard clear the one and
    // show the other.
    const bool thrown = k.code != 0;
    EXPECT_EQ(c.screen.Row_Text(1), thrown ? "" : "the record screen") << k.what;
    EXPECT_EQ(d.Cursor_Visible(), thrown) << k.what;
  }
}

// The program's console and driver are made under the guard and run on the
// clock given; what the body ends with comes out as from Guarded_Run.
TEST(GuardedRun, TheWholeProgramRunsUnderTheGuard) {
  const struct {
    std::function<int(DialogDriver&)> body;
    int code;
    std::string line;
  } cases[] = {
      {[](DialogDriver&) { return 0; }, 0, ""},
      {[](DialogDriver&) -> int { throw ProgramEnd{130}; }, 130, ""},
      {[](DialogDriver&) -> int { throw IoError("open", "TLBEDIT.CFG", "Permission denied"); }, 2,
       "I/O error: open TLBEDIT.CFG: Permission denied\n"},
  };
  for (const auto& k : cases) {
    FakeClock clock;
    const Clock* seen = nullptr;
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(Guarded_Program(clock, [&](DialogDriver& d) {
                // The driver and its console exist only while the guarded program runs, so only
                // the address of the clock is taken out. The clock belongs to this test, which
                // makes the comparison after the call valid.
                seen = &d.console().clock;
                return k.body(d);
              }, err),
              k.code);
    std::rewind(err);
    std::string line(256, '\0');
    line.resize(std::fread(line.data(), 1, line.size(), err));
    std::fclose(err);
    EXPECT_EQ(line, k.line);
    EXPECT_EQ(seen, &clock);
  }
}

struct Result {
  // Stays -1 when the command could not be started, and is set to -1 when it ended by a signal, so
  // neither is mistaken for an exit code of the program.
  int code = -1;
  std::string out;
};

Result Run_Program(const std::string& dir, const std::string& args) {
  // Changes into the directory first, since the program takes its configuration from where it is
  // started. Input comes from /dev/null, so the first key read meets the end of input and the
  // program cannot wait for a terminal. Error output is joined to the rest. TLB_BIN_DIR is a
  // string literal that the compiler joins with its neighbours.
  const std::string cmd = "cd '" + dir + "' && " TLB_BIN_DIR "/tlbedit " + args + " </dev/null 2>&1";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // pclose returns a wait status, not the exit code, which has to be extracted from it.
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(TlbeditProgram, EndsAtTheEndOfInput) {
  TempDir tmp;
  const Bytes image = Encode_Bank_Records({Player("A", "Ann")});
  Write_Bytes(tmp / "BANKPLAY.DAT", image);
  Result r = Run_Program(tmp.path(), "");
  EXPECT_EQ(r.code, 0) << r.out;
  // With no configuration there, the prompt opens and the end of input answers it with an empty
  // directory. This is stored as CR LF, and the database is then found in the current directory
  // under its bare name.
  EXPECT_NE(r.out.find("Enter directory path to TLBank IGM"), std::string::npos);
  EXPECT_NE(r.out.find("Utility Path: BANKPLAY.DAT"), std::string::npos) << r.out;
  EXPECT_EQ(Read_Bytes(tmp / "TLBEDIT.CFG"), "\r\n");
  EXPECT_EQ(Read_Bytes(tmp / "BANKPLAY.DAT"), image);
}

TEST(TlbeditProgram, MissingDatabaseNamesTheConfigurationFile) {
  TempDir tmp;
  Write_Bytes(tmp / "TLBEDIT.CFG", "Bank/\r\n");
  Result r = Run_Program(tmp.path(), "");
  EXPECT_EQ(r.code, 1) << r.out;  // a start that cannot work
  char real[PATH_MAX];
  // Resolves symbolic links in the temporary path, because the program reports the directory it
  // really runs in. The result has no trailing "/", so the expected strings add one.
  ASSERT_NE(realpath(tmp.path().c_str(), real), nullptr);
  // Both named as full paths, so the sysop finds them from anywhere.
  EXPECT_NE(r.out.find("    " + std::string(real) + "/Bank/BANKPLAY.DAT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  That directory is the line of " + std::string(real) + "/TLBEDIT.CFG:\n"),
            std::string::npos)
      << r.out;
}

TEST(TlbeditProgram, AnIoErrorEndsWithItsLineAndCode2) {
  TempDir tmp;
  Write_Bytes(tmp / "TLBEDIT.CFG", "\r\n");
  // A directory in place of the database passes the test for existence but cannot be read as a
  // file. This brings about a real read error without depending on permissions.
  mkdir((tmp / "BANKPLAY.DAT").c_str(), 0755);
  Result r = Run_Program(tmp.path(), "");
  EXPECT_EQ(r.code, 2) << r.out;
  // Stops before the reason, whose wording comes from the system.
  EXPECT_NE(r.out.find("I/O error: read BANKPLAY.DAT: "), std::string::npos) << r.out;
}

TEST(TlbeditProgram, HelpAndVersion) {
  TempDir tmp;
  Result help = Run_Program(tmp.path(), "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: tlbedit [/DEBUG]\n       tlbedit --help | --version\n"), std::string::npos);
  // Every option it takes, and where its directory comes from.
  for (const char* word : {"  /DEBUG ", "  --help ", "  --version ", "TLBEDIT.CFG"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  Result version = Run_Program(tmp.path(), "--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "tlbedit v1.50\n");
  // Both options must end before the start-up that would ask for a directory and write the
  // configuration.
  EXPECT_FALSE(Exists(tmp / "TLBEDIT.CFG"));
}

}  // namespace
}  // namespace tlb
