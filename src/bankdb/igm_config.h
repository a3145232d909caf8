// The module's configuration TAVBANK2.DAT as the visit reads and checks it
// (the file's codec: base/config_file.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/config_file.h"
#include "base/transcript.h"

namespace tlb {

class Clock;
struct StoreContext;
struct BankState;
struct HostState;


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
void Rewrite_Config(StoreContext& c, IgmConfig& cfg, const std::string& path);

}  // namespace tlb
