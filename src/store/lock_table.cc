/*
 * Makes the tokens a run writes into its lock files and remembers, by lock path, the tokens it
 * holds and the sightings its waits left. Every public method takes the mutex and then calls
 * Own(), so a changed process id empties both maps before they are read or written. Nothing here
 * touches a lock file; the maps only record what callers report.
 */
#include "store/lock_table.h"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace tlb {

std::string Boot_Id() {
  static const std::string id = [] {
    char buf[64] = {};
    FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r");
    if (!f) return std::string("none");
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string out;
    // Skips anything but lowercase hex digits, so a dash or newline never reaches the token;
    // "1b4e28ba-2fa1" gives "1b4e28ba".
    for (size_t i = 0; i < n && out.size() < 8; ++i)
      if ((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f')) out.push_back(buf[i]);
    return out.empty() ? std::string("none") : out;
  }();
  return id;
}

void LockTable::Own() {
  // A new table has pid_ 0, so its first use also builds who_. count_ runs on after a fork; the
  // fresh random id keeps the child's tokens distinct.
  if (pid_ == getpid()) return;
  pid_ = getpid();
  held_.clear();
  sighted_.clear();
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device rd;
  char buf[400];
  std::snprintf(buf, sizeof buf, "host=%s pid=%ld boot=%s id=%08x%08x", host, static_cast<long>(pid_),
                Boot_Id().c_str(), rd(), rd());
  who_ = buf;
}

std::string LockTable::New_Token() {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  char n[32];
  // Counts before printing, so the first token ends in n=0000000000000001.
  std::snprintf(n, sizeof n, "%016llu", static_cast<unsigned long long>(++count_));
  return std::string(kLockTokenPrefix) + who_ + " n=" + n + "\n";
}

void LockTable::Refuse_Held(const std::string& lock) {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  // See docs/departures.md, "Taking one lock twice in one run is refused".
  if (held_.count(lock)) throw std::logic_error("lock taken twice by one run: " + lock);
}

void LockTable::Hold(const std::string& lock, const std::string& token) {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  held_[lock] = token;
}

std::optional<std::string> LockTable::Token(const std::string& lock, bool forget) {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  auto it = held_.find(lock);
  if (it == held_.end()) return std::nullopt;
  // Copied first, because the erase below destroys the map's string.
  std::string token = it->second;
  if (forget) held_.erase(it);
  return token;
}

void LockTable::Note_Sighting(const std::string& lock, Sighting seen) {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  sighted_[lock] = std::move(seen);
}

std::optional<LockTable::Sighting> LockTable::Take_Sighting(const std::string& lock) {
  std::lock_guard<std::mutex> g(mu_);
  Own();
  auto it = sighted_.find(lock);
  if (it == sighted_.end()) return std::nullopt;
  Sighting seen = std::move(it->second);
  sighted_.erase(it);
  return seen;
}

}  // namespace tlb
