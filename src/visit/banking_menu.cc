/*
 * Runs the bank's menu for a visit: it repairs and shows the balances, reads a key, and carries
 * out a deposit, withdrawal, transfer or stats view until the player leaves, then saves both
 * records. Deposits and withdrawals each have one routine driven by constant rule tables, which
 * hold the texts, limits and order of checks for LORD's bank, IGM gold and IGM gems. An amount
 * passes from the prompt through the checks, and the records change after the last check has
 * passed. The operations share the host and bank records by reference, so each screen shows what
 * the previous operation left.
 */
#include "bankdb/bank_db.h"
#include "visit/banking_menu.h"

#include <string>
#include <vector>

#include "bankdb/bank_record.h"
#include "base/wrap.h"
#include "console/console.h"
#include "host/host_player.h"
#include "store/event_log.h"
#include "visit/run.h"
#include "visit/say.h"
#include "visit/transfers.h"

namespace tlb {

// An amount past 32 bits is read as the large amount it is, never as its
// first digits (see docs/departures.md, "Amounts beyond 32 bits are large amounts").
int32_t Read_Amount(Console& c) {
  // The length limit of 10 keeps the sum below well inside 64 bits: ten nines make 9,999,999,999.
  // The sign, if typed, takes one of the ten places.
  const std::string s = Read_Line_Max(c, 10);
  size_t i = 0;
  bool neg = false;
  // A sign is consumed whether it is plus or minus, but only a minus sets neg.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  // Stops at the first character that is not a digit, so "12abc" gives 12 and an empty answer
  // gives 0. The value serves the range test; it is not what an in-range answer returns.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  if (neg) v = -v;
  // Clamping keeps the sign and the size of the answer: "4000000000" becomes 2,147,483,647, which
  // the later checks refuse as too large instead of seeing a wrapped number.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  // Text whose value fits 32 bits is left to Str_Int, which has the last word on how an odd answer
  // is read.
  return Str_Int(s);
}

namespace {

// An amount: the prompt lines, the answer on the next line, an empty line.
int32_t Ask_Amount(Console& c, const Lines& prompt) {
  // The caller gets the raw amount, which may be 0, negative or far above the balance; refusing it
  // is left to the rule's checks.
  Say(c, prompt);
  const int32_t a = Read_Amount(c);
  New_Lines(c, 1);
  return a;
}

// The end of every operation: back to the top of the menu after a pause.
void Finish(Console& c) {
  // This form prints no text of its own. The overload further down says the closing lines first
  // and then comes here, so refusals and successes end with the same pause.
  New_Lines(c, 1);
  More_Prompt(c);
}

// Raises negative balances and day's totals to 0 in the live records. Deposit and Withdraw rely on
// it: they test for an empty pouch or account with == 0, and their sums assume that neither side
// starts below 0.
void Range_Repair(HostPlayerRec& p, BankPlayerRec& r) {
  if (p.Gems < 0) p.Gems = 0;
  if (p.GoldInHand < 0) p.GoldInHand = 0;
  if (p.GoldInBank < 0) p.GoldInBank = 0;
  // The pointers let one loop repair nine separate 32-bit fields. A new signed amount in the bank
  // record has to be added to this list; the transfer counts are unsigned bytes and need no
  // repair.
  for (int32_t* v : {&r.GoldDeposits, &r.GoldWithdrawn, &r.BankGold, &r.BankGems, &r.GemsDeposits,
                     &r.GemsWithdrawn, &r.GemsTransAmount, &r.GoldTransAmount, &r.GoldInterest})
    if (*v < 0) *v = 0;
}

// Draws the whole menu on a freshly cleared screen and leaves the cursor after the prompt for the
// key. The figures are read at this moment, so it must run after Range_Repair.
void Show_Screen(Console& c, const HostPlayerRec& p, const BankPlayerRec& r) {
  // Prints a two-column row: the left text where the cursor stands, then a jump to the given
  // column for the right text. The row numbers are fixed, so they must agree with the lines
  // written so far. The title, rule and heading take rows 2 to 4 and an empty line row 5, hence
  // the first call says 6; adding or removing a line means renumbering the calls below it.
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

// Where an amount is kept: the pouch, LORD's bank, this bank, or a day's
// total. None: the rule keeps no such total.
enum class Purse {
  // Get and Put each switch over these names, so a new purse needs a case in both.
  None, Hand_Gold, Hand_Gems, Lord_Bank, Bank_Gold, Bank_Gems,
  Gold_Deposits, Gold_Withdrawn, Gems_Deposits, Gems_Withdrawn
};

// Holds references, so passing Accounts by value still reads and writes the player's real records.
// It must not outlive them.
struct Accounts {
  HostPlayerRec& p;
  BankPlayerRec& r;
};

// Reads a purse as 32 bits whatever the width of its field. None reads as 0, which lets a rule
// without a day's total run through the same sums as the others.
int32_t Get(const Accounts& m, Purse w) {
  switch (w) {
    case Purse::None: return 0;
    case Purse::Hand_Gold: return m.p.GoldInHand;
    case Purse::Hand_Gems: return m.p.Gems;  // 16 bits, widened for every test and sum
    case Purse::Lord_Bank: return m.p.GoldInBank;
    case Purse::Bank_Gold: return m.r.BankGold;
    case Purse::Bank_Gems: return m.r.BankGems;
    case Purse::Gold_Deposits: return m.r.GoldDeposits;
    case Purse::Gold_Withdrawn: return m.r.GoldWithdrawn;
    case Purse::Gems_Deposits: return m.r.GemsDeposits;
    case Purse::Gems_Withdrawn: return m.r.GemsWithdrawn;
  }
  return 0;
}

// Stores a value without checking it against a ceiling, so the caller's checks must have passed
// first. None discards the value, the counterpart of reading it as 0.
void Put(Accounts& m, Purse w, int32_t v) {
  switch (w) {
    case Purse::None: return;
    case Purse::Hand_Gold: m.p.GoldInHand = v; return;
    // The field has 16 bits, so a larger value would be cut down here. The withdrawal rule's
    // ceiling for the pouch, 32,000 by its texts, keeps the sum below the 16-bit maximum of
    // 32,767.
    case Purse::Hand_Gems: m.p.Gems = Wrap16(v); return;
    case Purse::Lord_Bank: m.p.GoldInBank = v; return;
    case Purse::Bank_Gold: m.r.BankGold = v; return;
    case Purse::Bank_Gems: m.r.BankGems = v; return;
    case Purse::Gold_Deposits: m.r.GoldDeposits = v; return;
    case Purse::Gold_Withdrawn: m.r.GoldWithdrawn = v; return;
    case Purse::Gems_Deposits: m.r.GemsDeposits = v; return;
    case Purse::Gems_Withdrawn: m.r.GemsWithdrawn = v; return;
  }
}

// An answer that ends the operation: its lines, then back to the menu.
void Finish(Console& c, const Lines& lines, const Vals& v) {
  // The values fill the placeholders in the lines: in "`${amount}" the "`$" is a colour code and
  // {amount} is the figure.
  Say(c, lines, v);
  Finish(c);
}

// Every move is logged with the save that writes it, with the values as
// written: LORD's bank's when PLAYER.DAT gets them, this bank's when
// BANKPLAY.DAT does.
void Log_Move(Console& c, const char* event, const char* unit, int32_t a, int32_t change, const std::string& who) {
  // The prefix of the rule's Log word picks the form of the entry, so a rule for LORD's bank must
  // keep "lord-" at its start. The sign of change is the account's: a deposit of 500 passes 500
  // and gives LordMoney{-500, 500}, a withdrawal of 500 passes -500 and gives {500, -500}.
  // Widening to 64 bits before the negation keeps it from overflowing.
  if (std::string_view(event).starts_with("lord-"))
    Hold_Lord_Move(c, event, a, LordMoney{-int64_t{change}, change}, who);
  else
    Hold_Move(c, event, unit, a, change, who);
}

// The answer to an amount of 0 or below (or, where the rule has a most,
// above it): the head, the line for the case, the tail.
struct Amount_Refusal {
  Lines Head{}, Negative{}, Zero{}, Too_Much{}, Tail{};
};

// Callers come here after finding the amount out of range, so whatever is neither 0 nor negative
// must be above the rule's most. Parts that a rule leaves empty add no text.
void Refuse_Amount(Console& c, const Amount_Refusal& r, const Vals& v) {
  Say(c, r.Head, v);
  Say(c, v.amount == 0 ? r.Zero : v.amount < 0 ? r.Negative : r.Too_Much, v);
  Finish(c, r.Tail, v);
}

// A deposit: from the pouch into an account. The checks run in this order
// for every rule; a rule without a text for one skips it.
struct Deposit_Rule {
  char Key;
  const char* Log;  // the log's words for it
  const char* Unit;
  Purse Pouch, Account, Today;
  // Compared with the balance after the deposit, so a deposit that lands exactly on the ceiling is
  // accepted.
  int32_t Cap = 0;    // the account's ceiling
  // Not tested when Today is None, so the 0 in the rule for LORD's bank does not forbid deposits.
  int32_t Daily = 0;  // the limit of Today
  Lines Full{};       // the account at exactly its ceiling, before anything else
  Lines Empty{}, Prompt{};
  Amount_Refusal Not_Positive{};
  Lines Day_Past_Cap{};  // the day's total past the account's ceiling
  // Read only together with Day_Past_Cap; without that text it has no effect.
  bool Day_Wrap_Refused = false;
  // Day_Over answers a total above Daily, Short an amount above the pouch. One is a notice, not a
  // refusal: the deposit goes on after it.
  Lines Day_Over{}, Short{}, One{};
  bool Balance_Wrap_Refused = false;  // a balance that wraps below 0 is refused
  Lines Over_Head{}, Balance_Negative{}, Balance_Over{}, Over_Tail{};
  Lines Done{};
};

// The one deposit rule with a Full text, so an account at its ceiling is turned away before the
// prompt. With Today as None and no Day_Past_Cap, neither test of a day's total applies.
const Deposit_Rule kDepositLord{
    .Key = 'D', .Log = "lord-deposit", .Unit = "gold",
    .Pouch = Purse::Hand_Gold, .Account = Purse::Lord_Bank, .Today = Purse::None,
    .Cap = MaxGold, .Daily = 0,
    .Full = {"  `#NOTICE:  `0You have `!Two Billion `$Gold `0in your `@LORD `0Bank account.",
             "  `0Therefore, no further `$Gold Deposits `0can be made at this time."},
    .Empty = {"  `#\"Sorry, but your Gold pouch looks a mite `$EMPTY.  `#Come back ",
              "  `#another time when you actually have some money,\" `0Samantha `%says. "},
    .Prompt = {"  `0Deposit how much Gold in your LORD Bank account? `$"},
    .Not_Positive = {.Negative = {"  `0Sorry, the Bank does not accept `@negative `0numbers. Try again."},
                     .Zero = {"  `0Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `0crap!"},
                     .Tail = {"  `%Your stupid Deposit request is cancelled!!"}},
    .Day_Wrap_Refused = false,
    .Short = {"`!  You search your money pouch, but come up short of that amount. `%",
              "  `0So your Gold Deposit request is cancelled."},
    .One = {"  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@LORD",
            "  `%Bank account.  Processing your Gold Deposit request now.", ""},
    .Balance_Wrap_Refused = true,
    .Over_Head = {"  `!Sorry that `%Gold Deposit `!amount is not acceptable`%!"},
    .Balance_Negative = {"    `0It would cause your `@LORD `!Bank Gold `0balance to go `#negative."},
    .Balance_Over = {"    `0It would cause `%Gold in Bank `0to exceed `%Two Billion."},
    .Over_Tail = {"", "  `!Please try again, and enter a valid Deposit amount. `%"},
    .Done = {"    `!You `0Deposited `${amount} `!Gold Coins. `%",
             "    `!Your new `@LORD Bank `!balance is `${bank} `%Gold."},
};

// Two limits bear on the day's total: the account's ceiling of two billion is tested first, then
// the daily one billion. A total of 1.5 billion gets Day_Over, one of 2.1 billion gets
// Day_Past_Cap.
const Deposit_Rule kDepositGold{
    .Key = '1', .Log = "deposit", .Unit = "gold",
    .Pouch = Purse::Hand_Gold, .Account = Purse::Bank_Gold, .Today = Purse::Gold_Deposits,
    .Cap = MaxGold, .Daily = kDailyGoldLimit,
    .Empty = {"  `#\"Sorry, but your Gold pouch is `$EMPTY.  `#Come back another time",
              "  `#when you actually have some money,\" `0Samantha `%tells you. "},
    .Prompt = {"  `0Deposit how much Gold? `%- `!In IGM Bank account? `$"},
    .Not_Positive = {.Negative = {"  `#Sorry, the Bank does not accept `!negative `#numbers. Try again."},
                     .Zero = {"  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gold\" `#crap!"},
                     .Tail = {"  `%Your stupid Deposit request is cancelled!!"}},
    .Day_Past_Cap = {"  `#\"Sorry, but that `%Gold Deposit `#amount is not allowed.  It would ",
                     "  `#cause your `0IGM Bank Gold `#account to go over `$Two Billion.\" ", "",
                     "  `0You have deposited `${today} `%Gold `0so far today. "},
    // A day's total that wrapped below 0 has passed two billion too (see
    // docs/departures.md, "A day's total that wraps counts as over the limit").
    .Day_Wrap_Refused = true,
    .Day_Over = {"  `#\"Sorry, but that `%Gold Deposit `#amount is not allowed.  Daily ",
                 "  `%IGM Gold Deposits `#are limited to `$One Billion `#per day.\" ", "",
                 "  `0You have deposited `${today} `%Gold `0so far today. "},
    .Short = {"  `!You search your `0Gold Pouch, `!but come up short of that amount.",
              "  `#Gold Deposit to IGM Bank account is cancelled."},
    .One = {"  `%You have requested to Deposit `$ONE `!Gold Coin `%in your `@IGM ",
            "  `%Bank account.  Processing your Gold Deposit request now.", ""},
    .Balance_Wrap_Refused = true,
    .Over_Head = {"  `!Sorry that amount is not acceptable`%!"},
    .Balance_Negative = {"    `0It would cause your `!Gold in IGM Bank `0balance to go `#negative."},
    .Balance_Over = {"    `0It would cause `%Gold in IGM Bank `0to exceed `%2 Billion."},
    .Over_Tail = {"", "  `!Please try again, and enter a valid amount. `%"},
    .Done = {"    `#You `0Deposited `${amount} `!Gold Coins. `%", "",
             "    `#You now have `${bank} `0Gold `#in the IGM Bank."},
};

// As the original: gems have no test of the day's total against the
// account's ceiling, no one-gem notice, and no test of a balance that
// wraps (the pouch holds at most 32,767, so only a damaged record could).
const Deposit_Rule kDepositGems{
    .Key = '3', .Log = "deposit", .Unit = "gems",
    .Pouch = Purse::Hand_Gems, .Account = Purse::Bank_Gems, .Today = Purse::Gems_Deposits,
    .Cap = MaxGems, .Daily = kDailyGemsLimit,
    .Empty = {"  `#\"Sorry, but your `0Gems `#pouch is `$EMPTY.  `#Come back another time",
              "  `#when you have some jewels to put in my vault,\" `0Samantha `%says. "},
    .Prompt = {"  `0Deposit how many Gems in your IGM `!Gems Bank `0account? `$"},
    .Not_Positive = {.Negative = {"  `#Sorry, the Bank does not accept `!negative `#numbers. Try again."},
                     .Zero = {"  `#Hey!  Go bug someone else with your `%\"Deposit 0 Gems\" `#crap!"},
                     .Tail = {"  `%Your stupid Deposit request is cancelled!!"}},
    .Day_Wrap_Refused = false,
    .Day_Over = {"  `#\"Sorry, but that `0Deposit amount `#is not allowed.  Daily `#Gems",
                 "  `#Deposits are limited to `${limit} `#Gems per day,\" `0Samantha `%says. ", "",
                 "  `0You have deposited `${today} `%Gems `0so far today."},
    .Short = {"  `!You search your `0Gems Pouch, `!but come up short of that amount.",
              "  `!Your `%Gems Deposit `!transaction is cancelled."},
    .Balance_Wrap_Refused = false,
    .Over_Head = {"  `!Sorry that amount is not acceptable`%!"},
    .Balance_Over = {"    `0It would cause `%Gems in IGM Bank `0to exceed `%2 Million."},
    .Over_Tail = {"", "  `!Which is the maximum # of Gems you may store in this IGM.",
                  "  `!Please try again, and enter a valid amount. `%"},
    .Done = {"    `#You `0Deposited `${amount} `!Gems `#in your bank account. `%", "",
             "      `#You now have `${hand} `0Gems in Hand.",
             "      `#You have `!{bank} `0Gems on account."},
};

// Runs the rule's checks in a fixed order and returns at the first that fails, with its answer
// shown and no balance changed. The order decides which answer a player sees when several checks
// would fail.
void Deposit(Console& c, Accounts m, const Deposit_Rule& d) {
  Echo_Choice(c, d.Key);
  New_Lines(c, 1);
  // A snapshot taken before the question. Refusals therefore show the standing balances and the
  // day's total without the refused amount.
  Vals v{.hand = Get(m, d.Pouch), .bank = Get(m, d.Account), .today = Get(m, d.Today), .limit = d.Daily};
  if (!d.Full.empty() && v.bank == d.Cap) return Finish(c, d.Full, v);
  if (v.hand == 0) return Finish(c, d.Empty, v);
  // The amount goes into v as well, so the texts can quote it.
  const int32_t a = v.amount = Ask_Amount(c, d.Prompt);
  if (a <= 0) return Refuse_Amount(c, d.Not_Positive, v);
  // The pouch has not been compared yet, so the amount may be anything up to 2,147,483,647 and the
  // sum can wrap. With one billion deposited today, an answer of 2,000,000,000 gives
  // -1,294,967,296, which the next test catches through Day_Wrap_Refused.
  const int32_t today = Add32(v.today, a);
  if (!d.Day_Past_Cap.empty() && (today > d.Cap || (d.Day_Wrap_Refused && today < 0)))
    return Finish(c, d.Day_Past_Cap, v);
  // Gems have no test for a wrapped total, but an answer large enough to wrap an ordinary total is
  // far above a 16-bit pouch and is refused by the next check.
  if (d.Today != Purse::None && today > d.Daily) return Finish(c, d.Day_Over, v);
  if (a > v.hand) return Finish(c, d.Short, v);
  // Comes before the balance is tested, so a single coin for an account at its ceiling gets this
  // notice and then the refusal.
  if (a == 1) Say(c, d.One, v);
  // Wrapping tells the two refusals apart. With 1.9 billion in the account, 200 million more makes
  // 2.1 billion, above the ceiling but positive: Balance_Over. With 2 billion, the same deposit
  // wraps to -2,094,967,296: Balance_Negative.
  const int32_t balance = Add32(v.bank, a);
  const bool wrapped = d.Balance_Wrap_Refused && balance < 0;
  if (wrapped || balance > d.Cap) {
    Say(c, d.Over_Head, v);
    Say(c, wrapped ? d.Balance_Negative : d.Balance_Over, v);
    return Finish(c, d.Over_Tail, v);
  }
  // From here nothing can refuse, so the pouch, the account and the day's total change together.
  // The pouch cannot fall below 0, because the amount was checked against it.
  Put(m, d.Pouch, Sub32(v.hand, a));
  Put(m, d.Account, balance);
  Put(m, d.Today, today);
  Log_Move(c, d.Log, d.Unit, a, a, m.p.RealName);
  // The closing text shows the balances after the move, so the snapshot is refreshed; the pouch is
  // read back as it was stored.
  v.hand = Get(m, d.Pouch);
  v.bank = balance;
  Finish(c, d.Done, v);
}

// After the amount, a withdrawal's checks run in the rule's order.
enum class Check { Account, Day, Pouch };

// A withdrawal: from an account into the pouch.
struct Withdraw_Rule {
  char Key;
  const char* Log;
  const char* Unit;
  Purse Pouch, Account, Today;
  // Pouch_Cap is the ceiling of the pouch, the receiving side here. Both limits are inclusive: a
  // withdrawal may bring the pouch or the day's total exactly to them.
  int32_t Pouch_Cap = 0, Daily = 0;
  // When set, a pouch already above its ceiling gets past the first test and is refused after the
  // prompt by Check::Pouch.
  bool Full_Only_At_Cap = false;  // the pouch counts as full only at exactly its ceiling
  Lines Empty{}, Full{}, Day_Used{}, Prompt{};
  // With INT32_MAX no 32-bit amount can be above it, so such a rule refuses just 0 and negative
  // amounts here and needs no Too_Much text.
  int32_t Most = 0;  // an amount above it meets the amount refusal
  Amount_Refusal Not_Valid{};
  Lines One{};                 // the one-coin notice
  bool One_Means_All = false;  // "1" asks whether all of the account is meant
  // Decides which answer is shown when several checks would fail. Check::Account must be in every
  // rule's list, since Withdraw subtracts from the account without a further test.
  std::vector<Check> Order{};
  Lines Over_Account{};
  bool Day_Wrap_Refused = false;
  Lines Day_Over{};  // Check::Day's own answer
  // Check::Pouch's answer: the head, a line for a pouch below 0 and one
  // for a pouch past its ceiling, the day's lines where the rule tests the
  // day's total here too (after an empty line when a pouch line came
  // first), the tail.
  Lines Pouch_Head{}, Pouch_Negative{}, Pouch_Over{}, Pouch_Day{}, Pouch_Tail{};
  Lines Done{};
};

// The amount itself is limited to the pouch's ceiling before any balance is looked at:
// 2,000,000,001 gets Too_Much even when the account is nearly empty. There is no daily limit, so
// the order has no Check::Day.
const Withdraw_Rule kWithdrawLord{
    .Key = 'W', .Log = "lord-withdraw", .Unit = "gold",
    .Pouch = Purse::Hand_Gold, .Account = Purse::Lord_Bank, .Today = Purse::None,
    .Pouch_Cap = MaxGold, .Daily = 0, .Full_Only_At_Cap = false,
    .Empty = {"  `@WHOA!!  `0Your `@LORD Bank `0balance is `!ZERO!!  `0You can't ",
              "  `0withdraw `%Bank Gold `0that you don't `@HAVE.  `#Request denied! "},
    .Full = {"  `@WHOA!!  `0Your `@LORD Gold pouch `0is `!FULL!!  `0You can't ",
             "  `0withdraw any more `%Gold `0right now.  `#Request denied! "},
    .Prompt = {"    `0Withdraw how much `$Gold `%from `@LORD Bank `0account?: `$"},
    .Most = MaxGold,
    .Not_Valid = {.Head = {"  `!Sorry that `0withdrawal amount `!is not acceptable`%!",
                           "    `0You requested `${amount} `@LORD `!Bank Gold.", ""},
                  .Negative = {"  `%The Bank does not accept `@negative numbers. `%Try again."},
                  .Zero = {"    `%You wanted `!Zero Gold?  `%Are you feeling OK today? "},
                  .Too_Much = {"    `%It would cause `!Gold in Hand `%balance to go over `0Two Billion!"},
                  .Tail = {"", "  `!Therefore, your `%Gold Withdrawal `!request is cancelled.",
                           "  `0Please try again, and enter a valid amount. "}},
    .One = {"  `%You have requested to Withdraw `$ONE `!Gold Coin `%from your `@LORD",
            "  `%Bank account.  Processing your Gold Withdrawal request now.", ""},
    .One_Means_All = false,
    .Order = {Check::Account, Check::Pouch},
    .Over_Account = {"  `0You don't have that much `$Gold `0in your `@LORD `!Bank account`%!  ", "",
                     "  `%Your stupid Gold Withdrawal request is cancelled!!"},
    .Day_Wrap_Refused = false,
    .Pouch_Head = {"  `!Sorry that amount is not acceptable`%!", ""},
    .Pouch_Negative = {"    `0It would cause `%Gold in Hand `0balance to go `#Negative!"},
    .Pouch_Over = {"    `0It would cause `%Gold in Hand `0to exceed `%2 Billion."},
    .Pouch_Tail = {"  `!Please try again, and enter a valid Withdrawal amount. `%"},
    .Done = {"", "    `!You `0WITHDREW `${amount} `!Gold Coins. `%",
             "    `0  The withdrawal was made from your `@LORD `!Bank Account.", "",
             "    `!Your new `@LORD Bank `!balance is `${bank} `%Gold."},
};

// Holds the closing line shared by the gold and gems rules below. They copy it while they are
// being built, and objects at this level are built in the order they are defined, so it must stay
// above them.
const Amount_Refusal kWithdrawNotPositive{
    .Tail = {"  `%Your stupid Withdrawal request is cancelled!!"}};

// As the original: gold leaves this bank after the pouch and the day's
// total are tested together, and only then the account (whose refusal
// pauses twice); the pouch is full only at exactly two billion.
const Withdraw_Rule kWithdrawGold{
    .Key = '2', .Log = "withdraw", .Unit = "gold",
    .Pouch = Purse::Hand_Gold, .Account = Purse::Bank_Gold, .Today = Purse::Gold_Withdrawn,
    .Pouch_Cap = MaxGold, .Daily = kDailyGoldLimit, .Full_Only_At_Cap = true,
    .Empty = {"  `@WHOA!!  `0Your `@IGM Bank `0balance is `!ZERO!!  `0You can't `!WITHDRAW",
              "  `%Bank Gold `0that you don't `@HAVE.  `#Request denied! "},
    .Full = {"  `#NOTICE:  `0You have `!Two Billion `$Gold `0in your `@Gold Pouch.",
             "  `0Therefore, no further `$Gold Withdrawals `0can be made at this time."},
    .Day_Used = {"  `0Sorry, You have already withdrawn `!One Billion `$Gold Coins",
                 "  `0from your `!IGM Bank Gold `0account previously today.", "",
                 "  `@IGM Bank Gold `!Withdrawal access request is denied."},
    .Prompt = {"  `0Withdraw how much `$Gold `%- `!from IGM Bank account? `$",
               "  `!Use `$\"1\" `!to withdraw `@ALL `$Gold `!on account, or just `$1 `$Gold Coin."},
    .Most = INT32_MAX,
    .Not_Valid = {.Negative = {"  `!Sorry, the Bank does not accept `@negative `!numbers. Try again."},
                  .Zero = {"  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gold\" `!crap!"},
                  .Tail = kWithdrawNotPositive.Tail},
    .One_Means_All = true,
    .Order = {Check::Pouch, Check::Account},
    .Over_Account = {"  `0You don't have that much `$Gold `0in your `$IGM Bank account! `% ", "", kPause},
    // A day's total that wrapped below 0 has passed the daily limit too (see
    // docs/departures.md, "A day's total that wraps counts as over the limit").
    .Day_Wrap_Refused = true,
    .Pouch_Head = {"  `!Sorry that withdrawal amount is not acceptable`%!",
                   "    `0You requested `${amount} `0IGM Bank Gold.", ""},
    .Pouch_Negative = {"    `0It would cause `%Gold in Hand `0balance to go `#Negative!"},
    .Pouch_Over = {"    `0It would cause `%Gold in Hand `0balance to go over `!Two Billion!"},
    .Pouch_Day = {"  `0Sorry, you may only withdraw up to `%One Billion `$Gold Coins ",
                  "  `0from your `!IGM Bank Gold `0account `%each day.", "",
                  "  `0Therefore, your `%Gold Withdrawal `0request is cancelled.", ""},
    .Pouch_Tail = {"  `!Please try again, and enter a valid amount. "},
    .Done = {"", "    `#You `0WITHDREW `${amount} `!Gold Coins. `%", "",
             "    `#You now have `${bank} `0Gold Coins `#in the IGM Bank."},
};

// As the original: gems test the account first, then the day's total,
// then the pouch, each with its own answer.
const Withdraw_Rule kWithdrawGems{
    .Key = '4', .Log = "withdraw", .Unit = "gems",
    .Pouch = Purse::Hand_Gems, .Account = Purse::Bank_Gems, .Today = Purse::Gems_Withdrawn,
    .Pouch_Cap = kGemsInHandCeiling, .Daily = kDailyGemsLimit, .Full_Only_At_Cap = false,
    .Empty = {"  `@WHOA!!  `0Your `@IGM Gems Bank `0balance is `!ZERO!!  `0You can't ",
              "  `0withdraw `%Bank Gems `0that you don't `@HAVE.  `#Request denied! "},
    .Full = {"  `#NOTICE:  `0You have `!32,000 `%(or more) `$Gems `0in your Pouch.",
             "  `0So, no more `$Gems Withdrawals `0can be made at this time."},
    .Day_Used = {"  `0Sorry, You have already withdrawn `${today} `#Gems ",
                 "  `0from your `!IGM Gems Bank `0account previously today.", "",
                 "  `@IGM Bank Gems `!Withdrawal access request is denied."},
    .Prompt = {"  `0Withdraw how many `$Gems `0from your `!IGM Gems Bank account? `$"},
    .Most = INT32_MAX,
    .Not_Valid = {.Negative = {"  `!Sorry, the Bank does not accept `@negative `!numbers. Try again."},
                  .Zero = {"  `!Hey!  Go bug someone else with your `%\"Withdraw 0 Gems\" `!crap!"},
                  .Tail = kWithdrawNotPositive.Tail},
    .One_Means_All = false,
    .Order = {Check::Account, Check::Day, Check::Pouch},
    .Over_Account = {"  `0You don't have that many `$Gems `0in your `$IGM Bank account! `% ", ""},
    .Day_Wrap_Refused = false,
    .Day_Over = {"  `#\"Sorry, but that amount is not allowed.  `!Daily Gems Withdrawals ",
                 "  `#are limited to `${limit} `0Gems per day,`#\" `0Samantha `%says.", "",
                 "  `0You have withdrawn `${today} `#Gems `0so far today."},
    .Pouch_Head = {"", "  `!Sorry that amount is not acceptable`%!"},
    .Pouch_Negative = {"    `0It would cause `%Gems in Hand `0to exceed `%32,000."},
    .Pouch_Over = {"    `0It would cause `%Gems in Hand `0to exceed `%32,000."},
    .Pouch_Tail = {"", "  `!Please try again, and enter a valid amount. `%"},
    .Done = {"    `#You `0Withdrew `${amount} `!Gems `#from your bank account. `%", "",
             "      `#You now have `${hand} `0Gems in Hand.",
             "      `#You have `!{bank} `0Gems `#in the IGM Bank."},
};

// "1" in a gold withdrawal: all of the account (at most the day's limit)
// or the one coin.
int32_t Ask_For_All(Console& c, int32_t bank, int32_t daily) {
  New_Lines(c, 1);
  Write_Line(c, "  `0Do you want `$ALL `!of your `0IGM Gold`%? ");
  Write_Text(c, "    `!Enter response here:  `#[`!y`#/`!N`#] `$");
  if (Get_YN_Default_No(c)) {
    Say(c, {"  `$Yes! ", "", "  `%Note: `0Gold Withdrawals are limited to `!One Billion `%per day.", ""});
    // With 1.4 billion on account this gives one billion, with 300 it gives 300. What was already
    // withdrawn today is not taken off here, so the check of the day's total in Withdraw can still
    // refuse the result.
    return bank > daily ? daily : bank;
  }
  Say(c, {"", "  `$No!  `%I want `$ONE `%Gold Coin.", ""});
  return 1;
}

// The answer of the first check the amount fails, or nothing.
bool Withdraw_Refused(Console& c, const Withdraw_Rule& w, Check k, const Vals& v, int32_t hand,
                      int32_t today) {
  // hand and today are the sums as they would stand after the withdrawal. With 900 million
  // withdrawn today, asking for 1.5 billion wraps the total to -1,894,967,296, which counts as
  // over the limit just where the rule says so.
  const bool over_day = today > w.Daily || (w.Day_Wrap_Refused && today < 0);
  switch (k) {
    case Check::Account:
      if (v.amount <= v.bank) return false;
      // Finish shows the answer and pauses, so a caller that gets true has nothing left to do but
      // return.
      Finish(c, w.Over_Account, v);
      return true;
    case Check::Day:
      if (!over_day) return false;
      Finish(c, w.Day_Over, v);
      return true;
    case Check::Pouch: {
      // At most one of the two holds. From 1.5 billion in hand, 600 million more gives 2.1
      // billion, which is high; one billion more wraps to -1,794,967,296, which is low.
      const bool low = hand < 0, high = hand > w.Pouch_Cap;
      // Having a Pouch_Day text is what makes a rule test the day's total here. The pouch and the
      // day may both fail, and then one answer names both reasons.
      const bool day = !w.Pouch_Day.empty() && over_day;
      if (!low && !high && !day) return false;
      Say(c, w.Pouch_Head, v);
      if (low) Say(c, w.Pouch_Negative, v);
      if (high) Say(c, w.Pouch_Over, v);
      if (day) {
        if (low || high) New_Lines(c, 1);
        Say(c, w.Pouch_Day, v);
      }
      Finish(c, w.Pouch_Tail, v);
      return true;
    }
  }
  return false;
}

// Like Deposit, but the checks after the amount come in the order the rule lists. Every refusal
// returns before the first Put, leaving the records as they were.
void Withdraw(Console& c, Accounts m, const Withdraw_Rule& w) {
  Echo_Choice(c, w.Key);
  New_Lines(c, 1);
  Vals v{.hand = Get(m, w.Pouch), .bank = Get(m, w.Account), .today = Get(m, w.Today), .limit = w.Daily};
  if (v.bank == 0) return Finish(c, w.Empty, v);
  // The plain form also turns away a pouch above its ceiling, which can be reached outside this
  // menu; the strict form matches the ceiling alone.
  if (w.Full_Only_At_Cap ? v.hand == w.Pouch_Cap : v.hand >= w.Pouch_Cap) return Finish(c, w.Full, v);
  // Reaching the limit is allowed, going on from it is not. With 900 million withdrawn, 100
  // million more passes the later test of one billion, and the next attempt stops here before the
  // prompt.
  if (w.Today != Purse::None && v.today >= w.Daily) return Finish(c, w.Day_Used, v);
  int32_t a = v.amount = Ask_Amount(c, w.Prompt);
  if (a <= 0 || a > w.Most) return Refuse_Amount(c, w.Not_Valid, v);
  // Both a and v.amount are replaced, so the checks, the records and the texts all use the amount
  // the player settled on.
  if (a == 1 && w.One_Means_All) a = v.amount = Ask_For_All(c, v.bank, w.Daily);
  else if (a == 1) Say(c, w.One, v);
  // The pouch is never below 0 here: the menu's range repair runs first.
  const int32_t hand = Add32(v.hand, a);
  // For a rule without a day's total this is the bare amount, which would exceed its Daily of 0;
  // the loop below therefore passes 0 instead.
  const int32_t today = Add32(v.today, a);
  for (Check k : w.Order)
    if (Withdraw_Refused(c, w, k, v, hand, w.Today == Purse::None ? 0 : today)) return;
  Put(m, w.Pouch, hand);
  // Stays at 0 or above, because the Check::Account in the rule's order has already refused an
  // amount larger than the balance.
  Put(m, w.Account, Sub32(v.bank, a));
  Put(m, w.Today, today);
  // The change is negative because it is counted from the account's side, which loses the amount.
  Log_Move(c, w.Log, w.Unit, a, -a, m.p.RealName);
  v.hand = Get(m, w.Pouch);
  v.bank = Get(m, w.Account);
  Finish(c, w.Done, v);
}

// 5 and 6: a transfer, after the day's amount and count.
struct Transfer_Gate {
  char Key;
  int32_t BankPlayerRec::*Sent;
  uint8_t BankPlayerRec::*Count;
  int32_t Per_Day;
  uint8_t IgmConfig::*Per_Day_Count;
  Lines Amount_Used, Count_Used, Running;
  void (*Transfer)(Console&, HostState&, BankState&);
};

const Transfer_Gate kGemsGate{
    .Key = '5', .Sent = &BankPlayerRec::GemsTransAmount, .Count = &BankPlayerRec::GemsTransCount,
    .Per_Day = kGemsPerDay, .Per_Day_Count = &IgmConfig::GemsTransfersPerDay,
    .Amount_Used = {"  `@Gems Transfers Access Denied.  `!You have reached/exceeded the ",
                    "  `!IGM's `%Daily Gems Transfers Limit `!of `${limit} `0Gems.", "",
                    "  `!You may `@NOT `!use `0Gems Transfers `!again until tomorrow."},
    .Count_Used = {"  `@Gems Transfers Access Denied.  `!You have reached the IGM's ",
                   "  `%Daily Gems Transfers Limit `!of `${count} `0Transfers/Day.", "",
                   "  `!You may `@NOT `!use `0Gems Transfers `!again until tomorrow."},
    .Running = {"  `0Running Bank Gems Transfer process: "},
    .Transfer = Transfer_Gems,
};

const Transfer_Gate kGoldGate{
    .Key = '6', .Sent = &BankPlayerRec::GoldTransAmount, .Count = &BankPlayerRec::GoldTransCount,
    .Per_Day = kGoldPerDay, .Per_Day_Count = &IgmConfig::GoldTransfersPerDay,
    .Amount_Used = {"  `@Gold Transfers Access Denied.  `!You have reached/exceeded the IGM's ",
                    "  `%Daily Gold Transfers Limit `!of `${limit} `0Gold Coins.", "",
                    "  `!You may `@NOT `!use `0Gold Transfers `!again until tomorrow."},
    .Count_Used = {"  `@Gold Transfers Access Denied.  `!You have reached the IGM's `%Daily ",
                   "  `%Gold Transfers Limit `!of `${count} `0Transfers/Day.", "",
                   "  `!You may `@NOT `!use `0Gold Transfers `!again until tomorrow."},
    .Running = {"  `0Running Bank Gold Transfer process: "},
    .Transfer = Transfer_Gold,
};

// Only decides whether a transfer may start; the transfer itself is done by the routine named in
// the gate.
void Transfer_Choice(Run& run, const Transfer_Gate& g) {
  Console& c = run.c;
  const BankPlayerRec& r = run.b.Rec;
  Echo_Choice(c, g.Key);
  New_Lines(c, 1);
  // Each refusal quotes its own figure, {limit} for the amount and {count} for the transfers, so
  // both are filled in before the tests.
  const Vals v{.limit = g.Per_Day, .count = run.b.Config.*g.Per_Day_Count};
  // The amount is tested before the count, so a player who has used up both sees the amount's
  // answer. Reaching a limit exactly is enough to refuse, and a configured count of 0 allows no
  // transfers.
  if (r.*g.Sent >= g.Per_Day) Say(c, g.Amount_Used, v);
  else if (r.*g.Count >= run.b.Config.*g.Per_Day_Count) Say(c, g.Count_Used, v);
  else {
    Say(c, g.Running, v);
    g.Transfer(c, run.h, run.b);
  }
  // Shared by both refusals and the finished transfer, so the text can be read before the menu
  // clears the screen.
  More_Prompt(c);
}

}  // namespace

// Works on the run's own records from start to end. Deposits and withdrawals change them in
// memory, and both ways of leaving pass through the save below the loop.
void Banking_Menu(Run& run) {
  Console& c = run.c;
  HostPlayerRec& p = run.h.Player;
  BankPlayerRec& r = run.b.Rec;
  for (bool leave = false; !leave;) {
    Clear_Screen(c);
    // Must come before the screen and the choice on every pass, so that the player sees, and the
    // operations use, balances that are not negative.
    Range_Repair(p, r);
    Show_Screen(c, p, r);
    // Each key in this string has a case below; a new operation needs its key in both places. An
    // operation returns here and the loop redraws the menu with the new balances.
    switch (Get_Choice(c, "WD123456LQVX")) {
      case 'D': Deposit(c, {p, r}, kDepositLord); break;
      case 'W': Withdraw(c, {p, r}, kWithdrawLord); break;
      case '1': Deposit(c, {p, r}, kDepositGold); break;
      case '2': Withdraw(c, {p, r}, kWithdrawGold); break;
      case '3': Deposit(c, {p, r}, kDepositGems); break;
      case '4': Withdraw(c, {p, r}, kWithdrawGems); break;
      case '5': Transfer_Choice(run, kGemsGate); break;
      case '6': Transfer_Choice(run, kGoldGate); break;
      case 'V':
        Echo_Choice(c, 'V');
        Stats_Screen(run);
        // The stats are followed by a timed pause instead of a key prompt, before the next pass
        // clears the screen.
        Delay_Ms(c, 2500);
        break;
      case 'L':
      case 'Q':
        // Q is echoed as L, since both keys are the same choice.
        Echo_Choice(c, 'L');
        New_Lines(c, 1);
        leave = true;
        break;
      case 'X':
        Echo_Choice(c, 'X');
        New_Lines(c, 1);
        // The flag is the one difference from L and Q: it tells the rest of the visit how the
        // player left. The records are saved in the same way.
        run.v.FastExit = true;
        leave = true;
        break;
    }
  }
  // Carries the player's current name into the bank record, cut to the length that record allows;
  // a shorter name is copied whole.
  r.LordName = p.LordName.substr(0, kBankLordNameMax);
  if (r.GemsWithdrawn < 0) r.GemsWithdrawn = 0;
  if (r.GoldWithdrawn < 0) r.GoldWithdrawn = 0;
  // Both records at once: the deposits are in the bank record, the gold
  // they took from the hand in LORD's. See docs/departures.md, "Both records of a visit are written
  // together".
  Play_Transcript(c, Save_Visit_Records(c, run.b, run.h));
  // Comes after the save and whatever transcript it returned, so the session is announced as
  // finished once the records have been dealt with.
  Write_Line(c, "  `%Banking session is completed. IGM exit process starts now. ");
}

}  // namespace tlb
