#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/paths.h"

namespace tlb {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

void Write_All(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      Throw_Io("write", path);
    }
    if (w == 0) Throw_Io("write", path, ENOSPC);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

std::optional<Bytes> Read_File(const std::string& path) {
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Throw_Io("open", path);
  }
  Bytes out;
  char buf[65536];
  for (;;) {
    ssize_t r = read(f.fd, buf, sizeof buf);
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

Bytes Read_Block(const std::string& path, int64_t offset, size_t n) {
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) Throw_Io("open", path);
  Bytes out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(f.fd, out.data() + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw_Io("read", path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

void Write_Block(const std::string& path, int64_t offset, const Bytes& data) {
  Fd f(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.fd < 0) Throw_Io("open", path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = pwrite(f.fd, data.data() + done, data.size() - done, offset + static_cast<int64_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      Throw_Io("write", path);
    }
    if (w == 0) Throw_Io("write", path, ENOSPC);
    done += static_cast<size_t>(w);
  }
  if (close(f.fd) != 0) {
    f.fd = -1;
    Throw_Io("close", path);
  }
  f.fd = -1;
}

void Append_Bytes(const std::string& path, const Bytes& data) {
  Fd f(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (f.fd < 0) Throw_Io("open", path);
  Write_All(f.fd, data.data(), data.size(), path);
  int fd = f.fd;
  f.fd = -1;
  if (close(fd) != 0) Throw_Io("close", path);
}

void Commit_File(const std::string& temp, const std::string& path) {
  {
    Fd f(open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) Throw_Io("open", temp);
    if (fsync(f.fd) != 0) Throw_Io("fsync", temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) Throw_Io("rename", temp + " to " + path);
  std::string dir = Dir_Part(path);
  Fd d(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) fsync(d.fd);  // best effort: the rename itself is durable enough
}

void Replace_File(const std::string& path, const Bytes& data, const std::string& temp) {
  std::string tmp = temp.empty() ? Dir_Part(path) + "." + Name_Part(path) + ".tmp" : temp;
  {
    Fd f(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (f.fd < 0) Throw_Io("create", tmp);
    try {
      Write_All(f.fd, data.data(), data.size(), tmp);
      if (fsync(f.fd) != 0) Throw_Io("fsync", tmp);
    } catch (...) {
      unlink(tmp.c_str());
      throw;
    }
    int fd = f.fd;
    f.fd = -1;
    if (close(fd) != 0) {
      unlink(tmp.c_str());
      Throw_Io("close", tmp);
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    Throw_Io("rename", tmp + " to " + path, e);
  }
}

}  // namespace tlb

namespace tlb {

void Sync_File(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Throw_Io("open", path);
  const int rc = fsync(fd);
  const int err = errno;
  close(fd);
  if (rc != 0) Throw_Io("fsync", path, err);
}

}  // namespace tlb
