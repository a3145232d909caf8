// The test builds' side of base/test_seams.h: hooks a test sets, knobs
// from the environment.
#include "base/test_seams.h"

#include <cstdlib>
#include <cstring>

namespace tlb {

namespace {

FsyncHook g_fsync;
WriteStepHook g_step;
LockCreateHook g_create;

template <class F>
const F* Set_Or_Null(const F& f) {
  // The pointer is to the global itself, not to a copy, so it is good only while that hook stays
  // set. An empty function gives null, so a null test is enough before the call.
  return f ? &f : nullptr;
}

}  // namespace

const FsyncHook* Fsync_Hook() { return Set_Or_Null(g_fsync); }
const WriteStepHook* Write_Step_Hook() { return Set_Or_Null(g_step); }
const LockCreateHook* Lock_Create_Hook() { return Set_Or_Null(g_create); }

void Set_Fsync_For_Test(FsyncHook flush) { g_fsync = std::move(flush); }
void Set_Write_Step_For_Test(WriteStepHook step) { g_step = std::move(step); }
void Set_Lock_Create_For_Test(LockCreateHook create) { g_create = std::move(create); }

int64_t Knob_Lock_Limit_Ms(int64_t normal) {
  const char* v = std::getenv("TLB_TEST_LOCK_LIMIT_MS");
  // atoll gives 0 for text without a leading number, so unset, "abc", "0" and "-5" all keep
  // `normal`, while "250" gives 250.
  const long long ms = v ? std::atoll(v) : 0;
  return ms > 0 ? static_cast<int64_t>(ms) : normal;
}

bool Knob_Copy_To_Memory() {
  const char* v = std::getenv("TLB_TEST_COPY_TO_MEMORY");
  // Only the exact text "1" turns it on; "01" or "yes" does not.
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace tlb
