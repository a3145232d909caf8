// The grammar of escape sequences, one for the screen and the keys: ESC,
// intermediate bytes (0x20-0x2F) and a final byte (0x30-0x7E); or ESC [
// (CSI), parameter bytes (0x30-0x3F: digits, ";", ":" and the private
// markers "<=>?"), intermediates and a final byte (0x40-0x7E). Keys have
// two forms more, each ending at the byte after its start: SS3 (ESC O,
// parameters allowed before that byte) and the Linux console's ESC [ [.
// The scanner reads one byte at a time after the ESC and never keeps the
// bytes themselves, so a sequence of any length costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  const std::vector<int>& Params() const { return params_; }
  // Parameter i, or def when it is absent or 0.
  int Param(size_t i, int def) const;

 private:
  enum class St { Esc, EscInter, Csi, CsiInter, CsiBad, Ss3, Linux } st_ = St::Esc;
  Step Finish(Kind k, uint8_t final);
  void Digit_Or_Semicolon(uint8_t b);
  Dialect dialect_;
  Kind kind_ = Kind::Esc;
  uint8_t final_ = 0;
  bool plain_ = true;
  bool have_param_ = false;
  bool after_csi_ = false;  // nothing read after "ESC [" yet
  std::vector<int> params_;
};

}  // namespace tlb
