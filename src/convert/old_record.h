// The customer record of bank version 1.50 (TB15PLAY.DAT once the sysop has
// renamed the old BANKPLAY.DAT), and how it maps onto today's BankPlayerRec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bankdb/bank_record.h"

namespace tlb {

// OldPlayerRec, 121 bytes, little-endian, no padding, no header in the file.
//
//  off size field             type                 new field
//    0  51  RealName          length byte + 50     RealName
//   51  21  LordName          length byte + 20     LordName
//   72   1  PlayerNum         u8                   PlayerNum
//   73   1  VisitsToday       u8                   VisitsToday
//   74   4  GoldDeposits      i32                  GoldDeposits
//   78   4  GoldWithdrawn     i32                  GoldWithdrawn
//   82   4  BankGold          i32                  BankGold
//   86   4  GoldInterest      i32                  GoldInterest
//   90   4  GemsDeposits      i32                  GemsDeposits
//   94   4  GemsWithdrawn     i32                  GemsWithdrawn
//   98   4  BankGems          i32                  BankGems
//  102   1  PaidGoldInterest  flag (non-zero true) PaidGoldInterest
//  103   1  GemsTransCount    u8                   GemsTransCount
//  104   1  GoldTransCount    u8                   GoldTransCount
//  105   4  GemsTransAmount   i32                  GemsTransAmount
//  109   4  GoldTransAmount   i32                  GoldTransAmount
//  113   2  CharmGain         i16                  CharmGain
//  115   1  FlirtedGordon     flag                 FlirtedGordon
//  116   1  FlirtedSamantha   flag                 FlirtedSamantha
//  117   4  WisdomPoints      i32                  WisdomPoints
//
// Version 1.50 paid no gem interest and had no charm tax, so GemsInterest,
// PaidCharmTax and PaidGemsInterest start out 0 in a converted record.
struct OldPlayerRec {
  std::string RealName;
  std::string LordName;
  uint8_t PlayerNum = 0;
  uint8_t VisitsToday = 0;
  int32_t GoldDeposits = 0;
  int32_t GoldWithdrawn = 0;
  int32_t BankGold = 0;
  int32_t GoldInterest = 0;
  int32_t GemsDeposits = 0;
  int32_t GemsWithdrawn = 0;
  int32_t BankGems = 0;
  bool PaidGoldInterest = false;
  uint8_t GemsTransCount = 0;
  uint8_t GoldTransCount = 0;
  int32_t GemsTransAmount = 0;
  int32_t GoldTransAmount = 0;
  int16_t CharmGain = 0;
  bool FlirtedGordon = false;
  bool FlirtedSamantha = false;
  int32_t WisdomPoints = 0;
};

constexpr size_t kOldRecSize = 121;

// Reads kOldRecSize bytes at p.
OldPlayerRec Decode_Old_Record(const uint8_t* p);

// The same customer in today's layout.
BankPlayerRec Map_Old_Record(const OldPlayerRec& old);

// Version 1.50 left unused slots with both names "X" (either case); those
// are not carried over.
bool Is_Unused_Old_Record(const OldPlayerRec& old);

}  // namespace tlb
