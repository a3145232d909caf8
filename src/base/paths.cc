/*
 * Cuts, joins and compares path strings, and looks names up on disk when their stored case may
 * differ from the case asked for. Dir_Part and Name_Part split at the same last "/", so their
 * results joined give the path back; Find_NoCase uses this to swap the name and keep the directory
 * text. A system call that fails leads to a fallback value, not to an error for the caller.
 */
#include "base/paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/self_copy.h"

namespace tlb {

std::string Add_Backslash(std::string_view path) {
  std::string s(path);
  if (s.empty()) return s;
  char last = s.back();
  if (last == '/' || last == '\\' || last == ':') return s;
  s += '/';
  return s;
}

std::string Absolute_Path(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  // With a null buffer getcwd allocates the result by malloc, so free must release it. If it
  // fails, "." stands in and the result stays relative.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  std::string dir = cwd ? cwd.get() : ".";
  if (path.empty() || path == ".") return dir;
  return Add_Backslash(dir) + std::string(path);
}

std::string Dir_Part(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return "";
  return std::string(path.substr(0, pos + 1));
}

std::string Name_Part(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

static char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool Equal_NoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

std::string Find_NoCase(std::string_view path) {
  std::string p(path);
  struct stat st {};
  // lstat does not follow links, so a dangling link under the exact name counts as existing and is
  // returned as asked.
  if (p.empty() || lstat(p.c_str(), &st) == 0) return p;
  std::string dir = Dir_Part(p);
  std::string name = Name_Part(p);
  if (name.empty()) return p;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return p;
  while (dirent* e = readdir(d.get())) {
    // The exact name was ruled out above, so when several entries differ only in case, the order
    // of readdir decides.
    if (Equal_NoCase(e->d_name, name)) return dir + e->d_name;
  }
  return p;
}

std::vector<std::string> Dir_Names(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  // A directory that did not open ends the loop at once, and the unique_ptr does not call closedir
  // on null.
  while (const dirent* e = d ? readdir(d.get()) : nullptr) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  return names;
}

std::string Lock_Name(std::string_view path) {
  std::string s(path);
  if (!s.empty()) s.back() = 'X';
  return s;
}

// Never cut to a length, nor upper-cased (see docs/departures.md, "IgmDir keeps its case", and "The
// program directory is not cut").
std::string Program_Dir(const char* argv0) {
  // A copy in memory keeps the directory of the file it was made from.
  if (!Program_File().empty()) return Dir_Part(Program_File());
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string exe;
  if (n > 0) {
    // readlink writes no terminating zero, so the text is taken by its length.
    exe.assign(buf, static_cast<size_t>(n));
  } else if (argv0 && realpath(argv0, buf)) {
    exe = buf;
  } else if (argv0) {
    exe = argv0;
  }
  std::string dir = Dir_Part(exe);
  // A bare program name such as "prog" has no directory part and gives "./", so a file name can
  // always be appended to the result.
  return dir.empty() ? std::string("./") : dir;
}

}  // namespace tlb
