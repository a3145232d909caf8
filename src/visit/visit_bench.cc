// CPU time of a whole scripted visit (main menu, balances, stats, normal
// exit) with every wait on the fake clock, so only the work is measured.
#include <ctime>
#include <cstdio>
#include <string>

#include "visit/visit_testutil.h"

int main(int argc, char** argv) {
  const int visits = argc > 1 ? std::atoi(argv[1]) : 200;
  tlb::testing::VisitFixture f;
  f.config.MaxVisitsPerDay = 50;
  const std::string keys = std::string(8, ' ') + "3 " + "v " + "Q" + std::string(8, ' ');
  double total = 0;
  int done = 0;
  for (int i = 0; i < visits; ++i) {
    if (i % 40 == 0) {
      // A new day now and then, so the visit limit never refuses.
      f.clock.Advance_Ms(24LL * 3600 * 1000);
    }
    const std::clock_t t0 = std::clock();
    const int code = f.Visit(keys);
    total += static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    if (code != 0) {
      std::fprintf(stderr, "visit %d ended with %d\n", i, code);
      return 1;
    }
    ++done;
  }
  std::printf("%d visits, CPU %.3f ms per visit\n", done, total * 1000.0 / done);
  return 0;
}
