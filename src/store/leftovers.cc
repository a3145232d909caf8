#include "store/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/fileio.h"
#include "base/paths.h"
#include "store/context.h"
#include "store/event_log.h"

namespace tlb {

namespace {

bool Digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "<pid>-<n>-<8 hex>", as Unique_Suffix makes it.
bool Suffix(const std::string& s) {
  const size_t a = s.find('-');
  const size_t b = a == std::string::npos ? a : s.find('-', a + 1);
  if (b == std::string::npos || !Digits(s, 0, a) || !Digits(s, a + 1, b) || s.size() - b - 1 != 8) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(b) + 1, s.end(),
                     [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

// The target a work file's name says it was for ("" for a lock moved aside).
std::optional<std::string> Target_Of(const std::string& name) {
  for (const char* ext : {".tmp", ".stale"}) {
    const std::string e = ext;
    if (name.size() <= e.size() || name.compare(name.size() - e.size(), e.size(), e) != 0) continue;
    const std::string stem = name.substr(0, name.size() - e.size());
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || !Suffix(stem.substr(dot + 1))) return std::nullopt;
    const std::string target = stem.substr(0, dot);
    if (e == ".stale") return target.empty() ? std::nullopt : std::optional<std::string>("");
    // A work file is ".<target>"; the target has a name of its own.
    if (target.size() < 2 || target[0] != '.') return std::nullopt;
    return target.substr(1);
  }
  return std::nullopt;
}

int64_t Seconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec); }

}  // namespace

bool Leftover_Name(const std::string& name) { return Target_Of(name).has_value(); }

std::vector<std::string> Remove_Leftovers(const std::string& dir) {
  std::vector<std::string> lines;
  try {
    std::vector<std::string> found = Dir_Names(dir);
    std::erase_if(found, [](const std::string& name) { return !Leftover_Name(name); });
    if (found.empty()) return lines;  // the usual case: one look at the directory
    // Now by the clock of the file system that holds them.
    int64_t now = 0;
    {
      WorkFile probe(dir + "TLBSWEEP");
      struct stat st {};
      if (lstat(probe.Name().c_str(), &st) != 0) return lines;
      now = Seconds(st.st_mtim);
    }
    for (const std::string& name : found) {
      const std::string path = dir + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links and the rest stay
      const int64_t age = now - Seconds(st.st_mtim);  // a live writer's writes keep it young
      if (age < kLeftoverAgeS) continue;
      const std::string target = *Target_Of(name);
      struct stat lock {};
      if (!target.empty() && lstat(Lock_Name(dir + target).c_str(), &lock) == 0) continue;  // being written, perhaps
      if (unlink(path.c_str()) != 0) continue;
      lines.push_back("note leftover removed " + Log_Name(name) + " age " + std::to_string(age));
    }
  } catch (...) {
    // No probe (a read-only directory, a full disk): the leftovers wait.
  }
  return lines;
}

void Sweep_Leftovers(StoreContext& c, std::initializer_list<std::string> dirs) {
  std::vector<std::string> done, lines;
  for (const std::string& dir : dirs) {
    const std::string key = Add_Backslash(Absolute_Path(dir.empty() ? "." : dir));
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    done.push_back(key);
    for (std::string& line : Remove_Leftovers(dir)) lines.push_back(std::move(line));
  }
  Log_Events(c, lines);
}

}  // namespace tlb
