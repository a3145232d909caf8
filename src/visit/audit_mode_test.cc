#include "visit/audit_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_state.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/ledger.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/temp_dir_testutil.h"
#include "console/console.h"
#include "host/host_player.h"
#include "visit/run.h"

namespace tlb {
namespace {

using test::Customer;
using test::TempDir;
using test::Write_Bytes;

std::vector<std::string> Lines_Of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  return out;
}

// The books are read in an 80-column terminal: no line may wrap there, and
// the amounts of the top customers stand under their column's heading
// whatever the length of the names.
TEST(AuditTextTest, TopCustomersFitEightyColumnsUnderTheirHeadings) {
  const std::vector<BankPlayerRec> bank = {
      Customer("Jo", "J", 7, 1),
      Customer("Joe Caller", "Sir Joe", 310, 0),
      Customer(std::string(50, 'R'), std::string(20, 'L'), 2000000000, 2000000),
  };
  // An old money line without balances and a junk line: each skipped
  // count is said too.
  Books_Read books;
  books.Bank = bank;
  books.Now = "2026-12-26 00:50:00";
  books.Res = Reconcile_Ledger({"2026-12-26 00:40:00 node 1 deposit gold 500 \"Jo\"", "half a line"}, bank, books.Now);
  ASSERT_EQ(books.Res.Unbalanced, 1);
  ASSERT_EQ(books.Res.Junk, 1);
  const std::string text = Audit_Text(books, nullptr);
  const std::vector<std::string> lines = Lines_Of(text);
  size_t heading = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 79u) << "line " << i << ": " << lines[i];
    if (lines[i].rfind("Top customers", 0) == 0) heading = i;
  }
  ASSERT_LT(heading + 3, lines.size()) << text;
  const size_t gold_end = lines[heading].find("gold") + 4;
  const size_t gems_end = lines[heading].find("gems") + 4;
  const struct {
    std::string gold, gems;
  } rows[] = {{"2,000,000,000", "2,000,000"}, {"310", "0"}, {"7", "1"}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& row = lines[heading + 1 + i];
    SCOPED_TRACE(row);
    ASSERT_GE(row.size(), gems_end);
    EXPECT_EQ(row.substr(gold_end - rows[i].gold.size(), rows[i].gold.size()), rows[i].gold);
    EXPECT_EQ(row.substr(gems_end - rows[i].gems.size()), rows[i].gems);
  }
}

// Every line of the books fits an 80-column terminal whatever the names
// and lines hold, and every break ends with what to do about it.
TEST(AuditTextTest, EveryLineFitsEightyColumnsAndEveryBreakSaysWhatToDo) {
  const std::string longname(200, 'N');
  const std::vector<BankPlayerRec> bank = {Customer(longname, std::string(60, 'L'), 2000000000, 2000000),
                                           Customer("Jo", "J", 9, 0)};
  const std::string q = "\"" + longname + "\"";
  const std::vector<std::string> lines = {
      "2026-12-25 08:00:00 node 1 balance " + q + " gold 1000 gems 0",
      "2026-12-25 08:00:00 node 1 balance \"Gone " + longname + "\" gold 5 gems 0",
      "2026-12-25 08:00:00 node 1 rewrite processed 2 skipped 0 records 2",
      "2026-12-25 08:00:01 node 1 deposit gold 2000000000 " + q + " bank 1999999999 gems 0 " + longname,
      "2026-12-25 08:00:02 node 1 edit " + q + " BankGold 5 -> 1000 user \"" + longname + "\"",
      "2026-12-25 08:00:03 node 1 note dropped 2 lines",
      "2026-12-25 08:00:04 node 1 deposit gems 1 " + q + " bank 1000 gems 2000000",
      "2026-12-25 08:00:05 node 2 intent kept " + q + " gold 123456789 gems 0 run \"x\"",
      "2026-12-25 08:00:06 node 1 deposit gold 9 \"Jo\" bank 9 gems 0",
      "2026-12-25 08:00:07 node 0 accept user \"" + longname + "\"",
      "2026-12-25 08:00:07 node 0 balance " + q + " gold 2000000000 gems 2000000",
      "2026-12-25 08:00:07 node 0 balance \"Jo\" gold 9 gems 0",
  };
  Books_Read books;
  books.Bank = bank;
  books.Now = "2026-12-26 00:50:00";
  books.Files = {"TLBLOG-20261224.TXT", "TLBLOG.TXT"};
  books.Res = Reconcile_Ledger(lines, bank, books.Now);
  // The sign-off is at the end: without it the breaks show.
  Books_Read signed_off = books;
  books.Res = Reconcile_Ledger(std::vector<std::string>(lines.begin(), lines.end() - 3), bank, books.Now);
  ASSERT_GE(books.Res.Breaks.size(), 4u);
  for (const Books_Read* b : {&books, &signed_off}) {
    for (const std::string* name : {static_cast<const std::string*>(nullptr), &longname}) {
      const std::string text = Audit_Text(*b, name);
      for (const std::string& l : Lines_Of(text)) EXPECT_LE(l.size(), 79u) << l;
    }
  }
  const std::string text = Audit_Text(books, nullptr);
  size_t breaks = 0, todo = 0;
  for (const std::string& l : Lines_Of(text)) {
    breaks += l.find("record ") != std::string::npos || l.find("(not in BANKPLAY.DAT)") != std::string::npos;
    todo += l.rfind("    to do: ", 0) == 0;
  }
  EXPECT_EQ(todo, books.Res.Breaks.size()) << text;
  EXPECT_NE(text.find("a lost line"), std::string::npos) << text;
  EXPECT_NE(text.find("a save cut in two was kept"), std::string::npos) << text;
  EXPECT_NE(text.find("restore BANKPLAY.DAT from TLB-BACK.DAT"), std::string::npos) << text;
  EXPECT_NE(text.find("The log reaches back to 2026-12-25 08:00:00 (2 files, the oldest\n  TLBLOG-20261224.TXT)"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" sysop\n"), std::string::npos) << text;  // the table's column of the sysop's changes
  const std::string after = Audit_Text(signed_off, nullptr);
  EXPECT_NE(after.find("Last sign-off: 2026-12-25 08:00:07 by NNN"), std::string::npos) << after;
  EXPECT_NE(after.find("No breaks"), std::string::npos) << after;
}

// A clock whose first sleep lets something happen meanwhile.
class LandingClock : public FakeClock {
 public:
  std::function<void()> on_sleep;
  int sleeps = 0;
  void Sleep_Ms(int64_t ms) override {
    ++sleeps;
    if (on_sleep) {
      auto f = std::move(on_sleep);
      on_sleep = nullptr;
      f();
    }
    FakeClock::Sleep_Ms(ms);
  }
};

void Append(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The second look: a save that wrote BANKPLAY.DAT after the logs were
// taken and its lines a moment later is no break; a change whose lines
// never come is one, after the looks.
TEST(ReadBooksTest, ASaveLandingBetweenTheReadsIsNoBreak) {
  for (const bool lands : {true, false}) {
    SCOPED_TRACE(lands);
    TempDir dir;
    LandingClock clock;
    LockTable locks;
    test::Write_Database(dir.path() + "BANKPLAY.DAT", {Customer("Ann", "A", 150, 0)});
    Write_Bytes(dir.path() + "TLBLOG.TXT", "2026-12-21 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n");
    if (lands)
      clock.on_sleep = [&] {
        Append(dir.path() + "TLBLOG.TXT", "2026-12-21 01:00:05 node 2 deposit gold 50 \"Ann\" bank 150 gems 0\r\n");
      };
    const Books_Read b = Read_Books(clock, locks, dir.path(), "", {});
    EXPECT_GE(clock.sleeps, 1);
    if (lands) {
      EXPECT_TRUE(b.Res.Breaks.empty());
      EXPECT_EQ(b.Res.Lines, 2);
    } else {
      ASSERT_EQ(b.Res.Breaks.size(), 1u);
      EXPECT_TRUE(b.Res.Breaks[0].AtNow);
      EXPECT_EQ(b.Res.Breaks[0].Amount, 50);
    }
  }
}

// The logs are read oldest first, an older version's TLBLOG.OLD before the
// moved-aside ones; a line too long to be a log line is counted, not kept;
// a log that is no plain file is not read.
TEST(ReadBooksTest, TheLogsAreReadOldestFirstAndLongLinesAreJunk) {
  TempDir dir;
  LandingClock clock;
  LockTable locks;
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 130, 0)});
  Write_Bytes(d + "TLBLOG.OLD", "2026-12-01 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n");
  Write_Bytes(d + "TLBLOG-20261210.TXT", "2026-12-10 01:00:00 node 1 deposit gold 10 \"Ann\" bank 110 gems 0\r\n" +
                                             std::string(100000, 'z') + "\r\n");
  Write_Bytes(d + "TLBLOG-20261210-2.TXT", "2026-12-10 05:00:00 node 1 deposit gold 10 \"Ann\" bank 120 gems 0\r\n");
  Write_Bytes(d + "TLBLOG.TXT", "2026-12-20 01:00:00 node 1 deposit gold 10 \"Ann\" bank 130 gems 0\r\n");
  ASSERT_EQ(mkfifo((d + "TLBLOG-20261211.TXT").c_str(), 0600), 0);
  const Books_Read b = Read_Books(clock, locks, d, "", {});
  EXPECT_EQ(b.Files, (std::vector<std::string>{"TLBLOG.OLD", "TLBLOG-20261210.TXT", "TLBLOG-20261210-2.TXT",
                                                "TLBLOG.TXT"}));
  EXPECT_EQ(b.Res.First, "2026-12-01 01:00:00");
  EXPECT_EQ(b.Res.Lines, 5);
  EXPECT_EQ(b.Res.Junk, 1);
  EXPECT_TRUE(b.Res.Breaks.empty());
  EXPECT_TRUE(b.Res.Unvouched.empty());
}

// A piece of a log without its CR LF at the end of a file (half a line a
// killed writer left, cut where it still parses) and a line holding a NUL
// byte (a power cut's) are junk, never read as the lines they began: no
// false break. Each file's end counts, the moved-aside ones' too.
TEST(ReadBooksTest, TornTailsAndNulLinesAreJunk) {
  TempDir dir;
  LandingClock clock;
  LockTable locks;
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 150, 0)});
  Write_Bytes(d + "TLBLOG-20261220.TXT", "2026-12-20 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n"
                                         "2026-12-20 02:00:00 node 1 deposit gold 7 \"Ann\" bank 10");
  Write_Bytes(d + "TLBLOG.TXT", std::string("2026-12-21 01:00:00 node 2 deposit gold 5 \"An") + '\0' + "n\" bank 5 gems 0\r\n" +
                                    "2026-12-21 01:00:05 node 2 deposit gold 50 \"Ann\" bank 150 gems 0\r\n"
                                    "2026-12-21 01:00:06 node 2 withdraw gold 150 \"Ann\" bank 0 gems 0\r");
  const Books_Read b = Read_Books(clock, locks, d, "", {});
  EXPECT_EQ(b.Res.Lines, 5);
  EXPECT_EQ(b.Res.Junk, 3);
  EXPECT_TRUE(b.Res.Breaks.empty()) << Audit_Text(b, nullptr);
  EXPECT_EQ(clock.sleeps, 0);  // nothing that looked like a save on its way
}

// tavbank AUDIT in process on the bank in `dir`, as the command runs: the
// exit code and the report.
struct AuditRun {
  int Code = -1;
  std::string Text;
};

AuditRun Run_Audit(const std::string& dir, Clock& clock, std::vector<const char*> args = {}) {
  RecordingSink plain;
  Console con{Console::Edition::Local, clock};
  con.plain = &plain;
  ScriptedRandom random;
  Run r(con, random);
  r.b = Make_Bank_State(dir);
  r.v.NotAVisit = true;
  FILE* out = std::tmpfile();
  std::vector<const char*> argv = {"tavbank", "AUDIT"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  AuditRun a;
  a.Code = Audit_Mode(r, argc, argv.data(), Door_Io{0, fileno(out)});
  std::rewind(out);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) a.Text.append(buf, n);
  std::fclose(out);
  return a;
}

// Files of the logs' names are input: a FIFO, a link (to /dev/zero), a
// directory are not read and are named in the report and, once, in the
// log; a huge sparse log is read without reading its holes, one junk
// line. Each costs the audit nothing noticeable.
TEST(ReadBooksTest, FilesOfTheLogsNamesThatAreNoLogsAreNamedAndNeverWaitedFor) {
  TempDir dir;
  FakeClock clock;
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 110, 0)});
  ASSERT_EQ(symlink("/dev/zero", (d + "TLBLOG.OLD").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "TLBLOG-20261211.TXT").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "TLBLOG-20261212.TXT").c_str(), 0755), 0);
  Write_Bytes(d + "TLBLOG-20261213.TXT", "2026-12-13 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n");
  ASSERT_EQ(truncate((d + "TLBLOG-20261213.TXT").c_str(), int64_t{1} << 30), 0);
  Write_Bytes(d + "TLBLOG.TXT", "2026-12-20 01:00:00 node 1 deposit gold 10 \"Ann\" bank 110 gems 0\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  const AuditRun first = Run_Audit(d, clock);
  const AuditRun second = Run_Audit(d, clock);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(first.Code, 0) << first.Text;
  EXPECT_NE(first.Text.find("  not read: 3 files of the logs' names\n"
                            "    TLBLOG.OLD: a symbolic link\n"
                            "    TLBLOG-20261211.TXT: a FIFO\n"
                            "    TLBLOG-20261212.TXT: a directory\n"),
            std::string::npos)
      << first.Text;
  EXPECT_NE(first.Text.find("skipped: 1 lines that are no log line"), std::string::npos) << first.Text;
  EXPECT_NE(first.Text.find("No breaks"), std::string::npos) << first.Text;
  // Each said once a run, in the log, after the two lines read.
  const std::string log = test::Read_Bytes(d + "TLBLOG.TXT");
  for (const char* said : {"error \"TLBLOG.OLD not read: a symbolic link\"",
                           "error \"TLBLOG-20261211.TXT not read: a FIFO\"",
                           "error \"TLBLOG-20261212.TXT not read: a directory\""}) {
    const size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << said << "\n" << log;
    EXPECT_NE(log.find(said, at + 1), std::string::npos) << "one a run: two runs";
    EXPECT_EQ(log.find(said, log.find(said, at + 1) + 1), std::string::npos) << said;
  }
  // The first run's error lines are incidents of the log for the second.
  EXPECT_EQ(second.Code, 3) << second.Text;
  EXPECT_NE(second.Text.find("node 0: error: TLBLOG-20261211.TXT not read: a FIFO\n"), std::string::npos)
      << second.Text;
}

// A save intent set aside since the last sign-off is listed with its time,
// node, reason and file, and fails the books (exit code 1) though every
// balance agrees; after a sign-off it no longer does.
TEST(ReadBooksTest, ASaveIntentSetAsideFailsTheBooksUntilTheSignOff) {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 26, 5, 1, 0, 0}};
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 100, 0)});
  Write_Bytes(d + "TLBLOG.TXT",
              "2026-12-25 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n"
              "2026-12-25 02:00:00 node 2 intent refused reason \"unreadable\" aside \"TLBPAIR.77-1-0a0b.BAD\"\r\n");
  const AuditRun before = Run_Audit(d, clock);
  EXPECT_EQ(before.Code, 1) << before.Text;
  EXPECT_NE(before.Text.find("\nSave intents set aside (never applied): 1\n"
                             "  2026-12-25 02:00:00 node 2: unreadable\n"
                             "    set aside as TLBPAIR.77-1-0a0b.BAD\n"),
            std::string::npos)
      << before.Text;
  EXPECT_NE(before.Text.find("No breaks"), std::string::npos) << before.Text;
  for (const std::string& line : Lines_Of(before.Text)) EXPECT_LE(line.size(), 79u) << line;
  Append(d + "TLBLOG.TXT", "2026-12-25 03:00:00 node 0 accept user \"sysop\"\r\n"
                           "2026-12-25 03:00:00 node 0 balance \"Ann\" gold 100 gems 0\r\n");
  const AuditRun after = Run_Audit(d, clock);
  EXPECT_EQ(after.Code, 0) << after.Text;
  EXPECT_EQ(after.Text.find("Save intents set aside"), std::string::npos) << after.Text;
}

// What the report says of an incident, its wrapped lines joined again.
std::string Unwrapped(const std::string& text) {
  std::string out;
  for (const std::string& l : Lines_Of(text)) {
    const size_t words = l.find_first_not_of(' ');
    if (words == 6 && !out.empty()) out += " " + l.substr(6);  // a continuation
    else out += "\n" + l;
  }
  return out + "\n";
}

// A night of incidents and no money at stake: exit 3, each named in
// words with its time and node, long ones wrapped within 79 columns and
// whole; a break on top is money at stake (exit 1); after the sign-off
// there is nothing to look at (exit 0).
TEST(ReadBooksTest, ANightOfIncidentsIsNamedAndEndsInItsOwnCode) {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 26, 5, 1, 0, 0}};
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 100, 0)});
  const std::string long_error = "I/O error writing /bbs/" + std::string(40, 'P') +
                                 "/BANKPLAY.DAT: No space left on device (the bank's mount is full)";
  Write_Bytes(d + "TLBLOG.TXT",
              "2026-12-25 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n"
              "2026-12-25 01:10:00 node 2 start \"Ann\" lord \"A\"\r\n"
              "2026-12-25 01:20:00 node 2 start \"Bob\" lord \"B\"\r\n"
              "2026-12-25 01:25:00 node 2 end normal code 0 \"Bob\"\r\n"
              "2026-12-25 01:30:00 node 3 error \"" + long_error + "\"\r\n"
              "2026-12-25 01:31:00 node 3 save-failed \"Ann\" gold 5 gems 0 hand -5 lord-bank 0 lord-gems 0 "
              "reason \"disk full\"\r\n"
              "2026-12-25 01:40:00 node 4 intent completed \"Ann\" bank 100 gems 0 run \"h:9\"\r\n"
              "2026-12-25 01:50:00 node 0 note rewrite rolled-back day 2026-12-25\r\n"
              "2026-12-25 01:51:00 node 4 note leftover removed \".BANKPLAY.DAT.9-1-ab.tmp\" age 700\r\n"
              "2026-12-25 01:52:00 node 4 note clock-behind today 2026-12-24 stamp 2026-12-26 host \"b2\"\r\n"
              "2026-12-25 01:53:00 node 4 note dropped 2 lines none\r\n"
              "2026-12-25 01:54:00 node 4 note torn-tail 12 bytes\r\n");
  const AuditRun night = Run_Audit(d, clock);
  EXPECT_EQ(night.Code, 3) << night.Text;
  for (const std::string& line : Lines_Of(night.Text)) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.find("..."), std::string::npos) << line;
  }
  const std::string said = Unwrapped(night.Text);
  for (const std::string& want : {
           std::string("\nIncidents since the sign-off: 9\n"),
           std::string("\n  Visits that never ended: 1\n    2026-12-25 01:10:00 node 2: a visit of \"Ann\" that never "
                       "ended (killed or cut off?): no end line before the next start on the node, at "
                       "2026-12-25 01:20:00\n"),
           "\n    2026-12-25 01:30:00 node 3: error: " + long_error + "\n",
           std::string("node 3: a save of \"Ann\" given up (disk full)"),
           std::string("node 4: a save of \"Ann\" cut in two, finished from TLBPAIR.DAT"),
           std::string("node 0: the daily rewrite of 2026-12-25 was cut before its stamp; rolled back"),
           std::string("node 4: a killed run's work file removed: \".BANKPLAY.DAT.9-1-ab.tmp\", 700 s old"),
           std::string("node 4: this host's date 2026-12-24 is behind the day stamp 2026-12-26"),
           std::string("node 4: 2 lines lost: the log could not take them (about no customer)"),
           std::string("node 4: a torn end of the log (12 bytes"),
       })
    EXPECT_NE(said.find(want), std::string::npos) << want << "\n" << said;
  EXPECT_NE(night.Text.find("No breaks"), std::string::npos) << night.Text;

  // 7 gold by hand on top: money at stake, the incidents still said.
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 107, 0)});
  const AuditRun broken = Run_Audit(d, clock);
  EXPECT_EQ(broken.Code, 1) << broken.Text;
  EXPECT_NE(broken.Text.find("Incidents since the sign-off: 9"), std::string::npos) << broken.Text;

  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 100, 0)});
  Append(d + "TLBLOG.TXT", "2026-12-25 03:00:00 node 0 accept user \"sysop\"\r\n"
                           "2026-12-25 03:00:00 node 0 balance \"Ann\" gold 100 gems 0\r\n");
  const AuditRun signed_off = Run_Audit(d, clock);
  EXPECT_EQ(signed_off.Code, 0) << signed_off.Text;
  EXPECT_NE(signed_off.Text.find("No incidents in the log since the sign-off."), std::string::npos)
      << signed_off.Text;
}

// The report stays short: the days from the last sign-off on, or from
// the date asked for, with the sysop's changes itemised below the table;
// a date that is none is refused.
TEST(ReadBooksTest, TheDaysAreThoseSinceTheSignOffOrTheDateAskedWithTheSysopsChanges) {
  TempDir dir;
  FakeClock clock{LocalTime{2026, 12, 26, 5, 1, 0, 0}};
  const std::string d = dir.path();
  test::Write_Database(d + "BANKPLAY.DAT", {Customer("Ann", "A", 130, 0)});
  Write_Bytes(d + "TLBLOG.TXT",
              "2026-12-20 01:00:00 node 1 balance \"Ann\" gold 100 gems 0\r\n"
              "2026-12-20 02:00:00 node 1 deposit gold 10 \"Ann\" bank 110 gems 0\r\n"
              "2026-12-23 03:00:00 node 0 accept user \"sysop\"\r\n"
              "2026-12-23 03:00:00 node 0 balance \"Ann\" gold 110 gems 0\r\n"
              "2026-12-24 04:00:00 node 2 deposit gold 15 \"Ann\" bank 125 gems 0\r\n"
              "2026-12-25 05:00:00 node 0 edit \"Ann\" BankGold 125 -> 130 user \"op\"\r\n");
  const AuditRun signed_off = Run_Audit(d, clock);
  EXPECT_EQ(signed_off.Code, 0) << signed_off.Text;
  EXPECT_NE(signed_off.Text.find("Since the last sign-off (2026-12-23 03:00:00):\nMoney per day"), std::string::npos)
      << signed_off.Text;
  EXPECT_EQ(signed_off.Text.find("  2026-12-20 gold"), std::string::npos) << signed_off.Text;
  EXPECT_NE(signed_off.Text.find("  2026-12-24 gold"), std::string::npos) << signed_off.Text;
  EXPECT_NE(signed_off.Text.find("The sysop's changes: 1\n  2026-12-25 05:00:00 node 0 op: \"Ann\" gold 125 -> 130\n"),
            std::string::npos)
      << signed_off.Text;
  const AuditRun since = Run_Audit(d, clock, {"--since", "2026-12-20"});
  EXPECT_EQ(since.Code, 0) << since.Text;
  EXPECT_NE(since.Text.find("From 2026-12-20 on:\nMoney per day"), std::string::npos) << since.Text;
  EXPECT_NE(since.Text.find("  2026-12-20 gold"), std::string::npos) << since.Text;
  for (const char* bad : {"2026-13-01", "yesterday", "2026-12-1"}) {
    SCOPED_TRACE(bad);
    const AuditRun refused = Run_Audit(d, clock, {"--since", bad});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_EQ(refused.Text, "");
  }
}

// A customer's history: their visits with how each ended (or that it did
// not), each move with the balances after it, failed saves and edits, in
// whole lines wrapped within 79 columns, without the books' checkpoints;
// with a date, that day's lines only.
TEST(AuditTextTest, AHistoryShowsTheVisitsAndMovesInWholeLines) {
  const std::string lord(20, 'L');
  const std::vector<BankPlayerRec> bank = {Customer("Ann", "A", 1100, 10), Customer("Bob", "B", 50, 0)};
  const std::vector<std::string> lines = {
      "2026-12-24 08:00:00 node 1 balance \"Ann\" gold 1000 gems 10",
      "2026-12-24 08:00:00 node 1 balance \"Bob\" gold 50 gems 0",
      "2026-12-24 08:00:00 node 1 rewrite processed 2 skipped 0 records 2",
      "2026-12-24 09:00:00 node 2 start \"Ann\" lord \"" + lord + "\"",
      "2026-12-24 09:01:00 node 2 deposit gold 100 \"Ann\" bank 1100 gems 10",
      "2026-12-24 09:02:00 node 2 end normal code 0 \"Ann\"",
      "2026-12-25 10:00:00 node 3 start \"Ann\" lord \"" + lord + "\"",
      "2026-12-25 10:00:30 node 3 start \"Bob\" lord \"B\"",
      "2026-12-25 10:01:00 node 3 save-failed \"Ann\" gold 5 gems 0 hand -5 lord-bank 0 lord-gems 0 reason "
      "\"No space left on device while the bank wrote BANKPLAY.DAT\"",
      "2026-12-25 11:00:00 node 0 edit \"Ann\" VisitsToday 1 -> 0 user \"sysop\"",
  };
  Books_Read books;
  books.Bank = bank;
  books.Now = "2026-12-26 00:50:00";
  books.Res = Reconcile_Ledger(lines, bank, books.Now);
  const std::string ann = "Ann";
  const std::string text = Audit_Text(books, &ann);
  for (const std::string& l : Lines_Of(text)) {
    EXPECT_LE(l.size(), 79u) << l;
    EXPECT_EQ(l.find("..."), std::string::npos) << l;
  }
  const std::string said = Unwrapped(text);
  for (const std::string& want : {
           "\n2026-12-24 09:00:00 node 2: start \"Ann\" lord \"" + lord + "\"\n",
           std::string("\n2026-12-24 09:01:00 node 2: deposit gold 100 \"Ann\" bank 1100 gems 10; after it: 1,100 gold, "
                       "10 gems\n"),
           std::string("\n2026-12-24 09:02:00 node 2: end normal code 0 \"Ann\"\n"),
           // Bob's start on the node came before Ann's end: hers never ended
           "\n2026-12-25 10:00:00 node 3: start \"Ann\" lord \"" + lord +
               "\" (no end line after it: killed, cut off, or still running)\n",
           std::string("\n2026-12-25 10:01:00 node 3: save-failed \"Ann\" gold 5 gems 0 hand -5 lord-bank 0 lord-gems "
                       "0 reason \"No space left on device while the bank wrote BANKPLAY.DAT\"\n"),
       })
    EXPECT_NE(said.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("balance \"Ann\""), std::string::npos) << text;  // no checkpoints
  EXPECT_EQ(text.find("Bob"), std::string::npos) << text;

  books.Day = "2026-12-25";
  const std::string day = Audit_Text(books, &ann);
  EXPECT_NE(day.find("History of Ann on 2026-12-25\n"), std::string::npos) << day;
  EXPECT_EQ(day.find("2026-12-24 09:"), std::string::npos) << day;
  EXPECT_NE(day.find("2026-12-25 10:01:00 node 3: save-failed"), std::string::npos) << day;
}

}  // namespace
}  // namespace tlb
