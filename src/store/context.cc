/*
 * Prints a context's report lines to standard error, one per call.
 */
#include "store/context.h"

#include <cstdio>
#include <string>

namespace tlb {

void StoreContext::Report(std::string_view line) {
  // The copy adds the NUL that %s needs and a string_view may lack.
  std::fprintf(stderr, "%s\n", std::string(line).c_str());
  std::fflush(stderr);
}

}  // namespace tlb
