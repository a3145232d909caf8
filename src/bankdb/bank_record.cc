/*
 * Converts bank customer records between their 127-byte file form and BankPlayerRec, and reads,
 * replaces and appends them in files. Loading fetches bytes and decodes them; saving encodes one
 * record and writes it at its position times 127. An append first moves a partial record at the
 * end out of the way, so the new one starts on a record boundary. A separate function limits an
 * amount before the caller applies it to a balance.
 */
#include "bankdb/bank_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/wrap.h"

namespace tlb {

namespace {

// Re-encoding normalizes a flag: a stored 0x7f reads as true and goes back as 1.
bool Get_Flag(const uint8_t* p) { return p[0] != 0; }
void Put_Flag(uint8_t* p, bool v) { p[0] = v ? 1 : 0; }

// Walks the table with a running offset, so a gap, an overlap or a wrong total gives false:
// RealName takes 51 bytes, so LordName must start at 51 and, with its 21 bytes, PlayerNum at 72.
// The codec doesn't use this table, so a new field also needs a line in both Decode and Encode.
constexpr bool Fields_Fill_Record() {
  size_t at = 0;
  for (const BankFieldSpan& f : kBankRecFields) {
    if (f.at != at) return false;
    at += f.size;
  }
  return at == kBankRecSize;
}
static_assert(Fields_Fill_Record(), "each field starts where the one before ends");

}  // namespace

BankPlayerRec Decode_Bank_Record(const uint8_t* p) {
  BankPlayerRec r;
  r.RealName = Get_PStr(p + bank_at::kRealName, kBankRealNameMax);
  r.LordName = Get_PStr(p + bank_at::kLordName, kBankLordNameMax);
  r.PlayerNum = Get_U8(p + bank_at::kPlayerNum);
  r.VisitsToday = Get_U8(p + bank_at::kVisitsToday);
  r.GemsTransCount = Get_U8(p + bank_at::kGemsTransCount);
  r.GoldTransCount = Get_U8(p + bank_at::kGoldTransCount);
  r.CharmGain = Get_I16(p + bank_at::kCharmGain);
  r.GemsInterest = Get_I32(p + bank_at::kGemsInterest);
  r.GoldInterest = Get_I32(p + bank_at::kGoldInterest);
  r.GemsDeposits = Get_I32(p + bank_at::kGemsDeposits);
  r.GemsWithdrawn = Get_I32(p + bank_at::kGemsWithdrawn);
  r.GoldDeposits = Get_I32(p + bank_at::kGoldDeposits);
  r.GoldWithdrawn = Get_I32(p + bank_at::kGoldWithdrawn);
  r.GemsTransAmount = Get_I32(p + bank_at::kGemsTransAmount);
  r.GoldTransAmount = Get_I32(p + bank_at::kGoldTransAmount);
  r.BankGems = Get_I32(p + bank_at::kBankGems);
  r.BankGold = Get_I32(p + bank_at::kBankGold);
  r.WisdomPoints = Get_I32(p + bank_at::kWisdomPoints);
  r.FlirtedGordon = Get_Flag(p + bank_at::kFlirtedGordon);
  r.FlirtedSamantha = Get_Flag(p + bank_at::kFlirtedSamantha);
  r.PaidCharmTax = Get_Flag(p + bank_at::kPaidCharmTax);
  r.PaidGemsInterest = Get_Flag(p + bank_at::kPaidGemsInterest);
  r.PaidGoldInterest = Get_Flag(p + bank_at::kPaidGoldInterest);
  return r;
}

void Encode_Bank_Record(const BankPlayerRec& r, uint8_t* p) {
  Put_PStr(p + bank_at::kRealName, kBankRealNameMax, r.RealName);
  Put_PStr(p + bank_at::kLordName, kBankLordNameMax, r.LordName);
  Put_U8(p + bank_at::kPlayerNum, r.PlayerNum);
  Put_U8(p + bank_at::kVisitsToday, r.VisitsToday);
  Put_U8(p + bank_at::kGemsTransCount, r.GemsTransCount);
  Put_U8(p + bank_at::kGoldTransCount, r.GoldTransCount);
  Put_I16(p + bank_at::kCharmGain, r.CharmGain);
  Put_I32(p + bank_at::kGemsInterest, r.GemsInterest);
  Put_I32(p + bank_at::kGoldInterest, r.GoldInterest);
  Put_I32(p + bank_at::kGemsDeposits, r.GemsDeposits);
  Put_I32(p + bank_at::kGemsWithdrawn, r.GemsWithdrawn);
  Put_I32(p + bank_at::kGoldDeposits, r.GoldDeposits);
  Put_I32(p + bank_at::kGoldWithdrawn, r.GoldWithdrawn);
  Put_I32(p + bank_at::kGemsTransAmount, r.GemsTransAmount);
  Put_I32(p + bank_at::kGoldTransAmount, r.GoldTransAmount);
  Put_I32(p + bank_at::kBankGems, r.BankGems);
  Put_I32(p + bank_at::kBankGold, r.BankGold);
  Put_I32(p + bank_at::kWisdomPoints, r.WisdomPoints);
  Put_Flag(p + bank_at::kFlirtedGordon, r.FlirtedGordon);
  Put_Flag(p + bank_at::kFlirtedSamantha, r.FlirtedSamantha);
  Put_Flag(p + bank_at::kPaidCharmTax, r.PaidCharmTax);
  Put_Flag(p + bank_at::kPaidGemsInterest, r.PaidGemsInterest);
  Put_Flag(p + bank_at::kPaidGoldInterest, r.PaidGoldInterest);
}

Bytes Encode_Bank_Record(const BankPlayerRec& r) {
  Bytes b(kBankRecSize, '\0');
  Encode_Bank_Record(r, U8p(b));
  return b;
}

std::vector<BankPlayerRec> Decode_Bank_Records(const Bytes& data) {
  std::vector<BankPlayerRec> out;
  // Integer division drops the partial tail: 262 bytes give 2 records and 8 bytes left undecoded.
  size_t n = data.size() / kBankRecSize;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(Decode_Bank_Record(U8p(data) + i * kBankRecSize));
  return out;
}

Bytes Encode_Bank_Records(const std::vector<BankPlayerRec>& recs) {
  Bytes b(recs.size() * kBankRecSize, '\0');
  for (size_t i = 0; i < recs.size(); ++i) Encode_Bank_Record(recs[i], U8p(b) + i * kBankRecSize);
  return b;
}

int64_t Bank_Record_Count(const std::string& path) {
  int64_t size = File_Size(path);
  return size < 0 ? 0 : size / static_cast<int64_t>(kBankRecSize);
}

std::vector<BankPlayerRec> Read_Bank_Records(const std::string& path) {
  std::optional<Bytes> data = Read_File(path);
  if (!data) return {};
  return Decode_Bank_Records(*data);
}

BankPlayerRec Read_Bank_Record(const std::string& path, int64_t pos) {
  if (pos < 0) throw IoError("read", path, "negative record position");
  Bytes b = Read_Block(path, pos * static_cast<int64_t>(kBankRecSize), kBankRecSize);
  // A position at or past the last whole record gives a short block, which must not reach the
  // decoder, as that takes 127 bytes unchecked.
  if (b.size() != kBankRecSize) throw IoError("read", path, "no record " + std::to_string(pos));
  return Decode_Bank_Record(U8p(b));
}

std::string Partial_Tail_Path(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so bank.d/DATA becomes bank.d/DATA.BAD.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAD";
  return path.substr(0, dot) + ".BAD";
}

bool Set_Aside_Partial_Tail(const std::string& path) {
  int64_t size = File_Size(path);
  if (size < 0) return false;
  // With 262 bytes the remainder is 8, so the file is cut at 254.
  int64_t whole = size - size % static_cast<int64_t>(kBankRecSize);
  if (whole == size) return false;
  Bytes tail = Read_Block(path, whole, static_cast<size_t>(size - whole));
  // The tail is saved before the cut, so if this throws, the file still holds its bytes.
  Append_Bytes(Partial_Tail_Path(path), tail);
  if (truncate(path.c_str(), whole) != 0) Throw_Io("truncate", path);
  return true;
}

bool Write_Bank_Record(const std::string& path, int64_t pos, const BankPlayerRec& r) {
  int64_t count = Bank_Record_Count(path);
  // A missing file also counts as 0 records, so without this test position 0 would pass the range
  // check below.
  if (File_Size(path) < 0) Throw_Io("open", path, ENOENT);
  if (pos < 0 || pos > count)
    throw IoError("write", path, "record " + std::to_string(pos) + " beyond the end");
  // Position count starts exactly where a partial tail would lie, so the tail must go before the
  // write. A smaller position ends before it and leaves it alone.
  bool moved = pos == count && Set_Aside_Partial_Tail(path);
  Write_Block(path, pos * static_cast<int64_t>(kBankRecSize), Encode_Bank_Record(r));
  return moved;
}

bool Is_Deleted_Record(const BankPlayerRec& r) {
  return r.RealName == "X" || r.LordName == "* DELETED *";
}

int32_t Cap_Amount(int32_t Balance, int32_t Amount, int32_t Max, int32_t Min, CapMode Mode) {
  int32_t result = Amount;
  if (Mode == CapMode::Adding) {
    // In this branch the last test has the final word. Balance 1900000000 plus 190000000 passes a
    // Max of 2000000000, so the result becomes 100000000. A balance already above Max gives a
    // negative result, which brings it down to Max when added.
    if (Balance == Max) result = 0;
    if (Balance > Max) result = Sub32(Max, Balance);
    int32_t sum = Add32(Balance, result);
    if (sum < 0 || sum > Max) result = Sub32(Max, Balance);
  } else if (Mode == CapMode::Taking) {
    // The magnitude serves the comparison only; an amount that fits is returned with its sign.
    int32_t mag = Amount < 0 ? Neg32(Amount) : Amount;
    if (Sub32(Balance, mag) < Min) result = Min;
    // Comes last to override the line above: with Balance 5, Min 5 and Amount 30, the result is
    // first 5, then 0.
    if (Balance == Min) result = 0;
  }
  return result;
}

}  // namespace tlb
