// Seeded random inputs for the customer record codec, the day stamp, the
// configuration text and whole maintenance runs over damaged files: no
// crash, no read outside a record (the sanitizer run watches), and the
// files left whole. TLB_FUZZ_ROUNDS multiplies the rounds, TLB_FUZZ_SEED
// replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bankdb/bank_db.h"
#include "bankdb/bank_record.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/igm_config.h"
#include "bankdb/maintenance.h"
#include "base/fuzz_testutil.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/temp_dir_testutil.h"
#include "base/text.h"

namespace tlb {
namespace {

uint64_t Fuzz_Seed() { return test::Fuzz_Seed(1999); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

// Bytes biased toward the values that break codecs: length bytes at and
// past a field's maximum, 0, 255, sign bits.
struct Junk : test::Junk {
  explicit Junk(uint64_t seed) : test::Junk(seed, {0, 1, 20, 21, 50, 51, 100, 127, 128, 255, '`', '\r', '\n', 0x1b}) {}
  int32_t Amount() {
    static const int32_t hot[] = {0, 1, -1, MaxGold, MaxGold + 1, MaxGems, INT32_MAX, INT32_MIN};
    return Below(3) == 0 ? hot[Below(8)] : static_cast<int32_t>(rng());
  }
};

// The bytes a record must have after one decode and encode: the length byte
// capped at the field, the rest of a text field zeroed, flags 0 or 1.
std::vector<uint8_t> Normalised(std::vector<uint8_t> v) {
  for (auto [off, max] : {std::pair<size_t, size_t>{0, kBankRealNameMax}, {51, kBankLordNameMax}}) {
    size_t n = v[off] > max ? max : v[off];
    v[off] = static_cast<uint8_t>(n);
    for (size_t i = n; i < max; ++i) v[off + 1 + i] = 0;
  }
  for (size_t i = 122; i < 127; ++i) v[i] = v[i] ? 1 : 0;
  return v;
}

TEST(BankRecordFuzz, AnyBytesDecodeWithinTheFieldsAndEncodeBackNormalised) {
  Junk j(Fuzz_Seed());
  for (int round = 0; round < Rounds(20000); ++round) {
    // Exactly one record on the heap: a read past it is the sanitizer's.
    std::vector<uint8_t> in = j.Bytes_Of(kBankRecSize);
    BankPlayerRec r = Decode_Bank_Record(in.data());
    ASSERT_LE(r.RealName.size(), kBankRealNameMax);
    ASSERT_LE(r.LordName.size(), kBankLordNameMax);
    std::vector<uint8_t> out(kBankRecSize);
    Encode_Bank_Record(r, out.data());
    ASSERT_EQ(out, Normalised(in)) << "round " << round;
    ASSERT_EQ(Decode_Bank_Record(out.data()), r);
  }
}

TEST(BankRecordFuzz, OverlongTextsAreCutAtTheirFields) {
  Junk j(Fuzz_Seed() + 1);
  for (int round = 0; round < Rounds(2000); ++round) {
    BankPlayerRec r;
    r.RealName = j.Text(j.Below(300));
    r.LordName = j.Text(j.Below(300));
    r.BankGold = j.Amount();
    r.WisdomPoints = j.Amount();
    Bytes b = Encode_Bank_Record(r);
    ASSERT_EQ(b.size(), kBankRecSize);
    BankPlayerRec back = Decode_Bank_Record(U8p(b));
    ASSERT_EQ(back.RealName, r.RealName.substr(0, kBankRealNameMax));
    ASSERT_EQ(back.LordName, r.LordName.substr(0, kBankLordNameMax));
    ASSERT_EQ(back.BankGold, r.BankGold);
    ASSERT_EQ(back.WisdomPoints, r.WisdomPoints);
  }
}

TEST(BankRecordFuzz, FilesOfAnySizeReadWholeRecordsAndAnAppendSetsTheTailAside) {
  test::TempDir dir;
  Junk j(Fuzz_Seed() + 2);
  for (int round = 0; round < Rounds(300); ++round) {
    std::string path = dir / "BANKPLAY.DAT";
    std::string bad = Partial_Tail_Path(path);
    for (const std::string& p : {path, bad}) std::remove(p.c_str());
    size_t size = j.Below(8 * kBankRecSize);
    std::vector<uint8_t> v = j.Bytes_Of(size);
    Bytes data(v.begin(), v.end());
    test::Write_Bytes(path, data);

    const size_t whole = size / kBankRecSize;
    int64_t count = static_cast<int64_t>(whole);
    ASSERT_EQ(Bank_Record_Count(path), count);
    std::vector<BankPlayerRec> recs = Read_Bank_Records(path);
    ASSERT_EQ(static_cast<int64_t>(recs.size()), count);
    for (int64_t i = 0; i < count; ++i)
      ASSERT_EQ(recs[static_cast<size_t>(i)], Read_Bank_Record(path, i)) << "record " << i;
    EXPECT_THROW(Read_Bank_Record(path, count), IoError);
    EXPECT_THROW(Write_Bank_Record(path, count + 1, BankPlayerRec{}), IoError);

    BankPlayerRec added = test::Customer("New One", "Newbie", 5, 6);
    bool moved = Write_Bank_Record(path, count, added);
    size_t tail = size % kBankRecSize;
    ASSERT_EQ(moved, tail != 0);
    Bytes now = test::Read_Bytes(path);
    ASSERT_EQ(now.size(), (whole + 1) * kBankRecSize);
    ASSERT_EQ(now.substr(0, whole * kBankRecSize), data.substr(0, whole * kBankRecSize));
    ASSERT_EQ(Read_Bank_Record(path, count), added);
    if (tail) {
      ASSERT_EQ(test::Read_Bytes(bad), data.substr(size - tail));
    }
  }
}

TEST(DayStampFuzz, AnySixBytesRoundTripAndCompareWithoutFault) {
  Junk j(Fuzz_Seed() + 3);
  for (int round = 0; round < Rounds(5000); ++round) {
    std::vector<uint8_t> in = j.Bytes_Of(kDayStampSize);
    BankDayStamp s = Decode_Day_Stamp(in.data());
    Bytes out = Encode_Day_Stamp(s);
    ASSERT_EQ(out, Bytes(in.begin(), in.end()));
    BankDayStamp today{2026, 4, 20};
    // Today's own stamp is never a new day.
    if (New_Day_Due(s, today)) {
      ASSERT_FALSE(s == today);
    }
    ASSERT_FALSE(New_Day_Due(today, today));
  }
}

TEST(ConfigTextFuzz, AnyTextParsesWithinTheFieldsAndSurvivesARewrite) {
  Junk j(Fuzz_Seed() + 4);
  for (int round = 0; round < Rounds(5000); ++round) {
    std::string text;
    int lines = static_cast<int>(j.Below(12));
    for (int i = 0; i < lines; ++i) {
      if (j.Below(3) == 0) {
        text += std::to_string(static_cast<int64_t>(j.Amount()) * (j.Below(2) ? 1 : 1000));
      }
      text += j.Text(j.Below(j.Below(4) == 0 ? 300 : 30));
      text += j.Below(2) ? "\r\n" : "\n";
    }
    if (j.Below(4) == 0) {
      text += j.Text(j.Below(40));  // no final line end
    }
    bool clamped = false;
    IgmConfig cfg = Decode_Config(text, kVisitFields, &clamped);
    ASSERT_LE(cfg.LordPath.size(), 100u);
    ASSERT_LE(cfg.IgmPath.size(), 100u);
    ASSERT_LE(cfg.SysopName.size(), 50u);
    ASSERT_LE(cfg.SysopLordName.size(), 20u);
    ASSERT_LE(cfg.BbsName.size(), 50u);
    for (uint8_t v : {cfg.MaxVisitsPerDay, cfg.GoldTransfersPerDay, cfg.GemsTransfersPerDay})
      ASSERT_LE(v, kMaxDailyLimit);
    bool again_clamped = true;
    IgmConfig again = Decode_Config(Encode_Config(cfg), kVisitFields, &again_clamped);
    ASSERT_FALSE(again_clamped);
    ASSERT_EQ(again.LordPath, cfg.LordPath);
    ASSERT_EQ(again.IgmPath, cfg.IgmPath);
    ASSERT_EQ(again.SysopName, cfg.SysopName);
    ASSERT_EQ(again.SysopLordName, cfg.SysopLordName);
    ASSERT_EQ(again.BbsName, cfg.BbsName);
    ASSERT_EQ(again.MaxVisitsPerDay, cfg.MaxVisitsPerDay);
    ASSERT_EQ(again.GoldTransfersPerDay, cfg.GoldTransfersPerDay);
    ASSERT_EQ(again.GemsTransfersPerDay, cfg.GemsTransfersPerDay);
  }
}

TEST(RewriteFuzz, AnyBalancesRewriteWithinTheCapsWithoutOverflow) {
  Junk j(Fuzz_Seed() + 5);
  HostState h;
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  h.PlayNum = 3;
  for (int round = 0; round < Rounds(400); ++round) {
    std::vector<BankPlayerRec> recs;
    size_t n = j.Below(12);
    for (size_t i = 0; i < n; ++i) {
      std::vector<uint8_t> v = j.Bytes_Of(kBankRecSize);
      BankPlayerRec r = Decode_Bank_Record(v.data());
      if (j.Below(4) == 0) r.RealName = h.Player.RealName;
      recs.push_back(r);
    }
    RewriteResult res = Rewrite_Records(recs, h);
    ASSERT_LE(res.Written.size(), recs.size());
    for (const BankPlayerRec& r : res.Written) {
      ASSERT_FALSE(Is_Deleted_Record(r));
      ASSERT_GE(r.BankGold, 0);
      ASSERT_LE(r.BankGold, MaxGold);
      ASSERT_GE(r.BankGems, 0);
      ASSERT_LE(r.BankGems, MaxGems);
      ASSERT_EQ(r.VisitsToday, 0);
    }
    if (res.VisitorFound) {
      ASSERT_LT(res.VisitorPos, static_cast<int64_t>(res.Written.size()));
    }
  }
}

// Whole maintenance runs of a visitor over damaged bank files.
struct MaintenanceFuzz : test::BankFixture {};

TEST_F(MaintenanceFuzz, DamagedFilesLeaveAWholeDatabaseWithTheVisitorAndItsBackup) {
  Junk j(Fuzz_Seed() + 6);
  for (int round = 0; round < Rounds(150); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& p : {b.Files.Database, b.Files.DayStamp, b.Files.Backup,
                                 Partial_Tail_Path(b.Files.Database)})
      std::remove(p.c_str());
    b = Make_Bank_State(dir.path());
    size_t size = j.Below(6 * kBankRecSize + 1);
    std::string original;
    if (j.Below(5) != 0) {
      std::vector<uint8_t> v = j.Bytes_Of(size);
      original.assign(v.begin(), v.end());
      test::Write_Bytes(b.Files.Database, original);
    }
    if (j.Below(5) != 0) {
      std::vector<uint8_t> s = j.Bytes_Of(j.Below(10));
      if (j.Below(2)) s = {0xe9, 0x07, 4, 0, 19, 0};  // yesterday: a daily rewrite
      test::Write_Bytes(b.Files.DayStamp, std::string(s.begin(), s.end()));
    }
    Clear();
    try {
      Visit_Maintenance(c, b, h, Show_On(c));
    } catch (const IoError& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(b.BankRecLoaded);
    // Whole records, and at most the damaged tail the file came with, never
    // read nor written.
    Bytes db = test::Read_Bytes(b.Files.Database);
    if (size_t tail = db.size() % kBankRecSize) {
      ASSERT_EQ(original.size() % kBankRecSize, tail);
      ASSERT_EQ(db.substr(db.size() - tail), original.substr(original.size() - tail));
    }
    BankPlayerRec mine = Read_Bank_Record(b.Files.Database, b.BankRecPos);
    // The visitor's record by the matching rules (a stored "S" is a piece of
    // "John Smith"); the real name is written at the exit, the LORD name now.
    ASSERT_TRUE(Bank_Name_Matches(mine.RealName, "John Smith")) << mine.RealName;
    ASSERT_EQ(Up_Str(mine.LordName), "SIR JOHN");
    ASSERT_GE(mine.VisitsToday, 1);
    ASSERT_EQ(test::Read_Bytes(b.Files.Backup), db);
    // A short stamp reads as zeros padded on; what is stored is what the run went by.
    Bytes stamp = test::Read_Bytes(b.Files.DayStamp);
    ASSERT_LE(stamp.size(), 10u);
    stamp.resize(kDayStampSize, '\0');
    ASSERT_EQ(Decode_Day_Stamp(U8p(stamp)), b.Stamp);
  }
}

}  // namespace
}  // namespace tlb
