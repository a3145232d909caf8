// What a banking visit costs the files it touches: how often it takes the
// log's lock, and that it never writes bytes a file already holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/paths.h"
#include "bankdb/bank_record.h"
#include "base/test_seams.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

const std::string kToMenu(8, ' ');
const std::string kToEnd(8, ' ');
// Into the bank, deposit 100 gold, leave.
const std::string kOneDeposit = kToMenu + "1" + "1100\r" + "  " + "Q" + kToEnd;
// Gold in and out, gems in and out, gold to Jane (Legolas), LORD's bank.
const std::string kSixMoves = kToMenu + "1" + "1100\r  " + "250\r  " + "35\r  " + "42\r  " + "6Legolas\r\r40\r  " +
                              "D30\r  " + "Q" + kToEnd;

struct Seams {
  ~Seams() {
    Set_Lock_Create_For_Test(nullptr);
    Set_Write_Step_For_Test(nullptr);
  }
};

// John and Jane plus `others` more customers; none of them has a
// checkpoint in the log yet (no TLBVOUCH.DAT): the visit's save writes them all.
void Bank_Of(VisitFixture& f, int others) {
  John_And_Jane(f);
  HostPlayerRec me = f.Host_Record(0);
  me.Gems = 100;
  f.lord.Set_Player(0, me);
  std::vector<BankPlayerRec> recs = Read_Bank_Records(f.Bank_Path("BANKPLAY.DAT"));
  for (int i = 0; i < others; ++i) {
    BankPlayerRec r = Customer("Other " + std::to_string(i), "Lord " + std::to_string(i), 1000 + i, i % 7);
    r.PlayerNum = static_cast<uint8_t>(2 + i % 200);
    recs.push_back(r);
  }
  Write_Database(f.Bank_Path("BANKPLAY.DAT"), recs);
}

int Log_Lock_Creates(int others) {
  VisitFixture f;
  Bank_Of(f, others);
  int creates = 0;
  Set_Lock_Create_For_Test([&creates](const std::string& lock) {
    creates += Name_Part(lock) == "TLBLOG.TXX";
    return open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  EXPECT_EQ(f.Visit(kOneDeposit), 0);
  Set_Lock_Create_For_Test(nullptr);
  // Every customer's checkpoint is in the log (the saves did run them).
  const std::optional<Bytes> log = Read_File(f.Bank_Path("TLBLOG.TXT"));
  EXPECT_TRUE(log && log->find("\"Other " + std::to_string(others - 1) + "\"") != std::string::npos) << others;
  EXPECT_EQ(f.Bank_Record("John Doe").GoldDeposits, 100);
  return creates;
}

// The first visit after the log is moved aside checkpoints every customer:
// all of them under one hold of the log's lock, so 1,000 customers cost the
// caller no more lock cycles than 10 (over a network mount each is a round trip).
TEST(VisitFloor, LogLockCyclesDoNotGrowWithCustomers) {
  Seams seams;
  const int few = Log_Lock_Creates(10);
  const int many = Log_Lock_Creates(1000);
  EXPECT_GT(few, 0);
  EXPECT_EQ(few, many);
}

// Watches every file step of a visit: a write that leaves its file as it
// was (seen at the next step, when the write is done) and a rename that
// puts in place the bytes already there are rewrites of nothing.
class SameBytesWatch {
 public:
  void Step(const std::string& step, const std::string& path) {
    Check_Pending();
    const bool plain = Plain(path);
    if (step == "write") pending_ = {path, plain ? Read_File(path) : std::nullopt};
    if (step == "fsync" && plain) flushed_ = Read_File(path);
    if (step == "rename") {
      if (plain && flushed_ && Read_File(path) == flushed_) same_.insert("rename " + Name_Part(path));
      flushed_.reset();
    }
  }
  std::set<std::string> Same() {
    Check_Pending();
    return same_;
  }

 private:
  static bool Plain(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  void Check_Pending() {
    if (pending_ && pending_->second && Read_File(pending_->first) == pending_->second)
      same_.insert("write " + Name_Part(pending_->first));
    pending_.reset();
  }

  std::optional<std::pair<std::string, std::optional<Bytes>>> pending_;
  std::optional<Bytes> flushed_;
  std::set<std::string> same_;
};

// Two visits of each script on one day (the second finds the backup, the
// report, the note and INFO.<node> as the first left them where nothing
// changed): no file is written with the bytes it holds.
TEST(VisitFloor, NoFileRewrittenWithItsOwnBytes) {
  Seams seams;
  for (const std::string& keys : {kOneDeposit, kSixMoves}) {
    SCOPED_TRACE(keys == kOneDeposit ? "one deposit" : "six moves");
    VisitFixture f;
    f.config.MaxVisitsPerDay = 50;
    Bank_Of(f, 3);
    for (int visit = 0; visit < 2; ++visit) {
      SameBytesWatch watch;
      ASSERT_EQ(f.Visit(keys, [&watch](VisitFixture&) {
                  Set_Write_Step_For_Test([&watch](const char* s, const std::string& p) { watch.Step(s, p); });
                }),
                0);
      Set_Write_Step_For_Test(nullptr);
      EXPECT_EQ(watch.Same(), std::set<std::string>{}) << "visit " << visit;
    }
    // The scripts did bank: every move is in the records.
    const BankPlayerRec john = f.Bank_Record("John Doe");
    EXPECT_EQ(john.GoldDeposits, 200);
    if (keys == kSixMoves) {
      EXPECT_EQ(john.GoldWithdrawn, 100);
      EXPECT_EQ(john.GemsDeposits, 10);
      EXPECT_EQ(john.GemsWithdrawn, 4);
      EXPECT_EQ(f.Bank_Record("Jane Roe").BankGold, 7 + 80);
      EXPECT_EQ(f.Host_Record(0).GoldInBank, 20000 + 60);
    }
  }
}

}  // namespace
}  // namespace tlb::test
