/*
 * Runs Banking_Menu on typed keys and checks what it leaves: the amounts in memory, the stored
 * records, the lines shown and the number of pauses. Most operations are table rows that one
 * parameterised test plays: it puts a row's money into a prepared run, types the row's keys and
 * compares the outcome. The tests after the tables set records by hand for what a row cannot
 * express, such as screen positions, repaired values, leaving and transfers. A menu test prepares
 * the run, then sets its records, then calls the menu with keys that end in a leaving key. One
 * small test covers the filling of text templates.
 */
#include "visit/banking_menu.h"

#include <gtest/gtest.h>

#include "bankdb/bank_record.h"
#include "visit/run.h"
#include "visit/say.h"
#include "visit/visit_testutil.h"

namespace tlb {
namespace {

using test::Has_Line;

// What the operations move: the pouch, LORD's bank and this bank.
struct Money {
  // Get and M fill this struct by position, so the order of the fields is part of their contract.
  // Swapping two fields of the same type would still compile and would silently compare the wrong
  // amounts.
  int32_t hand = 1500, lord_bank = 25000;
  int16_t gems = 4;
  int32_t bank_gold = 0, bank_gems = 0;
  int32_t gold_dep = 0, gold_wd = 0, gems_dep = 0, gems_wd = 0;
  // Compares all nine amounts, so a row also fails when an operation moves money or a daily total
  // that it should have left alone.
  bool operator==(const Money&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Money. Without it the failure message would be a dump of bytes.
void PrintTo(const Money& m, std::ostream* os) {
  *os << "{hand " << m.hand << ", lord " << m.lord_bank << ", gems " << m.gems << ", gold " << m.bank_gold
      << ", bgems " << m.bank_gems << ", dep " << m.gold_dep << ", wd " << m.gold_wd << ", gdep "
      << m.gems_dep << ", gwd " << m.gems_wd << "}";
}

// Sets the nine amounts in memory only. Interest and the transfer totals keep what the prepared
// run holds, so a test that depends on them sets them itself.
void Put(Run& r, const Money& m) {
  HostPlayerRec& p = r.h.Player;
  BankPlayerRec& b = r.b.Rec;
  p.GoldInHand = m.hand;
  p.GoldInBank = m.lord_bank;
  p.Gems = m.gems;
  b.BankGold = m.bank_gold;
  b.BankGems = m.bank_gems;
  b.GoldDeposits = m.gold_dep;
  b.GoldWithdrawn = m.gold_wd;
  b.GemsDeposits = m.gems_dep;
  b.GemsWithdrawn = m.gems_wd;
}

// The reverse of Put: a field added to one must be added to the other, or a row would compare a
// value that was never set.
Money Get(const Run& r) {
  const HostPlayerRec& p = r.h.Player;
  const BankPlayerRec& b = r.b.Rec;
  return Money{p.GoldInHand, p.GoldInBank, p.Gems, b.BankGold, b.BankGems,
               b.GoldDeposits, b.GoldWithdrawn, b.GemsDeposits, b.GemsWithdrawn};
}

// Counts the pause prompts by their word in the raw output. Any other text with the same four
// capitals would be counted too.
size_t Pauses(const std::string& out) {
  size_t n = 0;
  // The step past the start of a match is what ends the loop; without it, find would return the
  // same position for ever.
  for (size_t at = 0; (at = out.find("MORE", at)) != std::string::npos; ++at) ++n;
  return n;
}

// One operation: the money before, the keys typed (then Q leaves), a line
// that must be shown, and the money afterwards (refused: unchanged).
struct OpCase {
  const char* name;
  Money before;
  // The first key picks the operation and the rest answer its prompts. "D1500\r " is D, the amount
  // 1500 with Enter, and a space for the pause; "D " is an operation that refuses before it asks
  // for an amount.
  const char* keys;
  const char* line;
  // Left as {} in refused rows, where it takes the defaults of Money and is not compared.
  Money after;
  bool refused;
  // A refused request may pause more than once; the row that asks for 301 of 300 gold expects two
  // pauses and types two spaces.
  size_t pauses = 1;
};

// GoogleTest builds a new fixture for each row, so no row sees the records or keys of another.
class BankingOps : public testing::TestWithParam<OpCase> {
 protected:
  test::VisitFixture f;
};

TEST_P(BankingOps, Outcome) {
  const OpCase& t = GetParam();
  // The qualified name is needed: testing::Test has a member function called Run, which would hide
  // the type inside a test body.
  tlb::Run& r = f.Prepare();
  Put(r, t.before);
  f.keys().Type(std::string(t.keys) + "Q");
  Banking_Menu(r);
  // Unread keys mean that the operation asked fewer questions than the row expects, for instance
  // because it refused before the amount prompt.
  EXPECT_EQ(f.keys().Left(), 0u);
  // A refusal is compared with the starting money, daily totals included, so a refused request
  // must not use up any of the day's allowance.
  EXPECT_EQ(Get(r), t.refused ? t.before : t.after);
  const auto lines = f.Lines();
  EXPECT_TRUE(Has_Line(lines, t.line)) << t.line << testing::PrintToString(lines);
  EXPECT_EQ(Pauses(f.Out()), t.pauses);
  // Leaving the menu stores the pouch in LORD's file.
  EXPECT_EQ(f.Host_Record(0).GoldInHand, r.h.Player.GoldInHand);
  EXPECT_EQ(f.Host_Record(0).Gems, r.h.Player.Gems);
}

// Gems come before the IGM amounts, so a row that needs bank_gold has to spell out the gems as
// well. M(1000, 0, 4, 600, 0, 500) is 1000 in hand, nothing in LORD's bank, 4 gems, 600 gold in
// the IGM bank and 500 deposited today.
Money M(int32_t hand, int32_t lord_bank, int16_t gems = 4, int32_t bank_gold = 0, int32_t bank_gems = 0,
        int32_t gold_dep = 0, int32_t gold_wd = 0, int32_t gems_dep = 0, int32_t gems_wd = 0) {
  return Money{hand, lord_bank, gems, bank_gold, bank_gems, gold_dep, gold_wd, gems_dep, gems_wd};
}

// D and W move gold between the pouch and LORD's bank, and the rows that succeed leave the daily
// totals at 0. Two deposits of 300,000,000 part the overflow from the ceiling: onto 1,900,000,000
// the sum 2,200,000,000 no longer fits in 32 bits and is reported as negative, while onto
// 1,800,000,000 the sum 2,100,000,000 fits but passes two billion. Withdrawing 1001 into a pouch
// of 1,999,999,000 would give 2,000,000,001, one coin too many.
const OpCase kLordBank[] = {
    {"DepositAllInHand", M(1500, 25000), "D1500\r ", "    `!Your new `@LORD Bank `!balance is `$26,500 `%Gold.",
     M(0, 26500), false},
    {"DepositOneMoreThanInHand", M(1500, 25000), "D1501\r ",
     "`!  You search your money pouch, but come up short of that amount. `%", {}, true},
    {"DepositOneCoin", M(1500, 25000), "d1\r ", "  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@LORD",
     M(1499, 25001), false},
    {"DepositZero", M(1500, 25000), "D0\r ", "  `0Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `0crap!", {}, true},
    {"DepositNotANumber", M(1500, 25000), "Dlots\r ", "  `%Your stupid Deposit request is cancelled!!", {}, true},
    // Past 32 bits is a very large amount, not its first nine digits.
    {"DepositPast32Bits", M(500000000, 0), "D3000000000\r ",
     "`!  You search your money pouch, but come up short of that amount. `%", {}, true},
    {"DepositNegative", M(1500, 25000), "D-5\r ", "  `0Sorry, the Bank does not accept `@negative `0numbers. Try again.", {}, true},
    {"DepositIntoFullBank", M(1500, 2000000000), "D ", "  `0Therefore, no further `$Gold Deposits `0can be made at this time.", {}, true},
    {"DepositFromEmptyPouch", M(0, 25000), "D ", "  `#\"Sorry, but your Gold pouch looks a mite `$EMPTY.  `#Come back ", {}, true},
    {"DepositWrapsNegative", M(400000000, 1900000000), "D300000000\r ",
     "    `0It would cause your `@LORD `!Bank Gold `0balance to go `#negative.", {}, true},
    {"DepositPastTwoBillion", M(400000000, 1800000000), "D300000000\r ",
     "    `0It would cause `%Gold in Bank `0to exceed `%Two Billion.", {}, true},
    {"WithdrawSome", M(1500, 25000), "W5000\r ", "    `!Your new `@LORD Bank `!balance is `$20,000 `%Gold.",
     M(6500, 20000), false},
    {"WithdrawFromEmptyBank", M(1500, 0), "W ", "  `@WHOA!!  `0Your `@LORD Bank `0balance is `!ZERO!!  `0You can't ", {}, true},
    {"WithdrawIntoFullPouch", M(2000000000, 5), "W ", "  `@WHOA!!  `0Your `@LORD Gold pouch `0is `!FULL!!  `0You can't ", {}, true},
    {"WithdrawZero", M(1500, 25000), "W0\r ", "    `%You wanted `!Zero Gold?  `%Are you feeling OK today? ", {}, true},
    {"WithdrawNegative", M(1500, 25000), "W-1\r ", "  `%The Bank does not accept `@negative numbers. `%Try again.", {}, true},
    {"WithdrawAboveCeiling", M(1500, 25000), "W2000000001\r ",
     "    `%It would cause `!Gold in Hand `%balance to go over `0Two Billion!", {}, true},
    {"WithdrawMoreThanBank", M(1500, 25000), "W25001\r ", "  `%Your stupid Gold Withdrawal request is cancelled!!", {}, true},
    {"WithdrawOneCoin", M(1500, 25000), "W1\r ", "  `%Bank account.  Processing your Gold Withdrawal request now.",
     M(1501, 24999), false},
    {"WithdrawPastPouchCeiling", M(1999999000, 25000), "W1001\r ",
     "    `0It would cause `%Gold in Hand `0to exceed `%2 Billion.", {}, true},
};

// Key 1 deposits and key 2 withdraws, so "12\r" is a deposit of 2 and "21\ry" a withdrawal of 1
// answered with y. Asking for one coin brings up the question whether all is meant: n takes the
// single coin, y takes the balance but at most one billion, so 1,500,000,000 leaves 500,000,000.
// That amount is not cut to the rest of the day's allowance: 300 on top of 999,999,900 is refused.
// The wrap rows add up to 2,200,000,000 and 2,900,000,000, which would turn negative in 32 bits.
const OpCase kIgmGold[] = {
    {"DepositGold", M(1500, 0, 4, 100), "1500\r ", "    `#You now have `$600 `0Gold `#in the IGM Bank.",
     M(1000, 0, 4, 600, 0, 500), false},
    {"DepositFromEmptyPouch", M(0, 0), "1 ", "  `#when you actually have some money,\" `0Samantha `%tells you. ", {}, true},
    {"DepositZero", M(1500, 0), "10\r ", "  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `#crap!", {}, true},
    {"DepositNegative", M(1500, 0), "1-9\r ", "  `#Sorry, the Bank does not accept `!negative `#numbers. Try again.", {}, true},
    {"DailyLimitRefusesTwo", M(1500, 0, 4, 0, 0, 999999999), "12\r ",
     "  `%IGM Gold Deposits `#are limited to `$One Billion `#per day.\" ", {}, true},
    {"DailyLimitTakesOne", M(1500, 0, 4, 0, 0, 999999999), "11\r ",
     "  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@IGM ", M(1499, 0, 4, 1, 0, 1000000000), false},
    {"DepositMoreThanPouch", M(1500, 0), "11501\r ", "  `#Gold Deposit to IGM Bank account is cancelled.", {}, true},
    {"DepositPastTwoBillion", M(5000000, 0, 4, 1999000000), "12000000\r ",
     "    `0It would cause `%Gold in IGM Bank `0to exceed `%2 Billion.", {}, true},
    {"DepositUpToTwoBillion", M(5000000, 0, 4, 1999000000), "11000000\r ",
     "    `#You now have `$2,000,000,000 `0Gold `#in the IGM Bank.", M(4000000, 0, 4, 2000000000, 0, 1000000), false},
    // A day's total that wraps past 2^31 is refused, not taken as small.
    {"DepositDayTotalWrapRefused", M(2000000000, 0, 4, 0, 0, 500000000), "11700000000\r ",
     "  `#cause your `0IGM Bank Gold `#account to go over `$Two Billion.\" ", {}, true},
    {"WithdrawGold", M(1500, 0, 4, 5000), "2700\r ", "    `#You now have `$4,300 `0Gold Coins `#in the IGM Bank.",
     M(2200, 0, 4, 4300, 0, 0, 700), false},
    {"WithdrawFromEmpty", M(1500, 0), "2 ", "  `%Bank Gold `0that you don't `@HAVE.  `#Request denied! ", {}, true},
    {"WithdrawIntoFullPouch", M(2000000000, 0, 4, 5), "2 ",
     "  `0Therefore, no further `$Gold Withdrawals `0can be made at this time.", {}, true},
    {"WithdrawnABillionToday", M(0, 0, 4, 5, 0, 0, 1000000000), "2 ",
     "  `@IGM Bank Gold `!Withdrawal access request is denied.", {}, true},
    {"WithdrawZero", M(1500, 0, 4, 5), "20\r ", "  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gold\" `!crap!", {}, true},
    {"WithdrawNegative", M(1500, 0, 4, 5), "2-3\r ", "  `!Sorry, the Bank does not accept `@negative `!numbers. Try again.", {}, true},
    {"AllOfOnePointFiveBillion", M(100, 0, 4, 1500000000), "21\ry ", "    Enter response here:  [y/N]   Yes!",
     M(1000000100, 0, 4, 500000000, 0, 0, 1000000000), false},
    {"AllOfThreeHundred", M(100, 0, 4, 300), "21\rY ", "    `#You now have `$0 `0Gold Coins `#in the IGM Bank.",
     M(400, 0, 4, 0, 0, 0, 300), false},
    {"JustOneCoin", M(100, 0, 4, 300), "21\rn ", "  `$No!  `%I want `$ONE `%Gold Coin.", M(101, 0, 4, 299, 0, 0, 1), false},
    {"AllPastTheDailyLimit", M(100, 0, 4, 300, 0, 0, 999999900), "21\ry ",
     "  `0Sorry, you may only withdraw up to `%One Billion `$Gold Coins ", {}, true},
    {"PouchWouldPassCeiling", M(1999999999, 0, 4, 300), "22\r ",
     "    `0It would cause `%Gold in Hand `0balance to go over `!Two Billion!", {}, true},
    {"WithdrawDayTotalWrapRefused", M(0, 0, 4, 2000000000, 0, 0, 900000000), "22000000000\r ",
     "  `0from your `!IGM Bank Gold `0account `%each day.", {}, true},
    {"MoreThanOnAccountPausesTwice", M(100, 0, 4, 300), "2301\r  ",
     "  `0You don't have that much `$Gold `0in your `$IGM Bank account! `% ", {}, true, 2},
};

// Key 3 deposits and key 4 withdraws, so "320\r" is a deposit of 20. The limits are tested from
// both sides or one past them: 1,999,990 takes 10 more but not 11, a pouch of 31,999 takes 1 but
// not 2, and 99,000 moved today plus 1001 is one gem over the daily limit. A pouch already at
// 32,000 and a used-up day are refused before the amount is asked, which is why those rows type no
// number.
const OpCase kGems[] = {
    {"DepositGems", M(0, 0, 30, 0, 5), "320\r ", "      `#You have `!25 `0Gems on account.", M(0, 0, 10, 0, 25, 0, 0, 20), false},
    {"DepositFromEmptyPouch", M(0, 0, 0), "3 ", "  `#when you have some jewels to put in my vault,\" `0Samantha `%says. ", {}, true},
    {"DepositZero", M(0, 0, 30), "30\r ", "  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gems\" `#crap!", {}, true},
    {"DepositDailyLimit", M(0, 0, 3000, 0, 0, 0, 0, 99000), "31001\r ",
     "  `#Deposits are limited to `$100,000 `#Gems per day,\" `0Samantha `%says. ", {}, true},
    {"DepositMoreThanPouch", M(0, 0, 30), "331\r ", "  `!Your `%Gems Deposit `!transaction is cancelled.", {}, true},
    {"DepositPastTwoMillion", M(0, 0, 30, 0, 1999990), "311\r ",
     "    `0It would cause `%Gems in IGM Bank `0to exceed `%2 Million.", {}, true},
    {"DepositUpToTwoMillion", M(0, 0, 30, 0, 1999990), "310\r ", "      `#You have `!2,000,000 `0Gems on account.",
     M(0, 0, 20, 0, 2000000, 0, 0, 10), false},
    {"WithdrawGems", M(0, 0, 10, 0, 50), "440\r ", "      `#You now have `$50 `0Gems in Hand.",
     M(0, 0, 50, 0, 10, 0, 0, 0, 40), false},
    {"WithdrawFromEmpty", M(0, 0, 10), "4 ", "  `0withdraw `%Bank Gems `0that you don't `@HAVE.  `#Request denied! ", {}, true},
    {"PouchAt32000RefusedBeforePrompt", M(0, 0, 32000, 0, 50), "4 ",
     "  `#NOTICE:  `0You have `!32,000 `%(or more) `$Gems `0in your Pouch.", {}, true},
    {"PouchAt31999TakesNotTwo", M(0, 0, 31999, 0, 50), "42\r ",
     "    `0It would cause `%Gems in Hand `0to exceed `%32,000.", {}, true},
    {"PouchAt31999TakesOne", M(0, 0, 31999, 0, 50), "41\r ", "      `#You now have `$32,000 `0Gems in Hand.",
     M(0, 0, 32000, 0, 49, 0, 0, 0, 1), false},
    {"WithdrawnTheDayLimit", M(0, 0, 10, 0, 50, 0, 0, 0, 100000), "4 ",
     "  `0Sorry, You have already withdrawn `$100,000 `#Gems ", {}, true},
    {"WithdrawZero", M(0, 0, 10, 0, 50), "40\r ", "  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gems\" `!crap!", {}, true},
    {"WithdrawMoreThanAccount", M(0, 0, 10, 0, 50), "451\r ",
     "  `0You don't have that many `$Gems `0in your `$IGM Bank account! `% ", {}, true},
    {"WithdrawDailyLimit", M(0, 0, 10, 0, 5000, 0, 0, 0, 99000), "41001\r ",
     "  `0You have withdrawn `$99,000 `#Gems `0so far today.", {}, true},
};

// The name of the row becomes the end of the test name. GoogleTest wants such names to be unique
// within a table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LordBank, BankingOps, testing::ValuesIn(kLordBank),
                         [](const auto& i) { return std::string(i.param.name); });
// The separate prefix lets the tables reuse row names such as DepositZero without a clash.
INSTANTIATE_TEST_SUITE_P(IgmGold, BankingOps, testing::ValuesIn(kIgmGold),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Gems, BankingOps, testing::ValuesIn(kGems),
                         [](const auto& i) { return std::string(i.param.name); });

// A name from a file that looks like a value is shown as it is.
TEST(Say, ValuesAreFilledInOnce) {
  // The name is itself a placeholder, which shows whether filled-in text is scanned a second time.
  const Vals v{.amount = 1234567, .count = 7, .name = "{amount}", .to = "Bob"};
  // The amount gets thousands separators, and an unknown placeholder such as {other} stays in the
  // text unchanged.
  EXPECT_EQ(Fill("  `0{name} sent `${amount} to {to} ({count}) {other}", v),
            "  `0{amount} sent `$1,234,567 to Bob (7) {other}");
  // A brace that is never closed must neither be dropped nor send the search past the end of the
  // string.
  EXPECT_EQ(Fill("{unclosed", v), "{unclosed");
}

class BankingMenu : public testing::Test {
 protected:
  test::VisitFixture f;
};

TEST_F(BankingMenu, ScreenRowsAndColumns) {
  tlb::Run& r = f.Prepare();
  // The values differ from one another, so a value printed beside the wrong label makes a line
  // check fail.
  Put(r, M(1500, 25000, 4, 7000, 30, 100, 200, 3, 4));
  r.b.Rec.GoldInterest = 700;
  r.b.Rec.GemsTransAmount = 5;
  r.b.Rec.GoldTransAmount = 6;
  f.keys().Type("Q");
  Banking_Menu(r);
  // The raw output is searched here because the cursor moves are only visible in it. "\x1b[6;35f"
  // is the ANSI move to row 6, column 35; the failure message skips the first byte so that no real
  // escape is printed.
  const std::string& out = f.Out();
  // The right-hand column goes to its place on the caller's screen.
  for (const char* at : {"\x1b[6;35f", "\x1b[7;35f", "\x1b[8;35f", "\x1b[12;35f", "\x1b[13;35f",
                         "\x1b[14;35f", "\x1b[16;32f", "\x1b[19;32f", "\x1b[21;36f"})
    EXPECT_NE(out.find(at), std::string::npos) << at + 1;
  // Both columns of a row come back as one line without the cursor move, so the right-hand label
  // follows the left-hand value with no gap.
  const auto lines = f.Lines();
  EXPECT_TRUE(Has_Line(lines, "  `0Gold in Hand:   `$1,500`0LORD Bank Gold: `$25,000"));
  EXPECT_TRUE(Has_Line(lines, "  `#Gold Interest:  `!700`#IGM Bank Gold:  `!7,000"));
  EXPECT_TRUE(Has_Line(lines, "  `0Gems in Hand:   `$4`#IGM Bank Gems:  `!30"));
  EXPECT_TRUE(Has_Line(lines, "  `#Gold Deposits:  `!100`#Gold Withdrawn: `!200"));
  EXPECT_TRUE(Has_Line(lines, "  `0Gems Transfers: `!5`0Gold Transfers: `!6"));
  // Q was typed, but the prompt line must end in L: the leaving keys Q and L are shown as the same
  // choice.
  EXPECT_TRUE(f.Has_In_Order({"     `$Tavrena's LORD Bank `%-- `!\"At your Service\" ",
                              "  `%(`@X`%) `!Use `0\"Fast Exit\", `!and run back to Town.",
                              "`0  ==========================================================",
                              "",
                              "  What is your choice, Aragorn? :   L",
                              "",
                              "  `%Banking session is completed. IGM exit process starts now. "}));
}

TEST_F(BankingMenu, RangeRepairBeforeTheScreen) {
  tlb::Run& r = f.Prepare();
  // All the amounts start below zero, and the three fields that Money does not carry are made
  // negative separately.
  Put(r, M(-5, -6, -7, -8, -9, -1, -2, -3, -4));
  r.b.Rec.GoldInterest = -10;
  r.b.Rec.GoldTransAmount = -11;
  r.b.Rec.GemsTransAmount = -12;
  f.keys().Type("q");
  Banking_Menu(r);
  // The gems have to be given as 0, since M would otherwise fill in 4; the remaining amounts
  // default to 0.
  EXPECT_EQ(Get(r), M(0, 0, 0));
  EXPECT_EQ(r.b.Rec.GoldInterest, 0);
  EXPECT_EQ(r.b.Rec.GoldTransAmount, 0);
  EXPECT_EQ(r.b.Rec.GemsTransAmount, 0);
  EXPECT_TRUE(Has_Line(f.Lines(), "  `0Gold in Hand:   `$0`0LORD Bank Gold: `$0"));
}

TEST_F(BankingMenu, LeavingKeysAndTheRecordsTheyLeave) {
  // L and a small q both leave normally. The third row types other keys first, which must be used
  // up without ending the menu, and then leaves by X, the only row that sets FastExit.
  struct { const char* keys; bool fast; } cases[] = {{"L", false}, {"q", false}, {"Z8 X", true}};
  for (const auto& t : cases) {
    tlb::Run& r = f.Prepare();
    // This name has 29 characters. The bank record must end up with the first 20 of them, while
    // the prompt still shows the name in full.
    r.h.Player.LordName = "Aragorn the Long Named Ranger";
    // A negative total set here must be 0 afterwards, so the repair is checked on each way of
    // leaving.
    r.b.Rec.GoldWithdrawn = -3;
    f.keys().Type(t.keys);
    Banking_Menu(r);
    EXPECT_EQ(f.keys().Left(), 0u);
    EXPECT_EQ(r.v.FastExit, t.fast) << t.keys;
    EXPECT_EQ(r.b.Rec.LordName, "Aragorn the Long Nam");
    EXPECT_EQ(r.b.Rec.GoldWithdrawn, 0);
    EXPECT_EQ(f.Host_Record(0).On_Now, 1);
    EXPECT_TRUE(Has_Line(f.Lines(), t.fast ? "  What is your choice, Aragorn the Long Named Ranger? :   X"
                                            : "  What is your choice, Aragorn the Long Named Ranger? :   L"));
  }
}

TEST_F(BankingMenu, StatsScreenWithoutPause) {
  tlb::Run& r = f.Prepare();
  f.keys().Type("V");
  const int64_t before = f.clock.Mono_Ms();
  // The stats screen has its own pauses; answer whatever it asks with Enter.
  f.keys().Type(std::string(8, '\r') + "Q");
  Banking_Menu(r);
  EXPECT_TRUE(Has_Line(f.Lines(), "  What is your choice, Aragorn? :   V"));
  // The time is read from the fixture's clock. The three delays add up to 5500 ms, and the check
  // is a lower bound so that further delays inside the stats screen do not break it.
  EXPECT_GE(f.clock.Mono_Ms() - before, 1500 + 2500 + 1500);
}

// The transfer checks of the menu; the transfer itself is tested with
// its own functions.
TEST_F(BankingMenu, TransferAccessChecks) {
  // Key 5 asks for a gems transfer and key 6 for a gold transfer. A row is refused either by the
  // amount sent today, at 100,000 gems or 500,000,000 gold, or by the number of transfers, when
  // the count has reached the configured figure: 4 of 4, 5 of 5, or 0 of 0 where none are allowed.
  struct {
    const char* keys;
    int32_t gems_sent, gold_sent;
    uint8_t gems_count, gold_count, gems_per_day, gold_per_day;
    const char* line;
  } cases[] = {
      {"5 ", 100000, 0, 0, 0, 4, 5, "  `!IGM's `%Daily Gems Transfers Limit `!of `$100,000 `0Gems."},
      {"5 ", 0, 0, 0, 0, 0, 5, "  `%Daily Gems Transfers Limit `!of `$0 `0Transfers/Day."},
      {"5 ", 0, 0, 4, 0, 4, 5, "  `%Daily Gems Transfers Limit `!of `$4 `0Transfers/Day."},
      {"6 ", 0, 500000000, 0, 0, 4, 5, "  `%Daily Gold Transfers Limit `!of `$500,000,000 `0Gold Coins."},
      {"6 ", 0, 0, 0, 5, 4, 5, "  `%Gold Transfers Limit `!of `$5 `0Transfers/Day."},
  };
  for (const auto& t : cases) {
    tlb::Run& r = f.Prepare();
    r.b.Config.GemsTransfersPerDay = t.gems_per_day;
    r.b.Config.GoldTransfersPerDay = t.gold_per_day;
    r.b.Rec.GemsTransAmount = t.gems_sent;
    r.b.Rec.GoldTransAmount = t.gold_sent;
    r.b.Rec.GemsTransCount = t.gems_count;
    r.b.Rec.GoldTransCount = t.gold_count;
    // Both accounts hold something, so an empty account cannot be the reason for the refusal.
    r.b.Rec.BankGems = 50;
    r.b.Rec.BankGold = 50;
    f.keys().Type(std::string(t.keys) + "Q");
    Banking_Menu(r);
    EXPECT_EQ(f.keys().Left(), 0u) << t.line;
    EXPECT_TRUE(Has_Line(f.Lines(), t.line)) << t.line;
    EXPECT_FALSE(Has_Line(f.Lines(), "  `0Running Bank Gems Transfer process: "));
    // One pause, and the space typed for it, means that the refusal went straight back to the
    // menu.
    EXPECT_EQ(Pauses(f.Out()), 1u);
  }
}

TEST_F(BankingMenu, GoldTransferThroughTheMenu) {
  const int bob = f.Add_Player(test::Sample_Player("Bob the Bold", "Robert Brown"));
  tlb::Run& r = f.Prepare();
  BankPlayerRec robert = test::Customer("Robert Brown", "Bob the Bold", 10, 0);
  // Ties the bank record to the player just added to LORD's file, by that player's index.
  robert.PlayerNum = static_cast<uint8_t>(bob);
  const std::string db = f.Bank_Path("BANKPLAY.DAT");
  // Writing at the index equal to the record count appends the record.
  Write_Bank_Record(db, Bank_Record_Count(db), robert);
  // Set in memory only, so the 600 found in the file later shows that the visitor's record was
  // really stored.
  r.b.Rec.BankGold = 1000;
  // 6 starts the transfer, "bob" is the name searched for, the bare Enter takes the default of the
  // next prompt, 400 is the amount, the space answers the pause and Q leaves.
  f.keys().Type("6bob\r\r400\r Q");
  Banking_Menu(r);
  EXPECT_EQ(f.keys().Left(), 0u);
  // Read back from the file: Robert had 10 and gets 400, and the visitor's 1000 drops to 600, so
  // no gold is made or lost.
  EXPECT_EQ(f.Bank_Record("Robert Brown").BankGold, 410);
  EXPECT_EQ(f.Bank_Record("John Doe").BankGold, 600);
  EXPECT_EQ(f.Bank_Record("John Doe").GoldTransCount, 1);
  EXPECT_TRUE(f.Has_In_Order({"  `0Running Bank Gold Transfer process: ",
                              "    `%successfully `!to the warrior `0Bob the Bold."}));
}

}  // namespace
}  // namespace tlb
