#include "console/escape.h"

namespace tlb {

namespace {

bool Intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2f; }
bool Parameter(uint8_t b) { return b >= 0x30 && b <= 0x3f; }
bool Csi_Final(uint8_t b) { return b >= 0x40 && b <= 0x7e; }
bool Esc_Final(uint8_t b) { return b >= 0x30 && b <= 0x7e; }

}  // namespace

EscapeScanner::Step EscapeScanner::Feed_Rest(uint8_t b) {
  const bool keys = dialect_ == Dialect::Keys;
  const bool first_after_csi = after_csi_;
  after_csi_ = false;
  switch (st_) {
    case St::Esc:
      if (b == '[') {
        st_ = St::Csi;
        after_csi_ = true;
        return Step::More;
      }
      if (keys && b == 'O') {
        st_ = St::Ss3;
        return Step::More;
      }
      [[fallthrough]];
    case St::EscInter:
      if (Intermediate(b)) {
        st_ = St::EscInter;
        plain_ = false;
        return Step::More;
      }
      if (Esc_Final(b)) return Finish(Kind::Esc, b);
      return Step::Not_Part;
    case St::Csi:
      if (keys && first_after_csi && b == '[') {
        st_ = St::Linux;
        return Step::More;
      }
      if (Parameter(b)) {
        Digit_Or_Semicolon(b);
        return Step::More;
      }
      // rxvt ends its Shift keys with "$" ("ESC[7$"): for keys it is their
      // final byte, not an intermediate that waits for one.
      if (keys && b == '$' && plain_ && !params_.empty()) return Finish(Kind::Csi, b);
      if (Intermediate(b)) {
        st_ = St::CsiInter;
        plain_ = false;
        return Step::More;
      }
      if (Csi_Final(b)) return Finish(Kind::Csi, b);
      return Step::Not_Part;
    case St::CsiInter:
      if (Intermediate(b)) return Step::More;
      if (Csi_Final(b)) return Finish(Kind::Csi, b);
      // A parameter after an intermediate breaks the form. The screen reads
      // on to the final byte; a key sequence has ended (the byte is a key).
      if (Parameter(b) && !keys) {
        st_ = St::CsiBad;
        return Step::More;
      }
      return Step::Not_Part;
    case St::CsiBad:
      if (Intermediate(b) || Parameter(b)) return Step::More;
      if (Csi_Final(b)) return Finish(Kind::Csi, b);
      return Step::Not_Part;
    case St::Ss3:
      if (Parameter(b)) {
        Digit_Or_Semicolon(b);
        return Step::More;
      }
      if (Csi_Final(b)) return Finish(Kind::Ss3, b);
      return Step::Not_Part;
    case St::Linux:
      if (Csi_Final(b)) return Finish(Kind::Linux, b);
      return Step::Not_Part;
  }
  return Step::Not_Part;
}

}  // namespace tlb
