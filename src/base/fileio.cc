/*
 * Reads, writes, replaces and removes files through POSIX calls, retrying reads and writes cut
 * short by EINTR and turning most failures into IoError. Writes, fsyncs, the commit's rename and
 * the unlink of Remove_Durably are announced to Step first, so a test hook sees the disk as it was
 * before them. A replacement runs through WorkFile: the constructor creates the file, Write fills
 * it, and Commit flushes it, renames it over the target and flushes the directory. If an exception
 * comes before the rename, the destructor takes the work file away and the target keeps its old
 * content.
 */
#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/errors.h"
#include "base/paths.h"
#include "base/test_seams.h"
#include "base/unique_fd.h"

namespace tlb {

namespace {

void Step(const char* what, const std::string& path) {
  if (const WriteStepHook* step = Write_Step_Hook()) (*step)(what, path);
}

}  // namespace

size_t Write_Upto(int fd, std::string_view data, const std::string& path, int* error) {
  // Reported once per call, even for empty data; the further rounds of a short write are not steps
  // of their own.
  Step("write", path);
  size_t done = 0;
  int e = 0;
  while (done < data.size()) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write() that returns 0 sets no errno, so ENOSPC stands for it; going on instead could
      // loop forever.
      e = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (error) *error = e;
  return done;
}

namespace {

void Write_All(int fd, const char* p, size_t n, const std::string& path) {
  int e = 0;
  if (Write_Upto(fd, std::string_view(p, n), path, &e) < n) Throw_Io("write", path, e);
}

}  // namespace

std::optional<Bytes> Read_File(const std::string& path) {
  UniqueFd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) {
    // Only ENOENT counts as a missing file here; ENOTDIR throws, while File_Size gives -1 for
    // both.
    if (errno == ENOENT) return std::nullopt;
    Throw_Io("open", path);
  }
  Bytes out;
  char buf[65536];
  for (;;) {
    ssize_t r = read(f.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw_Io("read", path);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

int64_t File_Size(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return -1;
    Throw_Io("stat", path);
  }
  return st.st_size;
}

// A short pread is not yet the end; only a 0 is. With n = 100 at offset 4096 of a 4140-byte file,
// the first round gets 44, the second asks at 4140 and gets 0, and 44 is returned.
size_t Read_At(int fd, int64_t offset, char* out, size_t n, const std::string& path) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, out + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw_Io("read", path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void Write_At(int fd, int64_t offset, const char* data, size_t n, const std::string& path) {
  Step("write", path);
  size_t done = 0;
  while (done < n) {
    // Offset and remainder move together: 10 bytes for offset 100 of which 4 went leave 6 for
    // offset 104.
    ssize_t w = pwrite(fd, data + done, n - done, offset + static_cast<int64_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      Throw_Io("write", path);
    }
    if (w == 0) Throw_Io("write", path, ENOSPC);
    done += static_cast<size_t>(w);
  }
}

bool File_Holds(const std::string& path, const Bytes& data) {
  struct stat st {};
  // lstat sees a link as a link, so one never matches; a differing size answers without reading
  // the file.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(data.size()))
    return false;
  const std::optional<Bytes> now = Read_File(path);
  return now && *now == data;
}

Bytes Read_Block(const std::string& path, int64_t offset, size_t n) {
  UniqueFd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) Throw_Io("open", path);
  Bytes out(n, '\0');
  // The buffer starts at the full n and is cut to what was read, so an offset at or past the end
  // gives an empty result.
  out.resize(Read_At(f.get(), offset, out.data(), n, path));
  return out;
}

void Write_Block(const std::string& path, int64_t offset, const Bytes& data) {
  UniqueFd f(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!f) Throw_Io("open", path);
  Write_At(f.get(), offset, data.data(), data.size(), path);
  if (!f.Close()) Throw_Io("close", path);
}

void Append_Bytes(const std::string& path, const Bytes& data) {
  UniqueFd f(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!f && errno == ENOENT) {
    // A missing file is made new, never through a dangling link (see
    // docs/departures.md, "Work files are always made new, never through a link").
    f.reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // EEXIST means another program made the file between the two opens, or a dangling link has the
    // name. Without O_CREAT the former opens and the latter fails with ENOENT, which is thrown
    // below.
    if (!f && errno == EEXIST) f.reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  }
  if (!f) Throw_Io("open", path);
  Write_All(f.get(), data.data(), data.size(), path);
  if (!f.Close()) Throw_Io("close", path);
}

namespace {

std::string Kind_Of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

}  // namespace

UniqueFd Open_Found(const std::string& path, std::string* why, int64_t max_size, int64_t* size) {
  std::string said;
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open. Type and size are then taken
  // from the descriptor, so they belong to the very file handed back, whatever happens to the
  // name.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    const int e = errno;
    if (e != ENOENT && e != ENOTDIR) said = e == ELOOP ? "a symbolic link" : std::strerror(e);
  } else if (fstat(fd.get(), &st) != 0) {
    said = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    said = Kind_Of(st.st_mode);
  } else if (max_size >= 0 && st.st_size > max_size) {
    said = std::to_string(st.st_size) + " bytes, more than " + std::to_string(max_size);
  } else {
    if (size) *size = st.st_size;
    if (why) why->clear();
    return fd;
  }
  if (why) *why = said;
  return UniqueFd();
}

std::string Unique_Suffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  }();
  const uint64_t n = ++counter;
  char buf[64];
  // The counter alone keeps names apart within a process; the salted part helps when a later
  // process gets the same id. Process 1234 starts with "1234-1-" and eight hex digits.
  std::snprintf(buf, sizeof buf, "%ld-%llu-%08llx", static_cast<long>(getpid()), static_cast<unsigned long long>(n),
                static_cast<unsigned long long>((salt ^ (n * 0x9E3779B97F4A7C15ull)) & 0xffffffffull));
  return buf;
}

WorkFile::WorkFile(const std::string& target, const std::string& fixed_name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!fixed_name.empty()) {
    name_ = fixed_name;
    // unlink() takes a link itself away, never what it points to.
    if (unlink(name_.c_str()) != 0 && errno != ENOENT) Throw_Io("delete leftover", name_);
    fd_.reset(open(name_.c_str(), kFlags, 0644));
    if (!fd_) Throw_Io("create", name_);
    return;
  }
  for (int tries = 0; !fd_; ++tries) {
    name_ = Dir_Part(target) + "." + Name_Part(target) + "." + Unique_Suffix() + ".tmp";
    fd_.reset(open(name_.c_str(), kFlags, 0644));
    // Only a taken name is worth another suffix; any other error throws at once, and so does the
    // ninth taken name (tries = 8).
    if (!fd_ && (errno != EEXIST || tries >= 8)) Throw_Io("create", name_);
  }
}

WorkFile::~WorkFile() {
  if (!committed_) Discard();
}

// An open descriptor means there is still a file to clean up. It also keeps the inode number from
// being reused, so equal device and inode prove the name is still this file; hence it is closed
// last.
void WorkFile::Discard() {
  if (!fd_) return;
  // Only our own file goes: after a lock take-over the name may be another
  // program's work file by now.
  struct stat mine {}, there {};
  if (fstat(fd_.get(), &mine) == 0 && lstat(name_.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino)
    unlink(name_.c_str());
  fd_.reset();
}

void WorkFile::Write(const Bytes& data) { Write_All(fd_.get(), data.data(), data.size(), name_); }

namespace {

// Every flush of this file goes through here, so a test can see them.
int Fsync(int fd, const std::string& path) {
  Step("fsync", path);
  const FsyncHook* flush = Fsync_Hook();
  // A hook replaces the real fsync, and its result is treated as fsync's own.
  return flush ? (*flush)(fd, path) : fsync(fd);
}

}  // namespace

int Sync_Fd(int fd, const std::string& path) { return Fsync(fd, path); }

void Sync_Dir_Of(const std::string& path) {
  // A bare file name has no directory part and lies in the current directory.
  const std::string dir = Dir_Part(path).empty() ? "." : Dir_Part(path);
  UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) Fsync(d.get(), dir);
}

bool Remove_Durably(const std::string& path) {
  Step("unlink", path);
  if (unlink(path.c_str()) != 0) return false;
  Sync_Dir_Of(path);
  return true;
}

void WorkFile::Sync() {
  if (Fsync(fd_.get(), name_) != 0) Throw_Io("fsync", name_);
}

// The data is flushed before the rename, so that after a power cut the new name does not stand for
// content that never reached the disk.
void WorkFile::Commit(const std::string& path, const std::function<void()>& before_rename) {
  Sync();
  if (before_rename) before_rename();
  Step("rename", path);
  if (rename(name_.c_str(), path.c_str()) != 0) Throw_Io("rename", name_ + " to " + path);
  // From here name_ is no longer ours, so the destructor must leave it alone.
  committed_ = true;
  fd_.reset();  // written and synced already: a late close error changes nothing
  Sync_Dir_Of(path);  // best effort: the rename itself is durable enough
}

void Replace_File(const std::string& path, const Bytes& data, const std::string& temp,
                  const std::function<void()>& before_rename) {
  WorkFile work(path, temp);
  work.Write(data);
  work.Commit(path, before_rename);
}

}  // namespace tlb

namespace tlb {

void Sync_File(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Throw_Io("open", path);
  const int rc = Fsync(fd, path);
  // Kept before close(), which may overwrite errno.
  const int err = errno;
  close(fd);
  if (rc != 0) Throw_Io("fsync", path, err);
}

}  // namespace tlb
