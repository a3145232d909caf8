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
#include "store/lock.h"

namespace tlb {
namespace {

using test::Customer;

constexpr int64_t kRec = static_cast<int64_t>(kBankRecSize);

// A deposit of 300 from the hand into this bank and 40 into LORD's bank,
// saved once for real: the intent as the save wrote it, and both files
// before and after. `visitor_at` puts the customer's record there (32
// straddles the first 4 KiB block edge).
class IntentBase : public test::BankFixture {
 protected:
  test::Lord_Fixture lord;
  Bytes intent, player_old, player_new, bank_old, bank_new;
  int64_t visitor_at = 1;

  void Save_Once(int64_t at) {
    visitor_at = at;
    h.LordDir = lord.Dir();
    h.PlayNum = 1;
    lord.Add_Player(test::Sample_Player("Other", "Other Person"));
    h.Player = lord.Read_Player(lord.Add_Player(test::Sample_Player("Sir John", "John Smith")));
    h.HostPlayerLoaded = true;
    std::vector<BankPlayerRec> recs;
    for (int64_t k = 0; k < at; ++k) recs.push_back(Customer("Other " + std::to_string(k), "O", 5, 0));
    test::Loaded(b, Customer("John Smith", "Sir John", 1000, 7), at);
    recs.push_back(b.Rec);
    recs.push_back(Customer("Last", "L", 9, 1));
    test::Write_Database(Db(), recs);
    player_old = lord.Player_Bytes();
    bank_old = test::Read_Bytes(Db());
    Open_Event_Log(c, dir.path());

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
    std::remove(Log().c_str());
  }

  std::string Intent() const { return Intent_Path(dir.path()); }
  std::string Log() const { return dir.path() + "TLBLOG.TXT"; }
  IntentFiles Files() const { return {lord.Player_Path(), Db()}; }
  Settle_Result Settle() {
    FileLock p(c, lord.Player_Path()), k(c, Db());
    return Settle_Intent_Locked(c, Intent(), Files());
  }
  std::string Log_Text() const { return File_Exists(Log()) ? test::Read_Bytes(Log()) : ""; }
  std::vector<std::string> Aside(const char* suffix) const {
    std::vector<std::string> out;
    DIR* d = opendir(dir.path().c_str());
    while (dirent* e = readdir(d))
      if (std::string n = e->d_name; n.starts_with("TLBPAIR.") && n.ends_with(suffix)) out.push_back(n);
    closedir(d);
    return out;
  }
  void Clear_Aside() {
    for (const char* kind : {".KEPT", ".BAD"})
      for (const std::string& n : Aside(kind)) std::remove((dir / n).c_str());
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

class SaveIntentTest : public IntentBase {
 protected:
  void SetUp() override { Save_Once(1); }
};

TEST_F(SaveIntentTest, WhatTheSaveWritesReadsBack) {
  std::optional<SaveIntent> i = Decode_Intent(intent);
  ASSERT_TRUE(i);
  EXPECT_EQ(Encode_Intent(*i), intent);
  EXPECT_EQ(i->Name, "John Smith");
  EXPECT_EQ(i->Visitor, 1);
  ASSERT_EQ(i->Pieces.size(), 2u);
  const IntentPiece& p = i->Pieces[0];
  EXPECT_EQ(p.File, IntentFile::Player);
  EXPECT_EQ(p.At, 236);
  EXPECT_EQ(p.Old, player_old.substr(236, 236));
  EXPECT_EQ(p.New, player_new.substr(236, 236));
  const IntentPiece& k = i->Pieces[1];
  EXPECT_EQ(k.File, IntentFile::Bank);
  EXPECT_EQ(k.At, kRec);
  EXPECT_EQ(k.Old, bank_old.substr(127, 127));
  EXPECT_EQ(k.New, bank_new.substr(127, 127));
  EXPECT_EQ(i->After, (Balances{1300, 7}));
  EXPECT_EQ(i->Change, (Balances{300, 0}));
  EXPECT_TRUE(i->Run.starts_with("TLB lock host=")) << i->Run;
  ASSERT_EQ(i->Lines.size(), 2u);
  EXPECT_TRUE(i->Lines[0].ends_with(" node 0 deposit gold 300 \"John Smith\" bank 1300 gems 7")) << i->Lines[0];
  EXPECT_TRUE(i->Lines[1].ends_with(" lord-deposit gold 40 \"John Smith\" lord-bank 25040 hand 1160")) << i->Lines[1];
  EXPECT_EQ(Check_Intent(*i, Files()), "");
  // No file path is in it: the same board under another path is the same.
  std::string hex;
  for (unsigned char ch : U8s(dir.path())) {
    hex.push_back("0123456789abcdef"[ch >> 4]);
    hex.push_back("0123456789abcdef"[ch & 15]);
  }
  EXPECT_EQ(intent.find(hex), std::string::npos);
  // Anything short of the whole file is no intent.
  for (size_t cut : {intent.size() - 4, intent.size() / 2, size_t{0}})
    EXPECT_FALSE(Decode_Intent(intent.substr(0, cut))) << cut;
}

// The save cut anywhere: what each file holds decides, the files end whole
// (both old or both new) wherever that can be told, and the log says what
// was done, with the save's own lines (once) before a completion.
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
  const std::string token = Decode_Intent(intent)->Run;
  ASSERT_TRUE(token.starts_with("TLB lock host="));
  const std::string run = " run \"" + token.substr(9, token.find('\n') - 9) + "\"";
  const std::vector<std::string> saved = Decode_Intent(intent)->Lines;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("LORD's ") + names[k.lord] + ", the bank's " + names[k.bank]);
    std::remove(Log().c_str());
    Clear_Aside();
    test::Write_Bytes(lord.Player_Path(), player(k.lord));
    test::Write_Bytes(Db(), bank(k.bank));
    test::Write_Bytes(Intent(), intent);

    const Settle_Result r = Settle();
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
    std::vector<std::string> want;
    if (k.how == Settled::Completed) want = {saved[0], saved[1], "intent completed \"John Smith\" bank 1300 gems 7" + run};
    if (k.how == Settled::Rolled_Back) want = {"intent rolled-back \"John Smith\" bank 1000 gems 7" + run};
    if (k.how == Settled::Kept) want = {"intent kept \"John Smith\" gold 300 gems 0" + run};
    EXPECT_EQ(r.Lines, want);
    const std::string log = Log_Text();
    for (const std::string& l : want) EXPECT_EQ(Count(log, l), 1u) << l << "\n" << log;
  }
}

// The save's lines already in the log (the cut came after them) are not
// written again.
TEST_F(SaveIntentTest, LinesAlreadyLoggedAreNotWrittenTwice) {
  const std::vector<std::string> saved = Decode_Intent(intent)->Lines;
  test::Write_Bytes(Log(), saved[0] + "\r\n" + saved[1] + "\r\n");
  test::Write_Bytes(lord.Player_Path(), player_new);
  test::Write_Bytes(Db(), bank_new);
  test::Write_Bytes(Intent(), intent);
  EXPECT_EQ(Settle().How, Settled::Completed);
  const std::string log = Log_Text();
  EXPECT_EQ(Count(log, saved[0]), 1u) << log;
  EXPECT_EQ(Count(log, saved[1]), 1u) << log;
  EXPECT_EQ(Count(log, "intent completed"), 1u) << log;
}

// A kept intent is reported once: it is set aside, and the next program
// finds none. A torn one is refused and set aside too.
TEST_F(SaveIntentTest, KeptAndUnreadableIntentsAreSetAsideOnce) {
  Bytes player_changed = player_new;
  player_changed[236 + 109] = static_cast<char>(player_changed[236 + 109] + 1);
  test::Write_Bytes(lord.Player_Path(), player_changed);
  test::Write_Bytes(Db(), bank_old);
  test::Write_Bytes(Intent(), intent);
  EXPECT_EQ(Settle_Save_Intent(c, b.Files, lord.Player_Path()).How, Settled::Kept);
  EXPECT_EQ(Settle_Save_Intent(c, b.Files, lord.Player_Path()).How, Settled::None);
  EXPECT_EQ(Aside(".KEPT").size(), 1u);
  const std::string log = Log_Text();
  EXPECT_EQ(Split_Lines(log).size(), 1u) << log;
  EXPECT_NE(log.find("intent kept \"John Smith\" gold 300 gems 0 run \"host="), std::string::npos) << log;
  // Lock files are gone again.
  EXPECT_FALSE(File_Exists(lord.Path("PLAYER.DAX")));
  EXPECT_FALSE(File_Exists(dir.path() + "BANKPLAY.DAX"));

  test::Write_Bytes(Intent(), intent.substr(0, intent.size() / 2));
  EXPECT_EQ(Settle_Save_Intent(c, b.Files, lord.Player_Path()).How, Settled::Refused);
  EXPECT_FALSE(File_Exists(Intent()));
  EXPECT_EQ(Aside(".BAD").size(), 1u);
  EXPECT_EQ(lord.Player_Bytes(), player_changed);
  EXPECT_EQ(test::Read_Bytes(Db()), bank_old);
  EXPECT_NE(Log_Text().find("intent refused reason \"unreadable\" aside \"TLBPAIR."), std::string::npos) << Log_Text();
}

// A save cut in two is settled whoever writes next: the writer's process
// alive or not (every write of a run checks its locks first, so a run
// that lost them writes nothing more), and under another path to the
// same board.
TEST_F(SaveIntentTest, SettledUnderAnotherPathWhateverTheWriter) {
  test::Write_Bytes(lord.Player_Path(), player_new);
  test::Write_Bytes(Db(), bank_old);
  SaveIntent live = *Decode_Intent(intent);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  live.Run = "TLB lock host=" + std::string(host) + " pid=" + std::to_string(getppid()) + " id=1 n=1\n";
  test::Write_Bytes(Intent(), Encode_Intent(live));
  const std::string other = dir.path() + "via";
  ASSERT_EQ(symlink(dir.path().c_str(), other.c_str()), 0);
  const BankFiles via = Make_Bank_Files(other + "/");
  EXPECT_EQ(Settle_Save_Intent(c, via, lord.Player_Path()).How, Settled::Completed);
  EXPECT_EQ(test::Read_Bytes(Db()), bank_new);
  EXPECT_EQ(lord.Player_Bytes(), player_new);
  EXPECT_FALSE(File_Exists(Intent()));
}

// Planted intents and files at TLBPAIR.DAT: nothing is written from them
// (no record, no other file), the next program does not block or read
// without end, and the log names what was set aside.
TEST_F(SaveIntentTest, PlantedIntentsAreRefusedWithoutWritingAnything) {
  const SaveIntent real = *Decode_Intent(intent);
  auto forged = [&](const std::function<void(SaveIntent&)>& change) {
    SaveIntent i = real;
    change(i);
    return Encode_Intent(i);
  };
  // Another player's LORD record with 2,000,000 more in hand.
  auto fill_hand = [&](SaveIntent& i) {
    HostPlayerRec other = Decode_Host_Player(U8p(player_old) + 0);
    i.Name = other.RealName.substr(0, kBankRealNameMax);
    i.Pieces.resize(1);
    i.Pieces[0].At = 0;
    i.Pieces[0].Old = player_old.substr(0, 236);
    other.GoldInHand = Add32(other.GoldInHand, 2000000);
    i.Pieces[0].New = Encode_Host_Player(other);
  };
  const Bytes rich = forged(fill_hand);
  // The same, its gold said to be the day's interest: interest is paid
  // into this bank, never into a hand.
  const Bytes rich_interest = forged([&](SaveIntent& i) {
    fill_hand(i);
    i.Lines = {"2026-04-20 01:10:00 node 2 interest gold 2000000 " + Log_Name(i.Name) + " bank 5 gems 0"};
  });
  // The visitor's own record made richer than its lines say.
  const Bytes richer = forged([](SaveIntent& i) {
    BankPlayerRec r = Decode_Bank_Record(U8p(i.Pieces[1].New));
    r.BankGold += 2000000;
    i.Pieces[1].New = Encode_Bank_Record(r);
  });
  const Bytes far = forged([](SaveIntent& i) { i.Pieces[1].At = 1000000 * kRec; });
  const Bytes stranger = forged([](SaveIntent& i) { i.Pieces[1].At = 0; });
  const Bytes short_rec = forged([](SaveIntent& i) { i.Pieces[1].New.resize(100); });
  const Bytes old_kind = "TLB pair intent 1\nplayer 2f6574632f706173737764\nend\n";
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"another player's record", [&](const std::string& p) { test::Write_Bytes(p, rich); }},
      {"another player's hand filled by interest", [&](const std::string& p) { test::Write_Bytes(p, rich_interest); }},
      {"money its lines do not name", [&](const std::string& p) { test::Write_Bytes(p, richer); }},
      {"a record far past the end", [&](const std::string& p) { test::Write_Bytes(p, far); }},
      {"another customer's record", [&](const std::string& p) { test::Write_Bytes(p, stranger); }},
      {"a record not whole", [&](const std::string& p) { test::Write_Bytes(p, short_rec); }},
      {"an intent that names paths", [&](const std::string& p) { test::Write_Bytes(p, old_kind); }},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
      {"a sparse 1 GiB file", [](const std::string& p) {
         test::Write_Bytes(p, "x");
         ASSERT_EQ(truncate(p.c_str(), off_t{1} << 30), 0);
       }},
  };
  test::Write_Bytes(lord.Player_Path(), player_old);
  test::Write_Bytes(Db(), bank_old);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::remove(Log().c_str());
    Clear_Aside();
    k.plant(Intent());
    const int64_t t0 = clock.Mono_Ms();
    EXPECT_EQ(Settle_Save_Intent(c, b.Files, lord.Player_Path()).How, Settled::Refused);
    EXPECT_EQ(clock.Mono_Ms(), t0);  // no wait at all
    EXPECT_EQ(lord.Player_Bytes(), player_old);
    EXPECT_EQ(test::Read_Bytes(Db()), bank_old);
    EXPECT_FALSE(File_Exists(Intent()));
    struct stat st {};
    EXPECT_NE(lstat(Intent().c_str(), &st), 0);
    EXPECT_EQ(Aside(".BAD").size(), 1u);
    EXPECT_EQ(Count(Log_Text(), "intent refused reason "), 1u) << Log_Text();
  }
}

// A run whose locks were taken over between LORD's write and the bank's
// (it stalled past the stale limit) writes nothing more: not the bank's
// record, not LORD's old one back. Its intent stays for the holder, whose
// settle finishes the save.
TEST_F(SaveIntentTest, ARunThatLostItsLocksWritesNothingMore) {
  test::Write_Bytes(lord.Player_Path(), player_old);
  test::Write_Bytes(Db(), bank_old);
  h.Player = lord.Read_Player(1);
  test::Loaded(b, Read_Bank_Records(Db())[1], 1);
  h.Player.GoldInHand = Sub32(h.Player.GoldInHand, 300);
  b.Rec.BankGold += 300;
  Hold_Move(c, "deposit", "gold", 300, 300, "John Smith");
  const std::string bank_lock = dir.path() + "BANKPLAY.DAX", player_lock = lord.Path("PLAYER.DAX");
  Set_Write_Step_For_Test([&](const char* step, const std::string& path) {
    if (std::string(step) != "fsync" || path != lord.Player_Path()) return;
    // Another node took both locks over as stale.
    for (const std::string& l : {player_lock, bank_lock}) test::Write_Bytes(l, "TLB lock host=else pid=1 id=9 n=1\n");
  });
  EXPECT_THROW(Save_Visit_Records(c, b, h), IoError);
  Set_Write_Step_For_Test(nullptr);
  const Bytes lord_then = lord.Player_Bytes();
  EXPECT_NE(lord_then, player_old);  // LORD's half landed and stayed
  EXPECT_EQ(test::Read_Bytes(Db()), bank_old);
  ASSERT_TRUE(File_Exists(Intent()));
  for (const std::string& l : {player_lock, bank_lock}) std::remove(l.c_str());
  EXPECT_EQ(Settle_Save_Intent(c, b.Files, lord.Player_Path()).How, Settled::Completed);
  EXPECT_EQ(Read_Bank_Records(Db())[1].BankGold, 1300);
  EXPECT_EQ(lord.Read_Player(1).GoldInHand, Decode_Host_Player(U8p(player_old) + 236).GoldInHand - 300);
}

// An intent this run may not settle (its LORD half needs PLAYER.DAT's
// lock, which a save of the bank's record alone does not hold) is never
// replaced: a save that needs an intent of its own gives up.
TEST_F(SaveIntentTest, AnUnsettledIntentIsNeverReplaced) {
  test::Write_Bytes(lord.Player_Path(), player_new);
  test::Write_Bytes(Db(), bank_old);
  test::Write_Bytes(Intent(), intent);
  // A transfer from a customer to one in another 4 KiB block.
  std::vector<BankPlayerRec> recs = Read_Bank_Records(Db());
  while (recs.size() < 40) recs.push_back(Customer("Filler " + std::to_string(recs.size()), "F", 1, 0));
  test::Write_Database(Db(), recs);
  BankState b2 = b;
  test::Loaded(b2, recs[1], 1);
  b2.Rec.BankGold -= 10;
  BankPlayerRec to = recs[39];
  to.BankGold += 10;
  EXPECT_THROW(Save_Bank_Record(c, b2, h, [&](Visit_Locked& v) { v.Also.push_back({39, to}); }), IoError);
  EXPECT_EQ(test::Read_Bytes(Intent()), intent);
  EXPECT_EQ(Read_Bank_Records(Db())[39].BankGold, 1);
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
  EXPECT_NE(Log_Text().find("intent completed \"John Smith\" bank 1300 gems 7"), std::string::npos) << Log_Text();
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
  const std::string log = Log_Text();
  const size_t settled = log.find("intent completed \"John Smith\" bank 1300 gems 7");
  ASSERT_NE(settled, std::string::npos) << log;
  EXPECT_LT(settled, log.find("rewrite processed")) << log;
}

// Records that straddle a 4 KiB block edge, and a transfer whose two
// records lie in different blocks: a power cut may keep any block of the
// unflushed writes without the others. Every block holding its old or its
// new image finishes the save.
class BlockEdgeTest : public IntentBase {
 protected:
  void SetUp() override { Save_Once(32); }  // bytes 4064..4190
};

TEST_F(BlockEdgeTest, ARecordCutAtTheBlockEdgeIsFinished) {
  const SaveIntent i = *Decode_Intent(intent);
  ASSERT_EQ(i.Pieces[1].At, 32 * kRec);
  for (const bool first_block_new : {true, false}) {
    SCOPED_TRACE(first_block_new ? "the first block kept" : "the second block kept");
    std::remove(Log().c_str());
    Bytes torn = first_block_new ? bank_new.substr(0, 4096) + bank_old.substr(4096)
                                 : bank_old.substr(0, 4096) + bank_new.substr(4096);
    test::Write_Bytes(lord.Player_Path(), player_new);
    test::Write_Bytes(Db(), torn);
    test::Write_Bytes(Intent(), intent);
    EXPECT_EQ(Settle().How, Settled::Completed);
    EXPECT_EQ(test::Read_Bytes(Db()), bank_new);
    EXPECT_EQ(lord.Player_Bytes(), player_new);
  }
}

TEST_F(BlockEdgeTest, ATransferAcrossBlocksIsOneCommit) {
  // John (record 32) sends 100 to Other 2 (record 2, the first block).
  std::remove(Log().c_str());
  const Bytes before = test::Read_Bytes(Db());
  BankPlayerRec to = Read_Bank_Records(Db())[2];
  to.BankGold += 100;
  b.Rec.BankGold -= 100;
  Hold_Transfer(c, "gold", 100, "John Smith", to.RealName, {to.BankGold, to.BankGems});
  Bytes transfer_intent;
  Set_Write_Step_For_Test([&](const char* step, const std::string& path) {
    if (std::string(step) == "write" && path == Db() && transfer_intent.empty())
      transfer_intent = test::Read_Bytes(Intent());
  });
  Play_Transcript(c, Save_Bank_Record(c, b, h, [&](Visit_Locked& v) { v.Also.push_back({2, to}); }));
  Set_Write_Step_For_Test(nullptr);
  const Bytes after = test::Read_Bytes(Db());
  ASSERT_FALSE(transfer_intent.empty()) << "a transfer across blocks goes through an intent";
  EXPECT_EQ(Check_Intent(*Decode_Intent(transfer_intent), Files()), "");
  EXPECT_FALSE(File_Exists(Intent()));
  // Either block alone kept by a power cut: the settle finishes the other.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the credit's block kept" : "the debit's block kept");
    std::remove(Log().c_str());
    test::Write_Bytes(Db(), first ? after.substr(0, 4096) + before.substr(4096)
                                  : before.substr(0, 4096) + after.substr(4096));
    test::Write_Bytes(Intent(), transfer_intent);
    EXPECT_EQ(Settle().How, Settled::Completed);
    EXPECT_EQ(test::Read_Bytes(Db()), after);
    EXPECT_EQ(Count(Log_Text(), " transfer gold 100 \"John Smith\" to "), 1u) << Log_Text();
  }
}

}  // namespace
}  // namespace tlb
