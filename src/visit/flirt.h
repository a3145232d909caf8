// Flirting with the bank's two characters, once a day each: Samantha for
// men, Gordon for women. Enough charm for the visitor's level wins
// experience (limited per day), or a few charm points when no experience
// can be given.
#pragma once

#include <cstdint>

#include "bankdb/bank_state.h"
#include "host/host_state.h"

namespace tlb {

struct Console;

constexpr int32_t kFlirtDailyLimit = 10000000;
constexpr int32_t kFlirtExpCeiling = 2000000000;
constexpr int32_t kCharmCeiling = 32000;

// The experience bonus of a level: 75 for levels 1 and 2 up to 325 for 11
// and 12; 375 for any other value.
int32_t Level_Bonus(int16_t level);

// The raw reward before Flirt_Reward: L*L (16 bits) * base * level bonus
// (32 bits), cut so that the day's flirting experience stays within the
// daily limit.
int32_t Flirt_Raw_Reward(int16_t level, int32_t base, int32_t wisdom_today);

// Gives the reward: experience when it can, else charm. `female` picks the
// character (Gordon) and the pronouns.
void Flirt_Reward(Console& c, HostState& h, BankState& b, bool female, int32_t raw);

// Each sets its flag, won or lost, and writes both records.
void Flirt_Samantha(Console& c, HostState& h, BankState& b);
void Flirt_Gordon(Console& c, HostState& h, BankState& b);

}  // namespace tlb
