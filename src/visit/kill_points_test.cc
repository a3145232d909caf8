// A visit stopped dead at each of its file changes in turn (every write,
// flush, rename and removal it makes), the next visit run on what it left:
// gold and gems in hand + LORD's bank + this bank, over all players, never
// change. The stop is a real one: the visit runs in a child process that
// ends with _exit at the chosen step, leaving its locks and work files as a
// kill -9 would.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "bankdb/maintenance.h"
#include "bankdb/save_intent.h"
#include "base/fileio.h"
#include "base/test_seams.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

const std::string kToMenu(10, ' ');
const std::string kToEnd(16, ' ');

struct Totals {
  int64_t Gold = 0, Gems = 0;
  bool operator==(const Totals&) const = default;
};

// John Doe (Aragorn) visits; Jane Roe (Legolas) has an account to send to.
// Both visited today already: no interest is due.
struct KillWorld {
  VisitFixture f;
  KillWorld() {
    John_And_Jane(f, [](BankPlayerRec& r) {
      r.VisitsToday = 1;
      r.GoldInterest = 1;
      r.GemsInterest = 1;
    });
    HostPlayerRec me = f.Host_Record(0);
    me.Gems = 30;
    f.lord.Set_Player(0, me);
    const LocalTime t = f.clock.Now();
    Write_Bytes(f.Bank_Path("BANKTIME.DAT"),
                Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                              static_cast<uint16_t>(t.day)}));
  }

  Totals Now() const {
    Totals t;
    for (int n = 0; n < 2; ++n) {
      const HostPlayerRec p = f.Host_Record(n);
      t.Gold += int64_t{p.GoldInHand} + p.GoldInBank;
      t.Gems += p.Gems;
    }
    for (const BankPlayerRec& r : f.Bank_Records()) {
      t.Gold += r.BankGold;
      t.Gems += r.BankGems;
    }
    return t;
  }
};

// Deposits both ways, a transfer, gems in and out, a withdrawal, Q.
const std::string kVisit = kToMenu + "1" + "1" + "3000\r" + " " + "D" + "100\r" + " " + "6" + "Legolas\r" + "\r" +
                           "500\r" + " " + "3" + "4\r" + " " + "2" + "1200\r" + " " + "W" + "50\r" + " " + "4" +
                           "2\r" + " " + "Q" + kToEnd;

// Runs the visit in a child stopped at its n-th file change; true when it
// ran to its end before that.
bool Visit_Stopped_At(KillWorld& w, int n) {
  const pid_t pid = fork();
  if (pid == 0) {
    int steps = 0;
    Set_Write_Step_For_Test([&steps, n](const char*, const std::string&) {
      if (++steps == n) _exit(9);
    });
    for (int i = 0; i < 4; ++i) w.f.random.Push(0);  // no audit
    const int code = w.f.Visit(kVisit);
    _exit(code == 0 ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "step " << n;
  const int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == 9) << "step " << n << ": the visit ended with " << code;
  return code == 0;
}

TEST(KillAtEveryWrite, NoTotalChangesAfterTheNextVisit) {
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("stopped at file change " + std::to_string(n));
    KillWorld w;
    const Totals before = w.Now();
    const bool whole = Visit_Stopped_At(w, n);
    // LORD takes its player back (On_Now cleared), then the next visit
    // settles what the stopped one left.
    HostPlayerRec back = w.f.Host_Record(0);
    back.On_Now = 0;
    w.f.lord.Set_Player(0, back);
    w.f.random.Push(0);
    EXPECT_EQ(w.f.Visit(kToMenu + "Q" + kToEnd), 0);
    EXPECT_EQ(w.Now(), before);
    EXPECT_FALSE(Exists(Intent_Path(w.f.bank.path())));
    EXPECT_EQ(w.f.Bank_Records().size(), 2u);
    if (whole) {
      // The visit really moved money: its changes are in the files.
      EXPECT_EQ(w.f.Bank_Record("Jane Roe").BankGold, 7 + 500);
      break;
    }
    if (testing::Test::HasFailure()) break;
  }
  // A visit of this script makes dozens of file changes; each was a stop.
  EXPECT_GT(n, 40);
}

}  // namespace
}  // namespace tlb::test
