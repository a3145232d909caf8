// The locks one run holds, and what its bounded waits last saw of the
// locks they gave up on. One per run (StoreContext::locks; a program
// without a context makes its own for the run): two runs in one process,
// as in a test, are two owners of their locks, and a nested take within a
// run is refused. Only store/lock.h uses it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tlb {

// How every token of ours begins (LORD's own lock files are empty).
constexpr std::string_view kLockTokenPrefix = "TLB lock ";
// This boot of the host (the first 8 hex digits of the kernel's boot id):
// a token of this host from another boot names a process that is gone.
std::string Boot_Id();

class LockTable {
 public:
  LockTable() = default;
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // A token never written before: "TLB lock host=... pid=... id=... n=...",
  // the id this table's own random one, n its counter (fixed width, so a
  // refresh rewrites a token in one write of the same size).
  std::string New_Token();
  // Throws std::logic_error when this run already holds `lock`: a nested
  // take would wait 3 s on its own lock, then take it over from itself.
  void Refuse_Held(const std::string& lock);
  void Hold(const std::string& lock, const std::string& token);
  // The token we wrote into `lock`, or nullopt when we hold none; with
  // `forget` the lock stops being ours.
  std::optional<std::string> Token(const std::string& lock, bool forget = false);

  // What a bounded wait saw when it gave up, so the next one goes on
  // counting towards the stale limit on the same clock.
  struct Sighting {
    const Clock* clock = nullptr;
    std::string token;
    int64_t since = 0;
  };
  void Note_Sighting(const std::string& lock, Sighting seen);
  // The sighting of `lock`, forgotten here.
  std::optional<Sighting> Take_Sighting(const std::string& lock);

 private:
  // After a fork the child holds none of its parent's locks and writes
  // tokens of its own. Called with mu_ held.
  void Own();

  std::mutex mu_;
  pid_t pid_ = 0;
  std::string who_;  // host, process and id
  uint64_t count_ = 0;
  std::map<std::string, std::string> held_;  // lock path -> the token written there
  std::map<std::string, Sighting> sighted_;
};

}  // namespace tlb
