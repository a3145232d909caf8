/*
 * Checks the player record code on three levels: the byte codec, the load and save path, and the
 * merge. The codec tests work on 236-byte buffers in memory. The PlayerFile tests put a PLAYER.DAT
 * in a temporary directory, run Load, Save or Store on the HostState h, and mostly compare the
 * file's raw bytes afterwards. The merge test needs no file: it derives three versions of one
 * record and checks which one decides a given field.
 */
#include "host/host_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/errors.h"
#include "base/paths.h"
#include "store/context.h"
#include "host/host_state.h"
#include "host/host_testutil.h"

namespace tlb {
namespace {

// Every byte distinct-ish and non-zero, so a field written at a wrong offset
// or an unnamed span not carried through shows up.
Bytes Patterned_Record() {
  Bytes b(kHostPlayerSize, '\0');
  // 7 and 251 share no factor, so the 236 values, all within 1 to 251, differ until the length
  // bytes are set.
  for (size_t i = 0; i < kHostPlayerSize; ++i) b[i] = static_cast<char>(1 + (i * 7) % 251);
  // Texts with short lengths and garbage after them, as LORD leaves them.
  b[0] = 5;    // LordName "....." then leftovers
  b[21] = 12;  // RealName
  b[82] = 3;   // WeaponName
  b[131] = 30; // ArmourName: length byte beyond the maximum of 20
  return b;
}

// The buffer is zero except for the named fields. Negative values and a byte of 200 show a field
// read with the wrong sign, and the differing numbers show one read from a neighbour's bytes.
TEST(HostPlayerCodec, DecodesEveryFieldAtItsOffsetAndSignedness) {
  Bytes b(kHostPlayerSize, '\0');
  uint8_t* p = U8p(b);
  Put_PStr(p + 0, 20, "Barak");
  Put_PStr(p + 21, 50, "John Smith");
  Put_I16(p + 72, -5);
  Put_I16(p + 78, 320);
  Put_I16(p + 80, 15);
  Put_PStr(p + 82, 20, "Death Sword");
  Put_I16(p + 105, 17);
  Put_I16(p + 107, 2);
  Put_I32(p + 109, -1);
  Put_I32(p + 113, 2000000001);
  Put_I16(p + 117, 111);
  Put_I16(p + 119, 222);
  Put_I16(p + 121, -300);
  Put_I16(p + 127, 12);
  Put_PStr(p + 131, 20, "Full Body Armour");
  Put_I16(p + 152, 14);
  Put_I8(p + 154, 5);
  Put_I16(p + 156, 32767);
  Put_I32(p + 158, 123456789);
  Put_I8(p + 162, 5);
  Put_I16(p + 166, 44);
  Put_U8(p + 170, 1);
  Put_I8(p + 179, 3);
  Put_I16(p + 180, 1);
  Put_I16(p + 210, 2);
  Put_I16(p + 212, 7);
  p[214] = 200;  // signed byte: -56
  Put_I8(p + 215, 40);
  Put_I8(p + 216, 101);
  Put_I8(p + 217, -1);
  Put_I8(p + 218, 2);
  Put_I8(p + 219, 3);
  Put_I16(p + 221, -1);
  Put_I16(p + 227, 9);
  Put_I8(p + 231, 1);

  const HostPlayerRec r = Decode_Host_Player(p);
  EXPECT_EQ(r.LordName, "Barak");
  EXPECT_EQ(r.RealName, "John Smith");
  EXPECT_EQ(r.HitPoints, -5);
  EXPECT_EQ(r.MaxHitPoints, 320);
  EXPECT_EQ(r.WeaponNum, 15);
  EXPECT_EQ(r.WeaponName, "Death Sword");
  EXPECT_EQ(r.ForestFights, 17);
  EXPECT_EQ(r.PlayerFights, 2);
  EXPECT_EQ(r.GoldInHand, -1);
  EXPECT_EQ(r.GoldInBank, 2000000001);
  EXPECT_EQ(r.Defense, 111);
  EXPECT_EQ(r.Strength, 222);
  EXPECT_EQ(r.Charm, -300);
  EXPECT_EQ(r.Level, 12);
  EXPECT_EQ(r.ArmourName, "Full Body Armour");
  EXPECT_EQ(r.ArmourNum, 14);
  EXPECT_EQ(r.HpZeroMark, 5);
  EXPECT_EQ(r.Gems, 32767);
  EXPECT_EQ(r.Experience, 123456789);
  EXPECT_EQ(r.Sex, 5);
  EXPECT_EQ(r.Lays, 44);
  EXPECT_EQ(r.On_Now, 1);
  EXPECT_EQ(r.SkillClass, 3);
  EXPECT_EQ(r.HasHorse, 1);
  EXPECT_EQ(r.Kids, 2);
  EXPECT_EQ(r.GamesWon, 7);
  EXPECT_EQ(r.DeathKnightSkill, -56);
  EXPECT_EQ(r.MysticalSkill, 40);
  EXPECT_EQ(r.ThievingSkill, 101);
  EXPECT_EQ(r.DeathKnightUses, -1);
  EXPECT_EQ(r.MysticalUses, 2);
  EXPECT_EQ(r.ThievingUses, 3);
  EXPECT_EQ(r.Spouse, -1);
  EXPECT_EQ(r.PlayerKills, 9);
  EXPECT_EQ(r.HappyFlag, 1);
  // And back to the same bytes.
  EXPECT_EQ(Encode_Host_Player(r), b);
}

// ArmourName's length byte is 30 but it decodes to 20 characters. The text still equals what Raw
// holds, so encoding leaves the 30 alone; writing the field anew would store 20.
TEST(HostPlayerCodec, UnchangedRecordEncodesByteForByte) {
  const Bytes b = Patterned_Record();
  const HostPlayerRec r = Decode_Host_Player(U8p(b));
  EXPECT_EQ(r.ArmourName.size(), 20u);  // capped on reading
  EXPECT_EQ(Encode_Host_Player(r), b);
}

TEST(HostPlayerCodec, ChangedFieldsTouchOnlyTheirOwnBytes) {
  const Bytes b = Patterned_Record();
  HostPlayerRec r = Decode_Host_Player(U8p(b));
  r.GoldInHand = 0x01020304;
  r.Charm = -2;
  r.On_Now = 1;
  r.HappyFlag = 1;
  r.LordName = "Al";  // shorter: length and characters only, the rest stays
  const Bytes out = Encode_Host_Player(r);
  ASSERT_EQ(out.size(), kHostPlayerSize);
  // Bytes 0 to 2 are the length and two letters of "Al"; bytes 3 to 5 must keep the old name's
  // letters. The others are the gold, Charm, On_Now and HappyFlag.
  auto changed = [](size_t i) {
    return i == 0 || i == 1 || i == 2 || (i >= 109 && i < 113) || i == 121 || i == 122 ||
           i == 170 || i == 231;
  };
  for (size_t i = 0; i < kHostPlayerSize; ++i) {
    if (!changed(i)) {
      EXPECT_EQ(out[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(Get_I32(U8p(out) + 109), 0x01020304);
  EXPECT_EQ(Get_I16(U8p(out) + 121), -2);
  EXPECT_EQ(Get_PStr(U8p(out), 20), "Al");
  EXPECT_EQ(out[170], 1);
  EXPECT_EQ(out[231], 1);
}

// The 30 characters are cut to 20, which fill bytes 1 to 20; a 21st would land on RealName's
// length byte.
TEST(HostPlayerCodec, LongTextIsCutToItsField) {
  HostPlayerRec r;
  r.LordName = std::string(30, 'x');
  r.RealName = "y";
  const Bytes out = Encode_Host_Player(r);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[21], 1);  // RealName right after the 21 bytes of LordName
  EXPECT_EQ(out[22], 'y');
}


// The clock is declared before c because members are built in that order and c takes the clock.
// There is no PLAYER.DAT until a player is added, and h.LordDir starts empty.
struct PlayerFile : testing::Test {
  test::Lord_Fixture lord{false};
  FakeClock clock;
  StoreContext c{clock};
  HostState h;

  // Four players whose bytes are all different, garbage after texts included.
  void Four_Players() {
    for (int i = 0; i < 4; ++i) {
      Bytes b = Patterned_Record();
      // Shifts the pattern by 13 per player, wrapping within the byte, so an offset differs from
      // record to record: byte 170 is 187 in record 0 and 200 in record 1.
      for (char& ch : b) ch = static_cast<char>(ch + 13 * i);
      // The shift moved the length bytes too. Only LordName's is put back; others may exceed their
      // field, such as RealName's 12 + 39 = 51 in record 3.
      b[0] = 5;
      lord.Add_Player(Decode_Host_Player(U8p(b)));
    }
    h.LordDir = lord.Dir();
  }
};

TEST_F(PlayerFile, LoadReadsRecordPlayNum) {
  Four_Players();
  const Bytes all = lord.Player_Bytes();
  for (int n : {0, 3}) {
    h.PlayNum = static_cast<uint8_t>(n);
    h.HostPlayerLoaded = false;
    Load_Host_Player(c, h);
    EXPECT_TRUE(h.HostPlayerLoaded);
    // Record 3 is bytes 708 to 943.
    EXPECT_EQ(Encode_Host_Player(h.Player), all.substr(static_cast<size_t>(n) * kHostPlayerSize, kHostPlayerSize)) << n;
  }
}

// With no field changed, the merge must give back the stored bytes, over-long length bytes and
// leftovers included, and the save must remove its lock file.
TEST_F(PlayerFile, LoadThenSaveLeavesTheFileByteForByte) {
  Four_Players();
  const Bytes all = lord.Player_Bytes();
  h.PlayNum = 2;
  Load_Host_Player(c, h);
  Save_Host_Player(c, h);
  EXPECT_EQ(lord.Player_Bytes(), all);
  EXPECT_FALSE(test::Exists(Lock_Name(lord.Player_Path())));
}

TEST_F(PlayerFile, StoreBeforeLoadReadsFirstAndSetsOnNow) {
  Four_Players();
  Bytes want = lord.Player_Bytes();
  // The one byte that may change is On_Now of record 1, at 236 + 170 = 406: it goes from 200 to 1.
  want[kHostPlayerSize + 170] = 1;
  h.PlayNum = 1;
  h.Player.GoldInHand = 999;  // never loaded: not what gets written
  Store_Host_Player(c, h);
  EXPECT_TRUE(h.HostPlayerLoaded);
  EXPECT_EQ(lord.Player_Bytes(), want);
}

// Record 3 is the last one, so the file size and the 708 bytes before it cover everything outside
// the record.
TEST_F(PlayerFile, SaveWritesOnlyTheVisitorsRecord) {
  Four_Players();
  const Bytes all = lord.Player_Bytes();
  h.PlayNum = 3;
  Load_Host_Player(c, h);
  h.Player.GoldInBank = 77;
  Save_Host_Player(c, h);
  const Bytes now = lord.Player_Bytes();
  ASSERT_EQ(now.size(), all.size());
  EXPECT_EQ(now.substr(0, 3 * kHostPlayerSize), all.substr(0, 3 * kHostPlayerSize));
  EXPECT_EQ(lord.Read_Player(3).GoldInBank, 77);
}

// PlayNum stays 0, the only record of this second fixture. On a case-sensitive file system
// PLAYER.DAT would be a separate file beside player.dat.
TEST_F(PlayerFile, LowerCaseNameIsFoundAndWrittenUnderIt) {
  test::Lord_Fixture lower(true);
  lower.Add_Player(test::Sample_Player("Barak", "John Smith"));
  h.LordDir = lower.Dir();
  Load_Host_Player(c, h);
  EXPECT_EQ(h.Player.LordName, "Barak");
  h.Player.Gems = 42;
  Save_Host_Player(c, h);
  EXPECT_EQ(lower.Read_Player(0).Gems, 42);
  EXPECT_FALSE(test::Exists(lower.Dir() + "PLAYER.DAT"));
}

// The lock file is made by hand, so no holder will remove it and the load can go on only by taking
// it over. The wait is measured on the clock that c was built with.
TEST_F(PlayerFile, StaleLockIsTakenOverAfterTheLimit) {
  Four_Players();
  test::Write_Bytes(Lock_Name(lord.Player_Path()), "");
  const int64_t t0 = clock.Mono_Ms();
  Load_Host_Player(c, h);
  EXPECT_GE(clock.Mono_Ms() - t0, 3020);
  EXPECT_TRUE(h.HostPlayerLoaded);
  EXPECT_FALSE(test::Exists(Lock_Name(lord.Player_Path())));
}

TEST_F(PlayerFile, MissingOrShortFileIsAnIoErrorAndNothingIsWritten) {
  h.LordDir = lord.Dir();
  // Missing.
  try {
    Load_Host_Player(c, h);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_NE(e.path().find("PLAYER.DAT"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(h.HostPlayerLoaded);
  EXPECT_THROW(Save_Host_Player(c, h), IoError);
  EXPECT_FALSE(test::Exists(lord.Player_Path()));  // never created

  // Shorter than record PlayNum (and a torn last record).
  Four_Players();
  // Leaves 808 bytes, while record 3 needs 944, so it is torn. Record 4 starts past the end, and
  // 255 is the largest number PlayNum can hold.
  test::Write_Bytes(lord.Player_Path(), lord.Player_Bytes().substr(0, 3 * kHostPlayerSize + 100));
  const Bytes before = lord.Player_Bytes();
  for (int n : {3, 4, 255}) {
    h.PlayNum = static_cast<uint8_t>(n);
    EXPECT_THROW(Load_Host_Player(c, h), IoError) << n;
    EXPECT_FALSE(h.HostPlayerLoaded);
    EXPECT_THROW(Save_Host_Player(c, h), IoError) << n;
    EXPECT_EQ(lord.Player_Bytes(), before) << "never grown or changed";
  }
  EXPECT_FALSE(test::Exists(Lock_Name(lord.Player_Path())));
}

// Mode 0444 still allows reading, so the error has to come from the load insisting on a writable
// file. A visit then fails at its start and not at its save.
TEST_F(PlayerFile, ReadOnlyFileFailsTheLoad) {
  if (geteuid() == 0) GTEST_SKIP() << "root can write any file";
  Four_Players();
  chmod(lord.Player_Path().c_str(), 0444);
  EXPECT_THROW(Load_Host_Player(c, h), IoError);
  EXPECT_FALSE(h.HostPlayerLoaded);
}

}  // namespace
}  // namespace tlb

namespace tlb {
namespace {

// LORD's change made after the visit read the record survives the visit's
// save; the visit's own changes land on top, unnamed bytes stay as stored.
TEST(HostMerge, TheVisitsChangesOnTopOfWhatIsStored) {
  HostPlayerRec base = Decode_Host_Player(U8p(Patterned_Record()));
  base.GoldInHand = 1000;
  base.Gems = 10;
  base.Charm = 100;
  base.HitPoints = 50;
  // This round trip brings Raw in line with the fields just set; otherwise Raw would still hold
  // the pattern's values for them.
  base = Decode_Host_Player(U8p(Encode_Host_Player(base)));
  HostPlayerRec stored = base;
  stored.GoldInHand = 1040;   // LORD paid 40
  stored.HitPoints = 45;      // and the player was hurt
  stored.Raw[75] ^= 0xFF;     // an unnamed byte LORD changed
  stored = Decode_Host_Player(U8p(Encode_Host_Player(stored)));
  HostPlayerRec mine = base;
  mine.GoldInHand = 700;      // the visit deposited 300
  mine.Gems = 4;
  mine.Charm = 90;
  mine.On_Now = 1;

  const Bytes out = Encode_Host_Player(Merge_Host_Player(stored, base, mine));
  const HostPlayerRec got = Decode_Host_Player(U8p(out));
  // Gold moves by the visit's difference: 1040 + (700 - 1000) = 740. The visit left HitPoints
  // alone, so the stored 45 stays; it did set On_Now, so that value replaces the stored one.
  EXPECT_EQ(got.GoldInHand, 740);
  EXPECT_EQ(got.Gems, 4);
  EXPECT_EQ(got.Charm, 90);
  EXPECT_EQ(got.HitPoints, 45);
  EXPECT_EQ(got.On_Now, 1);
  EXPECT_EQ(static_cast<uint8_t>(out[75]), stored.Raw[75]);
  // Nothing stored meanwhile: exactly the visit's record.
  EXPECT_EQ(Encode_Host_Player(Merge_Host_Player(base, base, mine)), Encode_Host_Player(mine));
}

}  // namespace
}  // namespace tlb
