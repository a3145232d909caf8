// The random seam. Below(n) is 0..n-1, like the original's Random(n).
#pragma once

#include <cstdint>
#include <deque>
#include <random>

namespace tlb {

class Random {
 public:
  virtual ~Random() = default;
  virtual int Below(int n) = 0;
};

class RealRandom : public Random {
 public:
  RealRandom();                       // seeded from the system
  explicit RealRandom(uint64_t seed);  // repeatable
  int Below(int n) override;

 private:
  std::mt19937_64 gen_;
};

// Returns the scripted values in order (each taken modulo n), then 0.
class ScriptedRandom : public Random {
 public:
  ScriptedRandom() = default;
  ScriptedRandom(std::initializer_list<int> values) : values_(values) {}
  void Push(int v) { values_.push_back(v); }
  int Below(int n) override;

 private:
  std::deque<int> values_;
};

}  // namespace tlb
