// Commits under locks: the confirmation that a run's locks are still its
// own, right before a record write, an append or a work file's rename.
// Whole files are replaced through base/fileio.h (WorkFile, Replace_File).
#pragma once

#include <functional>
#include <initializer_list>

#include "base/fileio.h"
#include "store/lock.h"

namespace tlb {

// Every commit made under locks (a record write, an append, the rename of
// a work file) goes through Commit_Under: it confirms that each lock is
// still this program's and only then commits; a lock taken over (a stall
// past the stale limit) throws LockLost and nothing is committed. Null
// entries are locks not taken.
//   Commit_Under({&lock}, [&] { Write_Block(path, offset, data); });
// A file replaced through a work file commits with its rename; the
// confirmation is then the work file's last step before it:
//   Replace_File(path, data, "", Commit_Under({&lock}));
void Commit_Under(std::initializer_list<const FileLock*> locks, const std::function<void()>& commit);
std::function<void()> Commit_Under(std::initializer_list<const FileLock*> locks);

}  // namespace tlb
