// The module's configuration TAVBANK2.DAT as the visit reads and checks it:
// eight text lines (LordPath, IgmPath, SysopName, SysopLordName, BbsName,
// MaxVisitsPerDay, GoldTransfersPerDay, GemsTransfersPerDay).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/transcript.h"

namespace tlb {

class Clock;
struct StoreContext;
struct BankState;
struct HostState;

struct IgmConfig {
  std::string LordPath;       // 100, with its trailing "/"
  std::string IgmPath;        // 100, with its trailing "/"
  std::string SysopName;      // 50
  std::string SysopLordName;  // 20
  std::string BbsName;        // 50
  uint8_t MaxVisitsPerDay = 0;
  uint8_t GoldTransfersPerDay = 0;
  uint8_t GemsTransfersPerDay = 0;

  // Set by Read_Config: diagnostics and the sysop's exit questions.
  bool HomeBbsFlag = false;   // BbsName is HOLLOW STEEPLE, any case
  bool SysopFlag = false;     // the visitor's LORD name is SysopLordName

  bool Diagnostics() const { return HomeBbsFlag || SysopFlag; }
};

constexpr int kMaxDailyLimit = 50;

// The eight lines of a file image (CR LF or LF; missing lines empty; texts
// cut to their fields). A limit is the line's leading number (Str_Int),
// with anything above 50 taken as 50 and anything negative as 0; `clamped`
// tells whether a value had to be changed so.
IgmConfig Parse_Config(std::string_view text, bool* clamped = nullptr);
// The file image: eight lines with CR LF, limits in decimal.
std::string Config_Text(const IgmConfig& cfg);

// Reads and checks IgmDir's TAVBANK2.DAT into b.Config: the limits, the
// two directory lines against IgmDir and LordDir (compared upper-cased; a
// wrong one is replaced and the file rewritten), then the two flags from
// the host record's LordName. Each screen (a path replaced, the rewrite's
// pause) goes to `show` before the next check. A missing file: its screen
// goes to `show` and the line for the sysop is returned; the caller ends
// the run with code 1.
[[nodiscard]] std::optional<std::string> Read_Config(StoreContext& c, BankState& b, const HostState& h,
                                                     const Show& show);
// Writes the eight lines of cfg to `path` in one step, under its lock.
void Rewrite_Config(Clock& clock, IgmConfig& cfg, const std::string& path);

}  // namespace tlb
