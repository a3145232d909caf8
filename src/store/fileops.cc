#include "store/fileops.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "base/end_signal.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/test_seams.h"
#include "base/unique_fd.h"

namespace tlb {

namespace {

constexpr std::string_view kTokenPrefix = "TLB lock ";  // as LockTable::New_Token writes it

int Create_Lock(const std::string& lock) {
  if (const LockCreateHook* create = Lock_Create_Hook()) return (*create)(lock);
  return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// An error that no retry can mend: the directory is missing or closed to
// us, the file system is read-only or full, or a directory stands at the
// lock's name. Anything else (EPERM of a lost race on some network mounts,
// EIO) may pass.
bool Permanent_Error(const std::string& lock, int e) {
  if (e == EROFS || e == ENOSPC || e == EDQUOT || e == ENAMETOOLONG || e == EISDIR) return true;
  const std::string dir = Dir_Part(lock).empty() ? "." : Dir_Part(lock);
  struct stat st {};
  if ((e == ENOENT || e == ENOTDIR) && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return true;
  if (e == EACCES && access(dir.c_str(), W_OK | X_OK) != 0) return true;
  return lstat(lock.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An error that says the file system is gone (a dead or dropped network
// mount, a device away), or a failing call that itself took as long as a
// mount's own timeout: not a lost race. It gets one short retry, then it is
// an I/O error (see docs/departures.md, "A dead mount is not a lost race").
bool Mount_Gone(int e, int64_t call_ms) {
  switch (e) {
    case ENOTCONN: case EIO: case ESTALE: case ENODEV: case ENXIO: case ENOMEDIUM:
    case EHOSTDOWN: case EHOSTUNREACH: case ENETDOWN: case ENETUNREACH: case ENETRESET:
    case ETIMEDOUT: case ECONNABORTED: case ECONNRESET: case ECONNREFUSED: case ESHUTDOWN:
    case ENOLINK: case EREMOTEIO: case ECOMM:
      return true;
    default:
      return e != EEXIST && call_ms >= kSlowCallMs;
  }
}

// A file system where another host's changes give no event here.
bool Network_Fs(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs among them)
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

// Retries a step that failed with a passing error, for the stale limit at
// most; then the last error is an I/O error. One that says the mount is
// gone is retried once, after kGoneRetryMs.
class Retry {
 public:
  Retry(Clock* clock, const char* op, const std::string& path) : clock_(clock ? *clock : Real_Clock()), op_(op), path_(path) {}
  void Failed(int e, int64_t call_ms = 0) {
    if (Permanent_Error(path_, e)) Throw_Io(op_, path_, e);
    if (Mount_Gone(e, call_ms)) {
      if (gone_++ > 0) Throw_Io(op_, path_, e);
      clock_.Sleep_Ms(kGoneRetryMs);
      return;
    }
    const int64_t t = clock_.Mono_Ms();
    if (since_ < 0) since_ = t;
    if (t - since_ >= kStaleLockMs) Throw_Io(op_, path_, e);
    clock_.Sleep_Ms(kLockPollMs);
  }
  Clock& Clock_Of() { return clock_; }

 private:
  Clock& clock_;
  const char* op_;
  const std::string& path_;
  int64_t since_ = -1;
  int gone_ = 0;
};

// What the lock file holds now, or nullopt when it is gone. A link or
// other odd entry reads as a fixed description, never through the link
// (see docs/departures.md, "A lock file carries its holder's token"). A
// passing error is retried (see Retry; docs/departures.md, "A lost race for
// a lock is waited for").
std::optional<std::string> Read_Token(const std::string& lock, Clock* clock = nullptr) {
  Retry retry(clock, "read lock", lock);
  for (;;) {
    const int64_t t0 = retry.Clock_Of().Mono_Ms();
    const auto took = [&] { return retry.Clock_Of().Mono_Ms() - t0; };
    UniqueFd fd(open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      const int e = errno;
      if (e == ENOENT || e == ENOTDIR) return std::nullopt;
      struct stat st {};
      if (lstat(lock.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        retry.Failed(errno, took());
        continue;
      }
      if (S_ISREG(st.st_mode) && e != EACCES && e != ELOOP) {
        retry.Failed(e, took());  // a plain file that would not open just now
        continue;
      }
      return "\x01not a plain file mode=" + std::to_string(st.st_mode) + " size=" + std::to_string(st.st_size);
    }
    std::string out;
    char buf[512];
    int failed = 0;
    for (;;) {
      ssize_t r = read(fd.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed = errno;
        break;
      }
      if (r == 0 || out.size() > 4096) break;
      out.append(buf, static_cast<size_t>(r));
    }
    if (failed) {
      retry.Failed(failed, took());
      continue;
    }
    // A lock without our token (LORD's own are empty) can only be told
    // apart from the next holder's by the file itself.
    struct stat st {};
    if (!out.starts_with(kTokenPrefix) && fstat(fd.get(), &st) == 0) {
      char id[160];
      std::snprintf(id, sizeof id, "\x01file %llu %llu %lld.%09ld %lld", static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
                    static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
      out += id;
    }
    return out;
  }
}

// Who holds a lock, from what its file holds: "host=... pid=..." for one
// of ours, shown with control bytes replaced (a planted file says what it
// likes).
std::string Holder_Of(const std::string& token) {
  if (!token.starts_with(kTokenPrefix)) return "a lock file without a holder's name";
  std::string who = token.substr(kTokenPrefix.size());
  const size_t id = who.find(" id=");
  if (id != std::string::npos) who.resize(id);
  if (who.size() > 80) who.resize(80);
  for (char& ch : who)
    if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
  return who;
}

// Takes over a lock judged stale with token `seen`. The lock is first
// renamed aside in one step, so two waiters cannot both remove it; if what
// was moved is not the stale one (its holder refreshed, or another waiter
// already took over), it is put back. True when the stale lock is gone
// (see docs/departures.md, "Stale means unchanged for 3.02 s; a take-over
// moves the lock aside first").
bool Take_Over(Clock& clock, const std::string& lock, const std::string& seen) {
  // A directory is nobody's lock file: moving it aside would hide it for ever.
  struct stat st {};
  if (lstat(lock.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Throw_Io("take over stale lock", lock, EISDIR);
  const std::string aside = lock + "." + Unique_Suffix() + ".stale";
  Retry retry(&clock, "take over stale lock", lock);
  while (rename(lock.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return false;
    retry.Failed(errno);
  }
  std::optional<std::string> moved = Read_Token(aside, &clock);
  const bool stale = !moved || *moved == seen;
  if (!stale) {
    // A live holder's lock: back it goes, unless a new lock appeared in the
    // gap (its holder then finds its own gone at its next check).
    if (link(aside.c_str(), lock.c_str()) != 0 && errno != EEXIST) {
      struct stat now {};
      if (lstat(lock.c_str(), &now) != 0) rename(aside.c_str(), lock.c_str());
    }
  }
  unlink(aside.c_str());
  return stale;
}

}  // namespace

LockWaker::~LockWaker() = default;

bool LockWaker::Watch(const std::string& lock) {
  if (pid_ != getpid()) {
    fd_.reset();  // a forked child's own, never its parent's queue
    pid_ = getpid();
    tried_ = false;
    wd_ = -1;
  }
  if (wd_ >= 0) return false;  // one wait at a time
  const std::string dir = Dir_Part(lock).empty() ? "." : Dir_Part(lock);
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0 || Network_Fs(fs.f_type)) return false;
  if (!fd_) {
    if (tried_) return false;  // no inotify here: polling
    tried_ = true;
    fd_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) return false;
  }
  (void)Took_Gone();  // what an earlier wait left
  wd_ = inotify_add_watch(fd_.get(), dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
  name_ = Name_Part(lock);
  return wd_ >= 0;
}

void LockWaker::Unwatch() {
  if (wd_ >= 0) inotify_rm_watch(fd_.get(), wd_);
  wd_ = -1;
}

bool LockWaker::Took_Gone() {
  alignas(struct inotify_event) char buf[4096];
  bool gone = false;
  for (;;) {
    const ssize_t r = read(fd_.get(), buf, sizeof buf);
    if (r <= 0) return gone;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= r;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      // A lost event: look again.
      if (ev->mask & IN_Q_OVERFLOW) gone = true;
      if (ev->len > 0 && ev->wd == wd_ && name_ == ev->name) gone = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
  }
}

LockWait Run_Lock_Wait(StoreContext& c, int64_t bound_ms) {
  LockWait w;
  w.waker = &c.Lock_Waker();
  w.stop = [&c] { return c.Should_Stop(); };
  w.stop_since = &c.lock_stop_since;
  w.on_stop = [&c](const std::string& lock) { c.Wait_Ended(lock); };
  w.fds = [&c](struct pollfd* out, int room) { return c.Wait_Fds(out, room); };
  w.ready = [&c](const struct pollfd* fds, int n) { c.Wait_Ready(fds, n); };
  w.bound_ms = bound_ms;
  return w;
}

int64_t Live_Holder_Limit_Ms() { return Knob_Lock_Limit_Ms(kLiveHolderLimitMs); }

namespace {

// Ends a wait that should not go on: the run is ending, the bound ran out,
// a live holder kept the lock too long. True while the run is ending (the
// grace for an ordinary holder).
bool Check_Wait(Clock& clock, LockTable& table, const std::string& lock, const LockWait& wait, int64_t start, int64_t t,
                int64_t& stop_since, const std::optional<std::string>& seen, int64_t seen_since) {
  const bool stopping = wait.stop && wait.stop();
  if (stopping) {
    int64_t& since = wait.stop_since ? *wait.stop_since : stop_since;
    if (since < 0) since = t;
    if (t - since >= kLockStopGraceMs) {
      if (wait.on_stop) wait.on_stop(lock);
      throw LockWaitEnded(lock);
    }
  }
  if (wait.bound_ms > 0 && t - start >= wait.bound_ms) {
    // The next bounded wait goes on counting towards the stale limit: a
    // left-behind lock is taken over in a few of them.
    if (seen) table.Note_Sighting(lock, {&clock, *seen, seen_since});
    throw LockBusy(lock);
  }
  if (seen && t - start >= Live_Holder_Limit_Ms()) throw LockHeldTooLong(lock, Holder_Of(*seen), Live_Holder_Limit_Ms());
  return stopping;
}

// The waker's watch for one Lock_File, removed when it returns.
class Watching {
 public:
  Watching() = default;
  ~Watching() {
    if (waker_) waker_->Unwatch();
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  // Once per wait: true when the watch is on.
  bool Start(LockWaker* waker, const std::string& lock) {
    if (tried_) return false;
    tried_ = true;
    if (waker && waker->Watch(lock)) waker_ = waker;
    return waker_ != nullptr;
  }
  LockWaker* Waker() const { return waker_; }

 private:
  LockWaker* waker_ = nullptr;
  bool tried_ = false;
};

// One step of a wait, up to timeout_ms: kLockPollMs without a watch, else
// until the lock file goes. A descriptor of the run's wait or an end signal
// ends it early; while the run is ending (those then stay ready) only the
// watch does. On a fake clock it is the clock's sleep of kLockPollMs.
void Pause(Clock& clock, const LockWait& wait, bool stopping, LockWaker* watch, int64_t timeout_ms) {
  if (clock.Is_Fake()) {
    clock.Sleep_Ms(kLockPollMs);
    return;
  }
  const bool watched = watch != nullptr;
  if (!watched) timeout_ms = kLockPollMs;
  const bool run = wait.stop && !stopping && !End_Signal_Seen();
  struct pollfd p[9];
  int n = 0;
  if (watched) p[n++] = {watch->Fd(), POLLIN, 0};
  const int first_run = n;
  if (run && wait.fds) n += std::clamp(wait.fds(p + n, 8), 0, 8);
  if (n == 0 && !run) {
    clock.Sleep_Ms(timeout_ms);
    return;
  }
  const int64_t end = clock.Mono_Ms() + timeout_ms;
  for (;;) {
    const int left = static_cast<int>(std::max<int64_t>(0, end - clock.Mono_Ms()));
    const int r = run ? Poll_Or_End(p, static_cast<nfds_t>(n), left) : poll(p, static_cast<nfds_t>(n), left);
    if (r <= 0) return;  // the time is up, an end signal, an interruption
    bool others = false;
    for (int i = first_run; i < n; ++i) others |= p[i].revents != 0;
    if (others && wait.ready) wait.ready(p + first_run, n - first_run);
    // Another file of the directory: the wait goes on.
    if (others || !watched || !(p[0].revents & POLLIN) || watch->Took_Gone()) return;
  }
}

}  // namespace

void Lock_File(Clock& clock, LockTable& table, const std::string& name, const LockWait& wait) {
  const std::string lock = Lock_Name(name);
  // The stale limit runs from the first sight of a token and starts again
  // whenever the token changes: with many nodes taking turns, or a long
  // holder refreshing, a waiter never takes a live lock over just because
  // it has waited that long (see docs/departures.md, "A lock's stale limit restarts when another
  // holder takes it").
  std::optional<std::string> seen;
  int64_t since = 0;
  table.Refuse_Held(lock);
  if (const auto sighted = table.Take_Sighting(lock); sighted && wait.bound_ms > 0 && sighted->clock == &clock) {
    seen = sighted->token;
    since = sighted->since;
  }
  const int64_t start = clock.Mono_Ms();
  int64_t stop_since = -1;
  // Since when the create fails with no lock file in sight (-1: it does not).
  int64_t failing_since = -1;
  bool gone_once = false;  // a create failed as on a dead mount
  // Made at the first failed create, before the next try, so a release
  // between that try and the sleep still wakes it.
  Watching watch;
  for (;;) {
    const std::string token = table.New_Token();
    const int64_t before = clock.Mono_Ms();
    UniqueFd fd(Create_Lock(lock));
    if (fd) {
      ssize_t w;
      do {
        w = write(fd.get(), token.data(), token.size());
      } while (w < 0 && errno == EINTR);
      int e = errno;
      fd.reset();
      if (w != static_cast<ssize_t>(token.size())) {
        unlink(lock.c_str());
        Throw_Io("write lock", lock, w < 0 ? e : ENOSPC);
      }
      table.Hold(lock, token);
      return;
    }
    const int e = errno;
    if (Permanent_Error(lock, e)) Throw_Io("create lock", lock, e == EEXIST ? EISDIR : e);
    // A mount that is gone is said at once, after one short retry, not
    // waited for like a race (see docs/departures.md, "A dead mount is not
    // a lost race").
    if (Mount_Gone(e, clock.Mono_Ms() - before)) {
      if (gone_once) Throw_Io("create lock", lock, e);
      gone_once = true;
      clock.Sleep_Ms(kGoneRetryMs);
      continue;
    }
    if (!clock.Is_Fake() && watch.Start(wait.waker, lock)) continue;
    // Any other error is a lost race or a held lock, waited for alike (see
    // docs/departures.md, "A lost race for a lock is waited for").
    std::optional<std::string> now = Read_Token(lock, &clock);
    const int64_t t = clock.Mono_Ms();
    if (!now) {
      if (e == EEXIST) continue;  // released just now: try again at once
      if (failing_since < 0) failing_since = t;
      if (t - failing_since >= kStaleLockMs) Throw_Io("create lock", lock, e);
    } else {
      failing_since = -1;
      if (!seen || *now != *seen) {
        seen = now;
        since = t;
      } else if (t - since >= kStaleLockMs) {
        // Taken over as stale: its holder stopped without releasing it.
        Take_Over(clock, lock, *seen);
        seen.reset();
        continue;
      }
    }
    // Every wait ends (see docs/departures.md, "Every lock wait ends").
    const bool stopping = Check_Wait(clock, table, lock, wait, start, t, stop_since, seen, since);
    // Woken by the release; looked at again by the next of the wait's
    // deadlines (a take-over, the bound, the limit, the grace), and at
    // least every kWatchedPollMs.
    int64_t wake = kWatchedPollMs;
    const auto until = [&](int64_t at) { wake = std::min(wake, at - t); };
    if (seen) until(since + kStaleLockMs);
    if (seen) until(start + Live_Holder_Limit_Ms());
    if (failing_since >= 0) until(failing_since + kStaleLockMs);
    if (wait.bound_ms > 0) until(start + wait.bound_ms);
    if (stopping) until((wait.stop_since ? *wait.stop_since : stop_since) + kLockStopGraceMs);
    Pause(clock, wait, stopping, watch.Waker(), std::max<int64_t>(wake, 1));
  }
}

void Unlock_File(LockTable& table, const std::string& name) {
  const std::string lock = Lock_Name(name);
  const std::optional<std::string> token = table.Token(lock, true);
  if (!token) return;  // not ours to remove
  // Only our own lock is removed (see docs/departures.md, "A lock file
  // carries its holder's token"). One that cannot be read back is left to be
  // taken over as stale.
  try {
    if (Read_Token(lock) == token) unlink(lock.c_str());
  } catch (const IoError&) {
  }
}

bool Lock_Held(LockTable& table, const std::string& name) {
  const std::string lock = Lock_Name(name);
  const std::optional<std::string> token = table.Token(lock);
  return token && Read_Token(lock) == token;
}

std::string Held_Token(LockTable& table, const std::string& name) {
  return table.Token(Lock_Name(name)).value_or("");
}

void Confirm_Lock(LockTable& table, const std::string& name) {
  if (!Lock_Held(table, name)) throw LockLost(Lock_Name(name));
}

void Commit_Under(std::initializer_list<const FileLock*> locks, const std::function<void()>& commit) {
  for (const FileLock* lock : locks)
    if (lock) lock->Confirm();
  commit();
}

std::function<void()> Commit_Under(std::initializer_list<const FileLock*> locks) {
  return [held = std::vector<const FileLock*>(locks)] {
    for (const FileLock* lock : held)
      if (lock) lock->Confirm();
  };
}

void Refresh_Lock(LockTable& table, const std::string& name) {
  const std::string lock = Lock_Name(name);
  const std::optional<std::string> held = table.Token(lock);
  if (!held) throw LockLost(lock);
  const std::string& token = *held;
  // Checked and rewritten through one descriptor: should a waiter move the
  // file aside in between, the new token lands in the moved file, which the
  // waiter then sees changed and puts back.
  UniqueFd fd(open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw LockLost(lock);
  std::string now(token.size() + 1, '\0');
  ssize_t r = pread(fd.get(), now.data(), now.size(), 0);
  if (r != static_cast<ssize_t>(token.size()) || now.compare(0, token.size(), token) != 0) throw LockLost(lock);
  const std::string fresh = table.New_Token();
  ssize_t w = pwrite(fd.get(), fresh.data(), fresh.size(), 0);
  int e = errno;
  fd.reset();
  if (w != static_cast<ssize_t>(fresh.size())) Throw_Io("refresh lock", lock, w < 0 ? e : ENOSPC);
  table.Hold(lock, fresh);
}

int Remove_Stale_Locks(Clock& clock, LockTable& table, const std::vector<std::string>& lock_paths,
                       const LockWait& wait) {
  struct Watch {
    std::string path, token;
  };
  std::vector<Watch> watch;
  for (const std::string& p : lock_paths) {
    if (table.Token(p)) continue;  // our own
    if (std::optional<std::string> t = Read_Token(p, &clock)) watch.push_back({p, *t});
  }
  const int64_t start = clock.Mono_Ms();
  // Judged by watching, never by a file's time against our clock (see
  // docs/departures.md, "Left-over locks are judged by watching them, not by their age").
  while (!watch.empty() && clock.Mono_Ms() - start < kStaleLockMs) {
    if (wait.stop && wait.stop()) return 0;  // the run is ending: a clean-up can wait for the next
    Pause(clock, wait, false, nullptr, kLockPollMs);
    std::erase_if(watch, [&clock](const Watch& w) {
      std::optional<std::string> t = Read_Token(w.path, &clock);
      return !t || *t != w.token;  // gone or changed: a live holder
    });
  }
  int removed = 0;
  for (const Watch& w : watch)
    if (Take_Over(clock, w.path, w.token)) ++removed;
  return removed;
}

bool Can_Open(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return UniqueFd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).valid();
}

void Delete_If_Exists(const std::string& name) {
  if (Can_Open(name)) unlink(name.c_str());
}

bool File_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return true;
  if (name.find_first_of("*?[") == std::string::npos) return false;
  glob_t g{};
  bool found = glob(name.c_str(), GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
  globfree(&g);
  return found;
}

bool Copy_File(const std::string& source, const std::string& dest,
               const std::function<void()>& wait_key) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Never overwrites; waits for a key only where a local keyboard can give
  // one (see docs/departures.md, "Copy_File onto an existing file copies nothing").
  UniqueFd out(open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out) {
    int e = errno;
    in.reset();
    if (e == EEXIST && wait_key) wait_key();
    return false;
  }
  char buf[65535];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      out.reset();
      unlink(dest.c_str());  // no half copy, whatever ended it
      Throw_Io("read", source, e);
    }
    if (r == 0) break;
    ssize_t off = 0;
    while (off < r) {
      ssize_t w = write(out.get(), buf + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  in.reset();
  if (!out.Close()) ok = false;
  // Never half a copy under the real name (see docs/departures.md, "Copy_File never leaves half a
  // copy")
  if (!ok) unlink(dest.c_str());
  return ok;
}

namespace {

constexpr size_t kCopyBlock = 2048;

// Source to `put` block by block: 0 when all is copied, 4 when a read or a
// put failed.
CopyResult Copy_Blocks(int in, const std::function<bool(const char*, size_t)>& put) {
  char buf[kCopyBlock];
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return CopyResult::Incomplete;
    if (r == 0) return CopyResult::Copied;
    if (!put(buf, static_cast<size_t>(r))) return CopyResult::Incomplete;
  }
}

bool Write_Out(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

CopyResult Copy_File_Checked(const std::string& source, const std::string& target,
                             const std::function<void()>& before_rename) {
  struct stat ss {}, ts {};
  bool have_source = stat(source.c_str(), &ss) == 0;
  if (source == target ||
      (have_source && stat(target.c_str(), &ts) == 0 && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino))
    return CopyResult::Same_File;
  if (!have_source || S_ISDIR(ss.st_mode)) return CopyResult::No_Source;
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return CopyResult::No_Source;
  // Anything but a file (a device) is written as it is.
  if (stat(target.c_str(), &ts) == 0 && !S_ISREG(ts.st_mode)) {
    UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return CopyResult::No_Target;
    CopyResult result =
        Copy_Blocks(in.get(), [&](const char* p, size_t n) { return Write_Out(out.get(), p, n); });
    if (!out.Close() && result == CopyResult::Copied) result = CopyResult::Incomplete;
    return result;
  }
  // A file is copied into a work file beside it, made new under a name of
  // its own, and renamed over it once complete: a failed copy leaves the
  // old copy, never half a new one, and a link planted beside the target is
  // never written through (see docs/departures.md, "Copy_File_Checked writes through a temporary
  // file", and "Copy_File_Checked never writes through a link beside its target").
  std::optional<WorkFile> work;
  try {
    work.emplace(target);
  } catch (const IoError&) {
    return CopyResult::No_Target;
  }
  CopyResult result = Copy_Blocks(in.get(), [&](const char* p, size_t n) {
    try {
      work->Write(Bytes(p, n));
      return true;
    } catch (const IoError&) {
      return false;
    }
  });
  in.reset();
  if (result != CopyResult::Copied) return result;  // the work file goes with `work`
  try {
    work->Sync();
  } catch (const IoError&) {
    return CopyResult::Incomplete;
  }
  try {
    work->Commit(target, before_rename);
  } catch (const LockLost&) {
    throw;  // nothing was renamed: the caller backs out
  } catch (const IoError&) {
    return CopyResult::No_Target;
  }
  return CopyResult::Copied;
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
    const int e = errno;
    const bool made = fd.valid();
    fd.reset();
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
