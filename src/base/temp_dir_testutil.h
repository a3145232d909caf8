// Test helpers: a temporary directory removed afterwards, and small file
// readers and writers that fail the test instead of throwing.
#pragma once

#include <string>

namespace tlb::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory with a trailing "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void Write_Bytes(const std::string& path, const std::string& bytes);
std::string Read_Bytes(const std::string& path);  // "" when missing
bool Exists(const std::string& path);

}  // namespace tlb::test
