/*
 * Feeds scripted keystrokes to the transfer code over scratch LORD and bank files, then compares
 * what is on disk, in the mail file and on the screen with what a visitor should have caused. The
 * fixture puts the visitor and the other players in PLAYER.DAT and matching accounts in
 * BANKPLAY.DAT. Each test queues the answers first, since the transfer reads them in prompt order:
 * name, Y/n for an offered player, amount. Afterwards the records are read back from the file,
 * because the visitor's record also lives in memory and the two can differ. The last test forks
 * two processes that share nothing but those files.
 */
#include "visit/transfers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "visit/visit_testutil.h"
#include "base/errors.h"
#include "host/host_testutil.h"

namespace tlb {
namespace {

using test::Customer;
using test::Has_Line;
using test::Read_Bytes;
using test::Sample_Player;

// PLAYER.DAT: 0 the visitor, 1 Bob, 2 Alice, 3 a deleted slot, 4 Carol
// (on line). BANKPLAY.DAT: the visitor, Robert, Alice.
struct TransferTest : test::ConsoleBankFixture {
  test::Lord_Fixture lord;
  ScriptedKeys typed;

  // Player numbers come from the order of the Add_Player calls, so a new player belongs at the
  // end; inserting one earlier would shift the numbers the tests use for mail and matching.
  TransferTest() {
    c.keys = &typed;
    b.Config.LordPath = lord.Dir();
    b.Config.IgmPath = dir.path();
    b.Config.GoldTransfersPerDay = 5;
    b.Config.GemsTransfersPerDay = 5;
    h.LordDir = lord.Dir();
    h.PlayNum = 0;
    h.Player = Sample_Player("Sir John", "John Smith");
    h.Player = lord.Read_Player(lord.Add_Player(h.Player));  // as loaded from the file
    h.HostPlayerLoaded = true;
    lord.Add_Player(Sample_Player("Bob the Bold", "Robert Brown"));
    lord.Add_Player(Sample_Player("`2Alice", "Alice Cooper"));
    lord.Add_Player(Sample_Player("X", "Gone Player"));
    HostPlayerRec carol = Sample_Player("Carol", "Carol King");
    carol.On_Now = 1;
    lord.Add_Player(carol);

    // Positions in BANKPLAY.DAT are not player numbers: the deleted LORD slot has no account, so
    // Carol is player 4 but bank record 3.
    b.Rec = Customer("John Smith", "Sir John", 1000000, 5000);
    BankPlayerRec robert = Customer("Robert Brown", "Bob the Bold", 100, 10);
    robert.PlayerNum = 1;
    BankPlayerRec alice = Customer("Alice Cooper", "`2Alice", 0, 0);
    alice.PlayerNum = 2;
    BankPlayerRec carol_rec = Customer("Carol King", "Carol", 0, 0);
    carol_rec.PlayerNum = 4;
    test::Write_Database(Db(), {b.Rec, robert, alice, carol_rec});
    test::Loaded(b, b.Rec, 0);
  }

  // Takes a position in BANKPLAY.DAT, not a player number. The at() throws when a test expects a
  // record that is not there.
  BankPlayerRec Disk(int n) { return Records().at(static_cast<size_t>(n)); }
  // Takes a PLAYER.DAT record number. Tests read an empty result as no notice having been left.
  std::string Mail(int n) { return Read_Bytes(lord.Dir() + "Mail" + std::to_string(n) + ".DAT"); }
};

// Builds the exact bytes of one notice: four lines, the first a single blank, each ended by CR LF.
// The amount must already carry its commas, and the sender goes by the LORD name, not the real
// name.
std::string Notice(const std::string& kind, const std::string& from, const std::string& amount) {
  return " \r\n        `$TAVRENA's LORD Bank `0" + kind + " Transfer Notice:\r\n  `0" + from +
         " `!has transferred `$" + amount + " `0" + kind + " \r\n  `!to your `%IGM " + kind +
         " Bank `!account today.\r\n";
}

// The keys are the name, a bare Enter that takes the default Yes, and the amount. Robert goes from
// 10 to 1,210 gems and the visitor from 5,000 to 3,800.
TEST_F(TransferTest, GemsArriveWithMailAndBothRecordsWritten) {
  typed.Type("bob\r\r1200\r");
  Transfer_Gems(c, h, b);
  EXPECT_EQ(Disk(1).BankGems, 1210);
  EXPECT_EQ(Disk(0).BankGems, 3800);
  EXPECT_EQ(Disk(0).GemsTransCount, 1);
  EXPECT_EQ(Disk(0).GemsTransAmount, 1200);
  // Memory and file must agree after a transfer, or a later save of the record in memory would
  // undo the debit.
  EXPECT_EQ(b.Rec, Disk(0));
  EXPECT_EQ(Mail(1), Notice("Gems", "Sir John", "1,200"));
  const auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "    `!Do you mean `$Bob the Bold`6? `#[`!Y`#/`!n`#] `$`%Yes!"));
  EXPECT_TRUE(Has_Line(lines, "    `!You have transferred `$1,200 `0Gems `%successfully"));
  EXPECT_TRUE(Has_Line(lines, "    `!to the warrior `0Bob the Bold."));
  EXPECT_TRUE(Has_Line(lines, "  `@DONE!  `%Your new `0Gems Bank `%balance is now `$3,800 `#Gems."));
  EXPECT_TRUE(Has_Line(lines, "  `!You have made `01 `#Gems Transfers `!so far today."));
}

// The existing file differs from the usual name in case alone, so on a case-sensitive file system
// a plain open would start a second mail file. Here y answers the offer without an Enter.
TEST_F(TransferTest, GoldGoesIntoAnExistingMailFileWhateverItsCase) {
  test::Write_Bytes(lord.Dir() + "mail1.dat", "old\r\n");
  typed.Type("BOB\ry150000000\r");
  // Raised in memory while the file still says 1,000,000. The debit starts from the record in
  // memory: 200,000,000 less the cut amount of 100,000,000 leaves 100,000,000 on disk.
  b.Rec.BankGold = 200000000;
  Transfer_Gold(c, h, b);
  // Cut to the per-transfer limit.
  EXPECT_EQ(Disk(1).BankGold, 100000100);
  EXPECT_EQ(Disk(0).BankGold, 100000000);
  EXPECT_EQ(Read_Bytes(lord.Dir() + "mail1.dat"), "old\r\n" + Notice("Gold", "Sir John", "100,000,000"));
  EXPECT_FALSE(test::Exists(lord.Dir() + "Mail1.DAT"));
  EXPECT_TRUE(Has_Line(Lines(), "  `%So, your `!Gold Transfer `%amount is reset to `!100 Million."));
}

// (gold?, balance, sent today, recipient balance, typed amount) -> the line
// shown, what the recipient and the visitor hold on disk afterwards.
struct AmountCase {
  // Also the suffix of the generated test's name.
  const char* name;
  bool gold;
  // The first two are the visitor's, the third the recipient's, all before the transfer.
  int32_t balance, sent, recipient;
  const char* amount;
  const char* line;
  int32_t recipient_after, visitor_after;
  // Whether the visitor's record reached the disk at all, which can be true although no money
  // moved.
  bool visitor_written;
};

class TransferAmounts : public TransferTest, public testing::WithParamInterface<AmountCase> {};

// Runs one row of the tables below through a whole transfer to Bob.
TEST_P(TransferAmounts, Outcome) {
  const AmountCase& t = GetParam();
  BankPlayerRec robert = Disk(1);
  (t.gold ? robert.BankGold : robert.BankGems) = t.recipient;
  // The recipient's balance has to be in the file, because the credit reads that record again
  // under the lock. The visitor's figures are set in memory, where the transfer takes them from.
  Write_Bank_Record(Db(), 1, robert);
  (t.gold ? b.Rec.BankGold : b.Rec.BankGems) = t.balance;
  (t.gold ? b.Rec.GoldTransAmount : b.Rec.GemsTransAmount) = t.sent;
  b.Rec.GoldInterest = 777;  // only in memory: shows whether the record was written
  typed.Type(std::string("Bob\r\r") + t.amount + "\r");
  if (t.gold) Transfer_Gold(c, h, b);
  else Transfer_Gems(c, h, b);

  const BankPlayerRec r = Disk(1);
  const BankPlayerRec me = Disk(0);
  EXPECT_EQ(t.gold ? r.BankGold : r.BankGems, t.recipient_after);
  EXPECT_EQ(t.gold ? b.Rec.BankGold : b.Rec.BankGems, t.visitor_after);
  // The file never held 777 before, so finding it there proves a save even when the balances are
  // unchanged.
  EXPECT_EQ(me.GoldInterest == 777, t.visitor_written);
  if (t.visitor_written) {
    EXPECT_EQ(me, b.Rec);
  }
  // A row with an empty line leaves the screen unchecked.
  if (t.line[0]) {
    EXPECT_TRUE(Has_Line(Lines(), t.line)) << testing::PrintToString(Lines());
  }
  // A notice must exist exactly when the recipient's balance changed; a refused transfer leaves no
  // mail.
  const bool moved = t.recipient_after != t.recipient;
  EXPECT_EQ(!Mail(1).empty(), moved);
}

// The daily limit counts what was sent before: 80,000 plus a cut 25,000 is 105,000 and refused,
// while 70,000 plus 25,000 is 95,000 and goes through. The recipient's ceiling is inclusive:
// 1,999,000 + 1,000 = 2,000,000 is accepted and one gem more is not. Zero ends without a save, but
// a negative amount and a ceiling refusal both write the visitor's record.
const AmountCase kAmounts[] = {
    {"GemsZero", false, 5000, 0, 10, "0", "", 10, 5000, false},
    {"GemsAll", false, 5000, 0, 10, "5000", "  `@DONE!  `%Your new `0Gems Bank `%balance is now `$0 `#Gems.", 5010, 0, true},
    {"GemsCutThenDailyLimit", false, 50000, 80000, 10, "30000",
     "  `0Transfers `%may not exceed `$100,000 `0Gems per day.", 10, 50000, false},
    {"GemsCutFits", false, 50000, 70000, 10, "30000", "  `%So, your `!Gems Transfer `%amount is reset to `$25,000.",
     25010, 25000, true},
    {"GemsNegativeStillSaves", false, 5000, 0, 10, "-7", "  `%You either entered Zero or a negative amount.  Try again.",
     10, 5000, true},
    {"GemsRecipientCeiling", false, 5000, 0, 1999000, "1001",
     "    `!their `0Bank Gems `!would go negative.  `#Transfer Cancelled.", 1999000, 5000, true},
    {"GemsRecipientExactlyFull", false, 5000, 0, 1999000, "1000", "", 2000000, 4000, true},
};

// Gold tests the day's total before cutting the amount: 100 + 450 million is over 500 million and
// refused, although the cut 100 million would have fitted; 50 + 450 million is exactly the limit,
// passes and is then cut. 450,000,000 + 1,800,000,000 does not fit in 32 bits, and a sum wrapped
// below zero would slip under the limit. The fourteen typed digits become 1234567890, more than
// the account holds, so the request is denied and the visitor's record saved.
const AmountCase kGoldAmounts[] = {
    {"GoldDailyTestBeforeCut", true, 600000000, 100000000, 100, "450000000",
     "  `0Transfers `%may not exceed `$500 Million `0Gold per day.", 100, 600000000, false},
    {"GoldDailyTotalPastTwoBillionRefused", true, 2000000000, 450000000, 100, "1800000000",
     "  `0Transfers `%may not exceed `$500 Million `0Gold per day.", 100, 2000000000, false},
    {"GoldCutFits", true, 600000000, 50000000, 100, "450000000",
     "  `%Each `$Gold Transfer `%is limited to `$100 Million `0Gold.", 100000100, 500000000, true},
    {"GoldNegativeStillSaves", true, 600, 0, 100, "-1", "  `@Gold Transfer Aborted!", 100, 600, true},
    {"GoldRecipientCeiling", true, 600000000, 0, 1950000000, "100000000",
     "    `!their IGM Bank Gold account would go negative.  `#Transfer Cancelled.", 1950000000, 600000000, true},
    {"GoldTooLongTypedIsCutToTenCharacters", true, 1000000000, 0, 100, "12345678901234",
     "  `@\"Gold Coins Transfer Request Denied!!  `!You do `@NOT `!have that many", 100, 1000000000, true},
};

// The generator turns each row's name into the test name, so names must be unique within a table
// and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Gems, TransferAmounts, testing::ValuesIn(kAmounts),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Gold, TransferAmounts, testing::ValuesIn(kGoldAmounts),
                         [](const auto& i) { return std::string(i.param.name); });

// One gem more than the 5,000 held. The losses hit both files: charm 25 and experience 1,000 in
// PLAYER.DAT, and by the same amounts CharmGain (3 - 2 = 1) and WisdomPoints (500 - 75 = 425) in
// the bank record.
TEST_F(TransferTest, AskingForMoreThanTheAccountIsPunished) {
  h.Player.Charm = 25;
  h.Player.Experience = 1000;
  b.Rec.CharmGain = 3;
  b.Rec.WisdomPoints = 500;
  typed.Type("bob\r\r5001\r");
  Transfer_Gems(c, h, b);
  EXPECT_EQ(Disk(1).BankGems, 10);
  EXPECT_EQ(lord.Read_Player(0).Charm, 23);
  EXPECT_EQ(lord.Read_Player(0).Experience, 925);  // 75 = 7.5 % of 1,000
  EXPECT_EQ(Disk(0).CharmGain, 1);
  EXPECT_EQ(Disk(0).WisdomPoints, 425);
  EXPECT_TRUE(Has_Line(Lines(), "    `!You just `@LOST `$2 `0Charm Points`%!!"));
  EXPECT_TRUE(Has_Line(Lines(), "    `!You just `@LOST `$75 `0Experience Points`%!!"));
}

TEST_F(TransferTest, CheaterCharmPenaltyRoundsHalvesToEven) {
  // The penalty is a tenth of the charm: 2.5 gives 2, 1.5 gives 2 and 0.5 gives 0. Negative charm
  // costs nothing; a tenth of -40 taken away would raise it.
  struct { int16_t charm; int expect; } cases[] = {{25, 2}, {15, 2}, {5, 0}, {0, 0}, {-40, 0}};
  for (const auto& t : cases) {
    h.Player.Charm = t.charm;
    h.Player.Experience = 0;
    Clear();
    Punish_Cheater(c, h, b, "Gems");
    EXPECT_EQ(h.Player.Charm, t.charm - t.expect) << t.charm;
    EXPECT_EQ(lord.Read_Player(0).Charm, h.Player.Charm);
    // The charm line is left out when nothing was lost.
    EXPECT_EQ(Has_Line(Lines(), "    `!You just `@LOST `$" + std::to_string(t.expect) + " `0Charm Points`%!!"),
              t.expect > 0);
    EXPECT_TRUE(Has_Line(Lines(), "  `$Gems `!in your IGM Bank account`%!!  `0Either you failed to pay"));
  }
}

TEST_F(TransferTest, SelfTransferCostsExperienceRoundedHalfToEven) {
  // The penalty is 2 % of the experience: 2.5 gives 2, 3.5 gives 4, and 12,000,000 is held to
  // kSelfTransferPenaltyCap. Negative experience loses nothing.
  struct { int32_t exp; int32_t penalty; } cases[] = {
      {125, 2}, {175, 4}, {0, 0}, {-300, 0}, {600000000, 10000000}};
  for (const auto& t : cases) {
    h.Player.Experience = t.exp;
    b.Rec.WisdomPoints = 20000000;
    Clear();
    // No amount is queued, because naming oneself ends the session once the offer is accepted.
    typed.Type("sir\r\r");
    Transfer_Gold(c, h, b);
    EXPECT_EQ(lord.Read_Player(0).Experience, t.exp - t.penalty) << t.exp;
    EXPECT_EQ(Disk(0).WisdomPoints, 20000000 - t.penalty);
    // Unlike the charm line for cheaters, this one appears even for a loss of 0.
    EXPECT_TRUE(Has_Line(Lines(), "      `%You just `@LOST `$" + Comma_Str(t.penalty) + " `#Experience Points`%!!"));
    EXPECT_TRUE(Has_Line(Lines(), "  `!Reason:  You can't transfer stuff to yourself! "));
    EXPECT_EQ(Disk(0).BankGold, 1000000);
  }
}

TEST_F(TransferTest, EveryNameContainingTheTextIsOfferedInTurn) {
  typed.Type("a\rnn");
  Transfer_Gems(c, h, b);
  const auto lines = Lines();
  int offers = 0;
  for (const auto& l : lines)
    if (l.find("Do you mean") != std::string::npos) ++offers;
  // Alice (colour codes do not hide the A), then Carol.
  EXPECT_EQ(offers, 2);
  // Both n answers were used, one for each offer. Carol is offered although she is on line, since
  // that is tested after a player is chosen.
  EXPECT_EQ(typed.Left(), 0u);
  EXPECT_TRUE(Has_Line(lines, "    `!Do you mean `$`2Alice`6? `#[`!Y`#/`!n`#] `$`%No!"));
  EXPECT_TRUE(Has_Line(lines, "  `!\"I am afraid that I don't know that warrior.\" "));
  EXPECT_TRUE(Has_Line(lines, "  `@Aborting IGM Bank `!Gems Transfer Session."));
  EXPECT_EQ(Disk(0).BankGems, 5000);
}

// Blanks alone count as no name. The x matches nothing but the deleted slot, which is skipped, and
// Carol is refused after her offer is accepted.
TEST_F(TransferTest, RefusedRecipients) {
  struct {
    const char* typed;
    const char* line;
  } cases[] = {
      {"\r", "  `@Oops, you forgot to type in a warrior's name.  Try again."},
      {" \r", "  `@Oops, you forgot to type in a warrior's name.  Try again."},
      {"   \r", "  `@Oops, you forgot to type in a warrior's name.  Try again."},
      {"Nobody\r", "  `!\"I am afraid that I don't know that warrior.\" "},
      {"x\r", "  `!\"I am afraid that I don't know that warrior.\" "},
      {"carol\r\r", "  `!Reason:  That player is online, either in `@LORD `!or in an IGM."},
  };
  for (const auto& t : cases) {
    Clear();
    typed.Type(t.typed);
    Transfer_Gems(c, h, b);
    EXPECT_TRUE(Has_Line(Lines(), t.line)) << t.typed;
    EXPECT_EQ(typed.Left(), 0u);
    EXPECT_EQ(Disk(0).BankGems, 5000);
    // Carol's account, at position 3.
    EXPECT_EQ(Disk(3).BankGems, 0);
  }
}

TEST_F(TransferTest, RecipientWithoutBankRecord) {
  lord.Add_Player(Sample_Player("Dave", "Dave Newcomer"));
  typed.Type("dave\r\r");
  Transfer_Gold(c, h, b);
  const auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "    `@Read_Bank_Record ERROR`#: `0That warrior was `#Not Found."));
  EXPECT_TRUE(Has_Line(lines, "  `!**** Cancelling Gold Transfer request. ****"));
  // A failed lookup must not create an account for the recipient.
  EXPECT_EQ(Records().size(), 4u);
}

// Names are keys upper-cased and without colour codes, in PLAYER.DAT and
// in BANKPLAY.DAT alike.
TEST_F(TransferTest, ColourCodesNeverHideAName) {
  // Without codes the names read Dragon and Dragon Slayer. The codes split both words, so a plain
  // search for the typed text would miss the player, and a plain comparison would miss the
  // account.
  const int slayer = lord.Add_Player(Sample_Player("Dr`4ag`%on", "Dra`2gon Slayer"));
  BankPlayerRec rec = Customer("DRAGON SLAYER", "Dragon", 0, 0);
  rec.PlayerNum = static_cast<uint8_t>(slayer);
  std::vector<BankPlayerRec> recs = Records();
  recs.push_back(rec);
  test::Write_Database(Db(), recs);
  typed.Type("dragon\r\r100\r");
  Transfer_Gold(c, h, b);
  EXPECT_EQ(Disk(4).BankGold, 100);
  EXPECT_EQ(Disk(0).BankGold, 1000000 - 100);
  EXPECT_EQ(Mail(slayer), Notice("Gold", "Sir John", "100"));
}

// The visitor's account found by a piece of his name ("John" for John
// Smith) is never the account of another player called John.
TEST_F(TransferTest, CreditNeverLandsOnTheVisitorsOwnRecord) {
  const int johnny = lord.Add_Player(Sample_Player("Johnny", "John"));
  // The visitor's account now carries exactly the recipient's real name, so an exact match would
  // pick it if the visitor's own record were not excluded.
  b.Rec.RealName = "John";
  // The list is built before the call, so the old records are read before the file is replaced.
  test::Write_Database(Db(), {b.Rec, Disk(1), Disk(2), Disk(3)});
  // The amount is queued as well, so a wrong match would go through and show in the balances.
  typed.Type("johnny\r\r300\r");
  Transfer_Gold(c, h, b);
  EXPECT_EQ(Disk(0).BankGold, 1000000);
  EXPECT_EQ(b.Rec.BankGold, 1000000);
  EXPECT_EQ(Disk(0).GoldTransCount, 0);
  EXPECT_TRUE(Mail(0).empty());
  EXPECT_TRUE(Mail(johnny).empty());
  EXPECT_TRUE(Has_Line(Lines(), "  `!**** Cancelling Gold Transfer request. ****"));
}

// No keys are queued, as the refusal comes before the first question.
TEST_F(TransferTest, EmptyAccountIsRefusedBeforeTheName) {
  b.Rec.BankGems = 0;
  Transfer_Gems(c, h, b);
  EXPECT_TRUE(Has_Line(Lines(), "  `@WHOA!!! `!Your `0Gems Bank `!account is `@EMPTY`%!!  `!You can't transfer "));
}

TEST(MatchRecipient, ExactNameBeforeALongerNameThatContainsIt) {
  std::vector<BankPlayerRec> recs = {Customer("Joanne Ann", "Jo", 0, 0), Customer("X", "gone", 0, 0),
                                     Customer("ann", "Ann", 0, 0), Customer("Ann Other", "Other", 0, 0)};
  // Position 0 also contains ANN and comes first, but an exact match anywhere in the file wins
  // over a partial one.
  EXPECT_EQ(Match_Recipient(recs, "Ann", "Someone", 0), 2);
  EXPECT_EQ(Match_Recipient(recs, "Ann Other", "Someone", 7), 3);
  recs[2].LordName = "* DELETED *";
  // With the exact record deleted, two names still contain ANN, but neither is on player number 7.
  EXPECT_EQ(Match_Recipient(recs, "ANN", "Someone", 7), -1);
  EXPECT_EQ(Match_Recipient(recs, "", "Someone", 0), -1);
}

// The credit goes to the recipient's own record only: the name itself, or a
// record on the recipient's LORD player number that holds the name or is a
// piece of it. A player without an account here credits nobody.
TEST(MatchRecipient, OnlyTheRecipientsOwnRecord) {
  // Works on a copy, so records can be built inside the list.
  auto on = [](BankPlayerRec r, uint8_t n) {
    r.PlayerNum = n;
    return r;
  };
  // The deleted record shares player number 2 with Robert, so the search has to pass over it and
  // go on to position 3.
  const std::vector<BankPlayerRec> recs = {
      on(Customer("Bob Smithers", "Bobby", 0, 0), 5), on(Customer("Bob Smith Jr", "Junior", 0, 0), 6),
      on(Customer("X", "* DELETED *", 0, 0), 2), on(Customer("Robert", "Rob", 0, 0), 2),
      on(Customer("Ann Other", "Other", 0, 0), 3)};
  // The same piece of a name gives different answers by number: Robert is accepted for Robert
  // Brown as player 2 and refused as player 4. An exact name needs no matching number, as player 9
  // shows.
  struct Case {
    const char* recipient;
    int play_num;
    const char* visitor;
    int64_t want;
  } cases[] = {
      {"Bob Smith", 1, "Someone", -1},      // no account: not Bob Smithers's
      {"Bob Smith", 6, "Someone", 1},       // his own number, his name in it
      {"Robert Brown", 2, "Someone", 3},    // renamed on the BBS: a piece on his number
      {"Robert Brown", 4, "Someone", -1},
      {"bob smithers", 9, "Someone", 0},    // the name itself
      {"Ann Other", 3, "ANN OTHER", -1},    // never the visitor's own
  };
  for (const Case& k : cases)
    EXPECT_EQ(Match_Recipient(recs, k.recipient, k.visitor, k.play_num), k.want) << k.recipient << " #" << k.play_num;
}

TEST_F(TransferTest, CreditRereadsTheRecordUnderTheLock) {
  Recipient r;
  // PlayNum stays -1, so the account can be found by its exact name alone.
  r.RealName = "Robert Brown";
  ASSERT_TRUE(Read_Bank_Record(c, h, b, r));
  EXPECT_EQ(r.Pos, 1);
  // Another node credits Robert, then its daily rewrite moves him.
  BankPlayerRec robert = Disk(1);
  robert.BankGold += 500;
  // Swaps Alice and the visitor around Robert, who keeps position 1 but now has 600 gold.
  // Crediting the copy in r would lose the 500.
  test::Write_Database(Db(), {Disk(2), robert, Disk(0)});
  EXPECT_EQ(Transfer_Credit(c, h, b, r, true, 1000), CreditResult::Done);
  EXPECT_EQ(r.Pos, 1);
  // Now Robert moves to position 2 and Alice takes position 1, where a write to the remembered
  // position would land.
  test::Write_Database(Db(), {Disk(2), Disk(0), Disk(1)});
  EXPECT_EQ(Transfer_Credit(c, h, b, r, true, 1000), CreditResult::Done);
  EXPECT_EQ(r.Pos, 2);
  // 100 + 500 + 1,000 + 1,000. Alice, at the old position, must still have nothing.
  EXPECT_EQ(Disk(2).BankGold, 2600);
  EXPECT_EQ(Disk(1).BankGold, 0);
  // Robert's account is dropped from the file, which has to be reported instead of crediting
  // whoever is left.
  test::Write_Database(Db(), {Disk(0), Disk(1)});
  EXPECT_EQ(Transfer_Credit(c, h, b, r, true, 1000), CreditResult::Gone);
}

// Two nodes send gold to Robert at once, many times over: every coin
// arrives and every notice is whole.
TEST_F(TransferTest, TwoProcessesSendingToOneRecipient) {
  lord.Add_Player(Sample_Player("Lady Jane", "Jane Doe"));
  BankPlayerRec jane = Customer("Jane Doe", "Lady Jane", 1000000, 0);
  std::vector<BankPlayerRec> recs = Records();
  recs.push_back(jane);
  test::Write_Database(Db(), recs);
  // Well past the 5 transfers a day in the configuration: that count is checked by the banking
  // menu, which this test bypasses. The amounts stay far below the daily gold limit.
  constexpr int kRounds = 100;

  // One node's whole session, with its own console, keys and state, so the processes meet in the
  // files alone.
  auto node = [&](int play_num, int pos, int amount) {
    RealClock real;
    ScriptedKeys node_keys;
    Console con(Console::Edition::Door, real);
    RecordingSink out;
    con.remote = &out;
    con.keys = &node_keys;
    HostState hs;
    hs.LordDir = lord.Dir();
    hs.PlayNum = static_cast<uint8_t>(play_num);
    hs.Player = lord.Read_Player(play_num);
    hs.HostPlayerLoaded = true;
    // Copied for the configuration; Loaded then puts this node's own record and position in place
    // of the fixture visitor's.
    BankState bs = b;
    test::Loaded(bs, Records().at(static_cast<size_t>(pos)), pos);
    for (int i = 0; i < kRounds; ++i) {
      node_keys.Type("Bob\r\r" + std::to_string(amount) + "\r");
      Transfer_Gold(con, hs, bs);
    }
  };
  pid_t kids[2];
  // Player number, position in BANKPLAY.DAT and gold per transfer. Jane is player 5 but bank
  // record 4.
  const int who[2][3] = {{0, 0, 7}, {5, 4, 11}};
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      int rc = 0;
      // An exception must not escape into the test runner, which the child has inherited; it
      // becomes exit code 1 for the parent to see.
      try {
        node(who[k][0], who[k][1], who[k][2]);
      } catch (...) {
        rc = 1;
      }
      // Leaves without running destructors or flushing inherited output buffers, so the child
      // neither tears down the fixture nor prints the parent's pending output again.
      _exit(rc);
    }
  }
  // Both children must have finished before the files are read.
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 100 + 100 × 18 = 1,900. A credit based on a stale read would overwrite the other node's and
  // leave less.
  EXPECT_EQ(Disk(1).BankGold, 100 + kRounds * (7 + 11));
  EXPECT_EQ(Disk(0).BankGold, 1000000 - kRounds * 7);
  EXPECT_EQ(Disk(4).BankGold, 1000000 - kRounds * 11);
  const std::string mail = Mail(1);
  const std::string a = Notice("Gold", "Sir John", "7"), j = Notice("Gold", "Lady Jane", "11");
  size_t from_a = 0, from_j = 0, at = 0;
  // The notices may come in any order, so the walk takes whichever of the two matches whole at the
  // current offset.
  while (at < mail.size()) {
    if (mail.compare(at, a.size(), a) == 0) {
      ++from_a;
      at += a.size();
    } else if (mail.compare(at, j.size(), j) == 0) {
      ++from_j;
      at += j.size();
    } else {
      ADD_FAILURE() << "broken notice at " << at;
      // Nothing matched, so the offset cannot advance and the loop would never end.
      break;
    }
  }
  EXPECT_EQ(from_a, size_t{kRounds});
  EXPECT_EQ(from_j, size_t{kRounds});
}

}  // namespace
}  // namespace tlb
