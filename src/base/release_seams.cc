// The release programs' side of base/test_seams.h: no hooks, default knobs.
#include "base/test_seams.h"

namespace tlb {

const FsyncHook* Fsync_Hook() { return nullptr; }
const WriteStepHook* Write_Step_Hook() { return nullptr; }
const LockCreateHook* Lock_Create_Hook() { return nullptr; }

int64_t Knob_Lock_Limit_Ms(int64_t normal) { return normal; }
bool Knob_Copy_To_Memory() { return false; }

}  // namespace tlb
