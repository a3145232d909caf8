// What the files below the screens need of a run: its clock, its log, the
// node it serves and whether its waits should end. The bank's layer and
// LORD's record take this, never the console; the console is one (it
// answers from its door), a program or test without a screen makes a plain
// one.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/event_log.h"
#include "store/lock_table.h"

namespace tlb {

class LockWaker;

struct StoreContext {
  explicit StoreContext(Clock& clk);
  virtual ~StoreContext();
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  Clock& clock;
  EventLog log;  // the sysop's TLBLOG.TXT (event_log.h)
  LockTable locks;  // the locks this run holds (store/lock_table.h)

  // The node this run serves (the door's /N).
  virtual int Node() { return node; }
  // The caller's connection ended or a hang-up signal came.
  virtual bool Hung_Up() { return hung_up; }
  // A wait should end now: the caller is gone or an end signal came.
  virtual bool Should_Stop() { return hung_up; }
  // What may end a wait of this run at once besides the end-signal pipe
  // (the caller's connection closing, the sysop's seat): a wait polls
  // these descriptors (at most `room`) with its sleep and hands them back
  // to Wait_Ready when one is ready, which takes what came without reading
  // away the caller's keys; Should_Stop() then tells.
  virtual int Wait_Fds(struct pollfd* /*out*/, int /*room*/) { return 0; }
  virtual void Wait_Ready(const struct pollfd* /*fds*/, int /*n*/) {}
  // A lock wait was ended by Should_Stop() (store/lock.h): may end the
  // run its own way by throwing (the console ends the visit as a hang-up).
  virtual void Wait_Ended(const std::string& /*lock*/) {}
  // When a lock wait of this run first saw Should_Stop() (monotonic ms;
  // -1: none yet): the grace for an ordinary holder runs once per run.
  int64_t lock_stop_since = -1;
  // What wakes this run's lock waits when a lock file goes (store/lock.h).
  LockWaker& Lock_Waker();

  // A line for the sysop on standard error (the console holds it while its
  // terminal is painted).
  virtual void Report(std::string_view line);

  // What a run without a door answers (the console answers from its door).
  int node = 0;
  bool hung_up = false;

 private:
  std::unique_ptr<LockWaker> waker_;
};

}  // namespace tlb
