// The text functions and colour-code translation shared by every screen.
// Texts are byte strings (CP437) of at most 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tlb {

enum Color : int {
  Black = 0, Blue, Green, Cyan, Red, Magenta, Brown, LightGray,
  DarkGray, LightBlue, LightGreen, LightCyan, LightRed, LightMagenta, Yellow, White,
};

std::string Int_Str(int32_t n);
std::string Comma_Str(int32_t n);
int32_t Str_Int(std::string_view s);
int32_t Str_To_Int(std::string_view s);
std::string Pad_Right(std::string_view s, int width, char fill = ' ');
std::string Pad_Left(std::string_view s, int width, char fill = ' ');
std::string Char_Str(char ch, int n);
std::string Up_Str(std::string_view s);
// Backtick codes become tilde codes ("`0" -> "~C0A"; "`b" removed; ...).
std::string Translate_Backticks(std::string_view s);
// The visible text: backticks translated, then every tilde code removed.
std::string Strip_Codes(std::string_view s);
// s without its leading and trailing blanks.
std::string Trim_Spaces(std::string_view s);
// The length of the tilde code starting at s[i] (a tilde): 4 for ~C ~X ~Y,
// 3 for ~F ~B, 2 for ~W ~Z, 1 (the tilde alone) for anything else.
size_t Tilde_Code_Length(std::string_view s, size_t i);
// A hex digit 0-9, A-F in either case; any other character counts as 0.
int Hex_Digit(char ch);
std::string Time_Str(Clock& clock);

// Text from outside (a name from the files, a text from a socket, a file's
// content) as a screen or the log may get it. A control byte (0-31, 127)
// always becomes '?'; the rest is the use's rule.
struct PrintRule {
  bool Keep_High = true;        // bytes 128-255 pass (CP437's letters and lines); else '?'
  bool No_Double_Quote = false; // '"' becomes '\'' (a quoted log field stays one field)
  size_t Max_Len = std::string_view::npos;  // only the first Max_Len bytes are taken
};
constexpr bool Is_Control_Byte(uint8_t ch) { return ch < 32 || ch == 127; }
constexpr char Printable_Char(uint8_t ch, const PrintRule& rule = {}) {
  if (Is_Control_Byte(ch) || (ch >= 128 && !rule.Keep_High)) return '?';
  if (ch == '"' && rule.No_Double_Quote) return '\'';
  return static_cast<char>(ch);
}
std::string Printable(std::string_view text, const PrintRule& rule = {});
std::string Date_Str(Clock& clock);

}  // namespace tlb
