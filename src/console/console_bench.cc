// Benchmarks: the screen path's speed, and the CPU an idle door visit uses
// while it waits for a key.
//   console_bench screen        bytes per CPU second through the ANSI
//                               interpreter (Screen::Feed) and through the
//                               door's writer (Write_Line: codes to ANSI for
//                               the caller, the same bytes on the local screen)
//   console_bench idle [secs]   user+system time of a door waiting (default 60 s)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "console/console.h"
#include "console/screen.h"

namespace {

double Cpu_Seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Report(const char* what, size_t bytes, double cpu) {
  std::printf("%s: %zu bytes in %.2f CPU s = %.1f MB per CPU second\n", what, bytes, cpu,
              static_cast<double>(bytes) / cpu / 1e6);
}

// The interpreter alone: 200 MB of what the door sends (colours, moves,
// clears to the line's end, CP437 blocks, plain text).
void Interpreter_Bench() {
  std::string chunk;
  for (int i = 0; i < 2000; ++i) {
    chunk += "\x1b[;1;37m\x1b[40mThe bank of `Tavrena\x1b[;32m\x1b[44m balance: 1,234,567\r\n";
    chunk += "\x1b[12;30f\x1b[K\xdb\xb2\xb1\xb0\t|\x1b[2A\x1b[5C plain text of a screen line ";
  }
  tlb::Screen s;
  const double start = Cpu_Seconds();
  size_t fed = 0;
  while (fed < 200u * 1000 * 1000) {
    s.Feed(chunk);
    fed += chunk.size();
  }
  Report("interpreter (Screen::Feed)", fed, Cpu_Seconds() - start);
}

class CountingSink : public tlb::OutputSink {
 public:
  void Send(std::string_view bytes) override { sent += bytes.size(); }
  size_t sent = 0;
};

// The door's writer: lines of a visit's screens in colour codes, a clear
// every 24 lines, until 50 MB have gone to the caller.
void Writer_Bench() {
  const std::vector<std::string> lines = {
      "  `!Thanks for visiting our bank today.",
      "  `$= = = = = = = = = = = = = = = = = = = = = = = = = = = = = =",
      "    `@LORD IGM`%: `$Tavrena's LORD Bank`0 v1.70",
      "  `0You now have `$1,094,750 `%Exp. Points, `$Sir Galahad`%.",
      "  `!(1) `%Deposit Gold       `!(2) `%Withdraw Gold      `!(V) `%View your stats",
      "  `0Gold in hand: `$12,345      `0Gold in the bank: `$2,000,000,000",
      "  `#Cranky John, `!that dang `%Tax Agent, `!will not show up `%...",
      "  `!Enter Menu Code wanted `$(1234567FVQX) `%Sir Galahad`$?: `%",
  };
  tlb::FakeClock clock;
  tlb::Console c(tlb::Console::Edition::Door, clock);
  CountingSink sink;
  c.remote = &sink;
  const double start = Cpu_Seconds();
  for (int n = 0; sink.sent < 50u * 1000 * 1000; ++n) {
    if (n % 24 == 0) tlb::Clear_Screen(c);
    tlb::Write_Line(c, lines[static_cast<size_t>(n) % lines.size()]);
  }
  Report("writer (Write_Line to the caller and the local screen)", sink.sent, Cpu_Seconds() - start);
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
  if (what == "screen") {
    Interpreter_Bench();
    Writer_Bench();
    return 0;
  }
  if (what == "idle") {
    std::string self = argv[0];
    std::string probe = self.substr(0, self.rfind('/') + 1) + "door_probe";
    return Idle_Bench(argc > 2 ? std::atoi(argv[2]) : 60, probe.c_str());
  }
  std::fprintf(stderr, "usage: console_bench screen|idle [seconds]\n");
  return 2;
}
