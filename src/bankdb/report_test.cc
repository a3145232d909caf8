#include "bankdb/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_testutil.h"
#include "base/errors.h"
#include "base/paths.h"
#include "console/fileops.h"

namespace tlb {
namespace {

using test::BankFixture;
using test::Customer;
using test::Write_Database;

// Three customers that between them take every kind of column: a comma
// amount, the zero texts, a negative charm gain, a negative balance, a
// deleted record.
std::vector<BankPlayerRec> Small_Bank() {
  BankPlayerRec a = Customer("John Smith", "Sir John", 1234567, 12);
  a.VisitsToday = 2;
  a.GoldDeposits = 500;
  a.GemsWithdrawn = 3;
  a.PlayerNum = 3;
  a.CharmGain = -3;
  a.GoldTransCount = 1;
  a.GoldTransAmount = 1000;
  a.GoldInterest = 123456;
  a.PaidCharmTax = true;

  BankPlayerRec b = Customer("Ann Lee", "Lady Ann", 0, 0);

  BankPlayerRec d = Customer("X", "* DELETED *", -50, 0);
  d.VisitsToday = 1;
  d.GoldWithdrawn = 2000;
  d.GemsDeposits = 1500;
  d.PlayerNum = 12;
  d.WisdomPoints = 25000;
  d.GemsTransCount = 2;
  d.GemsTransAmount = 12;
  d.GemsInterest = 7;
  return {a, b, d};
}

// BANK-USE.TXT for Small_Bank() at 11:05:09 pm on Monday April 20, 2026.
const char* const kSmallBankReport[] = {
    "      Tavrena's LORD Bank:  Customers Activity Report #1:    ",
    "=============================================================================",
    "                       Gold in         Visits   Gold            Gold         ",
    "LORD Name              IGM Bank        Today    Deposits        Withdrawn    ",
    "=============================================================================",
    "Sir John               1,234,567       2        500             NONE         ",
    "Lady Ann               NONE            0        NONE            NONE         ",
    "* DELETED *            -50             1        NONE            2,000        ",
    " ",
    "       Tavrena's LORD Bank:   Customers Activity Report #2: ",
    "================================================================== ",
    "                       Gems in     Gems       Gems        Player   ",
    "LORD Name              IGM Bank    Deposits   Withdrawn   Number   ",
    "================================================================== ",
    "Sir John               12          NONE       3           3  ",
    "Lady Ann               NONE        NONE       NONE        0  ",
    "* DELETED *            NONE        1,500      NONE        12 ",
    " ",
    "       Tavrena's LORD Bank:   Customers Activity Report #3: ",
    "=============================================================================",
    "                                               Gold               Gems       ",
    "                       Wisdom        Charm     Transfers          Transfers  ",
    "LORD Name              Points        Points    Num - Amount       Num - Amt  ",
    "=============================================================================",
    "Sir John               NONE          -3        1    1,000         0   none",
    "Lady Ann               NONE          none      0    NONE          0   none",
    "* DELETED *            25,000        none      0    NONE          2   12     ",
    " ",
    "       Tavrena's LORD Bank:   Customers Activity Report #4: ",
    "============================================================= ",
    "                                                Paid          ",
    "                       Gold          Gems       Charm         ",
    "LORD Name              Interest      Interest   Tax?          ",
    "============================================================= ",
    "Sir John               123,456       None       YES!   ",
    "Lady Ann               NONE          None       Nope   ",
    "* DELETED *            NONE          7          Nope   ",
    " ",
    "   TAVBANK.EXE:  Completed file update at: 11:05:09 pm",
    "   on Monday April 20, 2026.",
    " ",
};

std::string Crlf_Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> Split_Crlf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  return lines;
}

class UsageFileTest : public BankFixture {
 protected:
  std::string Report() const { return b.Files.Report; }
  void No_Locks_Left() {
    EXPECT_FALSE(File_Exists(Lock_Name(Report())));
    EXPECT_FALSE(File_Exists(Lock_Name(Db())));
  }
};

TEST_F(UsageFileTest, SmallDatabaseByteForByte) {
  Write_Database(Db(), Small_Bank());
  test::Write_Bytes(Report(), "an older report\r\n");
  clock.Set(LocalTime{2026, 4, 20, 1, 23, 5, 9});

  Write_Usage_Report(clock, b);

  EXPECT_EQ(test::Read_Bytes(Report()),
            Crlf_Lines({std::begin(kSmallBankReport), std::end(kSmallBankReport)}));
  No_Locks_Left();
}

TEST_F(UsageFileTest, EmptyDatabaseGivesHeadingsOnly) {
  Write_Database(Db(), {});
  clock.Set(LocalTime{2026, 4, 20, 1, 23, 5, 9});
  Write_Usage_Report(clock, b);

  std::vector<std::string> want;
  for (const char* l : kSmallBankReport)
    if (!std::string(l).starts_with("Sir John") && !std::string(l).starts_with("Lady Ann") &&
        !std::string(l).starts_with("* DELETED *"))
      want.push_back(l);
  EXPECT_EQ(test::Read_Bytes(Report()), Crlf_Lines(want));
}

TEST_F(UsageFileTest, MissingDatabaseFailsAndKeepsTheOldReport) {
  test::Write_Bytes(Report(), "an older report\r\n");
  EXPECT_THROW(Write_Usage_Report(clock, b), IoError);
  EXPECT_EQ(test::Read_Bytes(Report()), "an older report\r\n");
  No_Locks_Left();
}

TEST_F(UsageFileTest, ALargeGemTransferAtTheEndOfItsLineIsKeptWhole) {
  BankPlayerRec r = Customer("Ann Lee", "Lady Ann", 0, 0);
  r.GemsTransCount = 3;
  r.GemsTransAmount = 1500000;
  Write_Database(Db(), {r});
  Write_Usage_Report(clock, b);
  EXPECT_NE(test::Read_Bytes(Report())
                .find("\r\nLady Ann               NONE          none      0    NONE          3   1,500,000\r\n"),
            std::string::npos);
}

TEST_F(UsageFileTest, EveryRecordOfALargeDatabaseIsListed) {
  std::vector<BankPlayerRec> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(Customer("R" + std::to_string(i), "Player " + std::to_string(i), i + 1, 0));
  Write_Database(Db(), recs);
  Write_Usage_Report(clock, b);

  const std::vector<std::string> lines = Split_Crlf(test::Read_Bytes(Report()));
  // Four reports of 300 lines under 5, 5, 6 and 6 heading lines, three
  // blank separators and four closing lines.
  ASSERT_EQ(lines.size(), 4u * 300 + 22 + 3 + 4);
  EXPECT_EQ(lines[5 + 299], "Player 299             300             0        NONE            NONE         ");
  int count = 0;
  for (const std::string& l : lines)
    if (l.starts_with("Player 299 ")) ++count;
  EXPECT_EQ(count, 4);
}

// Answers every wait with Enter and keeps the screen as it was at that
// moment (the page the sysop is looking at), and whether the database was
// locked while the sysop looked.
class PageKeys : public KeySource {
 public:
  PageKeys(Console& c, std::string db) : c_(c), db_(std::move(db)) {}
  bool Wait_Key(int, Key& out, bool& eof) override {
    eof = false;
    pages.push_back(c_.screen);
    if (File_Exists(Lock_Name(db_))) ++locked_waits;
    out = Key{13, false};
    return true;
  }
  bool Key_Waiting() override { return false; }
  std::vector<Screen> pages;
  int locked_waits = 0;

 private:
  Console& c_;
  std::string db_;
};

class UsageScreenTest : public BankFixture {
 protected:
  UsageScreenTest() : pages(c, Db()) { c.keys = &pages; }

  // The visitor's record first, then `others`; the visitor's record is
  // the one in memory, as at the end of a visit.
  void Bank(std::vector<BankPlayerRec> others) {
    BankPlayerRec me = Customer("John Smith", "Sir John", 100, 1);
    me.PlayerNum = 3;
    others.insert(others.begin(), me);
    Write_Database(Db(), others);
    b.Rec = me;
    b.BankRecPos = 0;
    b.BankRecLoaded = true;
  }
  // Customers "Player 1" .. "Player n" with n gold each.
  static std::vector<BankPlayerRec> Many(int n) {
    std::vector<BankPlayerRec> recs;
    for (int i = 1; i <= n; ++i)
      recs.push_back(Customer("R" + std::to_string(i), "Player " + std::to_string(i), i, 0));
    return recs;
  }
  std::string Raw() const { return sink.Bytes(); }

  PageKeys pages;
};

TEST_F(UsageScreenTest, FifteenRowsAPageWithTheLaterPageHeadings) {
  struct Case {
    int records;      // in the file, the visitor's included
    std::string row6_page2;  // report 1, page 2, row 6 ("" = no row)
  };
  for (const Case& k : {Case{15, ""}, Case{16, "Player 15"}}) {
    SCOPED_TRACE(k.records);
    Clear();
    pages.pages.clear();
    Bank(Many(k.records - 1));
    Show_Usage_Reports(c, b, h, Show_On(c));

    // A pause after page 1 of every report, after page 2 of reports 1 to 3
    // (before the next one); report 4 ends on its page 2 without one.
    ASSERT_EQ(pages.pages.size(), 7u);
    const Screen& p1 = pages.pages[0];
    EXPECT_EQ(p1.Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #1, Page 1:");
    EXPECT_EQ(p1.Row_Text(2), std::string(75, '='));
    EXPECT_EQ(p1.Row_Text(4), "LORD Name              IGM Bank        Today    Deposits        Withdrawn");
    EXPECT_EQ(p1.Row_Text(5), std::string(75, '='));
    EXPECT_EQ(p1.Row_Text(6), "Sir John               100             None     0               0");
    EXPECT_EQ(p1.Row_Text(7), "Player 1               1               None     0               0");
    EXPECT_EQ(p1.Row_Text(20), "Player 14              14              None     0               0");
    EXPECT_EQ(p1.Row_Text(22), "  <MORE>");

    const Screen& p2 = pages.pages[1];
    EXPECT_EQ(p2.Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #1, Page 2:");
    EXPECT_EQ(p2.Row_Text(6).substr(0, std::min<size_t>(9, p2.Row_Text(6).size())), k.row6_page2);
    EXPECT_EQ(p2.Row_Text(k.records == 15 ? 7 : 8), "    Displaying second IGM Usage Report after the pause.");

    // Page 1 headings end in three blanks, later pages in four.
    EXPECT_NE(Raw().find("Withdrawn   \r\n"), std::string::npos);
    EXPECT_NE(Raw().find("Withdrawn    \r\n"), std::string::npos);

    EXPECT_EQ(pages.pages[2].Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #2, Page 1:");
    EXPECT_EQ(pages.pages[4].Row_Text(1), "     Tavrena's LORD Bank:  IGM Usage Report #3, Page 1:");
    EXPECT_EQ(pages.pages[4].Row_Text(2), std::string(77, '='));
    EXPECT_EQ(pages.pages[4].Row_Text(7).substr(0, 8), "Sir John");
    EXPECT_EQ(pages.pages[5].Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #3, Page 2:");
    EXPECT_EQ(pages.pages[6].Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #4, Page 1:");
    EXPECT_EQ(c.screen.Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #4, Page 2:");
    EXPECT_EQ(c.screen.Row_Text(2), std::string(58, '='));
  }
}

TEST_F(UsageScreenTest, ColumnsAndColours) {
  BankPlayerRec r = Customer("Ann Lee", "Lady Ann", 1234567, 40);
  r.VisitsToday = 2;
  r.GoldDeposits = 5000;
  r.GoldWithdrawn = 250;
  r.GemsDeposits = 4;
  r.GemsWithdrawn = 2;
  r.PlayerNum = 7;
  r.WisdomPoints = -12;
  r.CharmGain = -3;
  r.GoldTransCount = 1;
  r.GoldTransAmount = 1000;
  r.GemsTransCount = 2;
  r.GemsTransAmount = 30;
  r.GoldInterest = 123456;
  r.GemsInterest = 0;
  r.PaidCharmTax = true;
  Bank({r});
  Show_Usage_Reports(c, b, h, Show_On(c));

  ASSERT_EQ(pages.pages.size(), 3u);
  EXPECT_EQ(pages.pages[0].Row_Text(7), "Lady Ann               1,234,567       2        5,000           250");
  EXPECT_EQ(pages.pages[1].Row_Text(7), "Lady Ann               40          4          2           7");
  const Screen& s3 = pages.pages[2];
  EXPECT_EQ(s3.Row_Text(8), "Lady Ann               -12           -3        1    1,000         2   30");
  EXPECT_EQ(s3.At(24, 8).fore, LightRed);   // negative wisdom
  EXPECT_EQ(s3.At(38, 8).fore, LightRed);   // negative charm gain
  EXPECT_EQ(s3.At(24, 7).fore, LightCyan);  // the visitor's 0 wisdom
  EXPECT_EQ(s3.At(48, 8).fore, LightCyan);
  const Screen& s4 = c.screen;
  EXPECT_EQ(s4.Row_Text(7), "Lady Ann               None       123,456       YES");
  EXPECT_EQ(s4.At(1, 7).fore, Yellow);
  EXPECT_EQ(s4.At(24, 7).fore, LightCyan);
  EXPECT_EQ(s4.At(35, 7).fore, LightGreen);
  EXPECT_EQ(s4.At(49, 7).fore, LightRed);
  EXPECT_EQ(s4.Row_Text(6), "Sir John               None       None          NOPE");
  EXPECT_EQ(s4.At(49, 6).fore, White);
  EXPECT_EQ(pages.pages[0].At(40, 6).fore, White);  // the visitor's "None" visits
  EXPECT_EQ(pages.pages[0].At(40, 7).fore, LightCyan);
}

TEST_F(UsageScreenTest, NamelessRecords) {
  BankPlayerRec mine = Customer("Old John", " ", 20, 0);
  mine.PlayerNum = 3;  // the visitor's LORD record
  BankPlayerRec other = Customer("Someone", " ", 30, 0);
  other.PlayerNum = 5;
  Bank({mine, other});
  Show_Usage_Reports(c, b, h, Show_On(c));

  ASSERT_EQ(pages.pages.size(), 3u);
  const std::string r1_error = " ERROR: Current player's name is missing from BANKPLAY.DAT.";
  const Screen& s1 = pages.pages[0];
  EXPECT_EQ(s1.Row_Text(7), r1_error);
  EXPECT_EQ(s1.Row_Text(8), "Sir John               20              None     0               0");
  EXPECT_EQ(s1.Row_Text(9), "                       30              None     0               0");
  EXPECT_EQ(pages.pages[1].Row_Text(7), " ERROR:  The current player's name was missing from BANKPLAY.dat.");
  EXPECT_EQ(pages.pages[1].Row_Text(8).substr(0, 8), "Sir John");
  EXPECT_EQ(pages.pages[2].Row_Text(8), " ERROR:  The current player's name was missing from BANKPLAY.dat.");
  EXPECT_EQ(pages.pages[2].Row_Text(9).substr(0, 8), "Sir John");
  EXPECT_EQ(pages.pages[2].Row_Text(10).substr(0, 23), std::string(23, ' '));

  // Report 4 flags both, but only the visitor's record takes the visitor's name.
  const std::string r4_error = " ERROR:  The current player's name was missing from BANKPLAY.DAT.";
  EXPECT_EQ(c.screen.Row_Text(7), r4_error);
  EXPECT_EQ(c.screen.Row_Text(8), "Sir John               None       None          NOPE");
  EXPECT_EQ(c.screen.Row_Text(9), r4_error);
  EXPECT_EQ(c.screen.Row_Text(10), "                       None       None          NOPE");
}

TEST_F(UsageScreenTest, EveryRecordOfALargeDatabaseIsPagedWithoutTheLock) {
  Bank(Many(256));  // 257 records: 17 full pages and 2 rows on page 18
  Show_Usage_Reports(c, b, h, Show_On(c));

  EXPECT_EQ(pages.pages.size(), 4u * 17 + 3);
  EXPECT_EQ(pages.locked_waits, 0);
  EXPECT_EQ(c.screen.Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #4, Page 18:");
  EXPECT_EQ(c.screen.Row_Text(6).substr(0, 11), "Player 255 ");
  EXPECT_EQ(c.screen.Row_Text(7).substr(0, 11), "Player 256 ");
  const Screen& r1_last = pages.pages[17];
  EXPECT_EQ(r1_last.Row_Text(1), "    Tavrena's LORD Bank:  IGM Usage Report #1, Page 18:");
  EXPECT_EQ(r1_last.Row_Text(7), "Player 256             256             None     0               0");
  EXPECT_FALSE(File_Exists(Lock_Name(Db())));
}

TEST_F(UsageScreenTest, SavesTheVisitorsRecordFirst) {
  Bank({Customer("Ann Lee", "Lady Ann", 5, 0)});
  b.Rec.BankGold = 777777;  // changed in memory during the visit
  Show_Usage_Reports(c, b, h, Show_On(c));
  EXPECT_EQ(Records()[0].BankGold, 777777);
  EXPECT_EQ(pages.pages[0].Row_Text(6).substr(0, 30), "Sir John               777,777");
}

}  // namespace
}  // namespace tlb
