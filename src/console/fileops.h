// Lock files and the small file operations around shared files. A lock is
// an empty file beside the guarded one, named with its last character
// replaced by "X"; its existence is the lock.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"

namespace tlb {

constexpr int64_t kStaleLockMs = 3020;  // 55 PC timer ticks
constexpr int64_t kLockPollMs = 10;

// Takes the lock of `name`: an exclusive create; a waiter sleeps about 10 ms
// between tries and, once one holder's lock has stood 3.02 s of its wait,
// deletes it as stale and tries again. Throws IoError when it cannot be
// created.
void Lock_File(Clock& clock, const std::string& name);
void Unlock_File(const std::string& name);

// Holds a lock for a scope.
class FileLock {
 public:
  FileLock(Clock& clock, std::string name) : name_(std::move(name)) { Lock_File(clock, name_); }
  ~FileLock() { Unlock_File(name_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::string name_;
};

// True if `name` can be opened for reading as a file (false for a directory).
bool Can_Open(const std::string& name);
void Delete_If_Exists(const std::string& name);
// True for any entry: a file, a directory, or a wildcard that matches.
bool File_Exists(const std::string& name);
// Copies source to dest, never overwriting: an existing dest copies nothing
// and returns false (after `wait_key`, when there is a local keyboard to
// wait on). A read error throws IoError; other failures return false.
bool Copy_File(const std::string& source, const std::string& dest,
               const std::function<void()>& wait_key = nullptr);
// Appends line + CR LF to file (deleting it first when fresh). With a clock
// the creation and the append each take the file's lock (the visit's form);
// without one no lock is taken (the editor's form).
void Append_Line(const std::string& line, const std::string& file, bool fresh, Clock* lock_clock);

}  // namespace tlb
