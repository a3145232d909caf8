/*
 * Gives a test its own directory under the system's temporary path, and reads, writes and probes
 * files by path.
 */
#include "base/temp_dir_testutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tlb::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tlbtest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and tmpl then holds the real
  // name.
  char* p = mkdtemp(tmpl.data());
  if (!p) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only test directories removable again.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  // The iterator does not visit path_ itself, and entries can only be removed from a directory
  // that is writable.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void Write_Bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so one check covers both steps.
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string Read_Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  // A missing file inserts nothing, so ss stays empty.
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace tlb::test
