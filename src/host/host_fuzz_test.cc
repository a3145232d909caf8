// Seeded random inputs for LORD's player record codec: no crash, no read
// outside a record (the sanitizer run watches), LORD's bytes kept. TLB_FUZZ_ROUNDS
// multiplies the rounds, TLB_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/fuzz_testutil.h"
#include "host/host_player.h"

namespace tlb {
namespace {

uint64_t Fuzz_Seed() { return test::Fuzz_Seed(2007); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

struct Junk : test::Junk {
  explicit Junk(uint64_t seed) : test::Junk(seed, {0, 1, 20, 21, 50, 51, 127, 128, 255, '`', '\r', '\n', 0x1b, '-'}) {}
};

TEST(HostPlayerFuzz, AnyRecordEncodesBackByteForByte) {
  Junk j(Fuzz_Seed());
  for (int round = 0; round < Rounds(20000); ++round) {
    std::vector<uint8_t> in = j.Bytes_Of(kHostPlayerSize);  // exactly one record on the heap
    HostPlayerRec r = Decode_Host_Player(in.data());
    ASSERT_LE(r.LordName.size(), 20u);
    ASSERT_LE(r.RealName.size(), 50u);
    ASSERT_LE(r.WeaponName.size(), 20u);
    ASSERT_LE(r.ArmourName.size(), 20u);
    Bytes out = Encode_Host_Player(r);
    ASSERT_EQ(out, Bytes(in.begin(), in.end())) << "round " << round;
  }
}

TEST(HostPlayerFuzz, ChangedFieldsLandAtTheirOffsetsAndLordsSpansStay) {
  // The spans that belong to LORD alone (see the layout table).
  const std::pair<size_t, size_t> lords[] = {{74, 4},  {103, 2}, {123, 4}, {129, 2}, {155, 1},
                                             {163, 3}, {168, 2}, {171, 8}, {182, 28}, {220, 1},
                                             {223, 4}, {229, 2}, {232, 4}};
  Junk j(Fuzz_Seed() + 1);
  for (int round = 0; round < Rounds(3000); ++round) {
    std::vector<uint8_t> in = j.Bytes_Of(kHostPlayerSize);
    HostPlayerRec r = Decode_Host_Player(in.data());
    r.LordName = j.Text(j.Below(40));
    r.RealName = j.Text(j.Below(80));
    r.GoldInHand = static_cast<int32_t>(j.rng());
    r.GoldInBank = static_cast<int32_t>(j.rng());
    r.Gems = static_cast<int16_t>(j.rng());
    r.Charm = static_cast<int16_t>(j.rng());
    r.On_Now = 1;
    Bytes out = Encode_Host_Player(r);
    ASSERT_EQ(out.size(), kHostPlayerSize);
    for (auto [off, n] : lords)
      ASSERT_EQ(out.substr(off, n), Bytes(in.data() + off, in.data() + off + n)) << "offset " << off;
    HostPlayerRec back = Decode_Host_Player(U8p(out));
    ASSERT_EQ(back.LordName, r.LordName.substr(0, 20));
    ASSERT_EQ(back.RealName, r.RealName.substr(0, 50));
    ASSERT_EQ(back.GoldInHand, r.GoldInHand);
    ASSERT_EQ(back.GoldInBank, r.GoldInBank);
    ASSERT_EQ(back.Gems, r.Gems);
    ASSERT_EQ(back.Charm, r.Charm);
    ASSERT_EQ(back.On_Now, 1);
  }
}

}  // namespace
}  // namespace tlb
