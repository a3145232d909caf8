#include "base/end_signal.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <vector>

namespace tlb {

namespace {

// What the handler can reach: a flag and the pipe's write end.
volatile sig_atomic_t g_seen = 0;
int g_pipe[2] = {-1, -1};

void On_End_Signal(int) {
  const int saved = errno;
  g_seen = 1;
  if (g_pipe[1] >= 0) {
    const char b = 1;
    (void)!write(g_pipe[1], &b, 1);  // full: a byte is there already
  }
  errno = saved;
}

int64_t Mono_Ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Drain() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

void Ignore_Quiet_Signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void Install_End_Signals() {
  Ignore_Quiet_Signals();
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = On_End_Signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a plain poll() or read() wakes too
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  Clear_End_Signal();
}

bool End_Signal_Seen() { return g_seen != 0; }

void Clear_End_Signal() {
  g_seen = 0;
  Drain();
}

void Note_End_Signal() { On_End_Signal(SIGTERM); }

int Poll_Or_End(struct pollfd* fds, nfds_t n, int timeout_ms) {
  std::vector<struct pollfd> all(fds, fds + n);
  if (g_pipe[0] >= 0) all.push_back({g_pipe[0], POLLIN, 0});
  const int64_t end = timeout_ms < 0 ? -1 : Mono_Ms() + timeout_ms;
  for (;;) {
    if (g_seen) {
      // Still what is ready now, so a reply already there is not lost.
      const int r = poll(fds, n, 0);
      return r > 0 ? r : kEndSignalled;
    }
    int left = -1;
    if (end >= 0) left = static_cast<int>(std::max<int64_t>(0, end - Mono_Ms()));
    const int r = poll(all.data(), static_cast<nfds_t>(all.size()), left);
    if (r < 0 && errno != EINTR) return -1;
    if (r < 0 || g_seen) continue;  // the check at the top decides
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    if (r == 0) return 0;
    int ready = 0;
    for (nfds_t i = 0; i < n; ++i) ready += fds[i].revents != 0;
    if (ready > 0) return ready;
    // Only the pipe (a byte left by a signal before a clear): drained.
    Drain();
  }
}

}  // namespace tlb
