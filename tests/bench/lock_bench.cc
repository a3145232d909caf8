// Lock hand-over between processes: N processes take and release one lock
// file (the bank's Lock_File / Unlock_File) in turn; the time from one
// holder's release to the next holder's acquisition, when another process
// was waiting at the release, is the hand-over. The
// same run with flock(2) on one file is the kernel's figure beside it, and
// the ratio of the two. Lock files are measured as a run waits (woken by
// the lock's removal on a local disk) and as a plain wait polls.
//   lock_bench [processes] [rounds per process] [dir]
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/lock.h"

namespace {

int64_t Now_Ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

struct Shared {
  std::atomic<int64_t> released_ns;  // when the last holder let go with a waiter there (0: none)
  std::atomic<int> waiting;          // processes in take()
  std::atomic<int> ready;
  std::atomic<int> go;
  std::atomic<int> overlap;          // two holders at once: must stay 0
  std::atomic<int> holders;
  int64_t samples[1];                // processes * rounds hand-over times
};

template <typename Take, typename Give>
std::vector<int64_t> Run(int procs, int rounds, Take take, Give give) {
  size_t bytes = sizeof(Shared) + sizeof(int64_t) * static_cast<size_t>(procs) * static_cast<size_t>(rounds);
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) std::exit(2);
  auto* sh = new (mem) Shared{};
  for (int p = 0; p < procs; ++p) {
    if (fork() == 0) {
      sh->ready.fetch_add(1);
      while (!sh->go.load()) usleep(1000);
      for (int r = 0; r < rounds; ++r) {
        sh->waiting.fetch_add(1);
        take();
        int64_t got = Now_Ns();
        sh->waiting.fetch_sub(1);
        if (sh->holders.fetch_add(1) != 0) sh->overlap.fetch_add(1);
        int64_t rel = sh->released_ns.exchange(0);
        sh->samples[p * rounds + r] = rel ? got - rel : -1;
        usleep(200);  // a short piece of work under the lock
        sh->holders.fetch_sub(1);
        // A hand-over needs a waiter: a release nobody waits for is not
        // counted (the next taker comes back from its own pause).
        sh->released_ns.store(sh->waiting.load() > 0 ? Now_Ns() : 0);
        give();
        usleep(static_cast<useconds_t>(100 + (p * 37 + r * 11) % 400));  // then away for a moment
      }
      _exit(0);
    }
  }
  while (sh->ready.load() < procs) usleep(1000);
  sh->go.store(1);
  for (int p = 0; p < procs; ++p) wait(nullptr);
  if (sh->overlap.load() != 0) {
    std::fprintf(stderr, "two holders at once %d times\n", sh->overlap.load());
    std::exit(1);
  }
  std::vector<int64_t> out;
  for (int i = 0; i < procs * rounds; ++i)
    if (sh->samples[i] >= 0) out.push_back(sh->samples[i]);
  munmap(mem, bytes);
  std::sort(out.begin(), out.end());
  return out;
}

double At(const std::vector<int64_t>& v, double q) {
  return v.empty() ? 0.0 : static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]) / 1e6;
}

void Print(const char* what, const std::vector<int64_t>& v) {
  std::printf("%-32s hand-overs %zu: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, v.size(),
              At(v, 0.5), At(v, 0.9), At(v, 0.99), At(v, 1.0));
}

void Ratio(const char* what, const std::vector<int64_t>& ours, const std::vector<int64_t>& kernel) {
  auto ratio = [&](double q) { return At(kernel, q) > 0 ? At(ours, q) / At(kernel, q) : 0.0; };
  std::printf("%-32s against flock(2): p50 %.1fx, p99 %.1fx\n", what, ratio(0.5), ratio(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  int procs = argc > 1 ? std::atoi(argv[1]) : 8;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  std::string dir = argc > 3 ? argv[3] : "/tmp";
  if (dir.back() != '/') dir += '/';
  const std::string name = dir + "LOCKBNCH.DAT";

  // One waker and one lock table per process, as each run has its own.
  tlb::LockTable locks;
  tlb::LockWaker waker;
  tlb::LockWait woken;
  woken.waker = &waker;
  std::vector<int64_t> ours = Run(
      procs, rounds, [&] { tlb::Lock_File(tlb::Real_Clock(), locks, name, woken); }, [&] { tlb::Unlock_File(locks, name); });
  Print("lock files, a run's wait", ours);
  std::vector<int64_t> polled = Run(
      procs, rounds, [&] { tlb::Lock_File(tlb::Real_Clock(), locks, name); }, [&] { tlb::Unlock_File(locks, name); });
  Print("lock files, polling every 10 ms", polled);

  int fd = -1;
  std::vector<int64_t> kernel = Run(
      procs, rounds,
      [&] {
        if (fd < 0) fd = open(name.c_str(), O_RDWR | O_CREAT, 0644);
        flock(fd, LOCK_EX);
      },
      [&] { flock(fd, LOCK_UN); });
  Print("kernel flock(2), for scale", kernel);
  Ratio("a run's wait", ours, kernel);
  Ratio("polling", polled, kernel);
  unlink(name.c_str());
  return 0;
}
