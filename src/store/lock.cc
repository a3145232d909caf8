#include "store/lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/end_signal.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/self_copy.h"
#include "base/text.h"
#include "base/test_seams.h"
#include "base/unique_fd.h"
#include "store/event_log.h"

namespace tlb {

namespace {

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

// A lock file's first 4 kB or so into `out`: 0, or the errno of a failed read.
int Read_Some(int fd, std::string& out) {
  char buf[512];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0 || out.size() > 4096) return 0;
    out.append(buf, static_cast<size_t>(r));
  }
}

// The file itself (device, inode, time, size), which tells one holder's
// lock without a token from the next.
std::string File_Identity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  char id[160];
  std::snprintf(id, sizeof id, "\x01file %llu %llu %lld.%09ld %lld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  return id;
}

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
    if (const int failed = Read_Some(fd.get(), out)) {
      retry.Failed(failed, took());
      continue;
    }
    // A lock without our token (LORD's own are empty) can only be told
    // apart from the next holder's by the file itself.
    if (!out.starts_with(kLockTokenPrefix)) out += File_Identity(fd.get());
    return out;
  }
}

// Who holds a lock, from what its file holds: "host=... pid=..." for one
// of ours, shown with control bytes replaced (a planted file says what it
// likes).
std::string Holder_Of(const std::string& token) {
  if (!token.starts_with(kLockTokenPrefix)) return "a lock file without a holder's name";
  std::string who = token.substr(kLockTokenPrefix.size());
  const size_t id = who.find(" id=");
  if (id != std::string::npos) who.resize(id);
  return Printable(who, {.Keep_High = false, .Max_Len = 80});
}

// A zombie (ended, not yet reaped) holds no lock: its state in
// /proc/<pid>/stat, the letter after the command's closing parenthesis.
bool Zombie(long pid) {
  UniqueFd fd(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[512];
  const ssize_t r = read(fd.get(), buf, sizeof buf - 1);
  if (r <= 0) return false;
  const std::string_view stat(buf, static_cast<size_t>(r));
  const size_t close = stat.rfind(')');
  return close != std::string_view::npos && close + 2 < stat.size() &&
         (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

}  // namespace

bool Dead_Local_Holder(const std::string& token) {
  if (!token.starts_with(kLockTokenPrefix)) return false;
  const std::string_view who = std::string_view(token).substr(kLockTokenPrefix.size());
  const size_t at = who.find(" pid=");
  if (!who.starts_with("host=") || at == std::string_view::npos || who.substr(5, at - 5) != Run_Host()) return false;
  const std::string_view digits = who.substr(at + 5, who.find_first_not_of("0123456789", at + 5) - at - 5);
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
  const long pid = std::stol(std::string(digits));
  // Written before this host last started (a power cut): gone, whatever
  // runs under that number now.
  const size_t boot = who.find(" boot=");
  if (boot != std::string_view::npos && who.substr(boot + 6, who.find(' ', boot + 6) - boot - 6) != Boot_Id())
    return true;
  // This process is a live holder whichever of its runs wrote the token.
  if (pid == static_cast<long>(getpid())) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  return Zombie(pid);
}

namespace {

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
    watching_ = false;
    wd_ = -1;
  }
  if (watching_) return false;  // one wait at a time
  const std::string dir = Dir_Part(lock).empty() ? "." : Dir_Part(lock);
  // Another host's release on a network file system gives no event here.
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0 || Network_File_System(static_cast<long>(fs.f_type))) return false;
  if (!fd_) {
    if (tried_) return false;  // no inotify here: polling
    tried_ = true;
    fd_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) return false;
  }
  (void)Took_Gone();  // what an earlier wait left
  lock_ = lock;
  watching_ = true;
  (void)Arm();
  return true;
}

bool LockWaker::Arm() {
  if (!watching_) return false;
  if (wd_ >= 0) return true;
  // The lock file itself, whoever holds it now: its unlink (a link count
  // change), its move aside or its replacement by a rename all reach the
  // watch of its own inode, and nothing else in the directory does.
  wd_ = inotify_add_watch(fd_.get(), lock_.c_str(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
  return wd_ >= 0;
}

void LockWaker::Unwatch() {
  if (wd_ >= 0) inotify_rm_watch(fd_.get(), wd_);
  wd_ = -1;
  watching_ = false;
}

bool LockWaker::Took_Gone() {
  alignas(struct inotify_event) char buf[4096];
  bool gone = false;
  for (;;) {
    const ssize_t r = read(fd_.get(), buf, sizeof buf);
    if (r <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= r;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      // A lost event: look again. An event of an earlier file's watch
      // (its removal's IN_IGNORED) is no news.
      if (ev->mask & IN_Q_OVERFLOW) gone = true;
      if (wd_ >= 0 && ev->wd == wd_) gone = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
  }
  // The watched file may be gone or no longer the lock: the next sleep
  // watches whatever then stands at the name.
  if (gone && wd_ >= 0) {
    inotify_rm_watch(fd_.get(), wd_);
    wd_ = -1;
  }
  return gone;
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

// One Lock_File's wait: what it has seen of the lock, and since when.
struct Waiting {
  std::string lock;
  int64_t start = 0;
  // The token in sight and since when. The stale limit runs from the first
  // sight of a token and starts again whenever the token changes: with many
  // nodes taking turns, or a long holder refreshing, a waiter never takes a
  // live lock over just because it has waited that long (see
  // docs/departures.md, "A lock's stale limit restarts when another holder
  // takes it").
  std::optional<std::string> seen;
  int64_t since = 0;
  int64_t stop_since = -1;     // when this wait saw the run ending (without LockWait::stop_since)
  int64_t failing_since = -1;  // since when the create fails with no lock file in sight (-1: it does not)
  bool gone_once = false;      // a create failed as on a dead mount
  // Made at the first failed create, before the next try, so a release
  // between that try and the sleep still wakes it.
  Watching watch;
};

// The exclusive create with a new token of the run's: true when the lock
// is ours (held in `table`); else `e` says why and `call_ms` how long the
// failing call took.
bool Create_With_Token(Clock& clock, LockTable& table, const std::string& lock, int& e, int64_t& call_ms) {
  const std::string token = table.New_Token();
  const int64_t before = clock.Mono_Ms();
  UniqueFd fd(Create_Lock(lock));
  if (!fd) {
    e = errno;
    call_ms = clock.Mono_Ms() - before;
    return false;
  }
  ssize_t w;
  do {
    w = write(fd.get(), token.data(), token.size());
  } while (w < 0 && errno == EINTR);
  const int write_error = errno;
  fd.reset();
  if (w != static_cast<ssize_t>(token.size())) {
    unlink(lock.c_str());
    Throw_Io("write lock", lock, w < 0 ? write_error : ENOSPC);
  }
  table.Hold(lock, token);
  return true;
}

// A create that failed with `e`: an I/O error when it can never work, or
// when the mount is gone after one short retry (said at once, not waited
// for like a race: see docs/departures.md, "A dead mount is not a lost
// race"). True when the wait tries again at once (after that retry, or
// with the waker's watch newly on).
bool Create_Failed(Clock& clock, const LockWait& wait, Waiting& w, int e, int64_t call_ms) {
  if (Permanent_Error(w.lock, e)) Throw_Io("create lock", w.lock, e == EEXIST ? EISDIR : e);
  if (Mount_Gone(e, call_ms)) {
    if (w.gone_once) Throw_Io("create lock", w.lock, e);
    w.gone_once = true;
    clock.Sleep_Ms(kGoneRetryMs);
    return true;
  }
  return !clock.Is_Fake() && w.watch.Start(wait.waker, w.lock);
}

// Any other error is a lost race or a held lock, waited for alike (see
// docs/departures.md, "A lost race for a lock is waited for"): looks at
// the holder's token at `t`; one unchanged for the stale limit is taken
// over (its holder stopped without releasing it). True when the wait
// tries again at once.
bool Look_At_Holder(Clock& clock, Waiting& w, int e, int64_t& t) {
  const std::optional<std::string> now = Read_Token(w.lock, &clock);
  t = clock.Mono_Ms();
  if (!now) {
    if (e == EEXIST) return true;  // released just now
    if (w.failing_since < 0) w.failing_since = t;
    if (t - w.failing_since >= kStaleLockMs) Throw_Io("create lock", w.lock, e);
    return false;
  }
  w.failing_since = -1;
  // A holder of this host whose process is gone can never let go: its lock
  // is taken over now, not after the stale limit (see docs/departures.md,
  // "A dead local holder's lock is taken over at once").
  if (Dead_Local_Holder(*now)) {
    Take_Over(clock, w.lock, *now);
    w.seen.reset();
    return true;
  }
  if (!w.seen || *now != *w.seen) {
    w.seen = now;
    w.since = t;
    return false;
  }
  if (t - w.since < kStaleLockMs) return false;
  Take_Over(clock, w.lock, *w.seen);
  w.seen.reset();
  return true;
}

// A bounded wait's bound: a lock file without a token of ours (empty: its
// holder's token never reached the disk before a power cut) is no live
// holder's, so the wait goes on to the stale limit and takes it over
// within itself (see docs/departures.md, "A dead local holder's lock is
// taken over at once").
int64_t Bound_Ms(const LockWait& wait, const Waiting& w) {
  if (w.seen && !w.seen->starts_with(kLockTokenPrefix)) return std::max(wait.bound_ms, kStaleLockMs + kLockPollMs);
  return wait.bound_ms;
}

// Ends a wait that should not go on: the run is ending, the bound ran out,
// a live holder kept the lock too long. True while the run is ending (the
// grace for an ordinary holder). Every wait ends (see docs/departures.md,
// "Every lock wait ends").
bool Check_Wait(Clock& clock, LockTable& table, const LockWait& wait, Waiting& w, int64_t t) {
  const bool stopping = wait.stop && wait.stop();
  if (stopping) {
    int64_t& since = wait.stop_since ? *wait.stop_since : w.stop_since;
    if (since < 0) since = t;
    if (t - since >= kLockStopGraceMs) {
      if (wait.on_stop) wait.on_stop(w.lock);
      throw LockWaitEnded(w.lock);
    }
  }
  if (wait.bound_ms > 0 && t - w.start >= Bound_Ms(wait, w)) {
    // The next bounded wait goes on counting towards the stale limit: a
    // left-behind lock is taken over in a few of them.
    if (w.seen) table.Note_Sighting(w.lock, {&clock, *w.seen, w.since});
    throw LockBusy(w.lock);
  }
  if (w.seen && t - w.start >= Live_Holder_Limit_Ms())
    throw LockHeldTooLong(w.lock, Holder_Of(*w.seen), Live_Holder_Limit_Ms());
  return stopping;
}

// How long the wait may sleep from `t`: woken by the release, it looks
// again by the next of its deadlines (a take-over, the bound, the limit,
// the grace), and at least every kWatchedPollMs.
int64_t Next_Wake(const Waiting& w, const LockWait& wait, bool stopping, int64_t t) {
  int64_t wake = kWatchedPollMs;
  const auto until = [&](int64_t at) { wake = std::min(wake, at - t); };
  if (w.seen) until(w.since + kStaleLockMs);
  if (w.seen) until(w.start + Live_Holder_Limit_Ms());
  if (w.failing_since >= 0) until(w.failing_since + kStaleLockMs);
  if (wait.bound_ms > 0) until(w.start + Bound_Ms(wait, w));
  if (stopping) until((wait.stop_since ? *wait.stop_since : w.stop_since) + kLockStopGraceMs);
  return std::max<int64_t>(wake, 1);
}

// One step of a wait, up to timeout_ms: kLockPollMs without a watch, else
// until the lock file goes. A descriptor of the run's wait or an end signal
// ends it early; while the run is ending (those then stay ready) only the
// watch does. On a fake clock it is the clock's sleep of kLockPollMs.
void Pause(Clock& clock, const LockWait& wait, bool stopping, LockWaker* watch, int64_t timeout_ms) {
  if (clock.Is_Fake()) {
    clock.Sleep_Ms(kLockPollMs);
    return;
  }
  // Re-armed on the lock now at the name (after a wake, the next
  // holder's); none there, or one it may not watch: a plain poll.
  const bool watched = watch != nullptr && watch->Arm();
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
    // An earlier watch's leftover: the wait goes on.
    if (others || !watched || !(p[0].revents & POLLIN) || watch->Took_Gone()) return;
  }
}

}  // namespace

void Lock_File(Clock& clock, LockTable& table, const std::string& name, const LockWait& wait) {
  Waiting w;
  w.lock = Lock_Name(name);
  table.Refuse_Held(w.lock);
  if (const auto sighted = table.Take_Sighting(w.lock); sighted && wait.bound_ms > 0 && sighted->clock == &clock) {
    w.seen = sighted->token;
    w.since = sighted->since;
  }
  w.start = clock.Mono_Ms();
  for (;;) {
    int e = 0;
    int64_t call_ms = 0;
    if (Create_With_Token(clock, table, w.lock, e, call_ms)) return;
    if (Create_Failed(clock, wait, w, e, call_ms)) continue;
    int64_t t = 0;
    if (Look_At_Holder(clock, w, e, t)) continue;
    const bool stopping = Check_Wait(clock, table, wait, w, t);
    Pause(clock, wait, stopping, w.watch.Waker(), Next_Wake(w, wait, stopping, t));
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
  int removed = 0;
  for (const std::string& p : lock_paths) {
    if (table.Token(p)) continue;  // our own
    std::optional<std::string> t = Read_Token(p, &clock);
    if (t && Dead_Local_Holder(*t)) {
      removed += Take_Over(clock, p, *t) ? 1 : 0;
    } else if (t) {
      watch.push_back({p, *t});
    }
  }
  const int64_t start = clock.Mono_Ms();
  // Judged by watching, never by a file's time against our clock (see
  // docs/departures.md, "Left-over locks are judged by watching them, not by their age").
  while (!watch.empty() && clock.Mono_Ms() - start < kStaleLockMs) {
    if (wait.stop && wait.stop()) return removed;  // the run is ending: a clean-up can wait for the next
    Pause(clock, wait, false, nullptr, kLockPollMs);
    std::erase_if(watch, [&clock](const Watch& w) {
      std::optional<std::string> t = Read_Token(w.path, &clock);
      return !t || *t != w.token;  // gone or changed: a live holder
    });
  }
  for (const Watch& w : watch)
    if (Take_Over(clock, w.path, w.token)) ++removed;
  return removed;
}
}  // namespace tlb
