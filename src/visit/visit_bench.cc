// CPU time of a whole scripted visit (main menu, balances, stats, normal
// exit) with every wait on the fake clock, so only the work is measured.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>

#include "base/test_seams.h"
#include "visit/visit_testutil.h"

namespace {

// Wall time of visits that bank, flirt and leave, with the record saves
// flushed to disk (with and without the pair's intent) and without: the
// price of durability per visit, and the intent's share of it.
int Flush_Cost(int visits) {
  // The withdrawal leaves gold in the account: the banking menu's save then
  // changes both records, as a visit that banks does.
  const std::string keys = std::string(8, ' ') + "6 " + std::string(4, ' ') + "1" + "1" + "100\r" +
                           std::string(2, ' ') + "2" + "50\r" + std::string(2, ' ') + "Q" + std::string(8, ' ');
  // 0: nothing flushed; 1: the records flushed, no intent; 2: both, as run.
  double wall[3] = {0, 0, 0};
  int64_t flushes[3] = {0, 0, 0};
  int64_t intent_flushes = 0;
  // Every fsync and rename of the visits as run, whatever the file (the
  // log's appends, the backup, the usage report, INFO.<node> too).
  int64_t all_fsyncs = 0, renames = 0;
  tlb::Set_Write_Step_For_Test([&](const char* step, const std::string&) {
    all_fsyncs += std::string(step) == "fsync";
    renames += std::string(step) == "rename";
  });
  for (int mode = 0; mode < 3; ++mode) {
    if (mode == 2) all_fsyncs = renames = 0;
    tlb::test::VisitFixture f;
    f.config.MaxVisitsPerDay = 50;
    for (int i = 0; i < visits; ++i) {
      if (i % 40 == 0) f.clock.Advance_Ms(24LL * 3600 * 1000);
      const auto t0 = std::chrono::steady_clock::now();
      const int code = f.Visit(keys, [mode](tlb::test::VisitFixture& fx) {
        fx.run().b.SyncWrites = mode >= 1;
        fx.run().b.PairIntent = mode == 2;
      });
      wall[mode] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      flushes[mode] += f.run().b.Flushes + f.run().b.IntentFlushes;
      if (mode == 2) intent_flushes += f.run().b.IntentFlushes;
      if (code != 0) {
        std::fprintf(stderr, "visit %d ended with %d\n", i, code);
        return 1;
      }
    }
    // The script must have banked: a deposit and a withdrawal are on record.
    bool banked = false;
    for (const tlb::BankPlayerRec& r : f.Bank_Records()) banked = banked || (r.GoldDeposits > 0 && r.GoldWithdrawn > 0);
    if (!banked) {
      std::fprintf(stderr, "the scripted visits did not bank\n");
      return 1;
    }
  }
  tlb::Set_Write_Step_For_Test(nullptr);
  const double v = visits;
  std::printf("%d visits each way: %.1f fsyncs per visit (%.1f of them the pair's intent); wall %.2f ms per visit "
              "flushed, %.2f ms unflushed: flushing costs %.2f ms per visit, the intent %.2f ms of it "
              "(%.2f ms per visit flushed without it, %.1f fsyncs)\n",
              visits, static_cast<double>(flushes[2]) / v, static_cast<double>(intent_flushes) / v,
              wall[2] * 1000.0 / v, wall[0] * 1000.0 / v, (wall[2] - wall[0]) * 1000.0 / v,
              (wall[2] - wall[1]) * 1000.0 / v, wall[1] * 1000.0 / v, static_cast<double>(flushes[1]) / v);
  std::printf("as run, every file of the visit: %.1f fsyncs and %.1f renames per visit\n",
              static_cast<double>(all_fsyncs) / v, static_cast<double>(renames) / v);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "flush") return Flush_Cost(argc > 2 ? std::atoi(argv[2]) : 50);
  const int visits = argc > 1 ? std::atoi(argv[1]) : 200;
  tlb::test::VisitFixture f;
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
