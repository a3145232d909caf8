#include "visit/audit_mode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_testutil.h"
#include "bankdb/ledger.h"
#include "host/host_player.h"

namespace tlb {
namespace {

using test::Customer;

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

}  // namespace
}  // namespace tlb
