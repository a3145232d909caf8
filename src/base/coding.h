// Little-endian fixed-width field codecs and length-prefixed text fields,
// for the fixed-layout records shared with LORD and between nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlb {

using Bytes = std::string;  // raw file bytes; CP437 text is bytes too

inline uint8_t Get_U8(const uint8_t* p) { return p[0]; }
inline int8_t Get_I8(const uint8_t* p) { return static_cast<int8_t>(p[0]); }
inline uint16_t Get_U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t Get_I16(const uint8_t* p) { return static_cast<int16_t>(Get_U16(p)); }
inline uint32_t Get_U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t Get_I32(const uint8_t* p) { return static_cast<int32_t>(Get_U32(p)); }

inline void Put_U8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void Put_I8(uint8_t* p, int8_t v) { p[0] = static_cast<uint8_t>(v); }
inline void Put_U16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put_I16(uint8_t* p, int16_t v) { Put_U16(p, static_cast<uint16_t>(v)); }
inline void Put_U32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void Put_I32(uint8_t* p, int32_t v) { Put_U32(p, static_cast<uint32_t>(v)); }

// Length-prefixed text of at most `max` characters, occupying 1 + max bytes.
// Reading takes as many characters as the length byte says, capped at max.
inline std::string Get_PStr(const uint8_t* p, size_t max) {
  size_t n = p[0];
  if (n > max) n = max;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writing cuts longer text and zero-fills the rest of the field.
inline void Put_PStr(uint8_t* p, size_t max, std::string_view s) {
  size_t n = s.size() < max ? s.size() : max;
  p[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < max; ++i)
    p[1 + i] = i < n ? static_cast<uint8_t>(s[i]) : 0;
}

inline const uint8_t* U8p(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
inline uint8_t* U8p(Bytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }
// The bytes of a text as CP437 codes 0..255, for loops over them. The view
// lives no longer than the text: never pass a temporary to a range-for.
inline std::span<const uint8_t> U8s(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Texts are at most 255 characters; joins cut there. A field cuts at its
// own maximum.
inline std::string Cut(std::string s, size_t max = 255) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Only the letters A to Z change case; every other byte stays.
inline std::string Lower_Ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}
inline std::string Upper_Ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return out;
}

// The lines of a DOS or Unix text: LF ends a line and one CR at a line's
// end is dropped; a last line without LF counts; an empty text has no lines.
std::vector<std::string> Split_Lines(std::string_view text);

}  // namespace tlb
