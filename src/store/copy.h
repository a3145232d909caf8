// The file copiers: one that never overwrites, one that replaces its
// target in one step.
#pragma once

#include <functional>
#include <string>

namespace tlb {

// Copies source to dest, never overwriting: an existing dest copies nothing
// and returns false (after `wait_key`, when there is a local keyboard to
// wait on). A read error throws IoError; other failures return false.
bool Copy_File(const std::string& source, const std::string& dest,
               const std::function<void()>& wait_key = nullptr);
// What Copy_File_Checked did (the toolkit's result numbers).
enum class CopyResult { Copied = 0, Same_File = 1, No_Source = 2, No_Target = 3, Incomplete = 4 };
// Copies source over target in 2048-byte blocks. A file target is replaced
// in one step by a work file made new beside it (never through a link
// planted there); a device is written in place. `before_rename` as in
// WorkFile::Commit (a copy made under a lock: Commit_Under); the LockLost
// it throws is passed on.
CopyResult Copy_File_Checked(const std::string& source, const std::string& target,
                             const std::function<void()>& before_rename = nullptr);

}  // namespace tlb
