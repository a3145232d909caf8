#include "base/self_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/test_seams.h"

extern char** environ;

namespace tlb {

namespace {

// Set by the program before the exec: the original file, still open in the
// copy, with its device and inode as seen before the exec. Only a
// descriptor open in this very process can pass the check below, so the
// variable set by somebody else names no other directory.
constexpr const char* kMarker = "TLB_SELF_COPY";

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

std::string& Original() {
  static std::string path;
  return path;
}

std::string Link(const char* path) {
  char buf[4096];
  const ssize_t n = readlink(path, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// What /proc/self/exe says of a program run from a memfd.
constexpr const char* kMemfdExe = "/memfd:";

bool Running_From_Memfd() { return Link("/proc/self/exe").starts_with(kMemfdExe); }

// In the copy: takes the original's path from the marker when it checks
// out (a regular file open at that descriptor, the device and inode noted
// before the exec, and its path naming that same file today).
bool Adopt_Marker() {
  const char* v = std::getenv(kMarker);
  if (!v) return false;
  const std::string marker = v;
  unsetenv(kMarker);  // never handed on
  if (!Running_From_Memfd()) return false;
  int fd = -1;
  unsigned long long dev = 0, ino = 0;
  char end = 0;
  if (std::sscanf(marker.c_str(), "%d:%llu:%llu%c", &fd, &dev, &ino, &end) != 3 || fd < 3) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev || st.st_ino != ino) return false;
  const std::string path = Link(("/proc/self/fd/" + std::to_string(fd)).c_str());
  struct stat named {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &named) != 0 || named.st_dev != dev ||
      named.st_ino != ino)
    return false;
  close(fd);  // ours: only now is it known to be the program file
  Original() = path;
  // ps and top show the program's name, not the descriptor's number.
  const std::string name = path.substr(path.rfind('/') + 1, 15);
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  return true;
}

bool Copy_All(int from, int to, off_t size) {
  std::vector<char> buf(1 << 20);
  off_t done = 0;
  while (done < size) {
    const ssize_t r = pread(from, buf.data(), buf.size(), done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    for (ssize_t off = 0; off < r;) {
      const ssize_t w = write(to, buf.data() + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += w;
    }
    done += r;
  }
  return true;
}

}  // namespace

bool Network_File_System(long f_type) {
  switch (static_cast<unsigned long>(f_type) & 0xffffffffUL) {
    case 0x65735546UL:  // FUSE (sshfs, rclone, s3fs, ...)
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x01021997UL:  // 9p
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x00C36400UL:  // Ceph
    case 0x0BD00BD0UL:  // Lustre
    case 0x564CUL:      // NCP
    case 0x01161970UL:  // GFS2
    case 0x7461636FUL:  // OCFS2
    case 0x013111A8UL:  // IBRIX
    case 0x47504653UL:  // GPFS
      return true;
    default:
      return false;
  }
}

const std::string& Program_File() { return Original(); }

void Run_From_Memory(char** argv) {
  if (Adopt_Marker()) return;
  const std::string path = Link("/proc/self/exe");
  if (path.starts_with(kMemfdExe)) return;  // a copy already, made by another hand
  if (path.empty() || path[0] != '/') return;
  Original() = path;
  const int exe = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) return;
  struct statfs fs {};
  struct stat st {};
  const bool wanted = Knob_Copy_To_Memory() ||
                      (fstatfs(exe, &fs) == 0 && Network_File_System(static_cast<long>(fs.f_type)));
  if (!wanted || fstat(exe, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(exe);
    return;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  int mem = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (mem < 0 && errno == EINVAL) mem = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The original is kept open (not close-on-exec) for the copy to check.
  const int keep = mem < 0 ? -1 : fcntl(exe, F_DUPFD, 3);
  if (mem >= 0 && keep >= 0 && Copy_All(exe, mem, st.st_size)) {
    // Nobody, this program included, changes the copy once it runs.
    fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    char marker[96];
    std::snprintf(marker, sizeof marker, "%d:%llu:%llu", keep, static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    if (setenv(kMarker, marker, 1) == 0) {
      fexecve(mem, argv, environ);
      unsetenv(kMarker);  // no copy after all: on from the file
    }
  }
  if (keep >= 0) close(keep);
  if (mem >= 0) close(mem);
  close(exe);
}

}  // namespace tlb
