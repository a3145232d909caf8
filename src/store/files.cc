/*
 * Tests, removes and extends files by name, reporting through return values except in Append_Line,
 * which can throw. Append_Line runs in order: optional removal, exclusive creation if missing,
 * then the append. Its context pointer selects both the locking and the presence test.
 */
#include "store/files.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/unique_fd.h"
#include "store/commit.h"
#include "store/context.h"
#include "store/lock.h"

namespace tlb {

bool Can_Open(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
  return UniqueFd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).valid();
}

void Delete_If_Exists(const std::string& name) {
  if (Can_Open(name)) unlink(name.c_str());
}

bool File_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  // The literal name goes first, so an existing "A[1].DAT" counts without being read as a pattern;
  // lstat also counts a dangling link.
  if (lstat(name.c_str(), &st) == 0) return true;
  if (name.find_first_of("*?[") == std::string::npos) return false;
  glob_t g{};
  bool found = glob(name.c_str(), GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
  globfree(&g);
  return found;
}
int Erase_File(const std::string& name) {
  struct stat st {};
  if (name.empty() || lstat(name.c_str(), &st) != 0) return 255;
  return unlink(name.c_str()) == 0 ? 0 : 1;
}

void Append_Line(const std::string& line, const std::string& file, bool fresh, StoreContext* locked) {
  if (fresh) {
    if (locked) {
      Delete_If_Exists(file);
    } else if (File_Exists(file)) {
      unlink(file.c_str());
    }
  }
  bool missing = locked ? !Can_Open(file) : !File_Exists(file);
  if (missing) {
    if (locked) Lock_File(locked->clock, locked->locks, file);
    // Made new, never through a dangling link; made meanwhile is fine
    // (see docs/departures.md, "Work files are always made new, never through a link").
    UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Saved before closing and unlocking, which may overwrite errno.
    const int e = errno;
    const bool made = fd.valid();
    fd.reset();
    // Released before any throw, and before the append locks the same name again.
    if (locked) Unlock_File(locked->locks, file);
    if (!made && e != EEXIST) Throw_Io("create", file, e);
  }
  if (locked) {
    FileLock lock(locked->clock, locked->locks, file);
    Commit_Under({&lock}, [&] { Append_Bytes(file, line + "\r\n"); });
  } else {
    Append_Bytes(file, line + "\r\n");
  }
}

}  // namespace tlb
