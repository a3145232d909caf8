// Seeded random version 1.50 records and files for the converter: every
// field lands where it belongs, a file of any size converts its whole
// records and nothing else. TLB_FUZZ_ROUNDS multiplies the rounds,
// TLB_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bankdb/bank_record.h"
#include "base/fuzz_testutil.h"
#include "base/clock.h"
#include "base/coding.h"
#include "base/temp_dir_testutil.h"
#include "convert/old_record.h"
#include "convert/remap.h"

namespace tlb {
namespace {

// Both tests seed their generator from this; the second adds 1 so that it does not walk through
// the same random sequence as the first.
uint64_t Fuzz_Seed() { return test::Fuzz_Seed(1995); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

// About one byte in four comes from the hot list, the rest are uniform. The list favours edge
// cases: 20, 21, 50 and 51 are name lengths at and just past the two limits, X and x make unused
// names, and 128 and 255 set the sign bit when they land in the top byte of a number.
std::vector<uint8_t> Junk_Bytes(std::mt19937_64& rng, size_t n) {
  static const uint8_t hot[] = {0, 1, 'X', 'x', 20, 21, 50, 51, 255, 128};
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = rng() % 4 == 0 ? hot[rng() % sizeof hot] : static_cast<uint8_t>(rng());
  return v;
}

TEST(OldRecordFuzz, EveryFieldMapsFromItsOffset) {
  std::mt19937_64 rng(Fuzz_Seed());
  for (int round = 0; round < Rounds(20000); ++round) {
    // With no spare bytes behind the record, a read past offset 120 leaves the allocation, where a
    // memory checker can catch it.
    std::vector<uint8_t> in = Junk_Bytes(rng, kOldRecSize);  // exactly one record on the heap
    const uint8_t* p = in.data();
    OldPlayerRec old = Decode_Old_Record(p);
    BankPlayerRec r = Map_Old_Record(old);
    // The offsets are written out as numbers instead of sharing the decoder's constants, so a
    // wrong constant there shows up as a mismatch here.
    ASSERT_EQ(r.RealName, Get_PStr(p, 50));
    ASSERT_EQ(r.LordName, Get_PStr(p + 51, 20));
    ASSERT_EQ(r.PlayerNum, p[72]);
    ASSERT_EQ(r.VisitsToday, p[73]);
    ASSERT_EQ(r.GoldDeposits, Get_I32(p + 74));
    ASSERT_EQ(r.GoldWithdrawn, Get_I32(p + 78));
    ASSERT_EQ(r.BankGold, Get_I32(p + 82));
    ASSERT_EQ(r.GoldInterest, Get_I32(p + 86));
    ASSERT_EQ(r.GemsDeposits, Get_I32(p + 90));
    ASSERT_EQ(r.GemsWithdrawn, Get_I32(p + 94));
    ASSERT_EQ(r.BankGems, Get_I32(p + 98));
    // A flag byte of 128 must read as true just as 1 does, hence the comparison with zero.
    ASSERT_EQ(r.PaidGoldInterest, p[102] != 0);
    ASSERT_EQ(r.GemsTransCount, p[103]);
    ASSERT_EQ(r.GoldTransCount, p[104]);
    ASSERT_EQ(r.GemsTransAmount, Get_I32(p + 105));
    ASSERT_EQ(r.GoldTransAmount, Get_I32(p + 109));
    ASSERT_EQ(r.CharmGain, Get_I16(p + 113));
    ASSERT_EQ(r.FlirtedGordon, p[115] != 0);
    ASSERT_EQ(r.FlirtedSamantha, p[116] != 0);
    ASSERT_EQ(r.WisdomPoints, Get_I32(p + 117));
    // These three have no source in the old record, so they must stay zero whatever the junk
    // holds.
    ASSERT_EQ(r.GemsInterest, 0);
    ASSERT_FALSE(r.PaidCharmTax);
    ASSERT_FALSE(r.PaidGemsInterest);
  }
}

// Lets Run_Remap go through without a person: Wait_Key returns at once, so the pause after the
// 20th record does not block.
class Quiet : public RemapConsole {
 public:
  void Clear_Screen() override {}
  void Write_Line(std::string_view) override { ++lines; }
  void Wait_Key() override { ++keys; }
  int lines = 0, keys = 0;
};

std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

TEST(OldRecordFuzz, FilesOfAnySizeConvertTheirWholeUsedRecords) {
  std::mt19937_64 rng(Fuzz_Seed() + 1);
  for (int round = 0; round < Rounds(60); ++round) {
    test::TempDir dir;
    // Sizes run from 0 to 3629, giving 0 to 29 whole records and usually a tail: 300 bytes are 2
    // records and 58 bytes left over.
    size_t size = rng() % (kOldRecSize * 30);
    std::vector<uint8_t> v = Junk_Bytes(rng, size);
    size_t whole = size / kOldRecSize;
    // Some unused slots, as version 1.50 left them.
    for (size_t i = 0; i < whole; ++i)
      if (rng() % 4 == 0) {
        // Random bytes would hardly ever make both names a lone X, so length 1 and the letter are
        // planted at both name fields. The other bytes stay junk, since only the names decide.
        v[i * kOldRecSize] = 1;
        v[i * kOldRecSize + 1] = rng() % 2 ? 'X' : 'x';
        v[i * kOldRecSize + 51] = 1;
        v[i * kOldRecSize + 52] = rng() % 2 ? 'X' : 'x';
      }
    std::string bytes(v.begin(), v.end());
    test::Write_Bytes(dir / "TB15PLAY.DAT", bytes);

    std::vector<BankPlayerRec> want;
    for (size_t i = 0; i < whole; ++i) {
      OldPlayerRec old = Decode_Old_Record(U8p(bytes) + i * kOldRecSize);
      // The expected list keeps file order, and each record left out is checked to have X for both
      // names.
      if (!Is_Unused_Old_Record(old)) want.push_back(Map_Old_Record(old));
      else ASSERT_TRUE(Upper(old.RealName) == "X" && Upper(old.LordName) == "X");
    }
    Quiet con;
    FakeClock clock;
    // The directory is new each round, so no earlier BANKPLAY.DAT exists and an output file is
    // written even when no record converts.
    ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);
    Bytes out = test::Read_Bytes(dir / "BANKPLAY.DAT");
    ASSERT_EQ(out.size(), want.size() * kBankRecSize);
    ASSERT_EQ(Decode_Bank_Records(out), want);
    ASSERT_EQ(test::Read_Bytes(dir / "TB15PLAY.DAT"), bytes);  // the old file is only read
  }
}

}  // namespace
}  // namespace tlb
