/*
 * Turns the lines of a table into console output: Say chooses between an empty line, a More prompt
 * and text for each entry, and text goes through Fill, which swaps braced names for values.
 */
#include "visit/say.h"

#include <string>

#include "console/console.h"
#include "base/text.h"

namespace tlb {

std::string Fill(std::string_view line, const Vals& v) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const size_t open = line.find('{', i);
    const size_t close = open == std::string_view::npos ? open : line.find('}', open);
    // An opening brace that is never closed makes the rest plain text, copied as it stands.
    if (close == std::string_view::npos) {
      out += line.substr(i);
      break;
    }
    out += line.substr(i, open - i);
    const std::string_view key = line.substr(open + 1, close - open - 1);
    // A name that isn't in this list keeps its braces, so "{other}" comes out unchanged.
    if (key == "amount") out += Comma_Str(v.amount);
    else if (key == "hand") out += Comma_Str(v.hand);
    else if (key == "bank") out += Comma_Str(v.bank);
    else if (key == "today") out += Comma_Str(v.today);
    else if (key == "limit") out += Comma_Str(v.limit);
    else if (key == "count") out += Int_Str(v.count);
    else if (key == "name") out += v.name;
    else if (key == "to") out += v.to;
    else out += line.substr(open, close - open + 1);
    i = close + 1;
  }
  return out;
}

void Say(Console& c, const Lines& lines, const Vals& v) {
  for (std::string_view l : lines) {
    if (l.empty()) New_Lines(c, 1);
    else if (l == kPause) More_Prompt(c);
    else Write_Line(c, Fill(l, v));
  }
}

}  // namespace tlb
