// What real terminals send for keys, for the tests of the key decoding:
// xterm (normal and application cursor keys), PuTTY (its default VT220
// "~" keys and its Linux mode), SyncTERM, rxvt and the Linux console, with
// a few answers a terminal sends when asked. `key` is the code the decoder
// gives (keys.h), -1 when the sequence is no key here.
#pragma once

#include <string_view>
#include <vector>

#include "console/keys.h"

namespace tlb::test {

// One expected result: the bytes of a single complete sequence and the key they must decode to.
// The tests put ordinary characters straight before and after it, so an entry that stopped short
// of its final byte would swallow the character behind it and fail.
struct TerminalKey {
  const char* terminal;
  const char* name;
  // A view of a string literal, so nothing is copied or owned. Its length is found by looking for
  // the terminating zero, so an entry cannot contain a zero byte.
  std::string_view bytes;
  // The tests look at the sign: for -1 the plain decoder must give nothing, while CallerKeys must
  // give K_Other.
  int key;
};

// Built on the first call and shared by reference afterwards. Tests try every way to cut an entry
// with one character on each side, so each added byte doubles the work: the longest entry, 12
// bytes, makes 14 and thus 2^13 = 8192 cuts.
inline const std::vector<TerminalKey>& Terminal_Keys() {
  // Bytes repeated under several terminals must name the same key, because the decoder is never
  // told which terminal sent them. Alt-1 is written as two literals since a hex escape takes every
  // hex digit after it, and would read the 1 as part of the escape.
  static const std::vector<TerminalKey> keys = {
      {"xterm", "Up", "\x1b[A", K_Up},
      {"xterm", "Down", "\x1b[B", K_Down},
      {"xterm", "Right", "\x1b[C", K_Right},
      {"xterm", "Left", "\x1b[D", K_Left},
      {"xterm", "Up (application)", "\x1bOA", K_Up},
      {"xterm", "Left (application)", "\x1bOD", K_Left},
      {"xterm", "Home", "\x1b[H", K_Home},
      {"xterm", "End", "\x1b[F", K_End},
      {"xterm", "Home (application)", "\x1bOH", K_Home},
      {"xterm", "End (application)", "\x1bOF", K_End},
      {"xterm", "Insert", "\x1b[2~", K_Ins},
      {"xterm", "Delete", "\x1b[3~", K_Del},
      {"xterm", "Page Up", "\x1b[5~", K_PgUp},
      {"xterm", "Page Down", "\x1b[6~", K_PgDn},
      {"xterm", "F1", "\x1bOP", K_F1},
      {"xterm", "F4", "\x1bOS", K_F4},
      {"xterm", "F5", "\x1b[15~", K_F5},
      {"xterm", "F10", "\x1b[21~", K_F10},
      {"xterm", "F11", "\x1b[23~", -1},
      {"xterm", "F12", "\x1b[24~", -1},
      {"xterm", "Ctrl-Right", "\x1b[1;5C", K_Right},
      {"xterm", "Shift-F1", "\x1b[1;2P", K_F1},
      {"xterm", "Ctrl-Delete", "\x1b[3;5~", K_Del},
      {"xterm", "Shift-F12", "\x1b[24;2~", -1},
      {"xterm", "keypad 5", "\x1b[E", -1},
      {"xterm", "Ctrl-Enter (modifyOtherKeys)", "\x1b[27;5;13~", -1},
      {"xterm", "Alt-1", "\x1b" "1", -1},
      {"xterm", "device attributes answer", "\x1b[?1;2c", -1},
      {"xterm", "secondary attributes answer", "\x1b[>41;390;0c", -1},
      {"PuTTY", "Home", "\x1b[1~", K_Home},
      {"PuTTY", "Insert", "\x1b[2~", K_Ins},
      {"PuTTY", "Delete", "\x1b[3~", K_Del},
      {"PuTTY", "End", "\x1b[4~", K_End},
      {"PuTTY", "Page Up", "\x1b[5~", K_PgUp},
      {"PuTTY", "Page Down", "\x1b[6~", K_PgDn},
      {"PuTTY", "F1", "\x1b[11~", K_F1},
      {"PuTTY", "F4", "\x1b[14~", K_F4},
      {"PuTTY", "F6", "\x1b[17~", K_F6},
      {"PuTTY", "F11", "\x1b[23~", -1},
      {"PuTTY", "keypad 5", "\x1b[G", -1},
      {"PuTTY", "Shift-Tab", "\x1b[Z", -1},
      {"PuTTY", "F1 (Linux mode)", "\x1b[[A", K_F1},
      {"SyncTERM", "Home", "\x1b[H", K_Home},
      {"SyncTERM", "End", "\x1b[K", K_End},
      {"SyncTERM", "Insert", "\x1b[@", K_Ins},
      {"SyncTERM", "Page Up", "\x1b[V", K_PgUp},
      {"SyncTERM", "Page Down", "\x1b[U", K_PgDn},
      {"SyncTERM", "F1", "\x1bOP", K_F1},
      {"SyncTERM", "F5", "\x1bOt", K_F5},
      {"SyncTERM", "F12", "\x1b[24~", -1},
      {"rxvt", "Home", "\x1b[7~", K_Home},
      {"rxvt", "End", "\x1b[8~", K_End},
      {"rxvt", "F1", "\x1b[11~", K_F1},
      {"rxvt", "Shift-Up", "\x1b[a", -1},
      {"rxvt", "Ctrl-Up", "\x1bOa", -1},
      {"rxvt", "Shift-Home", "\x1b[7$", -1},
      {"rxvt", "Ctrl-Delete", "\x1b[3^", -1},
      {"rxvt", "Shift-F11", "\x1b[23$", -1},
      {"Linux console", "F1", "\x1b[[A", K_F1},
      {"Linux console", "F5", "\x1b[[E", K_F5},
      {"Linux console", "Home", "\x1b[1~", K_Home},
      {"Linux console", "End", "\x1b[4~", K_End},
      {"Linux console", "Delete", "\x1b[3~", K_Del},
      {"Linux console", "F12", "\x1b[24~", -1},
      {"Linux console", "keypad 5", "\x1b[G", -1},
      {"Linux console", "device attributes answer", "\x1b[?6c", -1},
  };
  return keys;
}

// Relies on the codes of all four arrows forming one unbroken range from K_Up to K_Left; the -1 of
// a sequence without a key falls outside it.
inline bool Is_Arrow(int key) { return key >= K_Up && key <= K_Left; }

}  // namespace tlb::test
