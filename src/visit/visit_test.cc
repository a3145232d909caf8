// Whole visits on the fake clock: the screens the caller gets and the files
// afterwards.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <map>
#include <string>
#include <vector>

#include "bankdb/maintenance.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/test_seams.h"
#include "console/keys.h"
#include "console/terminal_keys_testutil.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

// The More prompts before the main menu; surplus blanks are ignored by the
// menu's choice, so a script can always start with these.
const std::string kToMenu(8, ' ');
// Enough blanks for the More prompts of any exit.
const std::string kToEnd(8, ' ');

const char* const kNoAudit = "  As you depart the Bank, you somehow feel assured that";
const char* const kAudit = "  Note:  You are outside the Bank getting ready to leave when";
const char* const kExitProcess = "  Running IGM Exit process now.";
const char* const kSysopQuestion = "  Do you wish to see the Stats Screens? [y/N] No";

// The menu prompt with the echoed choice after it.
std::string Echo(char ch) {
  return std::string("  Enter Menu Code wanted (1234567FVQX) Aragorn?:   ") + ch;
}


void Stamp_Today(VisitFixture& f) {
  const LocalTime t = f.clock.Now();
  Write_Bytes(f.Bank_Path("BANKTIME.DAT"),
              Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(t.year),
                                            static_cast<uint16_t>(t.month),
                                            static_cast<uint16_t>(t.day)}));
}

TEST(VisitTest, FirstVisitOfNewCustomerWritesEverything) {
  VisitFixture f;
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  EXPECT_TRUE(f.Has_In_Order({
      "     You begin the trip to Tavrena's LORD Bank ...",
      "    LORD IGM: Tavrena's LORD Bank v1.70",
      "  You are currently standing outside Tavrena's LORD Bank. If",
      "  (6,F) Flirt with sexy banker, Samantha.",
      Echo('Q'),
      "    Leaving Lady Samantha's lovely presence.",
      kNoAudit,
      kExitProcess,
      "  Updating the Player Database backup file. ...",
      "  Thanks for visiting the Tavrena's LORD Bank LORD IGM today.",
      "       Returning to Legend of the Red Dragon.",
      "       Thanks for using the Tavrena's LORD Bank LORD IGM today.",
  }));
  const std::vector<BankPlayerRec> recs = f.Bank_Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].RealName, "John Doe");
  EXPECT_EQ(recs[0].LordName, "Aragorn");
  EXPECT_EQ(recs[0].VisitsToday, 1);
  EXPECT_EQ(Read_Bytes(f.Bank_Path("TLB-BACK.DAT")), Read_Bytes(f.Bank_Path("BANKPLAY.DAT")));
  EXPECT_EQ(f.Host_Record(0).On_Now, 1);
  EXPECT_FALSE(Has_Line(f.Lines(), kSysopQuestion));
}

TEST(VisitTest, SecondVisitOfTheDayCountsOnTheSameRecord) {
  VisitFixture f;
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
  const std::vector<BankPlayerRec> recs = f.Bank_Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].VisitsToday, 2);
  EXPECT_FALSE(Has_Line(f.Lines(), "  WARNING:  IGM was unable to locate IGM's player database file."));
}

// The refusal's second line is fixed text; the fifth shows the limit.
TEST(VisitTest, VisitOverTheLimitIsRefusedWithAnAudit) {
  for (int limit : {10, 3}) {
    SCOPED_TRACE(limit);
    VisitFixture f;
    f.config.MaxVisitsPerDay = static_cast<uint8_t>(limit);
    for (int i = 0; i < limit; ++i) {
      ASSERT_EQ(f.Visit(kToMenu + "Q" + kToEnd), 0);
      ASSERT_TRUE(Has_Line(f.Lines(), "  Banking Services Main Menu:"));
    }
    f.random.Push(0);  // a draw that alone would spare the visitor
    ASSERT_EQ(f.Visit(std::string(30, ' ')), 0);
    EXPECT_TRUE(f.Has_In_Order({
        "   That's enough visits to this IGM today.",
        "     This IGM allows players to make up to ten visits per day.",
        "     You have made " + std::to_string(limit + 1) + " visits here today.",
        "   This LORD IGM is usable only " + std::to_string(limit) + " times per day.",
        kAudit,
        kExitProcess,
    }));
    EXPECT_FALSE(Has_Line(f.Lines(), "  Banking Services Main Menu:"));
    EXPECT_FALSE(Has_Line(f.Lines(), "    LORD IGM: Tavrena's LORD Bank v1.70"));
    EXPECT_EQ(f.Bank_Record("John Doe").VisitsToday, limit + 1);
  }
}

TEST(VisitTest, NormalExitAuditsOnTheSecondOfThreeDraws) {
  for (int draw : {0, 1, 2}) {
    SCOPED_TRACE(draw);
    VisitFixture f;
    f.random.Push(draw);
    ASSERT_EQ(f.Visit(kToMenu + "Q" + std::string(20, ' ')), 0);
    EXPECT_EQ(Has_Line(f.Lines(), kAudit), draw == 1);
    EXPECT_EQ(Has_Line(f.Lines(), kNoAudit), draw != 1);
  }
}

// Lower-case keys work, other keys are ignored; each choice echoes and
// comes back to the menu.
TEST(VisitTest, MainMenuChoicesEchoAndReturn) {
  VisitFixture f;
  // 8 9 0 A z are ignored; v = stats (one More), 3 = balances (one More),
  // 4 = notes (two), 5 = intro (two), then q.
  ASSERT_EQ(f.Visit(kToMenu + "890Az" + "v " + "3 " + "4  " + "5  " + "q" + kToEnd), 0);
  EXPECT_TRUE(f.Has_In_Order({
      Echo('2'),
      "  Spouse's Name: NOT MARRIED",
      Echo('3'),
      "    \"You currently have the following banking stats:",
      Echo('4'),
      "  Notes for user:  This IGM handles Deposits to, and Withdrawals",
      Echo('5'),
      "  Welcome to Tavrena's LORD Bank",
      Echo('Q'),
      "    Leaving Lady Samantha's lovely presence.",
  }));
  const std::vector<std::string> lines = f.Lines();
  for (char ignored : {'8', '9', '0', 'A', 'Z'}) EXPECT_FALSE(Has_Line(lines, Echo(ignored)));
  // Four choices came back to the menu, plus its first showing.
  int menus = 0;
  for (const std::string& l : lines) menus += l == "  Banking Services Main Menu:" ? 1 : 0;
  EXPECT_EQ(menus, 5);
}

TEST(VisitTest, BalancesShowCommasAndNoneForNoInterest) {
  VisitFixture f;
  BankPlayerRec rec = Customer("John Doe", "Aragorn", 1234567, 2500);
  rec.GoldDeposits = 1000;
  rec.VisitsToday = 1;
  Write_Database(f.Bank_Path("BANKPLAY.DAT"), {rec});
  Stamp_Today(f);
  ASSERT_EQ(f.Visit(kToMenu + "3 Q" + kToEnd), 0);
  EXPECT_TRUE(f.Has_In_Order({
      "      Gold Deposited in IGM Bank Today:    1,000",
      "      Gold Interest earned today:        None.",
      "      Gems Interest earned today:        None.",
      "      Current IGM Gold account balance:  1,234,567",
      "      Current IGM Gems account balance:  2,500",
      "      NOTE:  Clearing screen after the <MORE> prompt.",
  }));
}

TEST(VisitTest, FastExitSkipsAuditAndQuestionsButWritesAll) {
  HostPlayerRec p = Sample_Player("Aragorn", "John Doe");
  p.HitPoints = 0;
  VisitFixture f(p);
  f.config.SysopLordName = "Aragorn";  // questions would be asked on a normal exit
  f.random.Push(1);                    // and the audit would come
  ASSERT_EQ(f.Visit(kToMenu + "x" + kToEnd), 0);
  EXPECT_TRUE(f.Has_In_Order({
      Echo('X'),
      "  So you want to leave this wondrous Bank, and in a",
      "  Updating the Player Database backup file. ...",
      "  Thanks for visiting our bank today.",
      "  You find your way back into Town.  You make plans to",
      "       Returning to Legend of the Red Dragon.",
  }));
  const std::vector<std::string> lines = f.Lines();
  EXPECT_FALSE(Has_Line(lines, kAudit));
  EXPECT_FALSE(Has_Line(lines, kExitProcess));
  EXPECT_FALSE(Has_Line(lines, kSysopQuestion));
  EXPECT_EQ(f.Host_Record(0).HpZeroMark, 5);
  EXPECT_EQ(f.Bank_Record("John Doe").VisitsToday, 1);
  EXPECT_EQ(Read_Bytes(f.Bank_Path("TLB-BACK.DAT")), Read_Bytes(f.Bank_Path("BANKPLAY.DAT")));
}

TEST(VisitTest, SysopQuestionsOnlyForTheSysopOrTheHomeBbs) {
  struct Case {
    const char* sysop_lord;
    const char* bbs;
    bool asked;
  } cases[] = {
      {"Aragorn", "Test BBS", true},
      {"aragorn", "Test BBS", true},
      {"Somebody", "hollow steeple", true},
      {"Somebody", "Test BBS", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.sysop_lord) + "/" + k.bbs);
    VisitFixture f;
    f.config.SysopLordName = k.sysop_lord;
    f.config.BbsName = k.bbs;
    ASSERT_EQ(f.Visit(kToMenu + "Q" + "nn" + kToEnd), 0);
    const std::vector<std::string> lines = f.Lines();
    EXPECT_EQ(Has_Line(lines, kSysopQuestion), k.asked);
    EXPECT_EQ(Has_Line(lines, "    Skipping display of the IGM Usage Reports."), k.asked);
  }
}

TEST(VisitTest, SysopCanSeeTheStatsScreenOnTheWayOut) {
  VisitFixture f;
  f.config.SysopLordName = "Aragorn";
  ASSERT_EQ(f.Visit(kToMenu + "Q" + "y " + "n" + kToEnd), 0);
  EXPECT_TRUE(f.Has_In_Order({
      "  Do you wish to see the Stats Screens? [y/N] Yes",
      "  Spouse's Name: NOT MARRIED",
      "  Do you wish to see the IGM Usage Reports? [y/N] No",
  }));
}

TEST(VisitTest, FemaleAndMaleVisitorsMeetTheirOwnPartner) {
  struct Case {
    int8_t sex;
    const char* menu;
    const char* already;
    bool gordon;
  } cases[] = {
      {5, "  (6,F) Flirt with sexy cashier, Gordon.",
       "  You have already flirted with Gordon today.  You may only", true},
      {0, "  (6,F) Flirt with sexy banker, Samantha.",
       "  You have already flirted with Samantha today.  You may only", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sex);
    HostPlayerRec p = Sample_Player("Aragorn", "John Doe");
    p.Sex = k.sex;
    VisitFixture f(p);
    BankPlayerRec rec = Customer("John Doe", "Aragorn", 0, 0);
    rec.VisitsToday = 1;
    (k.gordon ? rec.FlirtedGordon : rec.FlirtedSamantha) = true;
    Write_Database(f.Bank_Path("BANKPLAY.DAT"), {rec});
    Stamp_Today(f);
    ASSERT_EQ(f.Visit(kToMenu + "f " + "Q" + kToEnd), 0);
    EXPECT_TRUE(f.Has_In_Order({k.menu, Echo('6'), k.already,
                                "  Returning to Main Menu after Pause prompt."}));
  }
}

TEST(VisitTest, CreditsTurnOnNowBackOnAndSayItOnTheHomeBbs) {
  for (bool home : {false, true}) {
    SCOPED_TRACE(home);
    VisitFixture f;  // the sample player has On_Now 0
    if (home) f.config.BbsName = "Hollow Steeple";
    // Hang up at the main menu: nothing after the credits stores the record
    // with On_Now but the credits screen (and the exit handler's write of
    // what memory holds).
    ASSERT_EQ(f.Visit(kToMenu, [](VisitFixture& v) { v.keys().Hang_Up_When_Empty(); }), 1);
    EXPECT_EQ(f.Host_Record(0).On_Now, 1);
    EXPECT_EQ(Has_Line(f.Lines(), "  NOTE:  Turned player's On_Now LORD Stat back on."), home);
  }
}

// A deposit lives in memory until an exit writes it; every end of the
// visit writes both records, so the gold is neither lost nor doubled.
// Whatever ends the visit, the deposit lands in both records; or, when the
// bank's part of the exit handler's save cannot be written (here its lock
// file cannot be made: the bank's disk is full), in neither, and the host
// exit handler writes none of LORD's money after it.
TEST(VisitTest, DepositSurvivesEveryAbruptEnd) {
  struct Seam {
    ~Seam() { Set_Lock_Create_For_Test(nullptr); }
  } seam;
  enum class End { HangUp, Inactivity, SysopKey, TimeUp };
  for (bool bank_fails : {false, true})
    for (End end : {End::HangUp, End::Inactivity, End::SysopKey, End::TimeUp}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(end)) + (bank_fails ? ", the bank's lock fails" : ""));
      VisitFixture f;
      if (end == End::TimeUp) f.info.Minutes = "2";
      BankPlayerRec rec = Customer("John Doe", "Aragorn", 5000, 0);
      rec.VisitsToday = 1;
      Write_Database(f.Bank_Path("BANKPLAY.DAT"), {rec});
      Stamp_Today(f);
      const HostPlayerRec before = f.Host_Record(0);
      // Into the bank, deposit 1,000 gold, back at the banking menu.
      const std::string keys = kToMenu + "1" + "11000\r" + " ";
      Set_Lock_Create_For_Test([&f, &keys, bank_fails](const std::string& lock) {
        // Once every key is typed (the deposit made), the bank's lock fails.
        if (bank_fails && Name_Part(lock) == "BANKPLAY.DAX" && f.keys().Taken() >= static_cast<int>(keys.size()))
          return errno = ENOSPC, -1;
        return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      });
      const int code = f.Visit(keys, [end](VisitFixture& v) {
        if (end == End::HangUp) v.keys().Hang_Up_When_Empty();
        if (end == End::SysopKey) v.keys().Push(K_F10, true);  // after the deposit
      });
      Set_Lock_Create_For_Test(nullptr);
      EXPECT_EQ(code, bank_fails ? kExitError : 1);
      EXPECT_EQ(f.Keys_Left(), 0u);
      const int32_t moved = bank_fails ? 0 : 1000;
      EXPECT_EQ(f.Host_Record(0).GoldInHand, before.GoldInHand - moved);
      EXPECT_EQ(f.Host_Record(0).GoldInBank, before.GoldInBank);
      EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 5000 + moved);
      EXPECT_EQ(f.Bank_Record("John Doe").GoldDeposits, moved);
      EXPECT_EQ(f.Host_Record(0).On_Now, 1);  // the fields without money are written either way
      const std::string log = Read_Bytes(f.Bank_Path("TLBLOG.TXT"));
      const bool failed = log.find("save-failed \"John Doe\" gold 1000 gems 0 hand -1000 lord-bank 0 lord-gems 0 "
                                   "reason \"create lock BANKPLAY.DAX: No space left on device\"") !=
                          std::string::npos;
      EXPECT_EQ(failed, bank_fails) << log;
      EXPECT_EQ(log.find("deposit gold 1000") != std::string::npos, !bank_fails) << log;
    }
}

// Every editing key, function key and answer of a real terminal, typed at
// the main menu, at the banking menu and between the digits of an amount,
// a byte per wait: none is a choice or a character. In the amount the
// arrows are left out: Up is 24, Ctrl-X, which empties the line.
TEST(VisitTest, KeysOfRealTerminalsAreNeverChoicesOrDigits) {
  std::map<std::string, std::pair<std::string, std::string>> typed;  // terminal -> every sequence, all but arrows
  for (const test::TerminalKey& t : test::Terminal_Keys()) {
    typed[t.terminal].first += t.bytes;
    if (!test::Is_Arrow(t.key)) typed[t.terminal].second += t.bytes;
  }
  for (const auto& [terminal, seqs] : typed) {
    SCOPED_TRACE(terminal);
    const std::string& all = seqs.first;
    const std::string& edits = seqs.second;
    VisitFixture f;
    BankPlayerRec rec = Customer("John Doe", "Aragorn", 5000, 0);
    rec.VisitsToday = 1;  // no interest today
    Write_Database(f.Bank_Path("BANKPLAY.DAT"), {rec});
    Stamp_Today(f);
    const int32_t in_hand = f.Host_Record(0).GoldInHand;
    // Into the bank; deposit 1, 0, 0; leave.
    const std::string keys = kToMenu + all + "1" + all + "1" + edits + "1" + edits + "0" + edits + "0" + edits +
                             "\r" + " " + all + "Q" + kToEnd;
    ASSERT_EQ(f.Visit(keys), 0);
    EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 5100);
    EXPECT_EQ(f.Host_Record(0).GoldInHand, in_hand - 100);
    EXPECT_FALSE(f.Bank_Record("John Doe").FlirtedSamantha);
    EXPECT_FALSE(f.Bank_Record("John Doe").FlirtedGordon);
    const std::string main_prompt = Echo(' ').substr(0, Echo(' ').size() - 1);
    std::string main_choices, bank_choices;
    for (const std::string& line : f.Lines()) {
      if (line.rfind(main_prompt, 0) == 0) main_choices += line.substr(main_prompt.size());
      if (line.rfind("  What is your choice, Aragorn? :   ", 0) == 0) bank_choices += line.substr(36);
    }
    EXPECT_EQ(main_choices, "1");
    EXPECT_EQ(bank_choices, "1L");  // Q shows as L
  }
}

// Not installed: the screen, one pause, the line for the sysop on standard
// error, code 1, and no bank files made.
TEST(VisitTest, MissingConfigShowsItsScreenAndEndsWithCodeOne) {
  VisitFixture f;
  ::testing::internal::CaptureStderr();
  const int code = f.Visit(kToMenu, [](VisitFixture& v) { std::remove(v.Bank_Path("TAVBANK2.DAT").c_str()); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Read_Config Error: the IGM was unable to find the TAVBANK2.DAT IGM config file! Searched for: " +
                     f.Bank_Path("TAVBANK2.DAT") + "\n");
  EXPECT_TRUE(f.Has_In_Order({"  The IGM was unable to find the TAVBANK2.DAT IGM config file!",
                              "    Searched for:  " + f.Bank_Path("TAVBANK2.DAT"),
                              "  Returning you to LORD's Other Places Menu now."}));
  EXPECT_EQ(f.Keys_Left(), kToMenu.size() - 1);
  // The message stays on both screens: the run's end clears neither.
  EXPECT_NE(f.screen().Text().find("Other Places Menu now."), std::string::npos);
  ASSERT_NE(f.Out().find("Other Places Menu now."), std::string::npos);
  EXPECT_EQ(f.Out().find("\x1b[2J", f.Out().find("Other Places Menu now.")), std::string::npos);
  EXPECT_FALSE(Exists(f.Bank_Path("BANKPLAY.DAT")));
}

TEST(VisitTest, IoErrorEndsWithCodeTwoAndOneLine) {
  VisitFixture f;
  ASSERT_EQ(std::remove(f.lord.Player_Path().c_str()), 0);
  testing::internal::CaptureStderr();
  const int code = f.Visit(kToMenu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("I/O error: "), std::string::npos) << err;
  EXPECT_NE(err.find("PLAYER.DAT"), std::string::npos) << err;
}

}  // namespace
}  // namespace tlb::test
