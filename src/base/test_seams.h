// Fault seams and knobs for the tests, compiled only into test builds.
// The file code calls the hooks below at every fsync, every step that
// changes a file and every create of a lock file, and asks the knobs for
// a few limits. The release programs (build/bin) link release_seams.cc:
// no hook is ever set there and every knob is its default, so nothing a
// caller's environment holds changes them. The test binaries and the
// programs of the test build (build/test-bin, for the end-to-end tests
// that need a knob) link test_seams.cc, where a test sets a hook and the
// knobs read TLB_TEST_* from the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tlb {

using FsyncHook = std::function<int(int fd, const std::string& path)>;
using WriteStepHook = std::function<void(const char* step, const std::string& path)>;
using LockCreateHook = std::function<int(const std::string& lock_path)>;

// The hook set now, or null (always null in the release programs).
const FsyncHook* Fsync_Hook();
const WriteStepHook* Write_Step_Hook();
const LockCreateHook* Lock_Create_Hook();

// Test builds only (test_seams.cc); an empty function removes the hook.
// Every fsync of base/fileio.h, with the path it flushes.
void Set_Fsync_For_Test(FsyncHook flush);
// Before every step that changes a file in base/fileio.h (a write, an
// fsync, a rename, a removal), with the step's name and the path; a test
// stops the program there as a kill would.
void Set_Write_Step_For_Test(WriteStepHook step);
// The exclusive create of a lock file (store/lock.h).
void Set_Lock_Create_For_Test(LockCreateHook create);

// The limit for a live holder of a lock (`normal`; TLB_TEST_LOCK_LIMIT_MS
// in a test build).
int64_t Knob_Lock_Limit_Ms(int64_t normal);
// Whether a program copies itself to memory on any file system
// (TLB_TEST_COPY_TO_MEMORY=1 in a test build; base/self_copy.h).
bool Knob_Copy_To_Memory();

}  // namespace tlb
