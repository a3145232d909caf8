// The grammar of escape sequences, one for the screen and the keys: ESC,
// intermediate bytes (0x20-0x2F) and a final byte (0x30-0x7E); or ESC [
// (CSI), parameter bytes (0x30-0x3F: digits, ";", ":" and the private
// markers "<=>?"), intermediates and a final byte (0x40-0x7E). Keys have
// two forms more, each ending at the byte after its start: SS3 (ESC O,
// parameters allowed before that byte) and the Linux console's ESC [ [.
// The scanner reads one byte at a time after the ESC and never keeps the
// bytes themselves, so a sequence of any length costs nothing. Its steps
// are inline: the screen feeds it every byte of every sequence.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tlb {

class EscapeScanner {
 public:
  enum class Dialect { Screen, Keys };
  enum class Kind { Esc, Csi, Ss3, Linux };
  // More: the byte belongs to the sequence, which goes on. Done: it ended
  // the sequence. Not_Part: it is no byte of a sequence (a control, DEL, a
  // byte from 0x80 up, a new ESC; for keys also a byte that cannot follow
  // what came before): the caller decides; the scanner stays where it was.
  enum class Step { More, Done, Not_Part };

  explicit EscapeScanner(Dialect d) : dialect_(d) {}
  // The ESC has been read.
  void Begin();
  Step Feed(uint8_t b);
  // Nothing read after the ESC yet.
  bool Bare() const { return st_ == St::Esc; }

  // The sequence read, once Feed returned Done.
  Kind Sequence_Kind() const { return kind_; }
  uint8_t Final() const { return final_; }
  // No private marker, ":" or intermediate byte: a form both sides act on.
  bool Plain() const { return plain_; }
  // The numbers (each held to 9999; at most 16). An empty parameter is 0,
  // a trailing ";" adds none: "[;1;37m" gives 0 1 37, "[1;m" gives 1.
  std::span<const int> Params() const { return {params_.data(), count_}; }
  // Parameter i, or def when it is absent or 0.
  int Param(size_t i, int def) const;

 private:
  enum class St { Esc, EscInter, Csi, CsiInter, CsiBad, Ss3, Linux } st_ = St::Esc;
  Step Feed_Rest(uint8_t b);  // every byte Feed does not take at once
  Step Finish(Kind k, uint8_t final);
  void Digit_Or_Semicolon(uint8_t b);
  Dialect dialect_;
  Kind kind_ = Kind::Esc;
  uint8_t final_ = 0;
  bool plain_ = true;
  bool have_param_ = false;
  bool after_csi_ = false;  // nothing read after "ESC [" yet
  static constexpr size_t kMaxParams = 16;
  std::array<int, kMaxParams> params_{};
  size_t count_ = 0;
};

inline void EscapeScanner::Begin() {
  st_ = St::Esc;
  kind_ = Kind::Esc;
  final_ = 0;
  plain_ = true;
  have_param_ = false;
  after_csi_ = false;
  count_ = 0;
}

inline int EscapeScanner::Param(size_t i, int def) const {
  const int v = i < count_ ? params_[i] : 0;
  return v == 0 ? def : v;
}

inline EscapeScanner::Step EscapeScanner::Finish(Kind k, uint8_t final) {
  kind_ = k;
  final_ = final;
  return Step::Done;
}

inline void EscapeScanner::Digit_Or_Semicolon(uint8_t b) {
  if (b == ';') {
    if (!have_param_ && count_ < kMaxParams) params_[count_++] = 0;
    have_param_ = false;
  } else if (b >= '0' && b <= '9') {
    if (!have_param_) {
      if (count_ < kMaxParams) params_[count_++] = 0;
      have_param_ = true;
    }
    int& p = params_[count_ - 1];
    p = std::min(p * 10 + (b - '0'), 9999);
  } else {
    plain_ = false;  // ":" or a private marker
  }
}

inline EscapeScanner::Step EscapeScanner::Feed(uint8_t b) {
  // Most bytes of a sequence are the numbers of a CSI: taken here at once.
  if (st_ == St::Csi && ((b >= '0' && b <= '9') || b == ';')) {
    after_csi_ = false;
    Digit_Or_Semicolon(b);
    return Step::More;
  }
  return Feed_Rest(b);
}

}  // namespace tlb
