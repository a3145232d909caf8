// The inside of the bank: the balances screen and the ten operations of
// the banking menu. Deposits and withdrawals change the two records in
// memory only; the transfers write what they change at once.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace tlb {

// Fixed limits of the operations (the transfer counts are configured).
constexpr int32_t kDailyGoldLimit = 1000000000;   // GoldDeposits, GoldWithdrawn
constexpr int32_t kDailyGemsLimit = 100000;       // GemsDeposits, GemsWithdrawn, GemsTransAmount
constexpr int32_t kGemsInHandCeiling = 32000;     // LORD's own limit

// An amount as Read_Number reads it (at most 10 characters, the leading
// number, empty is 0), except that a number past the 32-bit range stands
// for the nearest 32-bit value instead of its first digits, so that it meets
// the limit checks as the large number it is.
int32_t Read_Amount(Console& c);

// Banking_Menu(Run&) is declared with the run context in visit/run.h.

}  // namespace tlb
