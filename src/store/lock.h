// Lock files. A lock is a file beside the guarded one, named with its last
// character replaced by "X"; its existence is the lock. It carries its
// holder's token (host, process, the run's id and counter), so a holder
// releases only a lock it still owns and a waiter can tell a live holder
// from a dead one without trusting inode numbers or file times, which
// network file systems report unreliably. See docs/departures.md, "A lock
// file carries its holder's token". A run's held locks are in its
// LockTable (store/lock_table.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/unique_fd.h"
#include "store/context.h"
#include "store/lock_table.h"

namespace tlb {

constexpr int64_t kStaleLockMs = 3020;  // 55 PC timer ticks
constexpr int64_t kLockPollMs = 10;
// A wait on a local disk is woken when the lock file goes; it still looks
// this often (an event it cannot get, a holder on another host).
constexpr int64_t kWatchedPollMs = 200;
constexpr int64_t kLockRefreshMs = 1000;  // a long holder's refresh, well inside the stale limit

constexpr int64_t kLockStopGraceMs = 300;  // after a hang-up, for an ordinary holder to let go
constexpr int64_t kLiveHolderLimitMs = 60000;  // far above any rewrite measured
constexpr int64_t kLogLockBoundMs = 500;
// A dead mount: the one retry of an error that says the file system is
// gone, and how long a failing call may take before its failure counts
// as one (a network mount's own timeout ran out).
constexpr int64_t kGoneRetryMs = 100;
constexpr int64_t kSlowCallMs = 1000;

// The lock was taken over by another program (this one stalled past the
// stale limit): the holder must back out without writing (see
// docs/departures.md, "A holder checks its lock before it commits, and a long holder keeps it
// fresh").
class LockLost : public IoError {
 public:
  // `what`: what became of the run's writes (a commit that had begun
  // leaves them to the program that took the lock, with its intent).
  explicit LockLost(const std::string& lock, const std::string& what = "nothing written")
      : IoError("lock", lock, "taken over by another program after a stall of over 3 s; " + what) {}
};

// The wait ended because the run is ending (a hang-up, an end signal).
class LockWaitEnded : public IoError {
 public:
  explicit LockWaitEnded(const std::string& lock)
      : IoError("wait for lock", lock, "ended by a hang-up or an end signal; nothing written") {}
};

// A bounded wait (LockWait::bound_ms) ran out.
class LockBusy : public IoError {
 public:
  explicit LockBusy(const std::string& lock) : IoError("wait for lock", lock, "busy; given up") {}
};

// A live holder (its token keeps changing) kept the lock past the limit.
class LockHeldTooLong : public IoError {
 public:
  LockHeldTooLong(const std::string& lock, const std::string& holder, int64_t limit_ms)
      : IoError("lock", lock,
                "held for over " + std::to_string(limit_ms / 1000) + " s by a live holder (" + holder +
                    "); nothing written") {}
};

// Wakes a run's lock waits on a local disk when the lock file goes: an
// inotify watch on the lock file itself (its unlink, its move aside, its
// replacement: IN_ATTRIB, IN_DELETE_SELF, IN_MOVE_SELF), re-armed on the
// file then at the name after every wake, polled with the wait's sleep.
// Other files of the directory never wake it (see docs/departures.md, "A
// lock waiter watches its own lock file, not the directory"). Nothing on a
// network or FUSE file system (statfs), where another host's release gives
// no event, or without inotify: the wait then polls every kLockPollMs, as
// it does for a sleep when no lock file it may watch is at the name. One
// per run (StoreContext::Lock_Waker): closing an inotify instance costs
// the kernel a grace period of several milliseconds, too much for each wait
// (see docs/departures.md, "A lock wait on a local disk is woken by the
// lock's removal").
class LockWaker {
 public:
  LockWaker() = default;
  ~LockWaker();
  LockWaker(const LockWaker&) = delete;
  LockWaker& operator=(const LockWaker&) = delete;
  // Watches for the removal of `lock` (one wait at a time); false where it
  // cannot.
  bool Watch(const std::string& lock);
  // Before each sleep: the watch is on the lock file now at the name (a
  // wake took it off the last one). False when none is there or it cannot
  // be watched: that sleep polls.
  bool Arm();
  void Unwatch();
  int Fd() const { return fd_.get(); }
  // Reads the events there: true when one says the lock may be gone.
  bool Took_Gone();

 private:
  UniqueFd fd_;
  pid_t pid_ = 0;
  bool tried_ = false;
  bool watching_ = false;
  int wd_ = -1;
  std::string lock_;
};

// How a lock wait may end before it gets the lock.
struct LockWait {
  // True once the run is ending (a hang-up, an end signal). The wait then
  // goes on for kLockStopGraceMs at most, counted from the first wait of
  // the run that saw it (*stop_since, -1 until then; without it, from this
  // wait's), so what a gone caller's end writes still gets an ordinary
  // holder's lock, and a stuck one costs the whole run that once.
  std::function<bool()> stop;
  int64_t* stop_since = nullptr;
  // Called when the wait ends so, before LockWaitEnded is thrown: it may
  // end the run its own way by throwing (the door's hang-up end).
  std::function<void(const std::string& lock)> on_stop;
  // Descriptors whose news may end the wait (StoreContext::Wait_Fds): they
  // and the end-signal pipe are polled with every sleep, so a hang-up wakes
  // the wait at once; `ready` gets them back when one of them is ready.
  std::function<int(struct pollfd* out, int room)> fds;
  std::function<void(const struct pollfd* fds, int n)> ready;
  // Gives up with LockBusy after this long (0: no bound but the limit for
  // a live holder). Left-behind locks are still taken over: a bounded wait
  // remembers the token it saw for the next one.
  int64_t bound_ms = 0;
  // Wakes the wait when the lock file goes (null: it polls).
  LockWaker* waker = nullptr;
};

// A wait that gives up after bound_ms and nothing else.
inline LockWait Bounded_Wait(int64_t bound_ms) {
  LockWait w;
  w.bound_ms = bound_ms;
  return w;
}

// A run's lock wait: it ends on the run's Should_Stop() (after the grace)
// with the run's Wait_Ended(), and after bound_ms when that is not 0; the
// run's Wait_Fds() wake it.
LockWait Run_Lock_Wait(StoreContext& c, int64_t bound_ms = 0);

// The limit for a live holder: kLiveHolderLimitMs (a test build's knob may
// shorten it: base/test_seams.h).
int64_t Live_Holder_Limit_Ms();

// Takes the lock of `name`: an exclusive create that writes the run's
// token. A waiter polls about every 10 ms, or with a waker on a local disk
// sleeps until the lock file goes (kWatchedPollMs at most); a lock whose token stays the
// same for 3.02 s of its wait is taken over as stale (a changed token, a
// refresh or a new holder, starts the count again), one of a dead holder
// of this host at once (Dead_Local_Holder). A create that fails
// with any other error is waited for like a held lock (EPERM is how some
// network file systems report a lost race) unless it can never work: a
// missing or unwritable directory, a read-only or full file system, a
// directory at the lock's name. An error that goes on with no lock file in
// sight for the stale limit is an I/O error with the last system message.
// One that says the file system is gone (ENOTCONN, EIO, ESTALE and their
// kin, or a failing call that took kSlowCallMs) is an I/O error after one
// retry kGoneRetryMs later; so it is for the lock's read-back and take-over.
// A live holder that keeps the lock past Live_Holder_Limit_Ms() ends the
// wait with LockHeldTooLong; `wait` may end it earlier. The lock is held
// in `table`, the run's (StoreContext::locks); another table, another run
// of this process, is another owner that waits for it. Throws
// std::logic_error when the run already holds the lock.
void Lock_File(Clock& clock, LockTable& table, const std::string& name, const LockWait& wait = {});
// Whether a lock's token names a holder on this host (Run_Host) whose
// process is gone: no such process, or a zombie. Such a lock is taken over
// at once by every wait and sweep; any other holder, and one of another
// host, only by the stale rule.
bool Dead_Local_Holder(const std::string& token);
// Removes the lock of `name` only if it still carries our token; a lock
// that was taken over is left to its new holder. Between the check and the
// unlink is a window of two system calls in which a waiter that judged our
// lock stale could replace it; it is only open to a holder that let its
// lock go 3 s without a refresh.
void Unlock_File(LockTable& table, const std::string& name);
// Whether the run holds the lock of `name` and the lock file still
// carries its token.
bool Lock_Held(LockTable& table, const std::string& name);
// The token the run wrote into the lock of `name` ("" when it holds
// none): the run's name in what it leaves for others (the save's intent).
std::string Held_Token(LockTable& table, const std::string& name);
// Throws LockLost unless Lock_Held(table, name).
void Confirm_Lock(LockTable& table, const std::string& name);
// Writes a new token (the counter moves on) into a lock we hold, so that
// waiters see a live holder; throws LockLost when it was taken over.
void Refresh_Lock(LockTable& table, const std::string& name);

// Watches the given lock files (their own paths) and removes each one
// whose token stays unchanged for the stale limit, and one of a dead
// holder of this host at once; one that changes or goes away belongs to a
// live holder and is left alone. Judged only by
// what it sees, never by comparing a file's time with this host's clock.
// Returns how many were removed; returns at once when none is there, and
// stops watching (removing none of those left) once wait.stop() is true.
// Locks `table` holds are the run's own and left alone.
int Remove_Stale_Locks(Clock& clock, LockTable& table, const std::vector<std::string>& lock_paths,
                       const LockWait& wait = {});

// Holds a lock for a scope.
class FileLock {
 public:
  // Held in `table` (the run's), with a wait of its own.
  FileLock(Clock& clock, LockTable& table, std::string name, const LockWait& wait = {})
      : clock_(&clock), table_(&table), name_(std::move(name)) {
    Lock_File(clock, table, name_, wait);
    fresh_ms_ = clock.Mono_Ms();
  }
  // A run's lock: its wait ends as the run's do (Run_Lock_Wait).
  FileLock(StoreContext& c, std::string name, int64_t bound_ms = 0)
      : FileLock(c.clock, c.locks, std::move(name), Run_Lock_Wait(c, bound_ms)) {}
  ~FileLock() {
    if (!released_) Unlock_File(*table_, name_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& Name() const { return name_; }
  // The lock file still carries our token.
  bool Held() const { return !released_ && Lock_Held(*table_, name_); }
  // Call right before every commit (a rename, a record write): throws
  // LockLost when the lock was taken over.
  void Confirm() const {
    if (released_) throw LockLost(name_);
    Confirm_Lock(*table_, name_);
  }
  // A new token now; throws LockLost when the lock was taken over.
  void Refresh() {
    Refresh_Lock(*table_, name_);
    fresh_ms_ = clock_->Mono_Ms();
  }
  // Refresh() once a second at most: for loops of a long holder.
  void Keep_Fresh() {
    if (clock_->Mono_Ms() - fresh_ms_ >= kLockRefreshMs) Refresh();
  }
  // Releases early (the destructor then does nothing).
  void Release() {
    if (!released_) Unlock_File(*table_, name_);
    released_ = true;
  }

 private:
  Clock* clock_;
  LockTable* table_;
  std::string name_;
  int64_t fresh_ms_ = 0;
  bool released_ = false;
};

}  // namespace tlb
