#include "bankdb/bank_db.h"
#include "visit/banking_menu.h"

#include <string>
#include <string_view>

#include "bankdb/bank_record.h"
#include "base/wrap.h"
#include "console/console.h"
#include "store/event_log.h"
#include "host/host_player.h"
#include "visit/run.h"
#include "visit/transfers.h"

namespace tlb {

// An amount past 32 bits is read as the large amount it is, never as its
// first digits (see docs/departures.md).
int32_t Read_Amount(Console& c) {
  const std::string s = Read_Line_Max(c, 10);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  if (neg) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return Str_Int(s);
}

namespace {

// An amount: the prompt line, the answer on the next line, an empty line.
int32_t Ask_Amount(Console& c, std::string_view prompt) {
  Write_Line(c, prompt);
  const int32_t a = Read_Amount(c);
  New_Lines(c, 1);
  return a;
}

// The end of every operation: back to the top of the menu after a pause.
void Finish(Console& c) {
  New_Lines(c, 1);
  More_Prompt(c);
}

void Range_Repair(HostPlayerRec& p, BankPlayerRec& r) {
  if (p.Gems < 0) p.Gems = 0;
  if (p.GoldInHand < 0) p.GoldInHand = 0;
  if (p.GoldInBank < 0) p.GoldInBank = 0;
  for (int32_t* v : {&r.GoldDeposits, &r.GoldWithdrawn, &r.BankGold, &r.BankGems, &r.GemsDeposits,
                     &r.GemsWithdrawn, &r.GemsTransAmount, &r.GoldTransAmount, &r.GoldInterest})
    if (*v < 0) *v = 0;
}

void Show_Screen(Console& c, const HostPlayerRec& p, const BankPlayerRec& r) {
  auto two = [&](int row, const std::string& left, int col, const std::string& right) {
    Write_Text(c, left);
    Go_XY(c, col, row);
    Write_Line(c, right);
  };
  New_Lines(c, 1);
  Write_Line(c, std::string("     `$") + "Tavrena's LORD Bank" + " `%-- `!\"At your Service\" ");
  Write_Line(c, "     `0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=- ");
  Write_Line(c, "     `%  Your current `@LORD/`0IGM `%Account Balances are: ");
  New_Lines(c, 1);
  two(6, "  `0Gold in Hand:   `$" + Comma_Str(p.GoldInHand), 35, "`0LORD Bank Gold: `$" + Comma_Str(p.GoldInBank));
  two(7, "  `#Gold Interest:  `!" + Comma_Str(r.GoldInterest), 35, "`#IGM Bank Gold:  `!" + Comma_Str(r.BankGold));
  two(8, "  `0Gems in Hand:   `$" + Comma_Str(p.Gems), 35, "`#IGM Bank Gems:  `!" + Comma_Str(r.BankGems));
  New_Lines(c, 1);
  Write_Line(c, "  `0============================================================= ");
  Write_Line(c, "      `%IGM Gold/Gems Banking Activity Summary for Today: ");
  two(12, "  `#Gold Deposits:  `!" + Comma_Str(r.GoldDeposits), 35, "`#Gold Withdrawn: `!" + Comma_Str(r.GoldWithdrawn));
  two(13, "  `%Gems Deposits:  `!" + Comma_Str(r.GemsDeposits), 35, "`%Gems Withdrawn: `!" + Comma_Str(r.GemsWithdrawn));
  two(14, "  `0Gems Transfers: `!" + Comma_Str(r.GemsTransAmount), 35, "`0Gold Transfers: `!" + Comma_Str(r.GoldTransAmount));
  New_Lines(c, 1);
  two(16, "  `%(`#D`%) `!Deposit Gold in `@LORD `%Bank", 32, "  `%(`#W`%) `!Withdraw Gold from `@LORD `%Bank");
  two(17, "  `%(`#1`%) `%Deposit Gold in `0IGM Bank", 32, "  `%(`#2`%)`% Withdraw Gold from `0IGM Bank ");
  two(18, "  `%(`#3`%) `!Deposit Gems in Bank", 32, "  `%(`#4`%) `!Withdraw Gems from Bank ");
  two(19, "  `%(`#5`%) `!Transfer Gems to Friend", 32, "  `%(`#6`%) `!Transfer Gold to Friend");
  New_Lines(c, 1);
  two(21, "  `%(`#L,Q`%) `%Quit IGM & Return to `@LORD`%. ", 36, "  `%(`#V`%) `%View your Stats.");
  Write_Line(c, "  `%(`@X`%) `!Use `0\"Fast Exit\", `!and run back to Town.");
  Write_Line(c, "`0  ==========================================================");
  New_Lines(c, 1);
  Write_Text(c, "  `!What is your choice, `$" + p.LordName + "``%? `0: `$");
}

// D: gold from the pouch into LORD's bank.
void Deposit_Lord(Console& c, HostPlayerRec& p) {
  Echo_Choice(c, 'D');
  New_Lines(c, 1);
  if (p.GoldInBank == MaxGold) {
    Write_Line(c, "  `#NOTICE:  `0You have `!Two Billion `$Gold `0in your `@LORD `0Bank account.");
    Write_Line(c, "  `0Therefore, no further `$Gold Deposits `0can be made at this time.");
    return Finish(c);
  }
  if (p.GoldInHand == 0) {
    Write_Line(c, "  `#\"Sorry, but your Gold pouch looks a mite `$EMPTY.  `#Come back ");
    Write_Line(c, "  `#another time when you actually have some money,\" `0Samantha `%says. ");
    return Finish(c);
  }
  const int32_t a = Ask_Amount(c, "  `0Deposit how much Gold in your LORD Bank account? `$");
  if (a <= 0) {
    Write_Line(c, a < 0 ? "  `0Sorry, the Bank does not accept `@negative `0numbers. Try again."
                        : "  `0Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `0crap!");
    Write_Line(c, "  `%Your stupid Deposit request is cancelled!!");
    return Finish(c);
  }
  if (a > p.GoldInHand) {
    Write_Line(c, "`!  You search your money pouch, but come up short of that amount. `%");
    Write_Line(c, "  `0So your Gold Deposit request is cancelled.");
    return Finish(c);
  }
  if (a == 1) {
    Write_Line(c, "  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@LORD");
    Write_Line(c, "  `%Bank account.  Processing your Gold Deposit request now.");
    New_Lines(c, 1);
  }
  const int32_t bank = Add32(p.GoldInBank, a);
  if (bank < 0 || bank > MaxGold) {
    Write_Line(c, "  `!Sorry that `%Gold Deposit `!amount is not acceptable`%!");
    if (bank < 0) Write_Line(c, "    `0It would cause your `@LORD `!Bank Gold `0balance to go `#negative.");
    else Write_Line(c, "    `0It would cause `%Gold in Bank `0to exceed `%Two Billion.");
    New_Lines(c, 1);
    Write_Line(c, "  `!Please try again, and enter a valid Deposit amount. `%");
    return Finish(c);
  }
  p.GoldInHand = Sub32(p.GoldInHand, a);
  p.GoldInBank = bank;
  Log_Amount(c, "lord-deposit", "gold", a, p.RealName);
  Write_Line(c, "    `!You `0Deposited `$" + Comma_Str(a) + " `!Gold Coins. `%");
  Write_Line(c, "    `!Your new `@LORD Bank `!balance is `$" + Comma_Str(p.GoldInBank) + " `%Gold.");
  Finish(c);
}

// W: gold from LORD's bank into the pouch.
void Withdraw_Lord(Console& c, HostPlayerRec& p) {
  Echo_Choice(c, 'W');
  New_Lines(c, 1);
  if (p.GoldInBank == 0) {
    Write_Line(c, "  `@WHOA!!  `0Your `@LORD Bank `0balance is `!ZERO!!  `0You can't ");
    Write_Line(c, "  `0withdraw `%Bank Gold `0that you don't `@HAVE.  `#Request denied! ");
    return Finish(c);
  }
  if (p.GoldInHand >= MaxGold) {
    Write_Line(c, "  `@WHOA!!  `0Your `@LORD Gold pouch `0is `!FULL!!  `0You can't ");
    Write_Line(c, "  `0withdraw any more `%Gold `0right now.  `#Request denied! ");
    return Finish(c);
  }
  const int32_t a = Ask_Amount(c, "    `0Withdraw how much `$Gold `%from `@LORD Bank `0account?: `$");
  if (a <= 0 || a > MaxGold) {
    Write_Line(c, "  `!Sorry that `0withdrawal amount `!is not acceptable`%!");
    Write_Line(c, "    `0You requested `$" + Comma_Str(a) + " `@LORD `!Bank Gold.");
    New_Lines(c, 1);
    if (a == 0) Write_Line(c, "    `%You wanted `!Zero Gold?  `%Are you feeling OK today? ");
    else if (a < 0) Write_Line(c, "  `%The Bank does not accept `@negative numbers. `%Try again.");
    else Write_Line(c, "    `%It would cause `!Gold in Hand `%balance to go over `0Two Billion!");
    New_Lines(c, 1);
    Write_Line(c, "  `!Therefore, your `%Gold Withdrawal `!request is cancelled.");
    Write_Line(c, "  `0Please try again, and enter a valid amount. ");
    return Finish(c);
  }
  if (a == 1) {
    Write_Line(c, "  `%You have requested to Withdraw `$ONE `!Gold Coin `%from your `@LORD");
    Write_Line(c, "  `%Bank account.  Processing your Gold Withdrawal request now.");
    New_Lines(c, 1);
  }
  if (a > p.GoldInBank) {
    Write_Line(c, "  `0You don't have that much `$Gold `0in your `@LORD `!Bank account`%!  ");
    New_Lines(c, 1);
    Write_Line(c, "  `%Your stupid Gold Withdrawal request is cancelled!!");
    return Finish(c);
  }
  if (p.GoldInHand < 0) p.GoldInHand = 0;
  const int32_t hand = Add32(p.GoldInHand, a);
  if (hand > MaxGold || hand < 0) {
    Write_Line(c, "  `!Sorry that amount is not acceptable`%!");
    New_Lines(c, 1);
    if (hand > MaxGold) Write_Line(c, "    `0It would cause `%Gold in Hand `0to exceed `%2 Billion.");
    else Write_Line(c, "    `0It would cause `%Gold in Hand `0balance to go `#Negative!");
    Write_Line(c, "  `!Please try again, and enter a valid Withdrawal amount. `%");
    return Finish(c);
  }
  p.GoldInHand = hand;
  p.GoldInBank = Sub32(p.GoldInBank, a);
  Log_Amount(c, "lord-withdraw", "gold", a, p.RealName);
  New_Lines(c, 1);
  Write_Line(c, "    `!You `0WITHDREW `$" + Comma_Str(a) + " `!Gold Coins. `%");
  Write_Line(c, "    `0  The withdrawal was made from your `@LORD `!Bank Account.");
  New_Lines(c, 1);
  Write_Line(c, "    `!Your new `@LORD Bank `!balance is `$" + Comma_Str(p.GoldInBank) + " `%Gold.");
  Finish(c);
}

// 1: gold from the pouch into this bank.
void Deposit_Gold(Console& c, HostPlayerRec& p, BankPlayerRec& r) {
  Echo_Choice(c, '1');
  New_Lines(c, 1);
  if (p.GoldInHand == 0) {
    Write_Line(c, "  `#\"Sorry, but your Gold pouch is `$EMPTY.  `#Come back another time");
    Write_Line(c, "  `#when you actually have some money,\" `0Samantha `%tells you. ");
    return Finish(c);
  }
  const int32_t a = Ask_Amount(c, "  `0Deposit how much Gold? `%- `!In IGM Bank account? `$");
  if (a <= 0) {
    Write_Line(c, a < 0 ? "  `#Sorry, the Bank does not accept `!negative `#numbers. Try again."
                        : "  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `#crap!");
    Write_Line(c, "  `%Your stupid Deposit request is cancelled!!");
    return Finish(c);
  }
  const int32_t today = Add32(r.GoldDeposits, a);
  // A day's total that wrapped below 0 has passed two billion too (see
  // docs/departures.md).
  if (today > MaxGold || today < 0) {
    Write_Line(c, "  `#\"Sorry, but that `%Gold Deposit `#amount is not allowed.  It would ");
    Write_Line(c, "  `#cause your `0IGM Bank Gold `#account to go over `$Two Billion.\" ");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have deposited `$" + Comma_Str(r.GoldDeposits) + " `%Gold `0so far today. ");
    return Finish(c);
  }
  if (today > kDailyGoldLimit) {
    Write_Line(c, "  `#\"Sorry, but that `%Gold Deposit `#amount is not allowed.  Daily ");
    Write_Line(c, "  `%IGM Gold Deposits `#are limited to `$One Billion `#per day.\" ");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have deposited `$" + Comma_Str(r.GoldDeposits) + " `%Gold `0so far today. ");
    return Finish(c);
  }
  if (a > p.GoldInHand) {
    Write_Line(c, "  `!You search your `0Gold Pouch, `!but come up short of that amount.");
    Write_Line(c, "  `#Gold Deposit to IGM Bank account is cancelled.");
    return Finish(c);
  }
  if (a == 1) {
    Write_Line(c, "  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@IGM ");
    Write_Line(c, "  `%Bank account.  Processing your Gold Deposit request now.");
    New_Lines(c, 1);
  }
  const int32_t balance = Add32(r.BankGold, a);
  if (balance < 0 || balance > MaxGold) {
    Write_Line(c, "  `!Sorry that amount is not acceptable`%!");
    if (balance < 0) Write_Line(c, "    `0It would cause your `!Gold in IGM Bank `0balance to go `#negative.");
    else Write_Line(c, "    `0It would cause `%Gold in IGM Bank `0to exceed `%2 Billion.");
    New_Lines(c, 1);
    Write_Line(c, "  `!Please try again, and enter a valid amount. `%");
    return Finish(c);
  }
  p.GoldInHand = Sub32(p.GoldInHand, a);
  r.BankGold = balance;
  r.GoldDeposits = today;
  Log_Amount(c, "deposit", "gold", a, p.RealName);
  Write_Line(c, "    `#You `0Deposited `$" + Comma_Str(a) + " `!Gold Coins. `%");
  New_Lines(c, 1);
  Write_Line(c, "    `#You now have `$" + Comma_Str(r.BankGold) + " `0Gold `#in the IGM Bank.");
  Finish(c);
}

// 2: gold from this bank into the pouch.
void Withdraw_Gold(Console& c, HostPlayerRec& p, BankPlayerRec& r) {
  Echo_Choice(c, '2');
  New_Lines(c, 1);
  if (r.BankGold == 0) {
    Write_Line(c, "  `@WHOA!!  `0Your `@IGM Bank `0balance is `!ZERO!!  `0You can't `!WITHDRAW");
    Write_Line(c, "  `%Bank Gold `0that you don't `@HAVE.  `#Request denied! ");
    return Finish(c);
  }
  if (p.GoldInHand == MaxGold) {
    Write_Line(c, "  `#NOTICE:  `0You have `!Two Billion `$Gold `0in your `@Gold Pouch.");
    Write_Line(c, "  `0Therefore, no further `$Gold Withdrawals `0can be made at this time.");
    return Finish(c);
  }
  if (r.GoldWithdrawn >= kDailyGoldLimit) {
    Write_Line(c, "  `0Sorry, You have already withdrawn `!One Billion `$Gold Coins");
    Write_Line(c, "  `0from your `!IGM Bank Gold `0account previously today.");
    New_Lines(c, 1);
    Write_Line(c, "  `@IGM Bank Gold `!Withdrawal access request is denied.");
    return Finish(c);
  }
  Write_Line(c, "  `0Withdraw how much `$Gold `%- `!from IGM Bank account? `$");
  int32_t a = Ask_Amount(c, "  `!Use `$\"1\" `!to withdraw `@ALL `$Gold `!on account, or just `$1 `$Gold Coin.");
  if (a <= 0) {
    Write_Line(c, a < 0 ? "  `!Sorry, the Bank does not accept `@negative `!numbers. Try again."
                        : "  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gold\" `!crap!");
    Write_Line(c, "  `%Your stupid Withdrawal request is cancelled!!");
    return Finish(c);
  }
  if (a == 1) {
    New_Lines(c, 1);
    Write_Line(c, "  `0Do you want `$ALL `!of your `0IGM Gold`%? ");
    Write_Text(c, "    `!Enter response here:  `#[`!y`#/`!N`#] `$");
    if (Get_YN_Default_No(c)) {
      Write_Line(c, "  `$Yes! ");
      New_Lines(c, 1);
      Write_Line(c, "  `%Note: `0Gold Withdrawals are limited to `!One Billion `%per day.");
      New_Lines(c, 1);
      a = r.BankGold > kDailyGoldLimit ? kDailyGoldLimit : r.BankGold;
    } else {
      New_Lines(c, 1);
      Write_Line(c, "  `$No!  `%I want `$ONE `%Gold Coin.");
      New_Lines(c, 1);
    }
  }
  const int32_t hand = Add32(p.GoldInHand, a);
  const int32_t today = Add32(r.GoldWithdrawn, a);
  // A day's total that wrapped below 0 has passed the daily limit too (see
  // docs/departures.md).
  const bool over_day = today > kDailyGoldLimit || today < 0;
  if (hand < 0 || hand > MaxGold || over_day) {
    Write_Line(c, "  `!Sorry that withdrawal amount is not acceptable`%!");
    Write_Line(c, "    `0You requested `$" + Comma_Str(a) + " `0IGM Bank Gold.");
    New_Lines(c, 1);
    if (hand < 0) Write_Line(c, "    `0It would cause `%Gold in Hand `0balance to go `#Negative!");
    if (hand > MaxGold) Write_Line(c, "    `0It would cause `%Gold in Hand `0balance to go over `!Two Billion!");
    if (over_day) {
      if (hand < 0 || hand > MaxGold) New_Lines(c, 1);
      Write_Line(c, "  `0Sorry, you may only withdraw up to `%One Billion `$Gold Coins ");
      Write_Line(c, "  `0from your `!IGM Bank Gold `0account `%each day.");
      New_Lines(c, 1);
      Write_Line(c, "  `0Therefore, your `%Gold Withdrawal `0request is cancelled.");
      New_Lines(c, 1);
    }
    Write_Line(c, "  `!Please try again, and enter a valid amount. ");
    return Finish(c);
  }
  if (a > r.BankGold) {
    Write_Line(c, "  `0You don't have that much `$Gold `0in your `$IGM Bank account! `% ");
    New_Lines(c, 1);
    More_Prompt(c);
    return Finish(c);
  }
  p.GoldInHand = hand;
  r.GoldWithdrawn = today;
  r.BankGold = Sub32(r.BankGold, a);
  Log_Amount(c, "withdraw", "gold", a, p.RealName);
  New_Lines(c, 1);
  Write_Line(c, "    `#You `0WITHDREW `$" + Comma_Str(a) + " `!Gold Coins. `%");
  New_Lines(c, 1);
  Write_Line(c, "    `#You now have `$" + Comma_Str(r.BankGold) + " `0Gold Coins `#in the IGM Bank.");
  Finish(c);
}

// 3: gems from the pouch into this bank. Gems in hand are 16 bits in the
// record and widened for every test and sum.
void Deposit_Gems(Console& c, HostPlayerRec& p, BankPlayerRec& r) {
  Echo_Choice(c, '3');
  New_Lines(c, 1);
  const int32_t gems = p.Gems;
  if (gems == 0) {
    Write_Line(c, "  `#\"Sorry, but your `0Gems `#pouch is `$EMPTY.  `#Come back another time");
    Write_Line(c, "  `#when you have some jewels to put in my vault,\" `0Samantha `%says. ");
    return Finish(c);
  }
  const int32_t a = Ask_Amount(c, "  `0Deposit how many Gems in your IGM `!Gems Bank `0account? `$");
  if (a <= 0) {
    Write_Line(c, a < 0 ? "  `#Sorry, the Bank does not accept `!negative `#numbers. Try again."
                        : "  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gems\" `#crap!");
    Write_Line(c, "  `%Your stupid Deposit request is cancelled!!");
    return Finish(c);
  }
  if (Add32(r.GemsDeposits, a) > kDailyGemsLimit) {
    Write_Line(c, "  `#\"Sorry, but that `0Deposit amount `#is not allowed.  Daily `#Gems");
    Write_Line(c, "  `#Deposits are limited to `$" + Comma_Str(kDailyGemsLimit) +
                      " `#Gems per day,\" `0Samantha `%says. ");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have deposited `$" + Comma_Str(r.GemsDeposits) + " `%Gems `0so far today.");
    return Finish(c);
  }
  if (a > gems) {
    Write_Line(c, "  `!You search your `0Gems Pouch, `!but come up short of that amount.");
    Write_Line(c, "  `!Your `%Gems Deposit `!transaction is cancelled.");
    return Finish(c);
  }
  if (Add32(r.BankGems, a) > MaxGems) {
    Write_Line(c, "  `!Sorry that amount is not acceptable`%!");
    Write_Line(c, "    `0It would cause `%Gems in IGM Bank `0to exceed `%2 Million.");
    New_Lines(c, 1);
    Write_Line(c, "  `!Which is the maximum # of Gems you may store in this IGM.");
    Write_Line(c, "  `!Please try again, and enter a valid amount. `%");
    return Finish(c);
  }
  p.Gems = Wrap16(Sub32(gems, a));
  r.BankGems = Add32(r.BankGems, a);
  r.GemsDeposits = Add32(r.GemsDeposits, a);
  Log_Amount(c, "deposit", "gems", a, p.RealName);
  Write_Line(c, "    `#You `0Deposited `$" + Comma_Str(a) + " `!Gems `#in your bank account. `%");
  New_Lines(c, 1);
  Write_Line(c, "      `#You now have `$" + Comma_Str(p.Gems) + " `0Gems in Hand.");
  Write_Line(c, "      `#You have `!" + Comma_Str(r.BankGems) + " `0Gems on account.");
  Finish(c);
}

// 4: gems from this bank into the pouch.
void Withdraw_Gems(Console& c, HostPlayerRec& p, BankPlayerRec& r) {
  Echo_Choice(c, '4');
  New_Lines(c, 1);
  const int32_t gems = p.Gems;
  if (r.BankGems == 0) {
    Write_Line(c, "  `@WHOA!!  `0Your `@IGM Gems Bank `0balance is `!ZERO!!  `0You can't ");
    Write_Line(c, "  `0withdraw `%Bank Gems `0that you don't `@HAVE.  `#Request denied! ");
    return Finish(c);
  }
  if (gems >= kGemsInHandCeiling) {
    Write_Line(c, "  `#NOTICE:  `0You have `!32,000 `%(or more) `$Gems `0in your Pouch.");
    Write_Line(c, "  `0So, no more `$Gems Withdrawals `0can be made at this time.");
    return Finish(c);
  }
  if (r.GemsWithdrawn >= kDailyGemsLimit) {
    Write_Line(c, "  `0Sorry, You have already withdrawn `$" + Comma_Str(r.GemsWithdrawn) + " `#Gems ");
    Write_Line(c, "  `0from your `!IGM Gems Bank `0account previously today.");
    New_Lines(c, 1);
    Write_Line(c, "  `@IGM Bank Gems `!Withdrawal access request is denied.");
    return Finish(c);
  }
  const int32_t a = Ask_Amount(c, "  `0Withdraw how many `$Gems `0from your `!IGM Gems Bank account? `$");
  if (a <= 0) {
    Write_Line(c, a < 0 ? "  `!Sorry, the Bank does not accept `@negative `!numbers. Try again."
                        : "  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gems\" `!crap!");
    Write_Line(c, "  `%Your stupid Withdrawal request is cancelled!!");
    return Finish(c);
  }
  if (a > r.BankGems) {
    Write_Line(c, "  `0You don't have that many `$Gems `0in your `$IGM Bank account! `% ");
    New_Lines(c, 1);
    return Finish(c);
  }
  if (Add32(r.GemsWithdrawn, a) > kDailyGemsLimit) {
    Write_Line(c, "  `#\"Sorry, but that amount is not allowed.  `!Daily Gems Withdrawals ");
    Write_Line(c, "  `#are limited to `$" + Comma_Str(kDailyGemsLimit) + " `0Gems per day,`#\" `0Samantha `%says.");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have withdrawn `$" + Comma_Str(r.GemsWithdrawn) + " `#Gems `0so far today.");
    return Finish(c);
  }
  const int32_t hand = Add32(gems, a);
  if (hand > kGemsInHandCeiling || hand < 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `!Sorry that amount is not acceptable`%!");
    Write_Line(c, "    `0It would cause `%Gems in Hand `0to exceed `%32,000.");
    New_Lines(c, 1);
    Write_Line(c, "  `!Please try again, and enter a valid amount. `%");
    return Finish(c);
  }
  p.Gems = Wrap16(hand);
  r.BankGems = Sub32(r.BankGems, a);
  r.GemsWithdrawn = Add32(r.GemsWithdrawn, a);
  Log_Amount(c, "withdraw", "gems", a, p.RealName);
  Write_Line(c, "    `#You `0Withdrew `$" + Comma_Str(a) + " `!Gems `#from your bank account. `%");
  New_Lines(c, 1);
  Write_Line(c, "      `#You now have `$" + Comma_Str(p.Gems) + " `0Gems in Hand.");
  Write_Line(c, "      `#You have `!" + Comma_Str(r.BankGems) + " `0Gems `#in the IGM Bank.");
  Finish(c);
}

// 5: the gems transfer, after the day's amount and count.
void Gems_Transfer(Run& run) {
  Console& c = run.c;
  const BankPlayerRec& r = run.b.Rec;
  Echo_Choice(c, '5');
  New_Lines(c, 1);
  if (r.GemsTransAmount >= kGemsPerDay) {
    Write_Line(c, "  `@Gems Transfers Access Denied.  `!You have reached/exceeded the ");
    Write_Line(c, "  `!IGM's `%Daily Gems Transfers Limit `!of `$" + Comma_Str(kGemsPerDay) + " `0Gems.");
    New_Lines(c, 1);
    Write_Line(c, "  `!You may `@NOT `!use `0Gems Transfers `!again until tomorrow.");
    return More_Prompt(c);
  }
  if (r.GemsTransCount >= run.b.Config.GemsTransfersPerDay) {
    Write_Line(c, "  `@Gems Transfers Access Denied.  `!You have reached the IGM's ");
    Write_Line(c, "  `%Daily Gems Transfers Limit `!of `$" + Int_Str(run.b.Config.GemsTransfersPerDay) +
                      " `0Transfers/Day.");
    New_Lines(c, 1);
    Write_Line(c, "  `!You may `@NOT `!use `0Gems Transfers `!again until tomorrow.");
    return More_Prompt(c);
  }
  Write_Line(c, "  `0Running Bank Gems Transfer process: ");
  Transfer_Gems(c, run.h, run.b);
  More_Prompt(c);
}

// 6: the gold transfer, after the day's amount and count.
void Gold_Transfer(Run& run) {
  Console& c = run.c;
  const BankPlayerRec& r = run.b.Rec;
  Echo_Choice(c, '6');
  New_Lines(c, 1);
  if (r.GoldTransAmount >= kGoldPerDay) {
    Write_Line(c, "  `@Gold Transfers Access Denied.  `!You have reached/exceeded the IGM's ");
    Write_Line(c, "  `%Daily Gold Transfers Limit `!of `$" + Comma_Str(kGoldPerDay) + " `0Gold Coins.");
    New_Lines(c, 1);
    Write_Line(c, "  `!You may `@NOT `!use `0Gold Transfers `!again until tomorrow.");
    return More_Prompt(c);
  }
  if (r.GoldTransCount >= run.b.Config.GoldTransfersPerDay) {
    Write_Line(c, "  `@Gold Transfers Access Denied.  `!You have reached the IGM's `%Daily ");
    Write_Line(c, "  `%Gold Transfers Limit `!of `$" + Int_Str(run.b.Config.GoldTransfersPerDay) +
                      " `0Transfers/Day.");
    New_Lines(c, 1);
    Write_Line(c, "  `!You may `@NOT `!use `0Gold Transfers `!again until tomorrow.");
    return More_Prompt(c);
  }
  Write_Line(c, "  `0Running Bank Gold Transfer process: ");
  Transfer_Gold(c, run.h, run.b);
  More_Prompt(c);
}

}  // namespace

void Banking_Menu(Run& run) {
  Console& c = run.c;
  HostPlayerRec& p = run.h.Player;
  BankPlayerRec& r = run.b.Rec;
  for (bool leave = false; !leave;) {
    Clear_Screen(c);
    Range_Repair(p, r);
    Show_Screen(c, p, r);
    switch (Get_Choice(c, "WD123456LQVX")) {
      case 'D': Deposit_Lord(c, p); break;
      case 'W': Withdraw_Lord(c, p); break;
      case '1': Deposit_Gold(c, p, r); break;
      case '2': Withdraw_Gold(c, p, r); break;
      case '3': Deposit_Gems(c, p, r); break;
      case '4': Withdraw_Gems(c, p, r); break;
      case '5': Gems_Transfer(run); break;
      case '6': Gold_Transfer(run); break;
      case 'V':
        Echo_Choice(c, 'V');
        Stats_Screen(run);
        Delay_Ms(c, 2500);
        break;
      case 'L':
      case 'Q':
        Echo_Choice(c, 'L');
        New_Lines(c, 1);
        leave = true;
        break;
      case 'X':
        Echo_Choice(c, 'X');
        New_Lines(c, 1);
        run.v.FastExit = true;
        leave = true;
        break;
    }
  }
  r.LordName = p.LordName.substr(0, kBankLordNameMax);
  if (r.GemsWithdrawn < 0) r.GemsWithdrawn = 0;
  if (r.GoldWithdrawn < 0) r.GoldWithdrawn = 0;
  // Both records at once: the deposits are in the bank record, the gold
  // they took from the hand in LORD's. See docs/departures.md.
  Play_Transcript(c, Save_Visit_Records(c, run.b, run.h));
  Write_Line(c, "  `%Banking session is completed. IGM exit process starts now. ");
}

}  // namespace tlb
