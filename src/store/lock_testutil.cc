/*
 * The constructor hooks fsync so that a matching flush first replaces the lock file, once; the
 * destructor unhooks it and cleans up.
 */
#include "store/lock_testutil.h"

#include <unistd.h>

#include <cstdio>

#include "base/fileio.h"
#include "base/paths.h"
#include "base/test_seams.h"

namespace tlb::test {

constexpr const char* kForeignToken = "TLB lock host=elsewhere pid=1 n=1\n";

LockStolenAtFlush::LockStolenAtFlush(std::string locked, std::string flushed)
    : locked_(std::move(locked)), flushed_(std::move(flushed)) {
  Set_Fsync_For_Test([this](int fd, const std::string& path) {
    if (!stolen_ && Name_Part(path).starts_with(flushed_)) {
      const std::string lock = Lock_Name(locked_);
      std::remove(lock.c_str());
      if (std::FILE* f = std::fopen(lock.c_str(), "wb")) {
        std::fputs(kForeignToken, f);
        std::fclose(f);
        // Set only once the file has opened, so a failed open is tried again at the next matching
        // flush.
        stolen_ = true;
      }
    }
    return fsync(fd);
  });
}

LockStolenAtFlush::~LockStolenAtFlush() {
  // The hook captures this, so it must go before the object does.
  Set_Fsync_For_Test(nullptr);
  if (stolen_) std::remove(Lock_Name(locked_).c_str());
}

std::string Work_Name_Prefix(const std::string& target) { return "." + Name_Part(target) + "."; }

}  // namespace tlb::test
