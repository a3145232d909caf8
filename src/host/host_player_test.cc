#include "host/host_player.h"

#include <gtest/gtest.h>

#include "host/host_testutil.h"

namespace tlb {
namespace {

// Every byte distinct-ish and non-zero, so a field written at a wrong offset
// or an unnamed span not carried through shows up.
Bytes Patterned_Record() {
  Bytes b(kHostPlayerSize, '\0');
  for (size_t i = 0; i < kHostPlayerSize; ++i) b[i] = static_cast<char>(1 + (i * 7) % 251);
  // Texts with short lengths and garbage after them, as LORD leaves them.
  b[0] = 5;    // LordName "....." then leftovers
  b[21] = 12;  // RealName
  b[82] = 3;   // WeaponName
  b[131] = 30; // ArmourName: length byte beyond the maximum of 20
  return b;
}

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
  auto changed = [](size_t i) {
    return i == 0 || i == 1 || i == 2 || (i >= 109 && i < 113) || i == 121 || i == 122 ||
           i == 170 || i == 231;
  };
  for (size_t i = 0; i < kHostPlayerSize; ++i)
    if (!changed(i)) EXPECT_EQ(out[i], b[i]) << "byte " << i;
  EXPECT_EQ(Get_I32(U8p(out) + 109), 0x01020304);
  EXPECT_EQ(Get_I16(U8p(out) + 121), -2);
  EXPECT_EQ(Get_PStr(U8p(out), 20), "Al");
  EXPECT_EQ(out[170], 1);
  EXPECT_EQ(out[231], 1);
}

TEST(HostPlayerCodec, LongTextIsCutToItsField) {
  HostPlayerRec r;
  r.LordName = std::string(30, 'x');
  r.RealName = "y";
  const Bytes out = Encode_Host_Player(r);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[21], 1);  // RealName right after the 21 bytes of LordName
  EXPECT_EQ(out[22], 'y');
}

}  // namespace
}  // namespace tlb
