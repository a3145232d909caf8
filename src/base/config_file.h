// TAVBANK2.DAT, the module's configuration: one codec for the visit, which
// reads and checks it, and for the set-up, which writes it.
//
// Eight lines, each ended by CR LF (LF alone is read too; missing lines
// read as empty):
//   1 LordPath             LORD's directory, ending in "/" (case kept)
//   2 IgmPath              the module's directory, ending in "/" (case kept)
//   3 SysopName            the set-up writes it lower case
//   4 SysopLordName        the set-up writes it lower case
//   5 BbsName              the set-up writes it lower case
//   6 MaxVisitsPerDay      decimal
//   7 GoldTransfersPerDay  decimal
//   8 GemsTransfersPerDay  decimal
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlb {

struct IgmConfig {
  std::string LordPath;       // with its trailing "/"
  std::string IgmPath;        // with its trailing "/"
  std::string SysopName;
  std::string SysopLordName;  // 20
  std::string BbsName;
  uint8_t MaxVisitsPerDay = 0;
  uint8_t GoldTransfersPerDay = 0;
  uint8_t GemsTransfersPerDay = 0;

  // Set by the visit's Read_Config: diagnostics and the sysop's exit questions.
  bool HomeBbsFlag = false;   // BbsName is HOLLOW STEEPLE, any case
  bool SysopFlag = false;     // the visitor's LORD name is SysopLordName

  bool Diagnostics() const { return HomeBbsFlag || SysopFlag; }
};

constexpr int kMaxDailyLimit = 50;

// What a reader keeps of each line: the texts cut at their widths, a limit
// held within 0..Most_Limit.
struct ConfigFields {
  size_t LordPath, IgmPath, SysopName, SysopLordName, BbsName;
  int Most_Limit;
};
// The visit keeps its fields' widths and the limits within 50.
inline constexpr ConfigFields kVisitFields{100, 100, 50, 20, 50, kMaxDailyLimit};
// The set-up keeps what it wrote (the sysop's LORD name is 20 characters)
// and a limit in its byte; CONFIG clamps to 50 itself.
inline constexpr ConfigFields kSetupFields{255, 255, 255, 20, 255, 255};

// A limit line: its leading number after any blanks (a sign allowed,
// text after it ignored, none at all reads 0), saturating rather than
// wrapping past 32 bits (see docs/departures.md, "A limit line may start
// with blanks", and "Limit lines read as their leading number").
int64_t Config_Limit(std::string_view line);

// The eight lines of a file image. `clamped` tells whether a limit had to
// be brought within 0..Most_Limit.
IgmConfig Decode_Config(std::string_view text, const ConfigFields& fields, bool* clamped = nullptr);

enum class NameCase { As_Is, Lower };
// The file image: eight lines with CR LF, the limits in decimal; lines 3
// to 5 lower-cased when the set-up writes them.
std::string Encode_Config(const IgmConfig& cfg, NameCase names = NameCase::As_Is);

}  // namespace tlb
