// The daily rewrite and its day stamp as one commit: a rewrite stopped at
// any of its file changes is finished or found undone by the next day
// check, so the day's interest is paid once and its lines are logged once;
// a marker that is not one of ours is set aside, nothing written from it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bankdb/bank_testutil.h"
#include "bankdb/day_commit.h"
#include "bankdb/maintenance.h"
#include "base/fileio.h"
#include "base/test_seams.h"
#include "store/event_log.h"
#include "store/lock.h"

namespace tlb {
namespace {

using test::Customer;
using test::Write_Database;

// The log's lines without their date, time and node.
std::vector<std::string> Log_Texts(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& line : Split_Lines(log)) {
    const size_t node = line.find(" node ");
    const size_t text = node == std::string::npos ? node : line.find(' ', node + 6);
    if (text != std::string::npos) out.push_back(line.substr(text + 1));
  }
  return out;
}

size_t Count(const std::vector<std::string>& all, const std::string& one) {
  return static_cast<size_t>(std::count(all.begin(), all.end(), one));
}

size_t Count_In(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

const BankPlayerRec* Find(const std::vector<BankPlayerRec>& recs, const std::string& name) {
  for (const BankPlayerRec& r : recs)
    if (r.RealName == name) return &r;
  return nullptr;
}

// Yesterday's stamp and a database whose rewrite pays John, repairs Eve's
// gold, drops Anna and keeps Carl.
void Plant_Yesterday(const BankState& b) {
  test::Write_Bytes(b.Files.DayStamp, Encode_Day_Stamp({2026, 4, 19}));
  Write_Database(b.Files.Database, {Customer("Anna", "A", 0, 0), Customer("John Smith", "Sir John", 500, 30),
                                    Customer("Carl", "C", 70, 0), Customer("Eve", "E", -5, 3)});
}

// A bank of its own for each round, with the log open.
struct DayWorld {
  test::TempDir dir;
  FakeClock clock{LocalTime{2026, 4, 20, 1, 10, 0, 0}};
  HostState h;
  BankState b = Make_Bank_State(dir.path());
  test::TestRun c{clock};
  DayWorld() {
    h.Player.RealName = "John Smith";
    h.Player.LordName = "Sir John";
    h.PlayNum = 3;
    Open_Event_Log(c, dir.path());
    Plant_Yesterday(b);
  }
  std::vector<BankPlayerRec> Records() const { return Read_Bank_Records(b.Files.Database); }
  std::string Log() const { return test::Read_Bytes(dir / kLogName); }
};

struct DayCommit : test::BankFixture {
  void SetUp() override { Open_Event_Log(c, dir.path()); }
  std::string Log() const { return test::Read_Bytes(dir / kLogName); }
};

// The day check in a child stopped dead at its n-th file change (_exit, as
// a kill -9 leaves locks and work files); true when it ran to its end first.
bool Day_Check_Stopped_At(DayWorld& w, int n) {
  const pid_t pid = fork();
  if (pid == 0) {
    int steps = 0;
    Set_Write_Step_For_Test([&steps, n](const char*, const std::string&) {
      if (++steps == n) _exit(9);
    });
    int code = 3;
    try {
      test::TestRun run(w.clock);
      Open_Event_Log(run, w.dir.path());
      BankState s = Make_Bank_State(w.dir.path());
      Check_New_Day(run, s, w.h, Show_On(run));
      code = s.NewDayDone ? 0 : 4;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "step " << n;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == 9) << "step " << n << ": the day check ended with " << code;
  return code == 0;
}

TEST(DayCommitKill, StoppedAtEveryFileChangeTheDayIsPaidAndLoggedOnce) {
  // What one whole rewrite logs, as the reference.
  std::vector<std::string> want;
  {
    DayWorld ref;
    Check_New_Day(ref.c, ref.b, ref.h, Show_On(ref.c));
    ASSERT_TRUE(ref.b.NewDayDone);
    want = Log_Texts(ref.Log());
    ASSERT_EQ(Count(want, "rewrite processed 4 skipped 1 records 3"), 1u) << ref.Log();
    ASSERT_EQ(Count(want, "interest gold 50 \"John Smith\" bank 550 gems 30"), 1u) << ref.Log();
  }
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("stopped at file change " + std::to_string(n));
    DayWorld w;
    const bool whole = Day_Check_Stopped_At(w, n);

    test::TestRun next(w.clock);
    Open_Event_Log(next, w.dir.path());
    BankState s = Make_Bank_State(w.dir.path());
    Check_New_Day(next, s, w.h, Show_On(next));
    // Stopped inside an append, the child left the log's lock: the lines
    // stay in the marker until a run has waited out the stale limit.
    for (int again = 0; again < 10 && test::Exists(Day_Marker_Path(w.dir.path())); ++again) {
      BankState later = Make_Bank_State(w.dir.path());
      Check_New_Day(next, later, w.h, Show_On(next));
      EXPECT_FALSE(later.NewDayDone);
    }

    const std::vector<BankPlayerRec> recs = w.Records();
    ASSERT_EQ(recs.size(), 3u);
    const BankPlayerRec* john = Find(recs, "John Smith");
    ASSERT_NE(john, nullptr);
    // Once: 550 and 33; paid again it would be 605 and 36.
    EXPECT_EQ(john->BankGold, 550);
    EXPECT_EQ(john->BankGems, 33);
    EXPECT_EQ(Find(recs, "Carl")->BankGold, 70);
    EXPECT_EQ(Find(recs, "Eve")->BankGold, 0);
    EXPECT_EQ(test::Read_Bytes(w.b.Files.DayStamp), Encode_Day_Stamp({2026, 4, 20}));
    EXPECT_FALSE(test::Exists(Day_Marker_Path(w.dir.path())));
    const std::vector<std::string> logged = Log_Texts(w.Log());
    for (const std::string& line : want) EXPECT_EQ(Count(logged, line), 1u) << line << "\n" << w.Log();
    if (whole || testing::Test::HasFailure()) break;
  }
  // Work file, marker, rename, stamp and the marker's removal, each with
  // its flushes: every one of them was a stop.
  EXPECT_GT(n, 14);
}

// A clock whose sleeps let the test play a live holder of a lock.
class HookClock : public FakeClock {
 public:
  std::function<void()> on_sleep;
  void Sleep_Ms(int64_t ms) override {
    Advance_Ms(ms);
    if (on_sleep) on_sleep();
  }
};

// The log takes none of the rewrite's lines (its lock held by a live run
// past its bound, or no regular file): the day is done and stamped, and
// the marker keeps the lines for the next day check, which pays nothing
// and logs them once. Still so the next day, that day's rewrite carries
// them on in its own marker, and still logs them when it is cut before its
// rename.
TEST(DayCommitLog, LinesTheLogWouldNotTakeWaitInTheMarker) {
  const struct {
    const char* what;
    bool busy;  // else a directory
    int days;   // rewrites while the log takes nothing
    bool cut;   // the last of them stopped before its rename
  } cases[] = {{"the log's lock held", true, 1, false}, {"the log a directory", false, 1, false},
               {"the log a directory for two days", false, 2, false},
               {"the log a directory, the next day's rewrite cut", false, 2, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    DayWorld w;
    const std::string log = w.dir / kLogName;
    if (!k.busy) {
      ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    }
    for (int day = 20; day < 20 + k.days; ++day) {
      HookClock hook;
      hook.Set({2026, 4, day, 1, 10, 0, 0});
      LockTable other;
      std::optional<FileLock> holder;
      if (k.busy) {
        holder.emplace(hook, other, log);
        hook.on_sleep = [&] { holder->Refresh(); };
      }
      test::TestRun run(hook);
      Open_Event_Log(run, w.dir.path());
      BankState s = Make_Bank_State(w.dir.path());
      const bool cut = k.cut && day == 19 + k.days;
      if (cut) {
        s.RewriteStep = [](const char* at) {
          if (std::string(at) == "marked") throw std::runtime_error("cut");
        };
        EXPECT_THROW(Check_New_Day(run, s, w.h, Show_On(run)), std::runtime_error);
      } else {
        Check_New_Day(run, s, w.h, Show_On(run));
        EXPECT_TRUE(s.NewDayDone);
      }
      EXPECT_TRUE(test::Exists(Day_Marker_Path(w.dir.path())));
      EXPECT_EQ(test::Read_Bytes(w.b.Files.DayStamp),
                Encode_Day_Stamp({2026, 4, static_cast<uint16_t>(cut ? day - 1 : day)}));
      hook.on_sleep = nullptr;
    }
    if (!k.busy) {
      ASSERT_EQ(rmdir(log.c_str()), 0);
    }

    w.clock.Set({2026, 4, 19 + k.days, 2, 0, 0, 0});
    test::TestRun next(w.clock);
    Open_Event_Log(next, w.dir.path());
    BankState s = Make_Bank_State(w.dir.path());
    Check_New_Day(next, s, w.h, Show_On(next));
    EXPECT_EQ(s.NewDayDone, k.cut);  // a cut day is rewritten now
    EXPECT_FALSE(test::Exists(Day_Marker_Path(w.dir.path())));
    const std::vector<BankPlayerRec> recs = w.Records();
    const BankPlayerRec* john = Find(recs, "John Smith");
    ASSERT_NE(john, nullptr);
    // Each day paid once.
    EXPECT_EQ(john->BankGold, k.days == 1 ? 550 : 605);
    EXPECT_EQ(john->BankGems, k.days == 1 ? 33 : 36);
    const std::vector<std::string> logged = Log_Texts(w.Log());
    EXPECT_EQ(Count(logged, "interest gold 50 \"John Smith\" bank 550 gems 30"), 1u) << w.Log();
    EXPECT_EQ(Count(logged, "rewrite processed 4 skipped 1 records 3"), 1u) << w.Log();
    if (k.days == 2) {
      EXPECT_EQ(Count(logged, "interest gold 55 \"John Smith\" bank 605 gems 33"), 1u) << w.Log();
      EXPECT_EQ(Count(logged, "rewrite processed 3 skipped 0 records 3"), 1u) << w.Log();
    }
    EXPECT_EQ(Count(logged, "balance \"Carl\" gold 70 gems 0"), static_cast<size_t>(k.days)) << w.Log();
    EXPECT_EQ(Count(logged, "note rewrite settled day 2026-04-2" + std::to_string(k.days - 1)), k.cut ? 0u : 1u)
        << w.Log();
    EXPECT_EQ(Count(logged, "note rewrite rolled-back day 2026-04-21"), k.cut ? 1u : 0u) << w.Log();
  }
}

// A rewrite stopped at any of its named steps by a failure (not a kill):
// the next visit finishes what landed and pays nothing twice.
TEST_F(DayCommit, AFailedStepLeavesNoSecondPayment) {
  for (const char* step : {"locked", "built", "temp written", "marked", "renamed", "stamped", "logged"}) {
    SCOPED_TRACE(step);
    Stamp(2026, 4, 19);
    Write_Database(Db(), {Customer("John Smith", "Sir John", 500, 30)});
    std::filesystem::remove(dir / kLogName);
    BankState s = Make_Bank_State(dir.path());
    s.RewriteStep = [&](const char* at) {
      if (std::string(at) == step) throw std::runtime_error("crash");
    };
    EXPECT_THROW(Visit_Maintenance(c, s, h, Show_On(c)), std::runtime_error);
    BankState next = Make_Bank_State(dir.path());
    Visit_Maintenance(c, next, h, Show_On(c));
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].BankGold, 550);
    EXPECT_EQ(Records()[0].BankGems, 33);
    EXPECT_EQ(Count_In(Log(), "interest gold 50 \"John Smith\""), 1u) << Log();
    EXPECT_FALSE(test::Exists(Day_Marker_Path(dir.path())));
  }
}

// ---- settling a marker of ours ----

// The rewrite of John's 500 gold and 30 gems, as a marker would hold it.
struct Planted {
  std::string Old = Encode_Bank_Records({Customer("John Smith", "Sir John", 500, 30)});
  std::string New = [] {
    BankPlayerRec r = Customer("John Smith", "Sir John", 550, 33);
    r.GoldInterest = 50;
    r.GemsInterest = 3;
    r.PaidGoldInterest = r.PaidGemsInterest = true;
    return Encode_Bank_Records({r});
  }();
  std::vector<std::string> Lines = {
      Event_Line({2026, 4, 20, 0, 5, 7, 0}, 2, "interest gold 50 \"John Smith\" bank 550 gems 30"),
      Event_Line({2026, 4, 20, 0, 5, 7, 0}, 2, "interest gems 3 \"John Smith\" bank 550 gems 33"),
      Event_Line({2026, 4, 20, 0, 5, 7, 0}, 2, "balance \"John Smith\" gold 550 gems 33"),
      Event_Line({2026, 4, 20, 0, 5, 7, 0}, 2, "rewrite processed 1 skipped 0 records 1"),
  };
  DayMarker Marker(uint64_t inode) const {
    DayMarker m;
    m.Day = {2026, 4, 20};
    m.Bank = "BANKPLAY.DAT";
    m.Size = static_cast<int64_t>(New.size());
    m.Hash = Content_Hash(New);
    m.Inode = inode;
    m.Old_Size = static_cast<int64_t>(Old.size());
    m.Old_Hash = Content_Hash(Old);
    m.Lines = Lines;
    return m;
  }
};

uint64_t Inode_Of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_ino);
}

TEST_F(DayCommit, AMarkerOfOursIsSettledByWhatTheDatabaseHolds) {
  const Planted p;
  BankPlayerRec written_since = Decode_Bank_Records(p.New)[0];
  written_since.BankGold = 650;  // another node's deposit after the rename
  const struct Case {
    const char* what;
    std::string db;          // BANKPLAY.DAT as the cut left it
    bool same_file;          // the marker names this file's inode
    BankDayStamp stamp;
    size_t logged_before;    // the marker's first lines already in the log
    DaySettled how;
  } cases[] = {
      {"the new database in place", p.New, false, {2026, 4, 19}, 0, DaySettled::Settled},
      {"half its lines logged", p.New, false, {2026, 4, 19}, 2, DaySettled::Settled},
      {"all its lines logged and stamped", p.New, false, {2026, 4, 20}, 4, DaySettled::Settled},
      {"a stamp ahead stays", p.New, false, {2026, 4, 23}, 0, DaySettled::Settled},
      {"written since in the new file", Encode_Bank_Records({written_since}), true, {2026, 4, 19}, 0,
       DaySettled::Settled},
      {"the old database in place", p.Old, false, {2026, 4, 19}, 0, DaySettled::Rolled_Back},
      {"the old one, even in the named file", p.Old, true, {2026, 4, 19}, 0, DaySettled::Rolled_Back},
      {"another database's bytes in another file", Encode_Bank_Records({Customer("Zed", "Z", 9, 9)}), false,
       {2026, 4, 19}, 0, DaySettled::Rolled_Back},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove(dir / kLogName);
    test::Write_Bytes(Db(), k.db);
    Stamp(k.stamp.Year, k.stamp.Month, k.stamp.Day);
    std::string before;
    for (size_t i = 0; i < k.logged_before; ++i) before += p.Lines[i] + "\r\n";
    test::Write_Bytes(dir / kLogName, "2026-04-19 10:00:00 node 1 start \"Anna\" lord \"A\"\r\n" + before);
    const uint64_t inode = k.same_file ? Inode_Of(Db()) : Inode_Of(Db()) + 1;
    test::Write_Bytes(Day_Marker_Path(dir.path()), Encode_Day_Marker(p.Marker(inode)));

    EXPECT_EQ(Settle_Day_Marker(c, b.Files), k.how);
    EXPECT_FALSE(test::Exists(Day_Marker_Path(dir.path())));
    EXPECT_EQ(test::Read_Bytes(Db()), k.db);  // a settle never writes the database
    const std::string log = Log();
    const bool settled = k.how == DaySettled::Settled;
    const BankDayStamp want = settled && New_Day_Due(k.stamp, {2026, 4, 20}) ? BankDayStamp{2026, 4, 20} : k.stamp;
    EXPECT_EQ(test::Read_Bytes(b.Files.DayStamp), Encode_Day_Stamp(want));
    // Verbatim, in order, each once; none of them for a day that never landed.
    std::string all;
    for (const std::string& l : p.Lines) all += l + "\r\n";
    for (const std::string& l : p.Lines) EXPECT_EQ(Count_In(log, l + "\r\n"), settled ? 1u : 0u) << l << "\n" << log;
    if (settled) {
      EXPECT_NE(log.find(all), std::string::npos) << log;
    }
    EXPECT_EQ(Count_In(log, settled ? " note rewrite settled day 2026-04-20\r\n"
                                    : " note rewrite rolled-back day 2026-04-20\r\n"),
              1u)
        << log;
  }
}

// After a settle that found the rewrite undone, the day check runs it.
TEST_F(DayCommit, ARolledBackDayIsRewrittenByTheDayCheck) {
  const Planted p;
  Stamp(2026, 4, 19);
  test::Write_Bytes(Db(), p.Old);
  test::Write_Bytes(Day_Marker_Path(dir.path()), Encode_Day_Marker(p.Marker(Inode_Of(Db()) + 1)));
  Check_New_Day(c, b, h, Show_On(c));
  EXPECT_TRUE(b.NewDayDone);
  EXPECT_EQ(Records()[0].BankGold, 550);
  EXPECT_EQ(Records()[0].BankGems, 33);
  EXPECT_EQ(Count_In(Log(), " note rewrite rolled-back day 2026-04-20\r\n"), 1u) << Log();
  EXPECT_EQ(Count_In(Log(), "interest gold 50 \"John Smith\" bank 550 gems 30\r\n"), 1u) << Log();
}

// ---- markers that are none of ours ----

// Every entry of the directory but the log: its kind and, for a file, its bytes.
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == kLogName) continue;
    const auto st = std::filesystem::symlink_status(e.path());
    if (std::filesystem::is_symlink(st))
      out[name] = "link to " + std::filesystem::read_symlink(e.path()).string();
    else if (std::filesystem::is_fifo(st))
      out[name] = "fifo";
    else if (std::filesystem::is_directory(st))
      out[name] = "directory";
    else if (std::filesystem::file_size(e.path()) > 4096)
      out[name] = "file of " + std::to_string(std::filesystem::file_size(e.path())) + " bytes";
    else
      out[name] = "file " + test::Read_Bytes(e.path().string());
  }
  return out;
}

TEST_F(DayCommit, AMarkerNotOfOursIsSetAsideAndNothingIsWrittenFromIt) {
  const Planted p;
  const std::string marker = Day_Marker_Path(dir.path());
  // Whole, it would settle: the database holds its new bytes, its day is
  // ahead of the stamp and its lines are not in the log.
  DayMarker ahead = p.Marker(0);
  ahead.Day = {2026, 4, 21};
  const std::string whole = Encode_Day_Marker(ahead);
  DayMarker other = ahead;
  other.Bank = "BANKPLAY.OLD";
  std::string bad_field = whole;
  bad_field.replace(bad_field.find("size "), 6, "size x");
  const struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", marker.c_str()), 0); }},
      {"a link to a whole marker", [&] {
         test::Write_Bytes(dir / "ELSEWHERE.DAT", whole);
         ASSERT_EQ(symlink((dir / "ELSEWHERE.DAT").c_str(), marker.c_str()), 0);
       }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(marker.c_str(), 0644), 0); }},
      {"a directory", [&] { ASSERT_EQ(mkdir(marker.c_str(), 0755), 0); }},
      {"torn before its end", [&] { test::Write_Bytes(marker, whole.substr(0, whole.size() - 4)); }},
      {"torn inside a line", [&] { test::Write_Bytes(marker, whole.substr(0, whole.size() / 2)); }},
      {"a field that is no number", [&] { test::Write_Bytes(marker, bad_field); }},
      {"naming another database", [&] { test::Write_Bytes(marker, Encode_Day_Marker(other)); }},
      {"over the size limit", [&] {
         test::Write_Bytes(marker, whole);
         ASSERT_EQ(truncate(marker.c_str(), kDayMarkerMax + 1), 0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    Stamp(2026, 4, 20);  // today: the day check has nothing else to do
    test::Write_Bytes(Db(), p.New);
    k.plant();
    const std::map<std::string, std::string> before = Listing(dir.path());
    ASSERT_EQ(before.count(kDayMarkerName), 1u);

    alarm(30);  // a blocking open fails the test instead of hanging it
    BankState s = Make_Bank_State(dir.path());
    Check_New_Day(c, s, h, Show_On(c));
    alarm(0);

    std::map<std::string, std::string> after = Listing(dir.path());
    ASSERT_EQ(after.count(kDayMarkerName), 0u);
    // Renamed aside as it was; everything else as it was.
    std::string aside;
    for (const auto& [name, what] : after)
      if (name.starts_with("TLBDAY.") && name.ends_with(".BAD")) aside = name;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(after[aside], before.at(kDayMarkerName));
    after.erase(aside);
    std::map<std::string, std::string> rest = before;
    rest.erase(kDayMarkerName);
    EXPECT_EQ(after, rest);
    const std::string log = Log();
    EXPECT_EQ(Count_In(log, " error \"TLBDAY.DAT "), 1u) << log;
    EXPECT_NE(log.find("set aside as " + aside + "\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("interest gold"), std::string::npos) << log;
    EXPECT_EQ(log.find("note rewrite"), std::string::npos) << log;
  }
}

TEST(DayMarkerCodec, RoundTripsAndRefusesAnythingButAWholeOne) {
  const Planted p;
  const DayMarker m = p.Marker(12345);
  const std::string bytes = Encode_Day_Marker(m);
  ASSERT_EQ(Decode_Day_Marker(bytes), m);
  std::string twice = bytes;
  twice.insert(twice.find("inode "), "size 1\n");
  const std::string cases[] = {
      bytes.substr(0, bytes.size() - 1),           // no line end after "end"
      bytes.substr(0, bytes.find("old-fnv64")) + "end\n",  // a field missing
      twice,                                       // a field twice
      "TLB day commit 2" + bytes.substr(bytes.find('\n')),
      bytes.substr(0, bytes.find("line ")) + "colour red\nend\n",  // a key of no marker
      std::string(bytes).replace(bytes.find("fnv64 ") + 6, 16, "12345"),  // a short hash
      std::string(bytes).replace(bytes.find("day ") + 4, 10, "2026-04"),
      std::string(bytes).replace(bytes.find("day ") + 4, 10, "2026-04-70000"),
      std::string(bytes).replace(bytes.find("carried 0"), 9, "carried 5"),  // more than its lines
  };
  for (const std::string& bad : cases) EXPECT_FALSE(Decode_Day_Marker(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tlb
