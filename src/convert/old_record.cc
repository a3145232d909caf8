#include "convert/old_record.h"

#include "base/coding.h"

namespace tlb {

OldPlayerRec Decode_Old_Record(const uint8_t* p) {
  OldPlayerRec r;
  r.RealName = Get_PStr(p + 0, 50);
  r.LordName = Get_PStr(p + 51, 20);
  r.PlayerNum = Get_U8(p + 72);
  r.VisitsToday = Get_U8(p + 73);
  r.GoldDeposits = Get_I32(p + 74);
  r.GoldWithdrawn = Get_I32(p + 78);
  r.BankGold = Get_I32(p + 82);
  r.GoldInterest = Get_I32(p + 86);
  r.GemsDeposits = Get_I32(p + 90);
  r.GemsWithdrawn = Get_I32(p + 94);
  r.BankGems = Get_I32(p + 98);
  r.PaidGoldInterest = Get_U8(p + 102) != 0;
  r.GemsTransCount = Get_U8(p + 103);
  r.GoldTransCount = Get_U8(p + 104);
  r.GemsTransAmount = Get_I32(p + 105);
  r.GoldTransAmount = Get_I32(p + 109);
  r.CharmGain = Get_I16(p + 113);
  r.FlirtedGordon = Get_U8(p + 115) != 0;
  r.FlirtedSamantha = Get_U8(p + 116) != 0;
  r.WisdomPoints = Get_I32(p + 117);
  return r;
}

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

static bool Is_X(const std::string& s) { return s == "X" || s == "x"; }

bool Is_Unused_Old_Record(const OldPlayerRec& old) {
  return Is_X(old.RealName) && Is_X(old.LordName);
}

}  // namespace tlb
