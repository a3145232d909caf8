// Wrapping arithmetic at the widths the stored fields have. Signed overflow
// is undefined in C++, so every wrap goes through unsigned arithmetic here.
#pragma once

#include <cmath>
#include <cstdint>

namespace tlb {

constexpr int8_t Wrap8(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(v))); }
constexpr uint8_t Wrap_U8(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v)); }
constexpr int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
constexpr uint16_t Wrap_U16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v)); }
constexpr int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// 32-bit two's-complement sums and products, as the money fields compute.
constexpr int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t Neg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

constexpr int16_t Add16(int16_t a, int16_t b) { return Wrap16(int64_t{a} + b); }
constexpr int16_t Sub16(int16_t a, int16_t b) { return Wrap16(int64_t{a} - b); }
constexpr int16_t Mul16(int16_t a, int16_t b) { return Wrap16(int64_t{a} * b); }

// Float to integer with wrap-free saturation: a value outside int64 never
// reaches a cast (that would be undefined); callers then narrow with WrapNN.
inline int64_t Trunc_To_I64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);  // truncation toward zero
}
// Round to nearest, halves to even (the default rounding mode).
inline int64_t Round_Even_To_I64(double v) { return Trunc_To_I64(std::nearbyint(v)); }
// Round to nearest, halves away from zero.
inline int64_t Round_Half_Up_To_I64(double v) { return Trunc_To_I64(std::round(v)); }

}  // namespace tlb
