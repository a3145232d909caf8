#include "base/exit_chain.h"

namespace tlb {

void ExitChain::Run() {
  while (!handlers_.empty()) {
    auto h = std::move(handlers_.back());
    handlers_.pop_back();
    try {
      h();
    } catch (...) {
      // An end inside an exit handler must not skip the handlers before it.
    }
  }
}

}  // namespace tlb
