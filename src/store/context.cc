/*
 * Makes a run's lock waker on first use and reports to standard error.
 */
#include "store/context.h"

#include "store/lock.h"

#include <cstdio>
#include <string>

namespace tlb {

StoreContext::StoreContext(Clock& clk) : clock(clk) {}
// Defined here because unique_ptr's deleter needs LockWaker complete.
StoreContext::~StoreContext() = default;

LockWaker& StoreContext::Lock_Waker() {
  if (!waker_) waker_ = std::make_unique<LockWaker>();
  return *waker_;
}

void StoreContext::Report(std::string_view line) {
  std::fprintf(stderr, "%s\n", std::string(line).c_str());
  std::fflush(stderr);
}

}  // namespace tlb
