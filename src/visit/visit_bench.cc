// CPU time of a whole scripted visit (main menu, balances, stats, normal
// exit) with every wait on the fake clock, so only the work is measured.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <string>

#include "base/paths.h"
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


// The fsyncs and renames of one scripted visit, file by file, against the
// floor docs/design.md ("The fewest flushes") argues for. Each fsync is
// charged to the file it is for: a temporary file's to the file it
// replaces, a directory's to the file last renamed or removed there.
struct Floor_Script {
  const char* name;
  std::string keys;
  int floor_fsyncs, floor_renames;
};

std::string For_File(const std::string& path) {
  std::string n = tlb::Name_Part(path);
  if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0) {
    n = n.substr(1, n.size() - 5);
    n = n.substr(0, n.rfind('.'));
  }
  return n;
}

std::string Per_Visit(const std::map<std::string, int64_t>& counts, int visits) {
  std::string out;
  char buf[32];
  for (const auto& [n, k] : counts) {
    std::snprintf(buf, sizeof buf, " %.1f", static_cast<double>(k) / visits);
    out += " " + n + buf;
  }
  return out.empty() ? " none" : out;
}

int Floor_Of(const Floor_Script& s, int visits) {
  std::map<std::string, int64_t> fsyncs, renames;
  int64_t all_fsyncs = 0, all_renames = 0;
  std::string last;  // the file last renamed or removed
  tlb::Set_Write_Step_For_Test([&](const char* step, const std::string& path) {
    const std::string what = step;
    if (what == "rename" || what == "unlink") last = For_File(path);
    if (what == "rename") ++renames[last], ++all_renames;
    if (what != "fsync") return;
    const std::string name = For_File(path);
    ++fsyncs[name.find('.') == std::string::npos ? last : name];
    ++all_fsyncs;
  });
  tlb::test::VisitFixture f;
  f.config.MaxVisitsPerDay = 50;
  f.config.GoldTransfersPerDay = 50;  // every visit's transfer goes through
  tlb::test::John_And_Jane(f);
  tlb::HostPlayerRec me = f.Host_Record(0);
  me.Gems = 30000;
  me.GoldInHand = 2000000;
  f.lord.Set_Player(0, me);
  // A first visit of the day outside the count: the day's rewrite and the
  // checkpoints are no banking visit's cost.
  f.Visit(s.keys);
  fsyncs.clear(), renames.clear(), all_fsyncs = all_renames = 0;
  for (int i = 0; i < visits; ++i)
    if (f.Visit(s.keys) != 0) {
      std::fprintf(stderr, "%s: visit %d failed\n", s.name, i);
      return 1;
    }
  tlb::Set_Write_Step_For_Test(nullptr);
  std::printf("%s: %.1f fsyncs and %.1f renames per visit; the floor %d and %d\n", s.name,
              static_cast<double>(all_fsyncs) / visits, static_cast<double>(all_renames) / visits, s.floor_fsyncs,
              s.floor_renames);
  std::printf("  fsyncs for:%s\n  renames of:%s\n", Per_Visit(fsyncs, visits).c_str(),
              Per_Visit(renames, visits).c_str());
  return 0;
}

// One deposit: the visit's start commit (the visitor's record with its
// lines: 1 + 1) and one save of both records (intent 3, records 2, lines
// 1). Six moves: the transfer saves both records at once; the LORD's bank
// deposit after it saves LORD's record alone with its line (2 more).
int Floor(int visits) {
  const std::string menu(8, ' '), end(8, ' ');
  const Floor_Script scripts[] = {
      {"one deposit", menu + "1" + "1100\r  " + "Q" + end, 8, 1},
      {"six moves (gold in, out, gems in, out, a transfer, LORD's bank)",
       menu + "1" + "1100\r  " + "250\r  " + "35\r  " + "42\r  " + "6Legolas\r\r40\r  " + "D30\r  " + "Q" + end, 10, 1},
  };
  for (const Floor_Script& s : scripts)
    if (Floor_Of(s, visits) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "floor") return Floor(argc > 2 ? std::atoi(argv[2]) : 20);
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
