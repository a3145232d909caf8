/*
 * Converts numbers, times and dates to text and back, pads and filters strings, and handles the
 * two colour-code notations. Translate_Backticks rewrites backtick codes as tilde codes;
 * Strip_Codes runs it first, so a single pass over tildes removes both kinds. Str_Int and
 * Str_To_Int share Read_Leading and differ in what they make of leftover characters. Letters and
 * digits are tested by ASCII range, so the locale plays no part and bytes above 127 keep their
 * value in Up_Str.
 */
#include "base/text.h"

#include <algorithm>

#include "base/coding.h"

namespace tlb {

namespace {

}  // namespace

std::string Int_Str(int32_t n) { return std::to_string(n); }

std::string Comma_Str(int32_t n) {
  std::string digits = Int_Str(n);
  std::string out;
  size_t start = 0;
  if (!digits.empty() && digits[0] == '-') {
    out.push_back('-');
    start = 1;
  }
  // The sign is left out of the count, so -123 gets no comma after the minus.
  const size_t count = digits.size() - start;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(digits[start + i]);
    // Digits still to come decide the comma: in 1234567 six remain after the 1 and three after the
    // 4, which gives 1,234,567.
    const size_t right = count - 1 - i;
    if (right > 0 && right % 3 == 0) out.push_back(',');
  }
  return out;
}

namespace {

// Reads an optional sign and digits from the start of s. `used` is how many
// characters belong to the number; digits that would leave the signed 32-bit
// range stop the reading there.
int32_t Read_Leading(std::string_view s, size_t& used, bool& overflow) {
  used = 0;
  overflow = false;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  int64_t v = 0;
  size_t digits = 0;
  // The magnitude is collected as a positive number, and the negative side reaches one further, so
  // "-2147483648" is read whole. The 64-bit type holds the one step past the limit before it is
  // refused.
  const int64_t limit = neg ? int64_t{2147483648} : int64_t{2147483647};
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    int64_t next = v * 10 + (s[i] - '0');
    if (next > limit) {
      overflow = true;
      // The digit that would overflow is not consumed: "2147483648" yields 214748364 with `used`
      // at 9.
      break;
    }
    v = next;
    ++i;
    ++digits;
  }
  // A sign without digits leaves `used` at 0, as if nothing had been read.
  if (digits == 0) return 0;
  used = i;
  return static_cast<int32_t>(neg ? -v : v);
}

}  // namespace

// Lenient reading: "12abc" gives 12, while "abc", " 5" and the empty text give 0.
int32_t Str_Int(std::string_view s) {
  size_t used;
  bool overflow;
  return Read_Leading(s, used, overflow);
}

int32_t Str_To_Int(std::string_view s) {
  size_t used;
  bool overflow;
  int32_t v = Read_Leading(s, used, overflow);
  // The whole text must be one number in range. The text "-1" gives the same result as a failure,
  // so -1 alone does not tell the two apart.
  if (used == 0 || used != s.size() || overflow) return -1;
  return v;
}

std::string Pad_Right(std::string_view s, int width, char fill) {
  if (width < 0) width = 0;
  std::string out(s.substr(0, std::min(s.size(), static_cast<size_t>(width))));
  if (out.size() < static_cast<size_t>(width)) out.append(static_cast<size_t>(width) - out.size(), fill);
  return Cut(std::move(out));
}

std::string Pad_Left(std::string_view s, int width, char fill) {
  if (width < 0) width = 0;
  // Too long a text loses its end here too, not its start: "12345" at width 3 becomes "123".
  std::string body(s.substr(0, std::min(s.size(), static_cast<size_t>(width))));
  std::string out;
  if (body.size() < static_cast<size_t>(width)) out.assign(static_cast<size_t>(width) - body.size(), fill);
  out += body;
  return Cut(std::move(out));
}

std::string Char_Str(char ch, int n) {
  if (n <= 0) return {};
  return std::string(std::min(static_cast<size_t>(n), size_t{255}), ch);
}

std::string Up_Str(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

std::string Translate_Backticks(std::string_view s) {
  // Not cut at 255: every code grows by two characters, and cutting here
  // would lose visible text at the end of a long coloured line (see
  // docs/departures.md, "The backtick translation is not cut at 255").
  static constexpr std::string_view kFrom = "1234567890!@#$%";
  // Paired with kFrom by position, so both must keep the same length and order: "0" is at index 9
  // and gives A, "%" at index 14 gives F.
  static constexpr std::string_view kTo = "123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '`') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) break;  // a trailing backtick is removed
    char next = s[i + 1];
    size_t k = kFrom.find(next);
    if (k != std::string_view::npos) {
      out += "~C0";
      out.push_back(kTo[k]);
      ++i;
    } else if (next == 'B' || next == 'b') {
      ++i;
    }
    // Any other follower stays and is looked at again (so "``%" is White).
  }
  return out;
}

size_t Tilde_Code_Length(std::string_view s, size_t i) {
  // s[i] is a tilde.
  if (i + 1 >= s.size()) return 1;
  switch (s[i + 1]) {
    case 'C': case 'c': case 'X': case 'x': case 'Y': case 'y': return 4;
    case 'F': case 'f': case 'B': case 'b': return 3;
    case 'W': case 'w': case 'Z': case 'z': return 2;
    default: return 1;
  }
}

std::string Trim_Spaces(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

std::string Strip_Codes(std::string_view s) {
  std::string t = Translate_Backticks(s);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '~') {
      out.push_back(t[i++]);
      continue;
    }
    // The length comes from the code letter alone and may reach past the end: a final "~C" still
    // counts 4. The bounds checks that follow rely on `i` being allowed to overshoot.
    size_t len = Tilde_Code_Length(t, i);
    i += len;
    // The follower is copied without being looked at, so in "~~C0A" the second tilde starts no
    // code and the visible text is "~C0A".
    if (len == 1 && i < t.size()) out.push_back(t[i++]);  // the dropped tilde's follower shows
  }
  return Cut(std::move(out));
}

std::string Time_Str(Clock& clock) {
  LocalTime t = clock.Now();
  int h = t.hour % 12;
  // Hours 0 and 12 both leave remainder 0 and show as 12; hour 13 shows as " 1" with pm.
  if (h == 0) h = 12;
  const char* suffix = t.hour < 12 ? " am" : " pm";
  return Pad_Left(Int_Str(h), 2, ' ') + ":" + Pad_Left(Int_Str(t.minute), 2, '0') + ":" +
         Pad_Left(Int_Str(t.second), 2, '0') + suffix;
}

std::string Date_Str(Clock& clock) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March", "April",
                                        "May", "June", "July", "August",
                                        "September", "October", "November", "December"};
  LocalTime t = clock.Now();
  // Weekdays count from 0 for Sunday, months from 1. Clamping keeps an odd value inside the name
  // tables, so month 0 reads as January.
  return std::string(kDays[std::clamp(t.weekday, 0, 6)]) + " " + kMonths[std::clamp(t.month, 1, 12) - 1] +
         " " + Int_Str(t.day) + ", " + Int_Str(t.year);
}

int Hex_Digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return 0;
}

std::string Printable(std::string_view text, const PrintRule& rule) {
  std::string out;
  // Each byte taken gives exactly one character, so the result is never longer than Max_Len.
  for (uint8_t ch : U8s(text.substr(0, rule.Max_Len))) out.push_back(Printable_Char(ch, rule));
  return out;
}

}  // namespace tlb
