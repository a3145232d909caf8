// Puts out-of-range values of the visitor's LORD record back into range,
// telling the player about every field changed. The visit runs both passes,
// negative first, at its start and in each exit; each stores the record
// only when it changed something: through `store` when given (the visit's
// save of both its records), else Store_Host_Player.
#pragma once

#include <cstdint>
#include <functional>

#include "host/host_state.h"

namespace tlb {

struct Console;

constexpr int32_t kHostMaxGold = 2000000000;  // ceiling of gold and experience
constexpr int16_t kHostMaxLevel = 12;

// Negative (and zero Level) values. The resets are Level multiples formed in
// the field's width: a 16-bit product that does not fit is stored wrapped to
// 16 bits, as the field holds it. Returns the number of fields changed.
int Repair_Negative_Stats(Console& c, HostState& h, const std::function<void()>& store = {});
// Values above their ceilings. Returns the number of fields changed.
int Repair_Over_Range_Stats(Console& c, HostState& h, const std::function<void()>& store = {});

}  // namespace tlb
