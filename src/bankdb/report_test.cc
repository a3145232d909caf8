/*
 * Checks the text report file by filling a database, calling Write_Usage_Report and reading the
 * result back from disk. One test compares the whole file byte for byte with a fixed listing, and
 * the empty-database test derives its expected text from that same listing. The others search for
 * single lines or count them, so they need no fixed clock. The fixture supplies the paths, clock
 * and store context, and each test must write its database before the call, except the one that
 * relies on there being none.
 */
#include "bankdb/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_testutil.h"
#include "base/errors.h"
#include "base/paths.h"
#include "store/files.h"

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
  // Only 0 takes the zero text, so a negative gain is printed as -3 in its column.
  a.CharmGain = -3;
  a.GoldTransCount = 1;
  a.GoldTransAmount = 1000;
  a.GoldInterest = 123456;
  a.PaidCharmTax = true;

  // Nothing is set beyond the two zero balances, so this row shows the zero text in each amount
  // column, plain 0 in the counts and Nope for the tax.
  BankPlayerRec b = Customer("Ann Lee", "Lady Ann", 0, 0);

  // A deleted record is not filtered out: it gets a row in all four reports, here with a balance
  // of -50.
  BankPlayerRec d = Customer("X", "* DELETED *", -50, 0);
  d.VisitsToday = 1;
  d.GoldWithdrawn = 2000;
  d.GemsDeposits = 1500;
  d.PlayerNum = 12;
  d.WisdomPoints = 25000;
  d.GemsTransCount = 2;
  // Report 3's last column is padded to 7 characters, so 12 is followed by five spaces, while the
  // zero text on the other two rows ends the line unpadded.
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

// Text after the last CR LF is dropped, so a final line without its ending would not be counted.
std::vector<std::string> Split_Crlf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  return lines;
}

class UsageFileTest : public BankFixture {
 protected:
  // The path of the report file, not its contents.
  std::string Report() const { return b.Files.Report; }
  // Both locks are scoped to Write_Usage_Report, so their lock files must be gone whether it
  // returned or threw.
  void No_Locks_Left() {
    EXPECT_FALSE(File_Exists(Lock_Name(Report())));
    EXPECT_FALSE(File_Exists(Lock_Name(Db())));
  }
};

TEST_F(UsageFileTest, SmallDatabaseByteForByte) {
  Write_Database(Db(), Small_Bank());
  test::Write_Bytes(Report(), "an older report\r\n");
  // Hour 23 must come out as 11 pm, and the 1 after the day is the weekday printed as Monday.
  clock.Set(LocalTime{2026, 4, 20, 1, 23, 5, 9});

  Write_Usage_Report(c, b);

  EXPECT_EQ(test::Read_Bytes(Report()),
            Crlf_Lines({std::begin(kSmallBankReport), std::end(kSmallBankReport)}));
  No_Locks_Left();
}

// A database with no records is not an error, unlike a missing one: headings, separators and
// closing lines are still written.
TEST_F(UsageFileTest, EmptyDatabaseGivesHeadingsOnly) {
  Write_Database(Db(), {});
  clock.Set(LocalTime{2026, 4, 20, 1, 23, 5, 9});
  Write_Usage_Report(c, b);

  std::vector<std::string> want;
  // Drops the three customers' rows from each report; the column header starting with LORD Name
  // matches none of the prefixes and stays.
  for (const char* l : kSmallBankReport)
    if (!std::string(l).starts_with("Sir John") && !std::string(l).starts_with("Lady Ann") &&
        !std::string(l).starts_with("* DELETED *"))
      want.push_back(l);
  EXPECT_EQ(test::Read_Bytes(Report()), Crlf_Lines(want));
}

// The database is looked for after both locks are taken, so this also checks that the throw
// releases them.
TEST_F(UsageFileTest, MissingDatabaseFailsAndKeepsTheOldReport) {
  test::Write_Bytes(Report(), "an older report\r\n");
  EXPECT_THROW(Write_Usage_Report(c, b), IoError);
  EXPECT_EQ(test::Read_Bytes(Report()), "an older report\r\n");
  No_Locks_Left();
}

TEST_F(UsageFileTest, ALargeGemTransferAtTheEndOfItsLineIsKeptWhole) {
  BankPlayerRec r = Customer("Ann Lee", "Lady Ann", 0, 0);
  r.GemsTransCount = 3;
  // 1,500,000 is nine characters in a field of 7; the CR LF on both sides of the searched line
  // proves that nothing was cut or added.
  r.GemsTransAmount = 1500000;
  Write_Database(Db(), {r});
  Write_Usage_Report(c, b);
  EXPECT_NE(test::Read_Bytes(Report())
                .find("\r\nLady Ann               NONE          none      0    NONE          3   1,500,000\r\n"),
            std::string::npos);
}

TEST_F(UsageFileTest, NamesLoseTheirColourCodesAndKeepTheColumns) {
  // The name is 11 characters with its codes and 7 without, so 16 spaces must follow to fill the
  // 23 of the name column.
  Write_Database(Db(), {Customer("Joe Bloggs", "`$Sir `%Joe", 500, 0)});
  Write_Usage_Report(c, b);
  const std::string report = test::Read_Bytes(Report());
  EXPECT_NE(report.find("\r\nSir Joe                500             0        NONE            NONE         \r\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find('`'), std::string::npos);
}

TEST_F(UsageFileTest, EveryRecordOfALargeDatabaseIsListed) {
  std::vector<BankPlayerRec> recs;
  // The balance is i + 1 so that no record, not even the first, shows the zero text for its gold.
  for (int i = 0; i < 300; ++i) recs.push_back(Customer("R" + std::to_string(i), "Player " + std::to_string(i), i + 1, 0));
  Write_Database(Db(), recs);
  Write_Usage_Report(c, b);

  const std::vector<std::string> lines = Split_Crlf(test::Read_Bytes(Report()));
  // Four reports of 300 lines under 5, 5, 6 and 6 heading lines, three
  // blank separators and four closing lines.
  ASSERT_EQ(lines.size(), 4u * 300 + 22 + 3 + 4);
  // Report 1 has five heading lines at indexes 0 to 4, so record 299 is at index 304 with a
  // balance of 300.
  EXPECT_EQ(lines[5 + 299], "Player 299             300             0        NONE            NONE         ");
  int count = 0;
  // The last record appearing once in each of the four reports shows that none of them stopped
  // early.
  for (const std::string& l : lines)
    if (l.starts_with("Player 299 ")) ++count;
  EXPECT_EQ(count, 4);
}

}  // namespace
}  // namespace tlb
