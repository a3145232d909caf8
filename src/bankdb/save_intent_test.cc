#include "bankdb/save_intent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "bankdb/bank_db.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/maintenance.h"
#include "base/fileio.h"
#include "base/test_seams.h"
#include "base/wrap.h"
#include "host/host_player.h"
#include "host/host_testutil.h"
#include "store/event_log.h"
#include "store/files.h"

namespace tlb {
namespace {

using test::Customer;

// A deposit of 300 from the hand into this bank and 40 into LORD's bank,
// saved once for real: the intent as the save wrote it, and both files
// before and after.
class SaveIntentTest : public test::BankFixture {
 protected:
  test::Lord_Fixture lord;
  Bytes intent, player_old, player_new, bank_old, bank_new;

  void SetUp() override {
    h.LordDir = lord.Dir();
    h.PlayNum = 1;
    lord.Add_Player(test::Sample_Player("Other", "Other Person"));
    h.Player = lord.Read_Player(lord.Add_Player(test::Sample_Player("Sir John", "John Smith")));
    h.HostPlayerLoaded = true;
    test::Loaded(b, Customer("John Smith", "Sir John", 1000, 7), 1);
    test::Write_Database(Db(), {Customer("Other", "O", 5, 0), b.Rec});
    player_old = lord.Player_Bytes();
    bank_old = test::Read_Bytes(Db());

    h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 340);
    h.Player.GoldInBank = Add32(h.Player.GoldInBank, 40);
    b.Rec.BankGold += 300;
    Hold_Move(c, "deposit", "gold", 300, 300, "John Smith");
    Hold_Lord_Move(c, "lord-deposit", 40, {-40, 40}, "John Smith");
    // The intent as it stands when LORD's record is about to be written.
    Set_Write_Step_For_Test([this](const char* step, const std::string& path) {
      if (std::string(step) == "write" && path == lord.Player_Path() && intent.empty())
        intent = test::Read_Bytes(Intent_Path(dir.path()));
    });
    Play_Transcript(c, Save_Visit_Records(c, b, h));
    Set_Write_Step_For_Test(nullptr);
    player_new = lord.Player_Bytes();
    bank_new = test::Read_Bytes(Db());
    ASSERT_FALSE(intent.empty());
    ASSERT_FALSE(File_Exists(Intent_Path(dir.path())));
    Open_Event_Log(c, dir.path());
  }

  std::string Intent() const { return Intent_Path(dir.path()); }
  std::vector<std::string> Aside(const char* suffix) const {
    std::vector<std::string> out;
    DIR* d = opendir(dir.path().c_str());
    while (dirent* e = readdir(d))
      if (std::string n = e->d_name; n.starts_with("TLBPAIR.") && n.ends_with(suffix)) out.push_back(n);
    closedir(d);
    return out;
  }
};

TEST_F(SaveIntentTest, WhatTheSaveWritesReadsBack) {
  std::optional<SaveIntent> i = Decode_Intent(intent);
  ASSERT_TRUE(i);
  EXPECT_EQ(Encode_Intent(*i), intent);
  EXPECT_EQ(i->Name, "John Smith");
  EXPECT_EQ(i->Player_Path, lord.Player_Path());
  EXPECT_EQ(i->Player_At, 236);
  EXPECT_EQ(i->Player_Old, player_old.substr(236, 236));
  EXPECT_EQ(i->Player_New, player_new.substr(236, 236));
  EXPECT_EQ(i->Bank_Old, bank_old.substr(static_cast<size_t>(i->Bank_At), i->Bank_New.size()));
  EXPECT_EQ(i->Bank_New, bank_new.substr(static_cast<size_t>(i->Bank_At), i->Bank_New.size()));
  EXPECT_EQ(i->After, (Balances{1300, 7}));
  EXPECT_EQ(i->Change, (Balances{300, 0}));
  EXPECT_TRUE(i->Run.starts_with("TLB lock host=")) << i->Run;
  EXPECT_EQ(i->Lines, (std::vector<std::string>{"deposit gold 300 \"John Smith\" bank 1300 gems 7",
                                                "lord-deposit gold 40 \"John Smith\" lord-bank 25040 hand 1160"}));
  // Anything short of the whole file is no intent.
  for (size_t cut : {intent.size() - 4, intent.size() / 2, size_t{0}})
    EXPECT_FALSE(Decode_Intent(intent.substr(0, cut))) << cut;
}

// The pair cut anywhere: what each file holds decides, the files end whole
// (both old or both new) wherever that can be told, and the log says what
// was done, with the save's own lines before a completion.
TEST_F(SaveIntentTest, ACutPairIsSettledByWhatTheFilesHold) {
  // Old_Left, New_Left: LORD's On_Now byte changed by LORD (the player
  // back from the module), nothing else.
  // New_As_Left (after only): the new image with On_Now as LORD left it.
  enum State { Old, New, Changed, Old_Left, New_Left, New_As_Left };
  const struct {
    State lord, bank;
    Settled how;
    State lord_after, bank_after;  // Changed: as planted
  } cases[] = {
      {Old, Old, Settled::Completed, New, New},
      {New, Old, Settled::Completed, New, New},
      {Old, New, Settled::Completed, New, New},
      {New, New, Settled::Completed, New, New},
      {Changed, New, Settled::Completed, Changed, New},
      {Old, Changed, Settled::Rolled_Back, Old, Changed},
      {New, Changed, Settled::Kept, New, Changed},
      {Changed, Old, Settled::Kept, Changed, Old},
      {Changed, Changed, Settled::Kept, Changed, Changed},
      {Old_Left, Old, Settled::Completed, New_As_Left, New},
      {New_Left, Old, Settled::Completed, New_Left, New},
      {Old_Left, Changed, Settled::Rolled_Back, Old_Left, Changed},
  };
  // LORD's own change (a fight's gold) and another program's (an edit of
  // the day's withdrawals).
  Bytes player_changed = player_new;
  player_changed[236 + 109] = static_cast<char>(player_changed[236 + 109] + 1);
  Bytes bank_changed = bank_old;
  bank_changed[127 + 100] = static_cast<char>(bank_changed[127 + 100] + 1);
  auto left = [](Bytes image) {
    image[236 + kHostOnNowOffset] = static_cast<char>(image[236 + kHostOnNowOffset] ^ 1);
    return image;
  };
  auto player = [&](State s) {
    return s == Old ? player_old : s == New ? player_new : s == Old_Left ? left(player_old)
                                                        : s == New_Left ? left(player_new) : player_changed;
  };
  auto bank = [&](State s) { return s == Old ? bank_old : s == New ? bank_new : bank_changed; };
  const char* names[] = {"old", "new", "changed", "old, On_Now changed by LORD", "new, On_Now changed by LORD"};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("LORD's ") + names[k.lord] + ", the bank's " + names[k.bank]);
    std::remove((dir.path() + "TLBLOG.TXT").c_str());
    for (const std::string& n : Aside(".KEPT")) std::remove((dir / n).c_str());
    test::Write_Bytes(lord.Player_Path(), player(k.lord));
    test::Write_Bytes(Db(), bank(k.bank));
    test::Write_Bytes(Intent(), intent);

    const Settle_Result r = Settle_Intent_Locked(Intent(), lord.Player_Path(), Db());
    EXPECT_EQ(r.How, k.how);
    Bytes lord_after = player(k.lord_after);
    if (k.lord_after == New_As_Left) {
      lord_after = player_new;
      lord_after[236 + kHostOnNowOffset] = player(k.lord)[236 + kHostOnNowOffset];
    }
    EXPECT_EQ(lord.Player_Bytes(), lord_after);
    EXPECT_EQ(test::Read_Bytes(Db()), bank(k.bank_after));
    EXPECT_EQ(r.Player_Written, (k.lord == Old || k.lord == Old_Left) && k.how == Settled::Completed);
    EXPECT_FALSE(File_Exists(Intent()));
    EXPECT_EQ(Aside(".KEPT").size(), k.how == Settled::Kept ? 1u : 0u);
    const std::string token = Decode_Intent(intent)->Run;
    ASSERT_TRUE(token.starts_with("TLB lock host="));
    const std::string run = " run \"" + token.substr(9, token.find('\n') - 9) + "\"";
    std::vector<std::string> want;
    if (k.how == Settled::Completed)
      want = {"deposit gold 300 \"John Smith\" bank 1300 gems 7",
              "lord-deposit gold 40 \"John Smith\" lord-bank 25040 hand 1160",
              "intent completed \"John Smith\" bank 1300 gems 7" + run};
    if (k.how == Settled::Rolled_Back) want = {"intent rolled-back \"John Smith\" bank 1000 gems 7" + run};
    if (k.how == Settled::Kept) want = {"intent kept \"John Smith\" gold 300 gems 0" + run};
    EXPECT_EQ(r.Lines, want);
  }
}

// A kept intent is reported once: it is set aside, and the next program
// finds none. A torn one is set aside too, with an error line.
TEST_F(SaveIntentTest, KeptAndUnreadableIntentsAreSetAsideOnce) {
  Bytes player_changed = player_new;
  player_changed[236 + 109] = static_cast<char>(player_changed[236 + 109] + 1);
  test::Write_Bytes(lord.Player_Path(), player_changed);
  test::Write_Bytes(Db(), bank_old);
  test::Write_Bytes(Intent(), intent);
  EXPECT_EQ(Settle_Save_Intent(c, b.Files).How, Settled::Kept);
  EXPECT_EQ(Settle_Save_Intent(c, b.Files).How, Settled::None);
  EXPECT_EQ(Aside(".KEPT").size(), 1u);
  const std::string log = test::Read_Bytes(dir.path() + "TLBLOG.TXT");
  EXPECT_EQ(Split_Lines(log).size(), 1u) << log;
  EXPECT_NE(log.find("intent kept \"John Smith\" gold 300 gems 0 run \"host="), std::string::npos) << log;
  // Lock files are gone again.
  EXPECT_FALSE(File_Exists(lord.Path("PLAYER.DAX")));
  EXPECT_FALSE(File_Exists(dir.path() + "BANKPLAY.DAX"));

  test::Write_Bytes(Intent(), intent.substr(0, intent.size() / 2));
  EXPECT_EQ(Settle_Save_Intent(c, b.Files).How, Settled::None);
  EXPECT_FALSE(File_Exists(Intent()));
  EXPECT_EQ(Aside(".BAD").size(), 1u);
  EXPECT_EQ(lord.Player_Bytes(), player_changed);
  EXPECT_EQ(test::Read_Bytes(Db()), bank_old);
}

// A writer on this host that still runs (it stalled and lost its locks)
// may go on: its pair is left alone, and so is one for other files than
// those held.
TEST_F(SaveIntentTest, ALiveWritersOrAnotherFilesPairIsLeftAlone) {
  test::Write_Bytes(lord.Player_Path(), player_old);
  test::Write_Bytes(Db(), bank_old);
  SaveIntent live = *Decode_Intent(intent);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  live.Run = "TLB lock host=" + std::string(host) + " pid=" + std::to_string(getppid()) + " id=1 n=1\n";
  test::Write_Bytes(Intent(), Encode_Intent(live));
  EXPECT_EQ(Settle_Intent_Locked(Intent(), lord.Player_Path(), Db()).How, Settled::None);
  EXPECT_EQ(test::Read_Bytes(Intent()), Encode_Intent(live));

  test::Write_Bytes(Intent(), intent);
  EXPECT_EQ(Settle_Intent_Locked(Intent(), lord.Path("OTHER.DAT"), Db()).How, Settled::None);
  EXPECT_EQ(lord.Player_Bytes(), player_old);
  EXPECT_EQ(test::Read_Bytes(Db()), bank_old);
  EXPECT_EQ(test::Read_Bytes(Intent()), intent);
}

// The next save of both records settles what another run left before it
// writes its own, and its own merge then starts from the completed pair.
TEST_F(SaveIntentTest, TheNextSaveSettlesFirst) {
  test::Write_Bytes(lord.Player_Path(), player_new);
  test::Write_Bytes(Db(), bank_old);
  test::Write_Bytes(Intent(), intent);
  // The next visit of the same player, loaded before the pair was whole.
  HostState h2 = h;
  h2.Player = lord.Read_Player(1);
  BankState b2 = b;
  test::Loaded(b2, Read_Bank_Records(Db())[1], 1);
  b2.Rec.BankGems += 2;
  Play_Transcript(c, Save_Visit_Records(c, b2, h2));
  EXPECT_FALSE(File_Exists(Intent()));
  EXPECT_EQ(Read_Bank_Records(Db())[1].BankGold, 1300);
  EXPECT_EQ(Read_Bank_Records(Db())[1].BankGems, 9);
  const std::string log = test::Read_Bytes(dir.path() + "TLBLOG.TXT");
  EXPECT_NE(log.find("intent completed \"John Smith\" bank 1300 gems 7"), std::string::npos) << log;
}

// The daily rewrite moves the records an intent points at: it settles the
// intent first, so the completed deposit is in the day's new file.
TEST_F(SaveIntentTest, TheDailyRewriteSettlesFirst) {
  test::Write_Bytes(lord.Player_Path(), player_new);
  test::Write_Bytes(Db(), bank_old);
  test::Write_Bytes(Intent(), intent);
  b.Today = BankDayStamp{2026, 4, 21};
  Play_Transcript(c, Save_Player_Data(c, b, h));
  EXPECT_FALSE(File_Exists(Intent()));
  EXPECT_EQ(Read_Bank_Records(Db())[1].BankGold, 1300 + 130);  // with the day's interest on it
  const std::string log = test::Read_Bytes(dir.path() + "TLBLOG.TXT");
  const size_t settled = log.find("intent completed \"John Smith\" bank 1300 gems 7");
  ASSERT_NE(settled, std::string::npos) << log;
  EXPECT_LT(settled, log.find("rewrite processed")) << log;
}

}  // namespace
}  // namespace tlb
