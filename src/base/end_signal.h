// SIGHUP and SIGTERM end a visit (or a watcher's seat) as a hang-up does.
// The handler only notes the signal and writes one byte to a pipe of its
// own, so every wait that polls through Poll_Or_End wakes at once, even
// when the signal comes between the last check and the poll.
#pragma once

#include <poll.h>

namespace tlb {

// Ignores the signals that must never end a program: SIGPIPE (a caller
// gone mid-write) and SIGXFSZ (a file at the size limit: the write fails
// instead). Every program calls it first.
void Ignore_Quiet_Signals();

// Installs the SIGHUP/SIGTERM handlers (once per process; again is
// harmless) and clears an earlier signal.
void Install_End_Signals();
// An end signal has come since the last Clear_End_Signal.
bool End_Signal_Seen();
// Forgets a signal seen (a new start in the same process, a test).
void Clear_End_Signal();
// Delivers what the handler does, for tests that cannot send a signal.
void Note_End_Signal();

// poll() that also ends when an end signal comes (before or during it):
// the number of fds ready as poll gives it, 0 on timeout, kEndSignalled
// when nothing is ready and a signal has come, -1 on another error. EINTR
// of other signals restarts the wait with what is left of the timeout.
constexpr int kEndSignalled = -2;
int Poll_Or_End(struct pollfd* fds, nfds_t n, int timeout_ms);

}  // namespace tlb
