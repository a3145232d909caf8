// The daily rewrite of a large database, for comparison with a plain copy
// of the same file (cp). Usage: tlb_bankdb_bench [records] [dir]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bankdb/bank_testutil.h"
#include "bankdb/maintenance.h"
#include "base/fileio.h"

using namespace tlb;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string dir = argc > 2 ? std::string(argv[2]) : std::string("/tmp/tlb-bench/");
  if (dir.back() != '/') dir += '/';
  // The quote closes before BANK* because the shell expands a pattern only outside quotes; files
  // left by an earlier run go first, so that none of them takes part in this one.
  std::string cmd = "mkdir -p '" + dir + "' && rm -f '" + dir + "'BANK*";
  if (std::system(cmd.c_str()) != 0) return 2;

  std::vector<BankPlayerRec> recs;
  // Gold is 0 at multiples of 7 and gems at multiples of 5, so a record is empty when 35 divides
  // i: of the default 10000, 286 give the rewrite something to drop.
  for (int i = 0; i < n; ++i)
    recs.push_back(tlb::test::Customer("Player " + std::to_string(i), "Lord " + std::to_string(i), i % 7 ? 1000 + i : 0,
                                     i % 5));
  recs.push_back(tlb::test::Customer("John Smith", "Sir John", 12345, 67));
  tlb::test::Write_Database(dir + "BANKPLAY.DAT", recs);
  tlb::test::Write_Bytes(dir + "BANKTIME.DAT", Encode_Day_Stamp({2000, 1, 1}));

  StoreContext c(Real_Clock());
  HostState h;
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  BankState b = Make_Bank_State(dir);
  b.Today = {2026, 4, 20};

  // ru_maxrss is a high-water mark that does not fall: this reading already covers building the
  // records, so the rewrite shows up only where it climbs above that.
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  auto t0 = std::chrono::steady_clock::now();
  // What it would show is left unshown: the bench measures the files.
  const Transcript shown = Save_Player_Data(c, b, h);
  auto t1 = std::chrono::steady_clock::now();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("records %d -> %lld, rewrite %.1f ms, peak RSS %ld KiB (%ld KiB before the rewrite)\n", n + 1,
              static_cast<long long>(Bank_Record_Count(dir + "BANKPLAY.DAT")),
              std::chrono::duration<double, std::milli>(t1 - t0).count(), ru.ru_maxrss, before.ru_maxrss);
  return 0;
}
