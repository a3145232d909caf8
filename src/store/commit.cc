/*
 * Confirms locks in list order just before a commit, now or later.
 */
#include "store/commit.h"

#include <vector>

namespace tlb {

void Commit_Under(std::initializer_list<const FileLock*> locks, const std::function<void()>& commit) {
  for (const FileLock* lock : locks)
    if (lock) lock->Confirm();
  commit();
}

std::function<void()> Commit_Under(std::initializer_list<const FileLock*> locks) {
  // Copies the pointers, since the list's array is temporary; the locks must outlive the callable.
  return [held = std::vector<const FileLock*>(locks)] {
    for (const FileLock* lock : held)
      if (lock) lock->Confirm();
  };
}
}  // namespace tlb
