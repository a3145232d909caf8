/*
 * Turns the raw bytes of one old customer record into an OldPlayerRec and that into a
 * BankPlayerRec. The converter decodes each record first, asks whether the slot was unused, and
 * maps only those that were in use. Nothing here keeps state or checks a length, so the caller
 * must pass a pointer to a whole record.
 */
#include "convert/old_record.h"

#include "base/coding.h"

namespace tlb {
namespace {

// Where each field starts (the table in the header).
enum : size_t {
  // A name's offset is that of its length byte; the text starts one byte later.
  kRealName = 0, kLordName = 51, kPlayerNum = 72, kVisitsToday = 73, kGoldDeposits = 74,
  kGoldWithdrawn = 78, kBankGold = 82, kGoldInterest = 86, kGemsDeposits = 90,
  kGemsWithdrawn = 94, kBankGems = 98, kPaidGoldInterest = 102, kGemsTransCount = 103,
  kGoldTransCount = 104, kGemsTransAmount = 105, kGoldTransAmount = 109, kCharmGain = 113,
  kFlirtedGordon = 115, kFlirtedSamantha = 116, kWisdomPoints = 117,
};
// The limits count characters without the length byte, so RealName takes 51 bytes and LordName
// starts at 51.
constexpr size_t kRealNameMax = 50;
constexpr size_t kLordNameMax = 20;
// These tie the name widths and the record's end to the offsets: 51 + 1 + 20 = 72 and 117 + 4 =
// 121. The offsets between 72 and 117 are not covered by them; the fuzz test compares those.
static_assert(kLordName == kRealName + 1 + kRealNameMax);
static_assert(kPlayerNum == kLordName + 1 + kLordNameMax);
static_assert(kWisdomPoints + 4 == kOldRecSize, "the last field ends the record");

}  // namespace

OldPlayerRec Decode_Old_Record(const uint8_t* p) {
  OldPlayerRec r;
  r.RealName = Get_PStr(p + kRealName, kRealNameMax);
  r.LordName = Get_PStr(p + kLordName, kLordNameMax);
  r.PlayerNum = Get_U8(p + kPlayerNum);
  r.VisitsToday = Get_U8(p + kVisitsToday);
  r.GoldDeposits = Get_I32(p + kGoldDeposits);
  r.GoldWithdrawn = Get_I32(p + kGoldWithdrawn);
  r.BankGold = Get_I32(p + kBankGold);
  r.GoldInterest = Get_I32(p + kGoldInterest);
  r.GemsDeposits = Get_I32(p + kGemsDeposits);
  r.GemsWithdrawn = Get_I32(p + kGemsWithdrawn);
  r.BankGems = Get_I32(p + kBankGems);
  r.PaidGoldInterest = Get_U8(p + kPaidGoldInterest) != 0;
  r.GemsTransCount = Get_U8(p + kGemsTransCount);
  r.GoldTransCount = Get_U8(p + kGoldTransCount);
  r.GemsTransAmount = Get_I32(p + kGemsTransAmount);
  r.GoldTransAmount = Get_I32(p + kGoldTransAmount);
  r.CharmGain = Get_I16(p + kCharmGain);
  r.FlirtedGordon = Get_U8(p + kFlirtedGordon) != 0;
  r.FlirtedSamantha = Get_U8(p + kFlirtedSamantha) != 0;
  r.WisdomPoints = Get_I32(p + kWisdomPoints);
  return r;
}

// Fields are copied by name, so the order of the lines does not matter, but a field left out here
// would silently keep its default.
BankPlayerRec Map_Old_Record(const OldPlayerRec& old) {
  BankPlayerRec r;  // GemsInterest, PaidCharmTax, PaidGemsInterest stay 0
  r.RealName = old.RealName;
  r.LordName = old.LordName;
  r.PlayerNum = old.PlayerNum;
  r.VisitsToday = old.VisitsToday;
  r.GemsTransCount = old.GemsTransCount;
  r.GoldTransCount = old.GoldTransCount;
  r.CharmGain = old.CharmGain;
  r.GoldInterest = old.GoldInterest;
  r.GemsDeposits = old.GemsDeposits;
  r.GemsWithdrawn = old.GemsWithdrawn;
  r.GoldDeposits = old.GoldDeposits;
  r.GoldWithdrawn = old.GoldWithdrawn;
  r.GemsTransAmount = old.GemsTransAmount;
  r.GoldTransAmount = old.GoldTransAmount;
  r.BankGems = old.BankGems;
  r.BankGold = old.BankGold;
  r.WisdomPoints = old.WisdomPoints;
  r.FlirtedGordon = old.FlirtedGordon;
  r.FlirtedSamantha = old.FlirtedSamantha;
  r.PaidGoldInterest = old.PaidGoldInterest;
  return r;
}

// The whole name must be the single letter; "XX" or "X " counts as a real name.
static bool Is_X(const std::string& s) { return s == "X" || s == "x"; }

// Both names must match, so a customer with just one name of X is still converted.
bool Is_Unused_Old_Record(const OldPlayerRec& old) {
  return Is_X(old.RealName) && Is_X(old.LordName);
}

}  // namespace tlb
