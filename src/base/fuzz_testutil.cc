/*
 * Reads the fuzz tests' seed and round multiplier from the environment; a multiplier that is
 * unset, unreadable or below 1 counts as 1.
 */
#include "base/fuzz_testutil.h"

#include <cstdlib>

namespace tlb::test {

uint64_t Fuzz_Seed(uint64_t fallback) {
  const char* s = std::getenv("TLB_FUZZ_SEED");
  return s ? std::strtoull(s, nullptr, 10) : fallback;
}

int Fuzz_Rounds(int base) {
  const char* s = std::getenv("TLB_FUZZ_ROUNDS");
  long k = s ? std::strtol(s, nullptr, 10) : 1;
  return base * static_cast<int>(k < 1 ? 1 : k);
}

}  // namespace tlb::test
