// Key codes and the key source seam. Ordinary keys are 0..255 (CP437 bytes);
// keys without a character are codes from 256 up. The door's Read_Key maps
// the arrows to 24..27 as the caller expects; the dialogs see them apart.
#pragma once

#include <deque>
#include <initializer_list>
#include <string_view>

namespace tlb {

enum KeyCode : int {
  K_Up = 0x100, K_Down, K_Right, K_Left,
  K_Home, K_End, K_Ins, K_Del, K_PgUp, K_PgDn,
  K_F1 = 0x111, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10,
  // Something the caller typed that is no key here (an escape sequence
  // read whole, such as F11 or a terminal's answer).
  K_Other = 0x1ff,
  K_CtrlC = 3, K_Bs = 8, K_Tab = 9, K_Enter = 13, K_Esc = 27,
};

inline bool Is_Function_Key(int k) { return k >= K_F1 && k <= K_F10; }

struct Key {
  int code = 0;
  bool local = false;  // from the sysop's keyboard (function keys count only there)
};

// Where keys come from. Wait_Key blocks up to timeout_ms (-1: no limit) and
// returns false on timeout; `eof` is set when the caller's side is closed
// (hang-up) so the door can end the visit.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual bool Wait_Key(int timeout_ms, Key& out, bool& eof) = 0;
  virtual bool Key_Waiting() = 0;
  // Puts a key taken back in front, for a source that can (a wait that
  // watches for Ctrl-C must not eat what was typed ahead).
  virtual bool Can_Unread() const { return false; }
  virtual void Unread(const Key&) {}
};

}  // namespace tlb
