// The bank's customer record and the files made of it (BANKPLAY.DAT,
// TLB-BACK.DAT, BANKTEMP.$$$): records back to back, no header, record n at
// byte 127 * n. A trailing partial record is never read nor written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"

namespace tlb {

// BankPlayerRec, 127 bytes, little-endian, no padding.
//
//  off size field             type
//    0  51  RealName          length byte + 50 chars (key; "X" = deleted)
//   51  21  LordName          length byte + 20 chars ("* DELETED *" = deleted)
//   72   1  PlayerNum         u8   (PLAYER.DAT record number at last visit)
//   73   1  VisitsToday       u8
//   74   1  GemsTransCount    u8
//   75   1  GoldTransCount    u8
//   76   2  CharmGain         i16
//   78   4  GemsInterest      i32
//   82   4  GoldInterest      i32
//   86   4  GemsDeposits      i32
//   90   4  GemsWithdrawn     i32
//   94   4  GoldDeposits      i32
//   98   4  GoldWithdrawn     i32
//  102   4  GemsTransAmount   i32
//  106   4  GoldTransAmount   i32
//  110   4  BankGems          i32
//  114   4  BankGold          i32
//  118   4  WisdomPoints      i32
//  122   1  FlirtedGordon     flag (read: non-zero is true; written 0/1)
//  123   1  FlirtedSamantha   flag
//  124   1  PaidCharmTax      flag
//  125   1  PaidGemsInterest  flag
//  126   1  PaidGoldInterest  flag
//
// Bytes behind the text of a string field are written as zeros.
struct BankPlayerRec {
  std::string RealName;
  std::string LordName;
  uint8_t PlayerNum = 0;
  uint8_t VisitsToday = 0;
  uint8_t GemsTransCount = 0;
  uint8_t GoldTransCount = 0;
  int16_t CharmGain = 0;
  int32_t GemsInterest = 0;
  int32_t GoldInterest = 0;
  int32_t GemsDeposits = 0;
  int32_t GemsWithdrawn = 0;
  int32_t GoldDeposits = 0;
  int32_t GoldWithdrawn = 0;
  int32_t GemsTransAmount = 0;
  int32_t GoldTransAmount = 0;
  int32_t BankGems = 0;
  int32_t BankGold = 0;
  int32_t WisdomPoints = 0;
  bool FlirtedGordon = false;
  bool FlirtedSamantha = false;
  bool PaidCharmTax = false;
  bool PaidGemsInterest = false;
  bool PaidGoldInterest = false;

  bool operator==(const BankPlayerRec&) const = default;
};

constexpr size_t kBankRecSize = 127;
constexpr size_t kBankRealNameMax = 50;
constexpr size_t kBankLordNameMax = 20;

// Where each field starts (the table above).
namespace bank_at {
enum : size_t {
  kRealName = 0, kLordName = 51, kPlayerNum = 72, kVisitsToday = 73, kGemsTransCount = 74,
  kGoldTransCount = 75, kCharmGain = 76, kGemsInterest = 78, kGoldInterest = 82,
  kGemsDeposits = 86, kGemsWithdrawn = 90, kGoldDeposits = 94, kGoldWithdrawn = 98,
  kGemsTransAmount = 102, kGoldTransAmount = 106, kBankGems = 110, kBankGold = 114,
  kWisdomPoints = 118, kFlirtedGordon = 122, kFlirtedSamantha = 123, kPaidCharmTax = 124,
  kPaidGemsInterest = 125, kPaidGoldInterest = 126,
};
}  // namespace bank_at

// Every field as (offset, size), in record order; together they fill the
// record (checked where the codec is).
struct BankFieldSpan {
  size_t at, size;
};
constexpr BankFieldSpan kBankRecFields[] = {
    {bank_at::kRealName, 1 + kBankRealNameMax}, {bank_at::kLordName, 1 + kBankLordNameMax},
    {bank_at::kPlayerNum, 1},         {bank_at::kVisitsToday, 1},
    {bank_at::kGemsTransCount, 1},    {bank_at::kGoldTransCount, 1},
    {bank_at::kCharmGain, 2},         {bank_at::kGemsInterest, 4},
    {bank_at::kGoldInterest, 4},      {bank_at::kGemsDeposits, 4},
    {bank_at::kGemsWithdrawn, 4},     {bank_at::kGoldDeposits, 4},
    {bank_at::kGoldWithdrawn, 4},     {bank_at::kGemsTransAmount, 4},
    {bank_at::kGoldTransAmount, 4},   {bank_at::kBankGems, 4},
    {bank_at::kBankGold, 4},          {bank_at::kWisdomPoints, 4},
    {bank_at::kFlirtedGordon, 1},     {bank_at::kFlirtedSamantha, 1},
    {bank_at::kPaidCharmTax, 1},      {bank_at::kPaidGemsInterest, 1},
    {bank_at::kPaidGoldInterest, 1},
};

constexpr int32_t MaxGold = 2000000000;
constexpr int32_t MaxGems = 2000000;

// Codec. Decode reads kBankRecSize bytes at p; Encode writes them.
BankPlayerRec Decode_Bank_Record(const uint8_t* p);
void Encode_Bank_Record(const BankPlayerRec& r, uint8_t* p);
Bytes Encode_Bank_Record(const BankPlayerRec& r);

// Whole records of a file image; a partial tail is ignored.
std::vector<BankPlayerRec> Decode_Bank_Records(const Bytes& data);
Bytes Encode_Bank_Records(const std::vector<BankPlayerRec>& recs);

// Files of records. Positions are wide (no 256-record limit; see
// docs/departures.md, "Positions and counts are wide"). None of these lock; callers hold the file's
// lock.
// All throw IoError on failure.
//
// Number of whole records (0 when the file is missing).
int64_t Bank_Record_Count(const std::string& path);
// Every whole record in file order (empty when the file is missing).
std::vector<BankPlayerRec> Read_Bank_Records(const std::string& path);
// Record `pos`; throws IoError when the file has no whole record there.
BankPlayerRec Read_Bank_Record(const std::string& path, int64_t pos);
// Writes record `pos` of an existing file; pos == count appends. A partial
// record at the end (a damaged file) is never overwritten: before an append
// its bytes are moved to the side file (Partial_Tail_Path) and the file is
// cut to whole records (see docs/departures.md, "A damaged tail is set aside, never read or
// overwritten"). Returns true when that
// happened. pos > count throws.
bool Write_Bank_Record(const std::string& path, int64_t pos, const BankPlayerRec& r);
// Where a partial record cut from `path` is kept: BANKPLAY.DAT -> BANKPLAY.BAD.
std::string Partial_Tail_Path(const std::string& path);
// Moves a partial record at the end of `path` to Partial_Tail_Path (appended
// there) and cuts `path` to whole records. Returns true when there was one.
bool Set_Aside_Partial_Tail(const std::string& path);

// Marked deleted by the editor: RealName exactly "X" or LordName exactly
// "* DELETED *".
bool Is_Deleted_Record(const BankPlayerRec& r);

// How Cap_Amount treats the amount (the numbers are the original's).
enum class CapMode : int { Taking = 1, Adding = 2 };

// The amount that may be applied to Balance (32-bit, wrapping as stored):
//  Adding (Min unused): Amount; 0 when Balance == Max; Max - Balance
//    when Balance > Max; and Max - Balance when Balance + result then wraps
//    negative or passes Max. The caller adds the result.
//  Taking: Amount; Min when Balance - |Amount| < Min; 0 when
//    Balance == Min. The caller subtracts the result.
//  any other value: Amount.
int32_t Cap_Amount(int32_t Balance, int32_t Amount, int32_t Max, int32_t Min, CapMode Mode);

}  // namespace tlb
