// The inside of the bank: the balances screen and the ten operations of
// the banking menu. Deposits and withdrawals change the two records in
// memory only; the transfers write what they change at once.
#pragma once

#include <cstdint>

namespace tlb {

// Fixed limits of the operations (the transfer counts are configured).
constexpr int32_t kDailyGoldLimit = 1000000000;   // GoldDeposits, GoldWithdrawn
constexpr int32_t kDailyGemsLimit = 100000;       // GemsDeposits, GemsWithdrawn, GemsTransAmount
constexpr int32_t kGemsInHandCeiling = 32000;     // LORD's own limit

// Banking_Menu(Run&) is declared with the run context in visit/run.h.

}  // namespace tlb
