/*
 * Checks the record codec, the deletion marks, the limits on amounts and the record files. The
 * codec tests compare encoded bytes with literal offsets, so a layout change fails even when
 * encoding and decoding still agree with each other. The file tests work in a temporary directory
 * and compare whole file contents after each kind of write.
 */
#include "bankdb/bank_record.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/errors.h"
#include "base/temp_dir_testutil.h"

namespace tlb {
namespace {

// The numbers differ from field to field, so two swapped fields show up. The flags alternate, and
// CharmGain and BankGold are negative to exercise the sign.
BankPlayerRec Sample() {
  BankPlayerRec r;
  r.RealName = "John Smith";
  r.LordName = "`2Sir John";
  r.PlayerNum = 7;
  r.VisitsToday = 3;
  r.GemsTransCount = 4;
  r.GoldTransCount = 5;
  r.CharmGain = -3;
  r.GemsInterest = 11;
  r.GoldInterest = 12;
  r.GemsDeposits = 13;
  r.GemsWithdrawn = 14;
  r.GoldDeposits = 15;
  r.GoldWithdrawn = 16;
  r.GemsTransAmount = 17;
  r.GoldTransAmount = 18;
  r.BankGems = 19;
  r.BankGold = -20;
  r.WisdomPoints = 0x12345678;
  r.FlirtedGordon = true;
  r.PaidCharmTax = true;
  r.PaidGoldInterest = true;
  return r;
}

TEST(BankRecordCodec, FieldsSitAtTheirOffsets) {
  Bytes b = Encode_Bank_Record(Sample());
  ASSERT_EQ(b.size(), 127u);
  const uint8_t* p = U8p(b);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(b.substr(1, 10), "John Smith");
  for (int i = 11; i < 51; ++i) EXPECT_EQ(p[i], 0) << i;  // zeros behind the text
  EXPECT_EQ(p[51], 10);
  EXPECT_EQ(b.substr(52, 10), "`2Sir John");
  EXPECT_EQ(p[72], 7);
  EXPECT_EQ(p[73], 3);
  EXPECT_EQ(p[74], 4);
  EXPECT_EQ(p[75], 5);
  EXPECT_EQ(Get_I16(p + 76), -3);
  EXPECT_EQ(Get_I32(p + 78), 11);
  EXPECT_EQ(Get_I32(p + 82), 12);
  EXPECT_EQ(Get_I32(p + 86), 13);
  EXPECT_EQ(Get_I32(p + 90), 14);
  EXPECT_EQ(Get_I32(p + 94), 15);
  EXPECT_EQ(Get_I32(p + 98), 16);
  EXPECT_EQ(Get_I32(p + 102), 17);
  EXPECT_EQ(Get_I32(p + 106), 18);
  EXPECT_EQ(Get_I32(p + 110), 19);
  EXPECT_EQ(Get_I32(p + 114), -20);
  // Low byte first: 0x12345678 is stored with 0x78 at 118 and 0x12 at 121.
  EXPECT_EQ(p[118], 0x78);
  EXPECT_EQ(p[121], 0x12);
  // The explicit length 5 is needed because the expected bytes contain zeros, which would end a
  // plain C string.
  EXPECT_EQ(std::string(b.substr(122, 5)), std::string("\1\0\1\0\1", 5));
  EXPECT_EQ(Decode_Bank_Record(p), Sample());
}

TEST(BankRecordCodec, FlagsAnyNonZeroIsTrueAndLongNamesAreCut) {
  Bytes b = Encode_Bank_Record(Sample());
  // Byte 123 is FlirtedSamantha, which Sample leaves false, so a true result comes from this byte.
  b[123] = '\x7f';
  b[0] = static_cast<char>(200);  // length beyond the field: capped at 50
  BankPlayerRec r = Decode_Bank_Record(U8p(b));
  EXPECT_TRUE(r.FlirtedSamantha);
  // The 50 characters are the 10 of the name and the 40 zero bytes behind it.
  EXPECT_EQ(r.RealName.size(), 50u);
  EXPECT_EQ(Encode_Bank_Record(r)[123], '\1');

  // Cutting happens while encoding: the struct holds 30 characters, the stored length byte says
  // 20.
  r.LordName = std::string(30, 'L');
  Bytes c = Encode_Bank_Record(r);
  EXPECT_EQ(c[51], 20);
  EXPECT_EQ(Decode_Bank_Record(U8p(c)).LordName, std::string(20, 'L'));
}

TEST(BankRecord, DeletedMarks) {
  BankPlayerRec r;
  r.RealName = "X";
  EXPECT_TRUE(Is_Deleted_Record(r));
  r.RealName = "x";
  EXPECT_FALSE(Is_Deleted_Record(r));
  // RealName is still "x" here, so the LordName mark alone decides.
  r.LordName = "* DELETED *";
  EXPECT_TRUE(Is_Deleted_Record(r));
  r.LordName = "* deleted *";
  EXPECT_FALSE(Is_Deleted_Record(r));
}

// Each row gives the arguments and the expected result. The taking rows pass 0 as max, which that
// mode doesn't read. The third row has a balance of 1900000000 and an amount of 190000000, of
// which 100000000 still fits.
TEST(CapAmount, Modes) {
  constexpr CapMode kAdd = CapMode::Adding, kTake = CapMode::Taking;
  struct Case {
    int32_t balance, amount, max, min;
    CapMode mode;
    int32_t want;
  } cases[] = {
      // adding
      {100, 10, MaxGold, 1, kAdd, 10},
      {MaxGold, 5, MaxGold, 1, kAdd, 0},
      {MaxGold / 100 * 95, MaxGold / 100 * 95 / 10, MaxGold, 1, kAdd, MaxGold / 100 * 5},
      {MaxGold + 7, 0, MaxGold, 1, kAdd, -7},
      {MaxGems + 1, 200000, MaxGems, 1, kAdd, -1},
      {INT32_MAX - 1, 10, INT32_MAX, 1, kAdd, 1},  // the sum would wrap negative
      {-5, 10, MaxGold, 1, kAdd, 10},
      {-5, 1, MaxGold, 1, kAdd, MaxGold + 5},  // still negative after adding
      // taking
      {100, 30, 0, 0, kTake, 30},
      {100, -30, 0, 0, kTake, -30},
      {20, 30, 0, 0, kTake, 0},  // would pass the minimum: the minimum itself
      {20, 30, 0, 5, kTake, 5},
      {5, 30, 0, 5, kTake, 0},  // at the minimum
      {INT32_MIN, 1, 0, 0, kTake, 1},  // the difference wraps, as in 32 bits
      // anything else
      {100, 12345, 10, 0, CapMode{0}, 12345},
      {100, 12345, 10, 0, CapMode{3}, 12345},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Cap_Amount(k.balance, k.amount, k.max, k.min, k.mode), k.want)
        << k.balance << " " << k.amount << " " << k.max << " " << k.min << " mode "
        << static_cast<int>(k.mode);
}

TEST(BankRecordFile, WholeRecordsOnlyAndTheTailIsSetAside) {
  test::TempDir dir;
  std::string path = dir / "BANKPLAY.DAT";
  BankPlayerRec a = Sample(), b = Sample();
  b.RealName = "Other";
  std::string tail = "partial!";
  // Two records and 8 stray bytes make 262 bytes, so the tail starts at 254.
  test::Write_Bytes(path, Encode_Bank_Records({a, b}) + tail);

  EXPECT_EQ(Bank_Record_Count(path), 2);
  EXPECT_EQ(Read_Bank_Records(path), (std::vector<BankPlayerRec>{a, b}));
  // Record 2 would start at the tail, where just 8 of the 127 bytes exist.
  EXPECT_THROW(Read_Bank_Record(path, 2), IoError);

  // Writing inside the file leaves the tail alone.
  a.BankGold = 99;
  EXPECT_FALSE(Write_Bank_Record(path, 0, a));
  EXPECT_EQ(test::Read_Bytes(path), Encode_Bank_Records({a, b}) + tail);

  // Appending moves the tail aside first.
  BankPlayerRec c;
  c.RealName = "New";
  EXPECT_TRUE(Write_Bank_Record(path, 2, c));
  // The new record takes the place of the tail at 254, with none of the stray bytes left in the
  // file.
  EXPECT_EQ(test::Read_Bytes(path), Encode_Bank_Records({a, b, c}));
  EXPECT_EQ(test::Read_Bytes(dir / "BANKPLAY.BAD"), tail);

  // The file holds 3 records by now, so position 3 would append, while 9 would leave a gap.
  EXPECT_THROW(Write_Bank_Record(path, 9, c), IoError);
  // Position 0 equals the count of a missing file, yet the write must throw rather than create it.
  EXPECT_THROW(Write_Bank_Record(dir / "MISSING.DAT", 0, c), IoError);
  EXPECT_EQ(Bank_Record_Count(dir / "MISSING.DAT"), 0);
  EXPECT_TRUE(Read_Bank_Records(dir / "MISSING.DAT").empty());
}

// Uses more than 256 records, so a position cut to one byte would hit the wrong one: 299 would
// become 43.
TEST(BankRecordFile, WidePositions) {
  test::TempDir dir;
  std::string path = dir / "BANKPLAY.DAT";
  std::vector<BankPlayerRec> recs(300);
  for (size_t i = 0; i < 300; ++i) recs[i].RealName = "P" + std::to_string(i);
  test::Write_Bytes(path, Encode_Bank_Records(recs));
  BankPlayerRec r = recs[299];
  r.BankGold = 299;
  Write_Bank_Record(path, 299, r);
  EXPECT_EQ(Read_Bank_Record(path, 299), r);
  // Checked as well as record 299, because a write and a read that both wrapped would agree with
  // each other.
  EXPECT_EQ(Read_Bank_Record(path, 43), recs[43]);  // 299 & 255 untouched
  EXPECT_EQ(Bank_Record_Count(path), 300);
}

}  // namespace
}  // namespace tlb
