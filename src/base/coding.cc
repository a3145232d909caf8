/*
 * Splits text into lines without their line ends.
 */
#include "base/coding.h"

namespace tlb {

std::vector<std::string> Split_Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Steps over the LF; after a final LF the loop ends, so no empty line is added.
    start = end + 1;
  }
  return lines;
}

}  // namespace tlb
