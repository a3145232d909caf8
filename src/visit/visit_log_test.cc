// The sysop's log through whole visits on the fake clock: what a visit
// leaves in TLBLOG.TXT, how each end is named, the daily rewrite's line and
// the move of a big log, and a log that cannot be written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "bankdb/ledger.h"
#include "bankdb/maintenance.h"
#include "console/keys.h"
#include "store/event_log.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

// Blanks for the More prompts before the main menu (a menu ignores surplus
// ones) and for those of any exit.
const std::string kToMenu(10, ' ');
const std::string kToEnd(16, ' ');

void Stamp(VisitFixture& f, int days_ago) {
  LocalTime t = f.clock.Now();
  if (days_ago > 0) t = Civil_From_Ms((Days_From_Civil(t.year, t.month, t.day) - days_ago) * 86400000LL);
  Write_Bytes(f.Bank_Path("BANKTIME.DAT"),
              Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                            static_cast<uint16_t>(t.day)}));
}

// The events of a log (the words after "node N "), each line checked for
// its date, time, node and CR LF, and the times never going back.
std::vector<std::string> Events(const std::string& log, int node = 1) {
  const std::regex line_re("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) node " + std::to_string(node) + " (.+)");
  std::vector<std::string> out;
  std::string last_time;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << log.substr(at);
      break;
    }
    const std::string line = log.substr(at, end - at);
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) {
      ADD_FAILURE() << "not a log line: " << line;
    } else {
      EXPECT_GE(m[1].str(), last_time) << line;
      last_time = m[1].str();
      out.push_back(m[2].str());
    }
    at = end + 2;
  }
  return out;
}

std::vector<std::string> Events(const VisitFixture& f) { return Events(Read_Bytes(f.Bank_Path("TLBLOG.TXT"))); }

// Sum of the amounts of the events that start with `prefix` ("tax charm ").
int64_t Sum_Of(const std::vector<std::string>& events, const std::string& prefix) {
  int64_t sum = 0;
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) sum += std::stoll(e.substr(prefix.size()));
  return sum;
}

// The logs (oldest first) explain every balance in BANKPLAY.DAT and vouch
// for every customer.
void Expect_Books_Balance(const VisitFixture& f) {
  std::vector<std::string> lines;
  for (const std::string& path : Log_Files(f.Bank_Path(""))) {
    const std::string text = Read_Bytes(path);
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
  }
  const LedgerResult res = Reconcile_Ledger(lines, Read_Bank_Records(f.Bank_Path("BANKPLAY.DAT")), "2026-04-21 00:00:00");
  for (const LedgerBreak& b : res.Breaks) ADD_FAILURE() << b.Name << " " << Coin_Word(b.What) << " " << b.Amount << " " << b.To;
  for (const std::string& n : res.Unvouched) ADD_FAILURE() << n << " is not vouched for";
  EXPECT_GT(res.Money, 0);
}

// John Doe (Aragorn) visits; Jane Roe (Legolas) is player 1 with an account.
struct LoggedVisit : testing::Test {
  VisitFixture f;
  LoggedVisit() {
    John_And_Jane(f);
    Stamp(f, 0);
  }
};

TEST_F(LoggedVisit, TransferThenHangUp) {
  const std::string keys = kToMenu + "1" + "6" + "Legolas\r" + "\r" + "2500\r" + " ";
  ASSERT_EQ(f.Visit(keys, [](VisitFixture& v) { v.keys().Hang_Up_When_Empty(); }), 1);
  const std::string log = Read_Bytes(f.Bank_Path("TLBLOG.TXT"));
  EXPECT_EQ(log.rfind("2026-04-20 10:00:00 node 1 start \"John Doe\" lord \"Aragorn\"\r\n", 0), 0u) << log;
  EXPECT_EQ(Events(log), (std::vector<std::string>{
                             "start \"John Doe\" lord \"Aragorn\"",
                             "interest gold 1000 \"John Doe\" bank 11000 gems 50",
                             "interest gems 5 \"John Doe\" bank 11000 gems 55",
                             // the log held no checkpoint: the first save vouches for every record
                             "balance \"John Doe\" gold 11000 gems 55",
                             "balance \"Jane Roe\" gold 7 gems 1",
                             "transfer gold 2500 \"John Doe\" to \"Jane Roe\" bank 8500 gems 55 to-bank 2507 to-gems 1",
                             "end hang-up code 1 \"John Doe\"",
                         }));
  Expect_Books_Balance(f);
  // What the log says is what the files hold.
  EXPECT_EQ(f.Bank_Record("Jane Roe").BankGold, 7 + 2500);
  EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 10000 + 1000 - 2500);
  EXPECT_FALSE(Exists(f.Bank_Path("TLBLOG.TXX")));
}

TEST_F(LoggedVisit, EveryDepositAndWithdrawal) {
  f.random.Push(0);  // no audit
  const std::string keys = kToMenu + "1" + "1" + "3000\r" + " " + "2" + "1200\r" + " " + "D" + "100\r" + " " +
                           "W" + "50\r" + " " + "3" + "4\r" + " " + "4" + "2\r" + " " + "Q" + kToEnd;
  const HostPlayerRec before = f.Host_Record(0);
  ASSERT_EQ(f.Visit(keys), 0);
  EXPECT_EQ(Events(f), (std::vector<std::string>{
                           "start \"John Doe\" lord \"Aragorn\"",
                           "interest gold 1000 \"John Doe\" bank 11000 gems 50",
                           "interest gems 5 \"John Doe\" bank 11000 gems 55",
                           "balance \"John Doe\" gold 11000 gems 55",  // vouched for: the log had no checkpoint
                           "balance \"Jane Roe\" gold 7 gems 1",
                           // Every move with the save that writes it, in the order made:
                           // LORD's with LORD's values as written to PLAYER.DAT
                           "deposit gold 3000 \"John Doe\" bank 14000 gems 55",
                           "withdraw gold 1200 \"John Doe\" bank 12800 gems 55",
                           "lord-deposit gold 100 \"John Doe\" lord-bank 20100 hand 3100",
                           "lord-withdraw gold 50 \"John Doe\" lord-bank 20050 hand 3150",
                           "deposit gems 4 \"John Doe\" bank 12800 gems 59",
                           "withdraw gems 2 \"John Doe\" bank 12800 gems 57",
                           "end normal code 0 \"John Doe\"",
                       }));
  Expect_Books_Balance(f);
  const HostPlayerRec after = f.Host_Record(0);
  EXPECT_EQ(after.GoldInHand, before.GoldInHand - 3000 + 1200 - 100 + 50);
  EXPECT_EQ(after.GoldInBank, before.GoldInBank + 100 - 50);
  EXPECT_EQ(f.Bank_Record("John Doe").BankGems, 50 + 5 + 4 - 2);
}

// Flirt, a self-transfer, a cheat and the audit: each logged with its
// amount, and the amounts add up to what the player's record lost and won.
TEST_F(LoggedVisit, RewardsAndPenaltiesAddUpToTheRecord) {
  HostPlayerRec john = f.Host_Record(0);
  john.Level = 5;
  john.Charm = 300;  // beats Samantha (250), pays the tax
  john.Experience = 200000;
  f.lord.Set_Player(0, john);
  f.random.Push(1);  // the audit
  const std::string keys = kToMenu + "6" + kToMenu + "1" + "6" + "Aragorn\r" + "\r" + " " + "6" + "Legolas\r" +
                           "\r" + "999999\r" + " " + "Q" + kToEnd;
  ASSERT_EQ(f.Visit(keys), 0);
  const std::vector<std::string> ev = Events(f);
  for (const char* prefix : {"flirt experience ", "self-transfer experience ", "cheater charm 30 ",
                             "cheater experience ", "tax charm ", "tax experience "}) {
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }), 1)
        << prefix;
  }
  const HostPlayerRec after = f.Host_Record(0);
  EXPECT_EQ(after.Experience, 200000 + Sum_Of(ev, "flirt experience ") - Sum_Of(ev, "self-transfer experience ") -
                                  Sum_Of(ev, "cheater experience ") - Sum_Of(ev, "tax experience "));
  EXPECT_EQ(after.Charm, 300 - Sum_Of(ev, "cheater charm ") - Sum_Of(ev, "tax charm "));
  EXPECT_EQ(ev.back(), "end normal code 0 \"John Doe\"");
  Expect_Books_Balance(f);  // every save of the visit, none of them moving money, still explained
}

// Each end of a visit by its word and exit code.
TEST(VisitLog, EachEndIsNamed) {
  const struct {
    const char* name;
    std::string keys;
    std::function<void(VisitFixture&)> before;
    int code;
    const char* end;
  } cases[] = {
      {"normal", kToMenu + "Q" + kToEnd, {}, 0, "end normal code 0 \"John Doe\""},
      {"fast", kToMenu + "X" + kToEnd, {}, 0, "end fast code 0 \"John Doe\""},
      {"hang-up", kToMenu, [](VisitFixture& v) { v.keys().Hang_Up_When_Empty(); }, 1,
       "end hang-up code 1 \"John Doe\""},
      {"inactivity", kToMenu, {}, 1, "end inactivity code 1 \"John Doe\""},
      {"sysop", kToMenu, [](VisitFixture& v) { v.keys().Push(K_F10, true); }, 1, "end sysop code 1 \"John Doe\""},
      {"time-limit", kToMenu, [](VisitFixture& v) { v.info.Minutes = "2"; v.lord.Write_Info(v.node, v.info); }, 1,
       "end time-limit code 1 \"John Doe\""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    VisitFixture f;
    f.random.Push(0);
    ASSERT_EQ(f.Visit(t.keys, t.before), t.code);
    const std::vector<std::string> ev = Events(f);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), "start \"John Doe\" lord \"Aragorn\"");
    EXPECT_EQ(ev.back(), t.end);
  }
}

// Every message that ends a start-up goes to the log too.
TEST(VisitLog, ErrorsThatEndTheStartAreLogged) {
  const struct {
    const char* name;
    std::function<void(VisitFixture&)> before;
    int code;
    const char* error_start;
    const char* end;
  } cases[] = {
      {"no INFO file", [](VisitFixture& v) { std::remove(v.lord.Info_Path(v.node).c_str()); }, 1,
       "error \"Error1 opening ", "end error code 1"},
      {"no TAVBANK2.DAT", [](VisitFixture& v) { std::remove(v.Bank_Path("TAVBANK2.DAT").c_str()); }, 1,
       "error \"TAVBANK2.DAT not found: ", "end error code 1 \"John Doe\""},
      {"no PLAYER.DAT", [](VisitFixture& v) { std::remove(v.lord.Player_Path().c_str()); }, 2,
       "error \"I/O error: ", "end error code 2"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    VisitFixture f;
    testing::internal::CaptureStderr();
    ASSERT_EQ(f.Visit(kToMenu, t.before), t.code);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> ev = Events(f);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2].rfind(t.error_start, 0), 0u) << ev[ev.size() - 2];
    EXPECT_EQ(ev.back(), t.end);
  }
}

// The first visit of a new bank (none of its files yet) makes the database
// without alarm: a note, not an error; a bank that had its day stamp and
// lost its database still says so as an error.
TEST(VisitLog, AFreshInstallIsANoteALostDatabaseAnError) {
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh);
    VisitFixture f;
    if (!fresh) Stamp(f, 0);
    f.random.Push(0);
    ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
    const std::vector<std::string> ev = Events(f);
    const auto has = [&](const std::string& start) {
      return std::any_of(ev.begin(), ev.end(), [&](const std::string& e) { return e.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(has("note \"a new bank: BANKPLAY.DAT made for its first customer\""), fresh);
    EXPECT_EQ(has("error "), !fresh);
    EXPECT_EQ(f.Bank_Record("John Doe").RealName, "John Doe");
  }
}

TEST_F(LoggedVisit, AnUnwritableLogNeverEndsTheVisit) {
  ASSERT_EQ(mkdir(f.Bank_Path("TLBLOG.TXT").c_str(), 0755), 0);
  f.random.Push(0);
  ASSERT_EQ(f.Visit(kToMenu + "1" + "1" + "3000\r" + " " + "6" + "Legolas\r" + "\r" + "500\r" + " " + "Q" + kToEnd), 0);
  EXPECT_GT(f.console().log.Failures, 0);
  EXPECT_TRUE(Has_Line(f.Lines(), "  Thanks for visiting the Tavrena's LORD Bank LORD IGM today."));
  EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 10000 + 1000 + 3000 - 500);
  EXPECT_EQ(f.Bank_Record("Jane Roe").BankGold, 7 + 500);
}

// The day's interest is logged by the visit that pays it, and by no later
// visit that day.
TEST_F(LoggedVisit, InterestIsLoggedOnlyOnTheVisitThatPaysIt) {
  f.random.Push(0);
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  ASSERT_EQ(Sum_Of(Events(f), "interest gold "), 1000);
  std::remove(f.Bank_Path("TLBLOG.TXT").c_str());
  f.random.Push(0);
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  const std::vector<std::string> ev = Events(f);
  ASSERT_FALSE(ev.empty());
  for (const std::string& e : ev) EXPECT_NE(e.rfind("interest ", 0), 0u) << e;
  EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 10000 + 1000);
}

// The first visit of a day logs the rewrite's summary and moves a log
// over 1 MiB aside; a later visit that day leaves a big log alone.
TEST_F(LoggedVisit, TheNewDayLogsTheRewriteAndMovesABigLog) {
  Stamp(f, 1);
  const std::string big = std::string(static_cast<size_t>(kLogRotateBytes), '#') + "\r\n";
  Write_Bytes(f.Bank_Path("TLBLOG.TXT"), big);
  f.random.Push(0);
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  const std::string old = Read_Bytes(f.Bank_Path("TLBLOG-20260420.TXT"));
  ASSERT_EQ(old.rfind(big, 0), 0u);
  EXPECT_EQ(Events(old.substr(big.size())), (std::vector<std::string>{
                                                 "start \"John Doe\" lord \"Aragorn\"",
                                                 "interest gold 1000 \"John Doe\" bank 11000 gems 50",
                                                 "interest gems 5 \"John Doe\" bank 11000 gems 55",
                                                 "balance \"John Doe\" gold 11000 gems 55",
                                                 "balance \"Jane Roe\" gold 7 gems 1",
                                                 "rewrite processed 2 skipped 0 records 2",
                                             }));
  EXPECT_EQ(Events(f), (std::vector<std::string>{
                           "log TLBLOG.TXT of " + std::to_string(old.size()) +
                               " bytes moved to TLBLOG-20260420.TXT",
                           // a new log: the visit's save vouches for every record in it
                           "balance \"John Doe\" gold 11000 gems 55",
                           "balance \"Jane Roe\" gold 7 gems 1",
                           "end normal code 0 \"John Doe\"",
                       }));
  Expect_Books_Balance(f);  // across the two files

  Write_Bytes(f.Bank_Path("TLBLOG.TXT"), big);
  f.random.Push(0);
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  EXPECT_EQ(Read_Bytes(f.Bank_Path("TLBLOG.TXT")).rfind(big, 0), 0u);
  EXPECT_EQ(Read_Bytes(f.Bank_Path("TLBLOG-20260420.TXT")), old);
}

}  // namespace
}  // namespace tlb::test
