// Every pause of a visit at its length: whole visits through each screen
// on the fake clock, each pause noted with the last line shown before it.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bankdb/maintenance.h"
#include "base/fileio.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

struct Pause {
  int64_t ms;
  std::string after;  // the last line shown before it
  bool operator==(const Pause&) const = default;
  friend void PrintTo(const Pause& p, std::ostream* os) { *os << "{" << p.ms << ", \"" << p.after << "\"}"; }
};

// Passes the caller's bytes on and notes each time the clock moved between
// two of them: a scripted caller answers every wait at once, so the only
// time a visit spends is its pauses (and lock waits).
class PauseSink : public OutputSink {
 public:
  PauseSink(Clock& clock, OutputSink& next) : clock_(clock), next_(next), last_(clock.Mono_Ms()) {}
  void Send(std::string_view bytes) override {
    const int64_t now = clock_.Mono_Ms();
    if (now != last_) {
      std::vector<std::string> lines = Visible_Lines(sent_);
      while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
      pauses.push_back({now - last_, lines.empty() ? "" : lines.back()});
      last_ = now;
    }
    sent_.append(bytes);
    next_.Send(bytes);
  }
  std::vector<Pause> pauses;

 private:
  Clock& clock_;
  OutputSink& next_;
  int64_t last_;
  std::string sent_;
};

// A lock file a stopped program left an hour ago.
void Left_Behind(const std::string& path) {
  Write_Bytes(path, "");
  struct timeval old[2];
  gettimeofday(&old[0], nullptr);
  old[0].tv_sec -= 3600;
  old[1] = old[0];
  ASSERT_EQ(utimes(path.c_str(), old), 0);
}

// The visitor already a customer today, with a gold transfer made.
void Transferred_Today(VisitFixture& f) {
  BankPlayerRec me = Customer("John Doe", "Aragorn", 100, 5);
  me.GoldTransCount = 1;
  Write_Database(f.Bank_Path("BANKPLAY.DAT"), {me});
  const LocalTime t = f.clock.Now();
  Write_Bytes(f.Bank_Path("BANKTIME.DAT"),
              Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                            static_cast<uint16_t>(t.day)}));
}

const std::string kMenu = "  Enter Menu Code wanted (1234567FVQX) Aragorn?:   ";
const std::string kBankMenu = "  What is your choice, Aragorn? :   ";
// The exit chain: 1.5 s after the bank's return lines, then the host's
// 2 s after INFO.<node> is written and 1.2 s before PLAYER.DAT (shown on
// the local screen only, so one pause for the caller).
const Pause kExitChain = {1500 + 2000 + 1200, "       Thanks for using the Tavrena's LORD Bank LORD IGM today."};
const Pause kNewDatabase = {2000, "    Created a new player database file - DONE."};

TEST(VisitPausesTest, EachPauseOfAVisitAtItsLength) {
  const struct {
    const char* what;
    std::function<void(VisitFixture&)> setup;
    std::string keys;
    std::vector<Pause> pauses;
  } cases[] = {
      {"the sysop through every screen of the main menu, a left-over lock",
       [](VisitFixture& f) {
         Left_Behind(f.Bank_Path("TLB-BACK.DAX"));
         f.config.SysopLordName = "Aragorn";
         f.random.Push(0);  // no audit
       },
       std::string(8, ' ') + "v " + "3 " + "4  " + "5  " + "f " + "Q" + "y " + "y " + std::string(12, ' '),
       {{3020, ""},  // the left-over lock watched for 55 PC timer ticks
        {3000, "  Deleted 1 temporary IGM data files. 3 seconds delay."},
        kNewDatabase,
        {1500, kMenu + "2"},
        {1500, kMenu + "3"},
        {1500, kMenu + "4"},
        {1500, kMenu + "5"},
        {2500, "  the famous Gem Trader!  And best of all, she is SINGLE!"},
        {1500, kMenu + "6"},
        {1500, kMenu + "Q"},
        {2500, "    So tell them all to come on over, and visit Samantha often!"},
        {3000, "  Cranky John, that dang Tax Agent, will not show up ..."},
        {1500, "  Do you wish to see the Stats Screens? [y/N] Yes"},
        {1500, "  Do you wish to see the IGM Usage Reports? [y/N] Yes"},
        kExitChain}},
      {"the banking menu's stats with the transfers, its fast exit", Transferred_Today,
       std::string(8, ' ') + "1" + "V" + "  y    " + "X" + std::string(12, ' '),
       {{1500, kMenu + "1"},
        {1500, kBankMenu + "V"},
        {1500, "  It covers your Gold/Gems Transfers info.  [Y/n] Yes"},
        {2500, "  =-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"},
        {1500, kBankMenu + "X"},
        kExitChain}},
      {"the main menu's fast exit", [](VisitFixture&) {}, std::string(8, ' ') + "X" + std::string(12, ' '),
       {kNewDatabase,
        {1500, kMenu + "X"},
        {2000, "  Lady Samantha, and to do some more banking. Goodbye."},
        kExitChain}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    VisitFixture f;
    t.setup(f);
    std::unique_ptr<PauseSink> sink;
    ASSERT_EQ(f.Visit(t.keys,
                      [&](VisitFixture& v) {
                        sink = std::make_unique<PauseSink>(v.clock, *v.console().remote);
                        v.console().remote = sink.get();
                      }),
              0);
    EXPECT_EQ(sink->pauses, t.pauses);
  }
}

}  // namespace
}  // namespace tlb::test
