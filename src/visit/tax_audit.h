// The charm tax audit outside the bank on a normal exit: a tax on charm
// from 150 points up, and from those who pay it an experience penalty
// unless their experience is below 125,000.
#pragma once

#include <cstdint>

#include "bankdb/bank_record.h"
#include "bankdb/bank_state.h"
#include "host/host_state.h"

namespace tlb {

struct Console;

constexpr int16_t kCharmTaxThreshold = 150;
constexpr int32_t kPenaltyThreshold = 125000;
constexpr int32_t kPenaltyCap = 5000000;

// 5 % of the charm, halves rounded up.
int32_t Charm_Tax(int16_t charm);
// 2.5 % of the experience, halves rounded up, at most 5,000,000.
int32_t Back_Tax_Penalty(int32_t experience);

// What the collector finds, before anything is shown or taken: a visitor
// who paid today is let go unless the day's visits are used up; below 150
// charm no tax is owed; below 125,000 experience the penalty is waived.
enum class Tax_Outcome { Let_Go, Happy, Penalty_Waived, Tax_And_Penalty };
struct Tax_Assessment {
  Tax_Outcome Outcome;
  int32_t Tax = 0, Penalty = 0;
};
Tax_Assessment Assess_Charm_Tax(const HostPlayerRec& p, const BankPlayerRec& r, uint8_t max_visits);

// The audit as assessed: its scene, and each taking written at once (both
// records) before its lines. Nothing is written when nothing is taken.
void Charm_Tax_Audit(Console& c, HostState& h, BankState& b);

}  // namespace tlb
