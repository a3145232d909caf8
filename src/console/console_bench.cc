// Benchmarks: the ANSI screen's speed, and the CPU an idle door visit uses
// while it waits for a key.
//   console_bench screen        bytes per second through Screen::Feed
//   console_bench idle [secs]   user+system time of a door waiting (default 60 s)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/screen.h"

namespace {

int Screen_Bench() {
  std::string chunk;
  for (int i = 0; i < 2000; ++i) {
    chunk += "\x1b[;1;37m\x1b[40mThe bank of `Tavrena\x1b[;32m\x1b[44m balance: 1,234,567\r\n";
    chunk += "\x1b[12;30f\x1b[K\xdb\xb2\xb1\xb0\t|\x1b[2A\x1b[5C plain text of a screen line ";
  }
  tlb::Screen s;
  const auto start = std::chrono::steady_clock::now();
  size_t fed = 0;
  while (fed < 200u * 1000 * 1000) {
    s.Feed(chunk);
    fed += chunk.size();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("screen: %zu bytes in %.2f s = %.1f MB/s\n", fed, secs, static_cast<double>(fed) / secs / 1e6);
  return 0;
}

int Idle_Bench(int seconds, const char* probe) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 3);
    execl(probe, probe, "/N1", "/G/nowhere/lord", "/H3", "remote", "min=120", nullptr);
    _exit(127);
  }
  close(sv[1]);
  // Drain what it sends, then leave it waiting for a key.
  char buf[4096];
  usleep(300000);
  while (recv(sv[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  sleep(static_cast<unsigned>(seconds));
  close(sv[0]);  // hang up: it ends at once
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const auto sec = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  const double cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
  std::printf("idle: %d s waiting, user+system %.4f s = %.4f %% of one core (exit %d)\n", seconds, cpu,
              cpu / seconds * 100, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "screen";
  if (what == "screen") return Screen_Bench();
  if (what == "idle") {
    std::string self = argv[0];
    std::string probe = self.substr(0, self.rfind('/') + 1) + "door_probe";
    return Idle_Bench(argc > 2 ? std::atoi(argv[2]) : 60, probe.c_str());
  }
  std::fprintf(stderr, "usage: console_bench screen|idle [seconds]\n");
  return 2;
}
