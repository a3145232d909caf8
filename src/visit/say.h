// The lines of a money screen as data: the gold and gems rules of the
// banking menu and the transfers are tables of these, shown by one routine
// each.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tlb {

struct Console;

// One answer's lines, in order. "" is an empty line; kPause is a More
// prompt. A line may name values: {amount}, {hand}, {bank}, {today} and
// {limit} with thousands separators, {count} plain, {name} and {to} as
// they are.
using Lines = std::vector<std::string_view>;
inline constexpr std::string_view kPause = "\f";

struct Vals {
  int32_t amount = 0, hand = 0, bank = 0, today = 0, limit = 0, count = 0;
  std::string_view name{}, to{};
};

// The line with its values filled in, in one pass: a value's own text is
// never read as a name.
std::string Fill(std::string_view line, const Vals& v);
void Say(Console& c, const Lines& lines, const Vals& v = {});

}  // namespace tlb
