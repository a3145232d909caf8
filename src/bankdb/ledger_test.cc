// The books: log lines against the records of BANKPLAY.DAT, and the lines
// the daily rewrite writes for them.
#include "bankdb/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlb {
namespace {

std::string L(const char* time, const std::string& words, int node = 1) {
  return std::string("2026-12-25 ") + time + " node " + std::to_string(node) + " " + words;
}

BankPlayerRec Rec(const char* name, int32_t gold, int32_t gems) {
  BankPlayerRec r;
  r.RealName = name;
  r.LordName = name;
  r.BankGold = gold;
  r.BankGems = gems;
  return r;
}

constexpr const char* kNow = "2026-12-25 23:00:00";

// A day as the programs log it: a rewrite's checkpoints, a visit's money
// with the balances after each line, a transfer with both sides, an edit.
const std::vector<std::string> kDay = {
    L("08:00:00", "balance \"Ann\" gold 1000 gems 10"),
    L("08:00:00", "balance \"Bob\" gold 50 gems 0"),
    L("08:00:00", "rewrite processed 3 skipped 1 records 2"),
    L("08:00:05", "interest gold 100 \"Ann\" bank 1100 gems 10"),
    L("08:01:00", "deposit gold 400 \"Ann\" bank 1500 gems 10"),
    L("08:01:00", "withdraw gems 4 \"Ann\" bank 1500 gems 6"),
    L("08:02:00", "transfer gold 500 \"Ann\" to \"Bob\" bank 1000 gems 6 to-bank 550 to-gems 0"),
    L("09:00:00", "edit \"Bob\" BankGold 550 -> 600 user \"sysop\"", 0),
    L("09:00:00", "edit \"Bob\" VisitsToday 1 -> 0 user \"sysop\"", 0),
};

TEST(Ledger, ADayOfLoggedMovesExplainsEveryBalance) {
  const LedgerResult res = Reconcile_Ledger(kDay, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  EXPECT_TRUE(res.Breaks.empty()) << res.Breaks.front().Name << " " << res.Breaks.front().Amount;
  EXPECT_EQ(res.Lines, 9);
  EXPECT_EQ(res.Junk, 0);
  const DayMoney& d = res.Days.at("2026-12-25");
  EXPECT_EQ(d.Deposits.Gold, 400);
  EXPECT_EQ(d.Withdrawals.Gems, 4);
  EXPECT_EQ(d.Transfers.Gold, 500);
  EXPECT_EQ(d.Interest.Gold, 100);
  EXPECT_EQ(d.Sysop.Gold, 50);  // the edit
  ASSERT_EQ(res.History.at("Bob").size(), 3u);  // checkpoint, transfer in, edit
  EXPECT_EQ(res.History.at("Bob").back().After.Gold, 600);
}

// Each way a balance can change without a line, with the record, the
// amount and the window it is reported in.
TEST(Ledger, EveryUnloggedChangeIsABreakWithItsWindow) {
  struct Want {
    std::string name;
    Coin what;
    int64_t amount;
    std::string from, to;
    int64_t record;
  };
  struct Case {
    const char* what;
    std::vector<std::string> extra;        // after the day
    std::vector<BankPlayerRec> file;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"a hand edit of the file", {}, {Rec("Ann", 1777, 6), Rec("Bob", 600, 0)},
       {{"Ann", Coin::Gold, 777, "2026-12-25 08:02:00", kNow, 0}}},
      {"a change between two lines",
       {L("10:00:00", "deposit gems 1 \"Bob\" bank 600 gems 31")},
       {Rec("Ann", 1000, 6), Rec("Bob", 600, 31)},
       // the edit touched Bob's gold only: his gems agreed last at the transfer
       {{"Bob", Coin::Gems, 30, "2026-12-25 08:02:00", "2026-12-25 10:00:00", 1}}},
      {"a record gone from the file", {}, {Rec("Ann", 1000, 6)},
       {{"Bob", Coin::Gold, -600, "2026-12-25 09:00:00", kNow, -1}}},
      {"a customer added by hand after a checkpoint set", {},
       {Rec("Ann", 1000, 6), Rec("Bob", 600, 0), Rec("Eve", 5000, 0)},
       {{"Eve", Coin::Gold, 5000, "", kNow, 2}}},
      {"a rewrite that drops a customer who still had gold", {L("12:00:00", "rewrite processed 2 skipped 0 records 1", 2)},
       {Rec("Ann", 1000, 6)},
       {{"Ann", Coin::Gold, -1000, "2026-12-25 08:02:00", "2026-12-25 12:00:00", 0},
        {"Ann", Coin::Gold, 1000, "2026-12-25 12:00:00", kNow, 0},
        {"Ann", Coin::Gems, -6, "2026-12-25 08:02:00", "2026-12-25 12:00:00", 0},
        {"Ann", Coin::Gems, 6, "2026-12-25 12:00:00", kNow, 0},
        {"Bob", Coin::Gold, -600, "2026-12-25 09:00:00", "2026-12-25 12:00:00", -1}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    std::vector<std::string> lines = kDay;
    lines.insert(lines.end(), t.extra.begin(), t.extra.end());
    const LedgerResult res = Reconcile_Ledger(lines, t.file, kNow);
    ASSERT_EQ(res.Breaks.size(), t.want.size());
    for (size_t i = 0; i < t.want.size(); ++i) {
      const LedgerBreak& got = res.Breaks[i];
      const Want& want = t.want[i];
      EXPECT_EQ(got.Name, want.name);
      EXPECT_EQ(got.What, want.what);
      EXPECT_EQ(got.Amount, want.amount);
      EXPECT_EQ(got.From, want.from);
      EXPECT_EQ(got.To, want.to);
      EXPECT_EQ(got.Record, want.record);
    }
  }
}

// Lines of saves on two nodes written out in the other order: the sums
// agree within the window of lines, whatever their stamps say (a host's
// clock an hour behind); the same disorder further apart in the file is
// a break.
TEST(Ledger, LinesOutOfOrderReconcileBySumsWithinAWindowOfLines) {
  const struct {
    const char* second_time;
    int64_t lines_between;
    size_t breaks;
  } cases[] = {{"08:00:01", 0, 0},
               {"07:00:01", 0, 0},  // stamped an hour before
               {"09:00:01", 0, 0},  // an hour after
               {"08:00:01", kLedgerWindowLines - 2, 0},
               {"08:00:01", kLedgerWindowLines, 3}};
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.second_time) + " " + std::to_string(t.lines_between));
    std::vector<std::string> lines = {
        L("08:00:00", "balance \"Ann\" gold 100 gems 0"),
        L("08:00:00", "rewrite processed 1 skipped 0 records 1"),
        // Node 2 wrote 100 -> 150 first, node 3 then 150 -> 170; node 3's
        // line came out first.
        L("08:00:01", "deposit gold 20 \"Ann\" bank 170 gems 0", 3),
    };
    for (int64_t i = 0; i < t.lines_between; ++i) lines.push_back(L("08:00:01", "start \"Bob\" lord \"B\"", 4));
    lines.push_back(L(t.second_time, "deposit gold 50 \"Ann\" bank 150 gems 0", 2));
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 170, 0)}, kNow);
    EXPECT_EQ(res.Breaks.size(), t.breaks);
    // The table of days still goes by each line's own date and amounts.
    EXPECT_EQ(res.Days.at("2026-12-25").Deposits.Gold, 70);
  }
}

TEST(Ledger, OldLinesAndJunkAreCountedNeverFatal) {
  const std::vector<std::string> lines = {
      L("07:00:00", "deposit gold 500 \"Ann\""),                      // before balances were logged
      L("07:00:01", "transfer gold 5 \"Ann\" to \"Bob\""),             // likewise
      "garbage without a frame",
      "2026-13-45 99:00:00 node 1 deposit gold 1 \"Ann\" bank 1 gems 0",  // no such time
      L("07:00:02", "deposit gold x \"Ann\" bank 1 gems 0"),          // no number
      std::string("2026-12-25 07:00:03 node 1 deposit gold 12"),        // a half line
      L("07:00:04", "start \"Ann\" lord \"Ann\""),                   // moves nothing
      L("08:00:00", "deposit gold 10 \"Ann\" bank 110 gems 0"),
  };
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 110, 0), Rec("Cid", 9, 0)}, kNow);
  EXPECT_EQ(res.Lines, 8);
  EXPECT_EQ(res.Unbalanced, 2);
  EXPECT_EQ(res.Junk, 4);
  EXPECT_EQ(res.Money, 1);
  // No checkpoint of either: Ann's lines start from her first one, Cid has
  // none; both are named as not vouched for, neither is a break.
  EXPECT_EQ(res.Unvouched, (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_TRUE(res.Breaks.empty());
}

// A restore from the backup puts every balance back to the backup's, and
// says so record by record: the jump is no break, what follows is held
// against it.
TEST(Ledger, ARestoreSetsTheBalancesItNames) {
  std::vector<std::string> lines = kDay;
  lines.push_back(L("10:00:00", "restored \"Ann\" gold 700 gems 6", 2));
  lines.push_back(L("10:00:00", "restore records 1 from \"TLB-BACK.DAT\"", 2));
  EXPECT_TRUE(Reconcile_Ledger(lines, {Rec("Ann", 700, 6)}, kNow).Breaks.empty());
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 700, 6), Rec("Bob", 1, 0)}, kNow);
  ASSERT_EQ(res.Breaks.size(), 1u);  // Bob had nothing after the restore
  EXPECT_EQ(res.Breaks[0].Name, "Bob");
  EXPECT_EQ(res.Breaks[0].From, "2026-12-25 10:00:00");
}

TEST(Ledger, TheEditorsRenameAndDeleteAreFollowed) {
  const std::vector<std::string> lines = {
      L("08:00:00", "deposit gold 10 \"Ann\" bank 110 gems 0"),
      L("08:00:00", "deposit gold 5 \"Zed\" bank 5 gems 2"),
      L("09:00:00", "edit \"Ann\" RealName \"Ann\" -> \"Anne\" user \"sysop\"", 0),
      L("09:00:01", "deposit gold 1 \"Anne\" bank 111 gems 0"),
      L("09:00:02", "delete \"Zed\" gold 5 gems 2 user \"sysop\"", 0),
  };
  BankPlayerRec deleted = Rec("X", 0, 0);
  deleted.LordName = "* DELETED *";
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Anne", 111, 0), deleted}, kNow);
  EXPECT_TRUE(res.Breaks.empty());
  EXPECT_EQ(res.History.at("Anne").size(), 2u);
  // A delete that discards more than the lines gave Zed: the difference
  // came from somewhere unlogged before it.
  std::vector<std::string> more = lines;
  more.back() = L("09:00:02", "delete \"Zed\" gold 9 gems 2 user \"sysop\"", 0);
  const LedgerResult bad = Reconcile_Ledger(more, {Rec("Anne", 111, 0), deleted}, kNow);
  ASSERT_EQ(bad.Breaks.size(), 1u);
  EXPECT_EQ(bad.Breaks[0].Name, "Zed");
  EXPECT_EQ(bad.Breaks[0].Amount, 4);
  EXPECT_EQ(bad.Breaks[0].To, "2026-12-25 09:00:02");
}

// The rewrite's own lines: repairs of balances out of range, a deleted
// customer's balances discarded, the visitor's interest, one checkpoint per
// record written; they reconcile with what was written.
TEST(Ledger, TheRewritesLinesExplainTheNewFile) {
  BankPlayerRec gone = Rec("X", 500, 0);
  gone.LordName = "* DELETED *";
  const std::vector<BankPlayerRec> old = {Rec("Ann", 1000, 15), Rec("Neg", -5, 3), gone, Rec("Big", 2100000000, 0),
                                          Rec("Nil", 0, 0)};
  std::vector<BankPlayerRec> written = {Rec("Ann", 1100, 17), Rec("Neg", 0, 3), Rec("Big", 2000000000, 0)};
  const std::vector<size_t> from = {0, 1, 3};
  const std::vector<std::string> got = Rewrite_Log_Lines(old, written, from);
  const std::vector<std::string> want = {
      "interest gold 100 \"Ann\" bank 1100 gems 15",
      "interest gems 2 \"Ann\" bank 1100 gems 17",
      "repair gold 5 \"Neg\" bank 0 gems 3",
      "repair gold -500 \"X\" bank 0 gems 0",
      "repair gold -100000000 \"Big\" bank 2000000000 gems 0",
      "balance \"Ann\" gold 1100 gems 17",
      "balance \"Neg\" gold 0 gems 3",
      "balance \"Big\" gold 2000000000 gems 0",
  };
  EXPECT_EQ(got, want);

  std::vector<std::string> lines = {L("07:00:00", "deposit gold 10 \"Ann\" bank 1000 gems 15"),
                                    L("07:00:00", "deposit gold 10 \"Neg\" bank -5 gems 3")};
  for (const std::string& w : got) lines.push_back(L("08:00:00", w));
  lines.push_back(L("08:00:00", "rewrite processed 5 skipped 2 records 3"));
  const LedgerResult res = Reconcile_Ledger(lines, written, kNow);
  EXPECT_TRUE(res.Breaks.empty()) << res.Breaks.front().Name;
}

// A customer's balance is vouched for by a checkpoint: one the log never
// names, or whose lines start without one, is named; once a checkpoint
// came, a change nobody logged is a break naming the customer.
TEST(Ledger, NoCheckpointNoVouching) {
  const std::vector<std::string> lines = {
      L("08:00:00", "deposit gold 10 \"Ann\" bank 110 gems 0"),
      L("08:00:01", "balance \"Bob\" gold 50 gems 0"),
      L("08:00:02", "deposit gold 5 \"Cid\" bank 5 gems 0"),
      L("08:00:03", "balance \"Cid\" gold 5 gems 0"),
  };
  const LedgerResult res =
      Reconcile_Ledger(lines, {Rec("Ann", 110, 0), Rec("Bob", 50, 0), Rec("Cid", 5, 0), Rec("Dee", 1, 0)}, kNow);
  EXPECT_EQ(res.Unvouched, (std::vector<std::string>{"Ann", "Dee"}));
  EXPECT_TRUE(res.Breaks.empty());
  // 777 by hand to a customer vouched for only by a checkpoint.
  const LedgerResult hand = Reconcile_Ledger(lines, {Rec("Ann", 110, 0), Rec("Bob", 827, 0), Rec("Cid", 5, 0)}, kNow);
  ASSERT_EQ(hand.Breaks.size(), 1u);
  EXPECT_EQ(hand.Breaks[0].Name, "Bob");
  EXPECT_EQ(hand.Breaks[0].Amount, 777);
  EXPECT_EQ(hand.Breaks[0].Record, 1);
  EXPECT_TRUE(hand.Breaks[0].AtNow);
}

// A sign-off takes the books as they stand: breaks before it are not
// shown, a change after it is; a save's line still on its way when the
// sign-off read the file is no break; when and who are kept.
TEST(Ledger, ASignOffTakesTheBooksAsTheyStand) {
  std::vector<std::string> lines = kDay;
  // 777 more on Ann's record by hand and 95 on Bob's before a line of his,
  // then the sign-off, with a save on node 2 (Bob +5) written before the
  // sign-off read the file and its line after the sign-off's.
  lines.push_back(L("09:30:00", "deposit gold 5 \"Bob\" bank 700 gems 0", 1));
  lines.push_back(L("10:00:00", "accept user \"sysop\"", 0));
  lines.push_back(L("10:00:00", "balance \"Ann\" gold 1777 gems 6", 0));
  lines.push_back(L("10:00:00", "balance \"Bob\" gold 705 gems 0", 0));
  lines.push_back(L("10:00:01", "deposit gold 5 \"Bob\" bank 705 gems 0", 2));
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1777, 6), Rec("Bob", 705, 0)}, kNow);
  EXPECT_TRUE(res.Breaks.empty()) << res.Breaks.front().Name << " " << res.Breaks.front().Amount;
  EXPECT_TRUE(res.Unvouched.empty());
  EXPECT_EQ(res.Signed_At, "2026-12-25 10:00:00");
  EXPECT_EQ(res.Signed_By, "sysop");
  // Without the sign-off the same is a break.
  std::vector<std::string> unsigned_lines = kDay;
  unsigned_lines.push_back(lines[kDay.size()]);
  unsigned_lines.push_back(lines.back());
  EXPECT_EQ(Reconcile_Ledger(unsigned_lines, {Rec("Ann", 1777, 6), Rec("Bob", 705, 0)}, kNow).Breaks.size(), 2u);
  // A hand edit after the sign-off is a break again.
  const LedgerResult later = Reconcile_Ledger(lines, {Rec("Ann", 1778, 6), Rec("Bob", 705, 0)}, kNow);
  ASSERT_EQ(later.Breaks.size(), 1u);
  EXPECT_EQ(later.Breaks[0].Amount, 1);
  EXPECT_EQ(later.Breaks[0].From, "2026-12-25 10:00:00");
  // A record gone since the sign-off is a damaged file.
  const LedgerResult gone = Reconcile_Ledger(lines, {Rec("Bob", 705, 0)}, kNow);
  ASSERT_EQ(gone.Breaks.size(), 2u);
  EXPECT_EQ(gone.Breaks[0].Cause, BreakCause::Damaged);
}

// A break that a tlbedit edit put back says by which edit; an edit that
// sets another value is a plain break.
TEST(Ledger, AnEditThatPutsTheBalanceBackSaysSo) {
  for (const int64_t to : {1000, 1200}) {
    SCOPED_TRACE(to);
    std::vector<std::string> lines = kDay;
    lines.push_back(L("11:00:00", "edit \"Ann\" BankGold 1777 -> " + std::to_string(to) + " user \"sysop\"", 0));
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", static_cast<int32_t>(to), 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(res.Breaks.size(), 1u);
    EXPECT_EQ(res.Breaks[0].Amount, 777);
    EXPECT_EQ(res.Breaks[0].To, "2026-12-25 11:00:00");
    EXPECT_EQ(res.Breaks[0].Cause, to == 1000 ? BreakCause::PutRight : BreakCause::Unlogged);
    EXPECT_EQ(res.Breaks[0].Mend, to == 1000 ? "edit at 2026-12-25 11:00:00 by sysop" : "");
    EXPECT_EQ(res.Failing(), 1u);
    EXPECT_EQ(res.Days.at("2026-12-25").Sysop.Gold, 50 + to - 1777);
  }
}

// A line the log dropped (a note says so in the window) is a lost line,
// not money moved without one, and does not fail the books.
TEST(Ledger, ABreakInADroppedWindowIsALostLine) {
  for (const bool noted : {true, false}) {
    SCOPED_TRACE(noted);
    std::vector<std::string> lines = kDay;
    // Ann's deposit of 4,321 was dropped; the visit's next line went in.
    if (noted) lines.push_back(L("10:00:00", "note dropped 1 lines", 3));
    lines.push_back(L("10:00:00", "withdraw gold 21 \"Ann\" bank 5300 gems 6", 3));
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 5300, 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(res.Breaks.size(), 1u);
    EXPECT_EQ(res.Breaks[0].Amount, 4321);
    EXPECT_EQ(res.Breaks[0].Cause, noted ? BreakCause::LostLine : BreakCause::Unlogged);
    EXPECT_EQ(res.Failing(), noted ? 0u : 1u);
    EXPECT_EQ(res.Dropped, noted ? 1 : 0);
  }
}

// A note of dropped lines excuses only the customers it names: another
// run's drop (another customer's lines) leaves a dead run's unlogged change
// a break. An older program's note, naming nobody, excuses as before; one
// of another node excuses nothing.
TEST(Ledger, ADroppedNoteExcusesOnlyItsOwnCustomers) {
  const struct {
    const char* note;
    int node;
    bool excused;
  } cases[] = {
      {"note dropped 1 lines \"Ann\"", 3, true},
      {"note dropped 2 lines \"Bob\" \"Ann\"", 3, true},
      {"note dropped 1 lines", 3, true},  // an older program's
      {"note dropped 1 lines \"Bob\"", 3, false},
      {"note dropped 9 lines \"B1\" \"B2\" \"B3\" \"B4\" \"B5\" \"B6\" ...", 3, false},
      {"note dropped 1 lines none", 3, false},
      {"note dropped 1 lines \"Ann\"", 2, false},
      {"note dropped 1 lines \"Annie\"", 3, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.note);
    std::vector<std::string> lines = kDay;
    lines.push_back(L("10:00:00", t.note, t.node));
    lines.push_back(L("10:00:00", "withdraw gold 21 \"Ann\" bank 5300 gems 6", 3));
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 5300, 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(res.Breaks.size(), 1u);
    EXPECT_EQ(res.Breaks[0].Amount, 4321);
    EXPECT_EQ(res.Breaks[0].Cause, t.excused ? BreakCause::LostLine : BreakCause::Unlogged);
    EXPECT_EQ(res.Failing(), t.excused ? 0u : 1u);
    EXPECT_GT(res.Dropped, 0);
  }
}

// A save's intent set aside (intent refused) is kept with its time, node,
// reason and file; a sign-off after it clears it; it moves no money and
// makes no break. One without its reason is no line of ours.
TEST(Ledger, RefusedIntentsAreKeptUntilTheSignOff) {
  const std::string refused = "intent refused reason \"planted (a link)\" aside \"TLBPAIR.1-2-ab.BAD\"";
  std::vector<std::string> lines = kDay;
  lines.push_back(L("10:00:00", refused, 2));
  lines.push_back(L("10:00:01", "intent refused aside \"TLBPAIR.1-3-ab.BAD\"", 2));
  lines.push_back(L("10:00:02", "note rewrite settled day 2026-12-25", 0));
  LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  ASSERT_EQ(res.Refused.size(), 1u);
  EXPECT_EQ(res.Refused[0].Stamp, "2026-12-25 10:00:00");
  EXPECT_EQ(res.Refused[0].Node, 2);
  EXPECT_EQ(res.Refused[0].Reason, "planted (a link)");
  EXPECT_EQ(res.Refused[0].File, "TLBPAIR.1-2-ab.BAD");
  EXPECT_EQ(res.Junk, 1);
  EXPECT_TRUE(res.Breaks.empty());

  // Signed off after it: gone; set aside after the sign-off: there.
  lines.push_back(L("11:00:00", "accept user \"sysop\"", 0));
  lines.push_back(L("11:00:00", "balance \"Ann\" gold 1000 gems 6", 0));
  lines.push_back(L("11:00:00", "balance \"Bob\" gold 600 gems 0", 0));
  res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  EXPECT_TRUE(res.Refused.empty());
  lines.push_back(L("12:00:00", refused, 3));
  res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  ASSERT_EQ(res.Refused.size(), 1u);
  EXPECT_EQ(res.Refused[0].Node, 3);
}

// The save's recovery lines: completed and rolled back are checkpoints,
// kept is a break of its amount; LORD's bank moves and a save given up
// are in the customer's history and move nothing of this bank.
TEST(Ledger, TheSavesLinesAreReadAsAgreed) {
  std::vector<std::string> lines = kDay;
  lines.push_back(L("10:00:00", "lord-withdraw gold 123 \"Ann\" lord-bank 877 hand 1123", 2));
  lines.push_back(L("10:00:01", "save-failed \"Ann\" gold 50 gems 0 hand -50 lord-bank 0 lord-gems 0 reason \"disk full\"", 2));
  lines.push_back(L("10:00:02", "intent completed \"Ann\" bank 1040 gems 6 run \"r1\"", 3));
  lines.push_back(L("10:00:03", "intent rolled-back \"Bob\" bank 600 gems 0 run \"r2\"", 3));
  lines.push_back(L("10:00:04", "intent kept \"Bob\" gold -25 gems 0 run \"r3\"", 3));
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1040, 6), Rec("Bob", 600, 0)}, kNow);
  // Ann's 40 came without a line before the completed intent's checkpoint.
  ASSERT_EQ(res.Breaks.size(), 2u);
  EXPECT_EQ(res.Breaks[0].Name, "Bob");
  EXPECT_EQ(res.Breaks[0].Cause, BreakCause::IntentKept);
  EXPECT_EQ(res.Breaks[0].Amount, -25);
  EXPECT_EQ(res.Breaks[1].Name, "Ann");
  EXPECT_EQ(res.Breaks[1].Amount, 40);
  EXPECT_EQ(res.Breaks[1].To, "2026-12-25 10:00:02");
  EXPECT_EQ(res.Junk, 0);
  const std::vector<LedgerEntry>& ann = res.History.at("Ann");
  ASSERT_GE(ann.size(), 3u);
  EXPECT_EQ(ann[ann.size() - 3].Text.rfind("lord-withdraw", 0), 0u);
  EXPECT_FALSE(ann[ann.size() - 3].Moves.Gold);
  EXPECT_EQ(ann[ann.size() - 2].Text.rfind("save-failed", 0), 0u);
}

// The books keep no more than a window of lines: a long history of many
// customers costs the history asked for only.
TEST(Ledger, OnlyTheAskedHistoryIsKept) {
  LedgerOptions opt;
  opt.History = "Ann";
  Ledger books(opt);
  for (const std::string& l : kDay) books.Line(l);
  books.Junk_Line();
  const LedgerResult res = books.Finish({Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  EXPECT_TRUE(res.Breaks.empty());
  EXPECT_EQ(res.Junk, 1);
  EXPECT_EQ(res.Lines, 10);
  ASSERT_EQ(res.History.size(), 1u);
  EXPECT_EQ(res.History.at("Ann").size(), 5u);
  EXPECT_EQ(res.First, "2026-12-25 08:00:00");
}

// A log of more names than any bank has costs bounded memory: the names
// past the limit are counted, not followed, a customer of the file among
// them is not vouched for, and only the first breaks are kept.
TEST(Ledger, NamesPastTheLimitAreCountedNotFollowed) {
  Ledger books;
  books.Line(L("08:00:00", "balance \"Ann\" gold 5 gems 0"));
  for (size_t i = 0; i < kMaxCustomers + 2; ++i)
    books.Line(L("08:00:01", "deposit gold 1 \"N" + std::to_string(i) + "\" bank 1 gems 0"));
  const LedgerResult res = books.Finish({Rec("Ann", 5, 0), Rec("N100001", 1, 0)}, kNow);
  EXPECT_EQ(res.Crowded, 3);  // N99999 .. N100001 (Ann came first)
  EXPECT_EQ(res.Unvouched.size(), 1u);
  EXPECT_EQ(res.Unvouched.back(), "N100001");
  // The others are not in the file: a break each, the first ones kept.
  EXPECT_EQ(res.Breaks.size(), kMaxBreaks);
  EXPECT_EQ(res.More_Breaks, static_cast<int64_t>(kMaxCustomers - 1 - kMaxBreaks));
}

}  // namespace
}  // namespace tlb

namespace tlb {
namespace {

// The night's incidents: every kind the log can say, each read as its
// kind with its time, node and words; none of them is a break.
TEST(Ledger, EveryIncidentOfTheLogIsReadAsItsKind) {
  const struct {
    std::string line;
    IncidentKind kind;
    const char* says;
  } cases[] = {
      {L("10:00:00", "error \"I/O error writing BANKPLAY.DAT: No space left on device\"", 3), IncidentKind::Error,
       "error: I/O error writing BANKPLAY.DAT: No space left on device"},
      {L("10:00:01", "save-failed \"Ann\" gold 50 gems 0 hand -50 lord-bank 0 lord-gems 0 reason \"disk full\"", 2),
       IncidentKind::SaveFailed, "a save of \"Ann\" given up (disk full): nothing of it was written; its changes: "
                                 "gold 50, gems 0, hand -50, lord-bank 0, lord-gems 0"},
      {L("10:00:02", "intent completed \"Ann\" bank 1000 gems 6 run \"h:1\"", 4), IncidentKind::IntentCompleted,
       "a save of \"Ann\" cut in two, finished from TLBPAIR.DAT: now gold 1000, gems 6"},
      {L("10:00:03", "intent rolled-back \"Bob\" bank 600 gems 0 run \"h:2\"", 4), IncidentKind::IntentRolledBack,
       "rolled back"},
      {L("10:00:04", "intent refused reason \"a link\" aside \"TLBPAIR.1-2-ab.BAD\"", 5), IncidentKind::IntentRefused,
       "a save's intent refused (a link), set aside as TLBPAIR.1-2-ab.BAD"},
      {L("10:00:05", "note rewrite settled day 2026-12-25", 6), IncidentKind::RewriteSettled,
       "the daily rewrite of 2026-12-25 was cut before its stamp; settled"},
      {L("10:00:06", "note rewrite rolled-back day 2026-12-25", 6), IncidentKind::RewriteRolledBack,
       "rolled back and done again"},
      {L("10:00:07", "note leftover removed \".BANKPLAY.DAT.77-1-ab.tmp\" age 900", 7), IncidentKind::Leftover,
       "a killed run's work file removed: \".BANKPLAY.DAT.77-1-ab.tmp\", 900 s old"},
      {L("10:00:08", "note clock-behind today 2026-12-25 stamp 2026-12-27 host \"b2\"", 8), IncidentKind::ClockBehind,
       "this host's date 2026-12-25 is behind the day stamp 2026-12-27 (host \"b2\")"},
      {L("10:00:09", "note dropped 3 lines \"Bob\"", 9), IncidentKind::Dropped,
       "3 lines lost: the log could not take them (\"Bob\")"},
      {L("10:00:10", "note torn-tail 17 bytes", 10), IncidentKind::TornTail, "17 bytes"},
      {L("10:00:11", "note torn-tail 17 bytes sealed", 10), IncidentKind::TornTail, "sealed as a junk line"},
      {L("10:00:12", "intent kept \"Bob\" gold -25 gems 0 run \"h:3\"", 4), IncidentKind::IntentKept,
       "could not be settled and was kept aside (gold -25, gems 0)"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.line);
    std::vector<std::string> lines = kDay;
    lines.push_back(t.line);
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(res.Incident_Count(), 1);
    const IncidentList& got = res.Incidents[static_cast<size_t>(t.kind)];
    ASSERT_EQ(got.Count, 1);
    ASSERT_EQ(got.Shown.size(), 1u);
    EXPECT_EQ(got.Shown[0].Stamp, t.line.substr(0, 19));
    EXPECT_EQ(got.Shown[0].Node, std::stoi(t.line.substr(25)));
    EXPECT_NE(got.Shown[0].What.find(t.says), std::string::npos) << got.Shown[0].What;
    EXPECT_EQ(res.Junk, 0);
    // Only the kept intent is money at stake.
    EXPECT_EQ(res.Failing(), t.kind == IncidentKind::IntentKept ? 1u : 0u);
  }
  // Notes that are no incident: a new bank's first visit.
  std::vector<std::string> calm = kDay;
  calm.push_back(L("10:00:00", "note \"a new bank: BANKPLAY.DAT made for its first customer\""));
  EXPECT_EQ(Reconcile_Ledger(calm, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow).Incident_Count(), 0);
}

// A visit that never ended: its node's next start, or the end of the log,
// comes before its end line. Another node's lines say nothing of it.
TEST(Ledger, AVisitWithoutItsEndIsAnIncident) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> unended;  // the starts' stamps
  } cases[] = {
      {"ended", {L("10:00:00", "start \"Ann\" lord \"A\"", 1), L("10:05:00", "end normal code 0 \"Ann\"", 1)}, {}},
      {"killed, the node started again",
       {L("10:00:00", "start \"Ann\" lord \"A\"", 1), L("11:00:00", "start \"Bob\" lord \"B\"", 1),
        L("11:05:00", "end normal code 0 \"Bob\"", 1)},
       {"2026-12-25 10:00:00"}},
      {"another node's end is not its end",
       {L("10:00:00", "start \"Ann\" lord \"A\"", 1), L("10:01:00", "start \"Bob\" lord \"B\"", 2),
        L("10:05:00", "end normal code 0 \"Bob\"", 2)},
       {"2026-12-25 10:00:00"}},
      {"two killed on two nodes",
       {L("10:00:00", "start \"Ann\" lord \"A\"", 1), L("10:01:00", "start \"Bob\" lord \"B\"", 2)},
       {"2026-12-25 10:00:00", "2026-12-25 10:01:00"}},
      {"an end without a start (a run that never knew its player)", {L("10:00:00", "end error code 2", 1)}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    std::vector<std::string> lines = kDay;
    lines.insert(lines.end(), t.lines.begin(), t.lines.end());
    const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
    const IncidentList& got = res.Incidents[static_cast<size_t>(IncidentKind::Unended)];
    ASSERT_EQ(got.Shown.size(), t.unended.size());
    EXPECT_EQ(res.Incident_Count(), static_cast<int64_t>(t.unended.size()));
    for (size_t i = 0; i < t.unended.size(); ++i) {
      EXPECT_EQ(got.Shown[i].Stamp, t.unended[i]);
      EXPECT_NE(got.Shown[i].What.find("never ended"), std::string::npos) << got.Shown[i].What;
    }
  }
}

// Open visits are followed for every node a visit can have (1 to 65535)
// and no more: a log of starts on more nodes costs no more memory.
TEST(Ledger, OpenVisitsAreFollowedForTheNodesAVisitCanHave) {
  Ledger books;
  for (int node = 1; node <= 65536 + 10; ++node) books.Line(L("10:00:00", "start \"Ann\" lord \"A\"", node));
  const LedgerResult res = books.Finish({}, kNow);
  const IncidentList& got = res.Incidents[static_cast<size_t>(IncidentKind::Unended)];
  EXPECT_EQ(got.Count, 65536);
  EXPECT_EQ(got.Shown.size(), kMaxIncidents);
  EXPECT_EQ(got.Shown.front().Node, 1);
}

// The incidents are kept since the last sign-off only, and only the
// first of each kind: the rest are counted.
TEST(Ledger, IncidentsAreKeptSinceTheSignOffAndBoundedByKind) {
  std::vector<std::string> lines = kDay;
  for (size_t i = 0; i < kMaxIncidents + 5; ++i) lines.push_back(L("10:00:00", "error \"I/O error " + std::to_string(i) + "\"", 2));
  lines.push_back(L("10:00:01", "start \"Ann\" lord \"A\"", 1));
  LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  const IncidentList& errors = res.Incidents[static_cast<size_t>(IncidentKind::Error)];
  EXPECT_EQ(errors.Count, static_cast<int64_t>(kMaxIncidents + 5));
  ASSERT_EQ(errors.Shown.size(), kMaxIncidents);
  EXPECT_EQ(errors.Shown.back().What, "error: I/O error " + std::to_string(kMaxIncidents - 1));
  EXPECT_EQ(res.Incident_Count(), static_cast<int64_t>(kMaxIncidents + 6));

  lines.push_back(L("11:00:00", "accept user \"sysop\"", 0));
  lines.push_back(L("11:00:00", "balance \"Ann\" gold 1000 gems 6", 0));
  lines.push_back(L("11:00:00", "balance \"Bob\" gold 600 gems 0", 0));
  res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  EXPECT_EQ(res.Incident_Count(), 0);  // Ann's visit running at the sign-off included
  lines.push_back(L("12:00:00", "note torn-tail 5 bytes", 3));
  res = Reconcile_Ledger(lines, {Rec("Ann", 1000, 6), Rec("Bob", 600, 0)}, kNow);
  EXPECT_EQ(res.Incident_Count(), 1);
  EXPECT_EQ(res.Incidents[static_cast<size_t>(IncidentKind::TornTail)].Count, 1);
}

// A hand edit put back in tlbedit is put right, whatever lines of the log
// came between the change and the edit: the night's rewrite with its
// checkpoint of the wrong balance, its interest on it, a deposit. An edit
// to another balance is a plain break, and so is a change after the
// edit.
TEST(Ledger, ABreakPutBackInTheEditorIsPutRightAcrossACheckpoint) {
  const struct {
    const char* what;
    std::vector<std::string> between;  // after Ann's +777 by hand, before the edit
    int64_t edit_from, edit_to;
    BreakCause cause;
  } cases[] = {
      {"nothing between", {}, 1777, 1000, BreakCause::PutRight},
      {"the rewrite's checkpoint",
       {L("23:50:00", "balance \"Ann\" gold 1777 gems 6", 2), L("23:50:00", "balance \"Bob\" gold 600 gems 0", 2),
        L("23:50:00", "rewrite processed 2 skipped 0 records 2", 2)},
       1777, 1000, BreakCause::PutRight},
      {"the rewrite's interest on it",
       {L("23:50:00", "interest gold 10 \"Ann\" bank 1787 gems 6", 2), L("23:50:00", "balance \"Ann\" gold 1787 gems 6", 2),
        L("23:50:00", "balance \"Bob\" gold 600 gems 0", 2), L("23:50:00", "rewrite processed 2 skipped 0 records 2", 2)},
       1787, 1010, BreakCause::PutRight},
      {"a checkpoint and a deposit",
       {L("23:50:00", "balance \"Ann\" gold 1777 gems 6", 2), L("23:50:00", "balance \"Bob\" gold 600 gems 0", 2),
        L("23:50:00", "rewrite processed 2 skipped 0 records 2", 2),
        L("23:55:00", "deposit gold 3 \"Ann\" bank 1780 gems 6", 3)},
       1780, 1003, BreakCause::PutRight},
      {"an edit to another balance",
       {L("23:50:00", "balance \"Ann\" gold 1777 gems 6", 2), L("23:50:00", "balance \"Bob\" gold 600 gems 0", 2),
        L("23:50:00", "rewrite processed 2 skipped 0 records 2", 2)},
       1777, 1200, BreakCause::Unlogged},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    std::vector<std::string> lines = kDay;
    lines.insert(lines.end(), t.between.begin(), t.between.end());
    lines.push_back(L("23:59:00",
                      "edit \"Ann\" BankGold " + std::to_string(t.edit_from) + " -> " + std::to_string(t.edit_to) +
                          " user \"sysop\"",
                      0));
    const LedgerResult res =
        Reconcile_Ledger(lines, {Rec("Ann", static_cast<int32_t>(t.edit_to), 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(res.Breaks.size(), 1u);
    EXPECT_EQ(res.Breaks[0].Amount, 777);
    EXPECT_EQ(res.Breaks[0].Cause, t.cause);
    EXPECT_EQ(res.Breaks[0].Mend, t.cause == BreakCause::PutRight ? "edit at 2026-12-25 23:59:00 by sysop" : "");
    // Changed by hand again after the edit: a second break, the first still put right.
    const LedgerResult again =
        Reconcile_Ledger(lines, {Rec("Ann", static_cast<int32_t>(t.edit_to + 5), 6), Rec("Bob", 600, 0)}, kNow);
    ASSERT_EQ(again.Breaks.size(), 2u);
    EXPECT_EQ(again.Breaks[0].Cause, t.cause);
    EXPECT_EQ(again.Breaks[1].Amount, 5);
    EXPECT_EQ(again.Breaks[1].Cause, BreakCause::Unlogged);
  }
}

// The table of days starts at the last sign-off (its own day's lines
// before it left out), or at the date asked for whatever the sign-off;
// the sysop's changes counted in it are itemised, who, whom, old -> new.
TEST(Ledger, TheDaysStartAtTheSignOffOrTheDateAskedAndTheSysopsChangesAreItemised) {
  std::vector<std::string> lines = {
      "2026-12-24 08:00:00 node 1 balance \"Ann\" gold 1000 gems 10",
      "2026-12-24 08:00:00 node 1 balance \"Bob\" gold 50 gems 0",
      "2026-12-24 08:00:00 node 1 rewrite processed 2 skipped 0 records 2",
      "2026-12-24 09:00:00 node 1 deposit gold 7 \"Ann\" bank 1007 gems 10",
      "2026-12-24 09:30:00 node 0 edit \"Bob\" BankGold 50 -> 40 user \"op1\"",
      L("08:00:00", "deposit gold 3 \"Ann\" bank 1010 gems 10"),
      L("09:00:00", "accept user \"sysop\"", 0),
      L("09:00:00", "balance \"Ann\" gold 1010 gems 10", 0),
      L("09:00:00", "balance \"Bob\" gold 40 gems 0", 0),
      L("10:00:00", "deposit gold 20 \"Ann\" bank 1030 gems 10"),
      L("11:00:00", "edit \"Ann\" BankGems 10 -> 12 user \"op2\"", 0),
      L("11:30:00", "delete \"Bob\" gold 40 gems 0 user \"op2\"", 0),
  };
  const struct {
    const char* since;
    std::vector<std::string> days;
    int64_t deposits_25;  // gold deposited on the 25th as counted
    std::vector<std::string> itemised;
  } cases[] = {
      {"", {"2026-12-25"}, 20,
       {"2026-12-25 11:00:00 op2 Ann gems 10 -> 12", "2026-12-25 11:30:00 op2 Bob deleted with gold 40, gems 0"}},
      {"2026-12-24", {"2026-12-24", "2026-12-25"}, 23,
       {"2026-12-24 09:30:00 op1 Bob gold 50 -> 40", "2026-12-25 11:00:00 op2 Ann gems 10 -> 12",
        "2026-12-25 11:30:00 op2 Bob deleted with gold 40, gems 0"}},
      {"2026-12-25", {"2026-12-25"}, 23,
       {"2026-12-25 11:00:00 op2 Ann gems 10 -> 12", "2026-12-25 11:30:00 op2 Bob deleted with gold 40, gems 0"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.since);
    LedgerOptions opt;
    opt.Since = t.since;
    Ledger books(opt);
    for (const std::string& l : lines) books.Line(l);
    const LedgerResult res = books.Finish({Rec("Ann", 1030, 12)}, kNow);
    EXPECT_TRUE(res.Breaks.empty());
    std::vector<std::string> days;
    for (const auto& [day, money] : res.Days) days.push_back(day);
    EXPECT_EQ(days, t.days);
    EXPECT_EQ(res.Days.at("2026-12-25").Deposits.Gold, t.deposits_25);
    EXPECT_EQ(res.Days.at("2026-12-25").Sysop.Gems, 2);
    std::vector<std::string> itemised;
    for (const SysopChange& c : res.Sysop) itemised.push_back(c.Stamp + " " + c.Who + " " + c.Name + " " + c.What);
    EXPECT_EQ(itemised, t.itemised);
  }
}

// A restore from the backup is the sysop's change of each balance it moved.
TEST(Ledger, ARestoreIsItemisedByTheBalancesItMoved) {
  const std::vector<std::string> lines = {
      L("08:00:00", "balance \"Ann\" gold 1000 gems 10"),
      L("08:00:00", "rewrite processed 1 skipped 0 records 1"),
      L("09:00:00", "error \"BANKPLAY.DAT missing: restoring it from TLB-BACK.DAT\"", 2),
      L("09:00:00", "restored \"Ann\" gold 900 gems 10", 2),
      L("09:00:00", "restore records 1 from \"TLB-BACK.DAT\"", 2),
  };
  const LedgerResult res = Reconcile_Ledger(lines, {Rec("Ann", 900, 10)}, kNow);
  EXPECT_TRUE(res.Breaks.empty());
  ASSERT_EQ(res.Sysop.size(), 1u);
  EXPECT_EQ(res.Sysop[0].Name, "Ann");
  EXPECT_EQ(res.Sysop[0].Node, 2);
  EXPECT_EQ(res.Sysop[0].What, "gold 1000 -> 900 (restored from TLB-BACK.DAT)");
  EXPECT_EQ(res.Days.at("2026-12-25").Sysop.Gold, -100);
}

}  // namespace
}  // namespace tlb
