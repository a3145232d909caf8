// Seeded random inputs for the decoders' robustness tests. TLB_FUZZ_ROUNDS
// multiplies the rounds, TLB_FUZZ_SEED replays one seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tlb::test {

uint64_t Fuzz_Seed(uint64_t fallback);
int Fuzz_Rounds(int base);

// Bytes biased toward the values that break decoders (length bytes at and
// past a field's maximum, 0, 255, sign bits, line ends, codes): one byte in
// four comes from `hot`.
class Junk {
 public:
  Junk(uint64_t seed, std::vector<uint8_t> hot) : rng(seed), hot_(std::move(hot)) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  uint8_t Byte() {
    if (hot_.empty() || Below(4) != 0) return static_cast<uint8_t>(rng());
    return hot_[Below(static_cast<uint32_t>(hot_.size()))];
  }
  std::vector<uint8_t> Bytes_Of(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = Byte();
    return v;
  }
  std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(Byte());
    return s;
  }

  std::mt19937_64 rng;

 private:
  std::vector<uint8_t> hot_;
};

}  // namespace tlb::test
