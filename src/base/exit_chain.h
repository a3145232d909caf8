// The chain of exit handlers: installed in order, run last-installed-first,
// each once, at every end of a program.
#pragma once

#include <functional>
#include <vector>

namespace tlb {

class ExitChain {
 public:
  void Install(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }
  // Runs the handlers, newest first. A handler is removed before it runs, so
  // a handler that throws (or ends the program again) never runs twice; what
  // it throws is swallowed so the rest of the chain still runs.
  void Run();
  bool Empty() const { return handlers_.empty(); }

 private:
  std::vector<std::function<void()>> handlers_;
};

}  // namespace tlb
