// The usage reports as the sysop sees them on the console: the pages at
// every pause, their columns and colours.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_testutil.h"
#include "bankdb/report.h"
#include "base/paths.h"
#include "console/console.h"
#include "store/files.h"
#include "visit/visit_testutil.h"

namespace tlb {
namespace {

using test::ConsoleBankFixture;
using test::Customer;
using test::Write_Database;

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

class UsageScreenTest : public ConsoleBankFixture {
 protected:
  UsageScreenTest() : pages(c, Db()) { c.keys = &pages; }

  // The visitor's record first, then `others`; the visitor's record is
  // the one in memory, as at the end of a visit.
  void Bank(std::vector<BankPlayerRec> others) {
    BankPlayerRec me = Customer("John Smith", "Sir John", 100, 1);
    me.PlayerNum = 3;
    others.insert(others.begin(), me);
    Write_Database(Db(), others);
    test::Loaded(b, me, 0);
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
