/*
 * Guards shared files with lock files and does the checks, copies and appends around them.
 * Lock_File polls until its exclusive create succeeds, and Unlock_File deletes the lock again.
 * Append_Line builds on both: it deletes the old file if asked, creates a missing one, then
 * appends, and with a clock it takes the lock once for the creation and once more for the append.
 */
#include "console/fileops.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"

namespace tlb {

void Lock_File(Clock& clock, const std::string& name) {
  const std::string lock = Lock_Name(name);
  // The stale limit runs from the call, but restarts whenever another
  // holder's lock file appears: with many nodes taking turns, a waiter must
  // not take a live lock over just because it has waited its turn that long.
  int64_t start = clock.Mono_Ms();
  struct stat seen {};
  bool have_seen = false;
  for (;;) {
    // O_EXCL makes the test and the create one step, so of several waiters one wins. The file
    // itself is the lock, so the descriptor can be closed at once.
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return;
    }
    if (errno != EEXIST) Throw_Io("create lock", lock);
    struct stat st {};
    if (stat(lock.c_str(), &st) == 0) {
      // A freed inode number can be used again for the next lock file, so the time stamp is
      // compared too.
      bool same = have_seen && st.st_ino == seen.st_ino &&
                  st.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                  st.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
      if (have_seen && !same) start = clock.Mono_Ms();
      seen = st;
      have_seen = true;
    }
    if (clock.Mono_Ms() - start >= kStaleLockMs) {
      // Taken over as stale: the holder stopped without releasing it.
      if (unlink(lock.c_str()) != 0 && errno != ENOENT) Throw_Io("delete stale lock", lock);
      have_seen = false;
      start = clock.Mono_Ms();
      continue;
    }
    clock.Sleep_Ms(kLockPollMs);
  }
}

void Unlock_File(const std::string& name) { unlink(Lock_Name(name).c_str()); }

bool Can_Open(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void Delete_If_Exists(const std::string& name) {
  if (Can_Open(name)) unlink(name.c_str());
}

bool File_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  // The name is tried as it stands before it is taken as a pattern, so a file with "[" in its name
  // is found. lstat also counts a link whose target is gone.
  if (lstat(name.c_str(), &st) == 0) return true;
  if (name.find_first_of("*?[") == std::string::npos) return false;
  glob_t g{};
  bool found = glob(name.c_str(), GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
  globfree(&g);
  return found;
}

bool Copy_File(const std::string& source, const std::string& dest,
               const std::function<void()>& wait_key) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return false;
  }
  int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first, because close may change errno.
    int e = errno;
    close(in);
    if (e == EEXIST && wait_key) wait_key();
    return false;
  }
  char buf[65535];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(in);
      close(out);
      Throw_Io("read", source, e);
    }
    if (r == 0) break;
    ssize_t off = 0;
    while (off < r) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  close(in);
  // Some file systems report a failed write only at close, so its result decides too.
  if (close(out) != 0) ok = false;
  if (!ok) unlink(dest.c_str());  // never leave half a copy under the real name
  return ok;
}

void Append_Line(const std::string& line, const std::string& file, bool fresh, Clock* lock_clock) {
  if (fresh) {
    if (lock_clock) {
      Delete_If_Exists(file);
    } else if (File_Exists(file)) {
      unlink(file.c_str());
    }
  }
  bool missing = lock_clock ? !Can_Open(file) : !File_Exists(file);
  if (missing) {
    if (lock_clock) Lock_File(*lock_clock, file);
    // With neither O_EXCL nor O_TRUNC, a file that another node created since the check is kept
    // with its lines.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int e = errno;
    if (fd >= 0) close(fd);
    // Released before the throw, so a failed create leaves no lock behind, and before the append:
    // locks do not nest, and a second Lock_File would wait on our own file until it went stale.
    if (lock_clock) Unlock_File(file);
    if (fd < 0) Throw_Io("create", file, e);
  }
  if (lock_clock) {
    FileLock lock(*lock_clock, file);
    Append_Bytes(file, line + "\r\n");
  } else {
    Append_Bytes(file, line + "\r\n");
  }
}

}  // namespace tlb
