#include "store/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/unique_fd.h"
#include "store/lock.h"

namespace tlb {

bool Copy_File(const std::string& source, const std::string& dest,
               const std::function<void()>& wait_key) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Never overwrites; waits for a key only where a local keyboard can give
  // one (see docs/departures.md, "Copy_File onto an existing file copies nothing").
  UniqueFd out(open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out) {
    int e = errno;
    in.reset();
    if (e == EEXIST && wait_key) wait_key();
    return false;
  }
  char buf[65535];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      out.reset();
      unlink(dest.c_str());  // no half copy, whatever ended it
      Throw_Io("read", source, e);
    }
    if (r == 0) break;
    ssize_t off = 0;
    while (off < r) {
      ssize_t w = write(out.get(), buf + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  in.reset();
  if (!out.Close()) ok = false;
  // Never half a copy under the real name (see docs/departures.md, "Copy_File never leaves half a
  // copy")
  if (!ok) unlink(dest.c_str());
  return ok;
}

namespace {

constexpr size_t kCopyBlock = 2048;

// Source to `put` block by block: 0 when all is copied, 4 when a read or a
// put failed.
CopyResult Copy_Blocks(int in, const std::function<bool(const char*, size_t)>& put) {
  char buf[kCopyBlock];
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return CopyResult::Incomplete;
    if (r == 0) return CopyResult::Copied;
    if (!put(buf, static_cast<size_t>(r))) return CopyResult::Incomplete;
  }
}

bool Write_Out(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

namespace {

// A target that is no file (a device) is written as it is.
CopyResult Copy_To_Device(int in, const std::string& target) {
  UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return CopyResult::No_Target;
  CopyResult result = Copy_Blocks(in, [&](const char* p, size_t n) { return Write_Out(out.get(), p, n); });
  if (!out.Close() && result == CopyResult::Copied) result = CopyResult::Incomplete;
  return result;
}

// A file is copied into a work file beside it, made new under a name of
// its own, and renamed over it once complete: a failed copy leaves the
// old copy, never half a new one, and a link planted beside the target is
// never written through (see docs/departures.md, "Copy_File_Checked writes through a temporary
// file", and "Copy_File_Checked never writes through a link beside its target").
CopyResult Copy_Through_Work_File(UniqueFd& in, const std::string& target,
                                  const std::function<void()>& before_rename) {
  std::optional<WorkFile> work;
  try {
    work.emplace(target);
  } catch (const IoError&) {
    return CopyResult::No_Target;
  }
  const CopyResult result = Copy_Blocks(in.get(), [&](const char* p, size_t n) {
    try {
      work->Write(Bytes(p, n));
      return true;
    } catch (const IoError&) {
      return false;
    }
  });
  in.reset();
  if (result != CopyResult::Copied) return result;  // the work file goes with `work`
  try {
    work->Sync();
  } catch (const IoError&) {
    return CopyResult::Incomplete;
  }
  try {
    work->Commit(target, before_rename);
  } catch (const LockLost&) {
    throw;  // nothing was renamed: the caller backs out
  } catch (const IoError&) {
    return CopyResult::No_Target;
  }
  return CopyResult::Copied;
}

}  // namespace

CopyResult Copy_File_Checked(const std::string& source, const std::string& target,
                             const std::function<void()>& before_rename) {
  struct stat ss {}, ts {};
  bool have_source = stat(source.c_str(), &ss) == 0;
  if (source == target ||
      (have_source && stat(target.c_str(), &ts) == 0 && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino))
    return CopyResult::Same_File;
  if (!have_source || S_ISDIR(ss.st_mode)) return CopyResult::No_Source;
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return CopyResult::No_Source;
  if (stat(target.c_str(), &ts) == 0 && !S_ISREG(ts.st_mode)) return Copy_To_Device(in.get(), target);
  return Copy_Through_Work_File(in, target, before_rename);
}
}  // namespace tlb
