/*
 * Draws bounded integers, either from a 64-bit Mersenne Twister or from a queue of preset values.
 */
#include "base/random.h"

namespace tlb {

RealRandom::RealRandom() : gen_(std::random_device{}()) {}
RealRandom::RealRandom(uint64_t seed) : gen_(seed) {}

int RealRandom::Below(int n) {
  if (n <= 1) return 0;
  return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(gen_));
}

int ScriptedRandom::Below(int n) {
  // Returns before the queue is touched, so this call uses up no scripted value.
  if (n <= 1) return 0;
  if (values_.empty()) return 0;
  int v = values_.front();
  values_.pop_front();
  v %= n;
  // C++ % keeps the sign: -1 with n = 6 leaves -1, which becomes 5.
  return v < 0 ? v + n : v;
}

}  // namespace tlb
