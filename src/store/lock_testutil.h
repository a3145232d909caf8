// Test fixture: a lock taken over at the worst moment. While it lives, the
// first flush of a file whose name begins with `flushed` (a work file's last
// step before its rename) hands `locked`'s lock to another holder, its
// token in the lock file as a take-over leaves it. A commit under that lock
// must then back out with LockLost and leave the file it would replace.
#pragma once

#include <string>

namespace tlb::test {

class LockStolenAtFlush {
 public:
  LockStolenAtFlush(std::string locked, std::string flushed);
  ~LockStolenAtFlush();  // flushes are plain again; the foreign lock is removed
  LockStolenAtFlush(const LockStolenAtFlush&) = delete;
  LockStolenAtFlush& operator=(const LockStolenAtFlush&) = delete;

  bool Stolen() const { return stolen_; }

 private:
  std::string locked_, flushed_;
  bool stolen_ = false;
};

// The beginning of the names of the work files made beside `target`.
std::string Work_Name_Prefix(const std::string& target);

}  // namespace tlb::test
