// A power cut at any point of a visit: the states a POSIX file system may
// leave of LORD's and the bank's directories (base/crash_state_testutil.h,
// both models), each followed by another player's visit that does nothing
// with money and by the books (AUDIT). Whatever the cut kept: the gold and
// the gems over all players are what they were before the visit or after
// it, never a third amount; no record is left torn (neither an image the
// run wrote nor one before it); and money the files hold that the log's
// lines do not explain makes the books fail.
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bankdb/bank_record.h"
#include "bankdb/maintenance.h"
#include "base/crash_state_testutil.h"
#include "host/host_player.h"
#include "store/event_log.h"
#include "visit/audit_mode.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

const std::string kToMenu(10, ' ');
const std::string kToEnd(16, ' ');
const std::string kEnterAndQuit = kToMenu + "Q" + kToEnd;

struct Totals {
  int64_t Gold = 0, Gems = 0;
  bool operator==(const Totals&) const = default;
};
std::string Text(const Totals& t) { return std::to_string(t.Gold) + " gold, " + std::to_string(t.Gems) + " gems"; }

// Gold and gems in hand + LORD's bank + this bank, over all players.
Totals Totals_Of(const Bytes& players, const Bytes& bank) {
  Totals t;
  for (size_t off = 0; off + kHostPlayerSize <= players.size(); off += kHostPlayerSize) {
    const HostPlayerRec p = Decode_Host_Player(U8p(players) + off);
    t.Gold += int64_t{p.GoldInHand} + p.GoldInBank;
    t.Gems += p.Gems;
  }
  for (const BankPlayerRec& r : Decode_Bank_Records(bank)) {
    t.Gold += r.BankGold;
    t.Gems += r.BankGems;
  }
  return t;
}

// The books in process, as tavbank AUDIT (or AUDIT ACCEPT) runs them on
// the bank in `dir`: the exit code and the report.
struct Books {
  int Code = -1;
  std::string Text;
};

Books Run_Books(const std::string& dir, Clock& clock, bool accept = false) {
  RecordingSink plain;
  Console con{Console::Edition::Local, clock};
  con.plain = &plain;
  ScriptedRandom random;
  Run r(con, random);
  r.b = Make_Bank_State(dir);
  r.v.NotAVisit = true;
  FILE* out = std::tmpfile();
  const char* argv[] = {"tavbank", "AUDIT", "ACCEPT", nullptr};
  Books b;
  b.Code = Audit_Mode(r, accept ? 3 : 2, argv, Door_Io{0, fileno(out)});
  std::rewind(out);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) b.Text.append(buf, n);
  std::fclose(out);
  return b;
}

// A player with a LORD record and a bank account, for the padding.
void Add_Customer(VisitFixture& f, std::vector<BankPlayerRec>& bank, int n) {
  const std::string real = "Pad Person " + std::to_string(n);
  const std::string lord = "Pad" + std::to_string(n);
  HostPlayerRec p = Sample_Player(lord, real);
  p.GoldInHand = 100 + n;
  p.GoldInBank = 1000 + n;
  p.Gems = static_cast<int16_t>(n % 5);
  BankPlayerRec r = Customer(real, lord, 200 + n, n % 3);
  r.PlayerNum = static_cast<uint8_t>(f.Add_Player(p));
  bank.push_back(r);
}

void Visited_Today(BankPlayerRec& r) {
  r.VisitsToday = 1;
  r.GoldInterest = 1;
  r.GemsInterest = 1;
}

void Stamp(VisitFixture& f, int days_back) {
  const LocalTime t = Civil_From_Ms(
      (Days_From_Civil(f.clock.Now().year, f.clock.Now().month, f.clock.Now().day) - days_back) * 86400000LL);
  Write_Bytes(f.Bank_Path("BANKTIME.DAT"),
              Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                            static_cast<uint16_t>(t.day)}));
}

// John Doe (Aragorn, PLAYER.DAT 0) and Jane Roe (Legolas, 1), both of
// whom visited today, with John's bank record at `john_at` and Jane's at
// `jane_at` of a BANKPLAY.DAT padded with other customers to `count`
// records (127 bytes each: record 32 straddles offset 4096).
void Padded_World(VisitFixture& f, int john_at, int jane_at, int count) {
  John_And_Jane(f, Visited_Today);
  std::vector<BankPlayerRec> two = Read_Bank_Records(f.Bank_Path("BANKPLAY.DAT"));
  std::vector<BankPlayerRec> pads;
  for (int n = 0; n + 2 < count; ++n) Add_Customer(f, pads, n + 2);
  for (BankPlayerRec& r : pads) Visited_Today(r);
  std::vector<BankPlayerRec> bank;
  for (int at = 0, pad = 0; at < count; ++at)
    bank.push_back(at == john_at ? two[0] : at == jane_at ? two[1] : pads[static_cast<size_t>(pad++)]);
  Write_Database(f.Bank_Path("BANKPLAY.DAT"), bank);
  HostPlayerRec me = f.Host_Record(0);
  me.Gems = 30;
  f.lord.Set_Player(0, me);
  Stamp(f, 0);
}

// ---- the scenarios ------------------------------------------------------------

struct Scenario {
  const char* Name;
  std::function<void(VisitFixture&)> Build;
  std::string Keys;       // John's visit, recorded
  std::vector<int> Next;  // the PLAYER.DAT records of the visits after the cut, in order
  bool New_Day = false;
};

const std::string kDeposit = kToMenu + "1" + "1" + "3000\r" + " " + "Q" + kToEnd;

const Scenario kDepositScenario{"Deposit", [](VisitFixture& f) { Padded_World(f, 0, 1, 2); }, kDeposit, {1}};
// John at record 2 sends to Jane at record 40: the two records lie in
// different 4 KiB blocks; Pad Person 5 (PLAYER.DAT 5) visits after.
const Scenario kTransferScenario{"TransferAcrossBlocks", [](VisitFixture& f) { Padded_World(f, 2, 40, 42); },
                                 kToMenu + "1" + "6" + "Legolas\r" + "\r" + "500\r" + " " + "Q" + kToEnd, {5}};
// John's record 32 straddles offset 4096 (what a deposit changes lies
// after it); his record 96 straddles 12288 with the deposit's own fields
// on both sides (VisitsToday before it, GoldDeposits across it, BankGold
// after it), so a cut may tear the record itself.
const Scenario kStraddleScenario{"DepositOnABlockEdge", [](VisitFixture& f) { Padded_World(f, 32, 1, 34); },
                                 kDeposit, {1}};
const Scenario kSplitScenario{"DepositSplitByABlockEdge", [](VisitFixture& f) { Padded_World(f, 96, 1, 98); },
                              kDeposit, {1}};
// The first visit of the day: the daily rewrite pays John's interest and
// the day is stamped. After the cut Jane visits, then John again: neither
// moves money, and John's interest is paid once whatever the cut kept.
const Scenario kNewDayScenario{"FirstVisitOfANewDay",
                               [](VisitFixture& f) {
                                 Padded_World(f, 0, 1, 2);
                                 Stamp(f, 1);
                               },
                               kEnterAndQuit,
                               {1, 0},
                               true};

// ---- what the recorded run tells the checks ------------------------------------

const char* const kLord = "LORD";
const char* const kBank = "BANK";
constexpr size_t kLordDir = 0, kBankDir = 1;

// The text of a log line after its stamp and node: what a line says,
// whoever wrote it when.
std::string Said(const std::string& line) {
  const size_t node = line.find(" node ");
  const size_t text = node == std::string::npos ? std::string::npos : line.find(' ', node + 6);
  return text == std::string::npos ? line : line.substr(text + 1);
}

std::vector<std::string> Log_Lines(const Bytes& log) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = log.find("\r\n", start)) != std::string::npos; start = p + 2)
    out.push_back(log.substr(start, p - start));
  return out;
}

// A line that moves money of this bank ends with the balances after it
// ("bank <gold> gems <gems>", docs/sysop-guide.md, "The log").
bool Moves_Money(const std::string& said) {
  const size_t at = said.find(" bank ");
  return at != std::string::npos && said.rfind("intent ", 0) != 0 && said.find(" gems ", at) != std::string::npos;
}

using Balance = std::pair<int64_t, int64_t>;
std::map<std::string, Balance> Balances_Of(const Bytes& bank) {
  std::map<std::string, Balance> out;
  for (const BankPlayerRec& r : Decode_Bank_Records(bank)) out[r.RealName] = {r.BankGold, r.BankGems};
  return out;
}

struct RecordFile {
  const char* Name;
  size_t Dir;
  size_t Size;  // of a record
};
const RecordFile kRecordFiles[] = {{"PLAYER.DAT", kLordDir, kHostPlayerSize}, {"BANKPLAY.DAT", kBankDir, kBankRecSize}};

struct RunFacts {
  CrashRecording R;
  int Code = -1;
  LocalTime End;
  Totals Before, After;
  std::map<std::string, Balance> Moved_Before, Moved_After;  // the customers the run moved money of
  std::vector<std::string> Money_Lines;                       // the run's, as said
  // Every image each record had in a snapshot, and every size of its file.
  std::map<std::pair<std::string, size_t>, std::set<Bytes>> Images;
  std::map<std::string, std::set<size_t>> Sizes;
  std::string Next_Name;  // the RealName of the first visitor after the cut
};

std::string Encode_Note(int code, const LocalTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d", code, t.year, t.month, t.day, t.weekday, t.hour, t.minute,
                t.second);
  return buf;
}

void Decode_Note(const std::string& note, RunFacts& f) {
  LocalTime& t = f.End;
  if (std::sscanf(note.c_str(), "%d %d %d %d %d %d %d %d", &f.Code, &t.year, &t.month, &t.day, &t.weekday, &t.hour,
                  &t.minute, &t.second) != 8)
    ADD_FAILURE() << "no note from the recorded run: \"" << note << "\"";
}

void Note_Images(RunFacts& f) {
  for (const Snapshot& snap : f.R.Snaps)
    for (const RecordFile& rf : kRecordFiles) {
      auto it = snap.Dirs[rf.Dir].find(rf.Name);
      if (it == snap.Dirs[rf.Dir].end()) continue;
      const Bytes& b = it->second.Bytes;
      f.Sizes[rf.Name].insert(b.size());
      for (size_t i = 0; (i + 1) * rf.Size <= b.size(); ++i)
        f.Images[{rf.Name, i}].insert(b.substr(i * rf.Size, rf.Size));
    }
}

void Note_Money(RunFacts& f) {
  const SeenDir& first = f.R.Snaps.front().Dirs[kBankDir];
  const SeenDir& last = f.R.Snaps.back().Dirs[kBankDir];
  const std::map<std::string, Balance> b0 = Balances_Of(first.at("BANKPLAY.DAT").Bytes);
  const std::map<std::string, Balance> bn = Balances_Of(last.at("BANKPLAY.DAT").Bytes);
  for (const auto& [name, b] : bn)
    if (b0.count(name) && b0.at(name) != b) {
      f.Moved_Before[name] = b0.at(name);
      f.Moved_After[name] = b;
    }
  std::set<std::string> had;
  if (first.count("TLBLOG.TXT"))
    for (const std::string& l : Log_Lines(first.at("TLBLOG.TXT").Bytes)) had.insert(l);
  for (const std::string& l : Log_Lines(last.at("TLBLOG.TXT").Bytes))
    if (!had.count(l) && Moves_Money(Said(l))) f.Money_Lines.push_back(Said(l));
  auto totals = [](const Snapshot& s) {
    return Totals_Of(s.Dirs[kLordDir].at("PLAYER.DAT").Bytes, s.Dirs[kBankDir].at("BANKPLAY.DAT").Bytes);
  };
  f.Before = totals(f.R.Snaps.front());
  f.After = totals(f.R.Snaps.back());
}

// The world built, signed off (so the books start clean), and John's
// visit recorded in a child.
RunFacts Record_Scenario(const Scenario& sc) {
  RunFacts facts;
  VisitFixture f;
  sc.Build(f);
  const Books signed_off = Run_Books(f.bank.path(), f.clock, true);
  EXPECT_EQ(signed_off.Code, 0) << signed_off.Text;
  facts.Next_Name = f.Host_Record(sc.Next.front()).RealName;
  facts.R = Record_In_Child({f.lord.Dir(), f.bank.path()}, {kLord, kBank}, [&f, &sc] {
    for (int i = 0; i < 4; ++i) f.random.Push(0);  // no tax audit
    const int code = f.Visit(sc.Keys);
    return Encode_Note(code, f.clock.Now());
  });
  Decode_Note(facts.R.Note, facts);
  if (facts.R.Points() < 2) return facts;
  Note_Images(facts);
  Note_Money(facts);
  return facts;
}

// ---- one state: the visits after the cut, the books, the checks -------------------

struct Outcome {
  std::vector<int> Codes;     // of the visits after the cut
  std::vector<Totals> Sums;   // after each of them
  Bytes Players, Bank, Log;   // after the first
  std::string Crash_Log;      // as the cut left it
  bool Bank_Replaced = false;  // the first visit put a new BANKPLAY.DAT in place (the daily rewrite)
  Books Books_After;          // after the first
};

ino_t Inode_Of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

Outcome Run_After_The_Cut(const RunFacts& facts, const Scenario& sc, const CrashState& state) {
  Outcome o;
  VisitFixture g;
  g.clock.Set(facts.End);
  g.clock.Advance_Ms(60000);
  Materialise(state, {g.lord.Dir(), g.bank.path()});
  o.Crash_Log = Read_Bytes(g.Bank_Path("TLBLOG.TXT"));
  const ino_t bank_file = Inode_Of(g.Bank_Path("BANKPLAY.DAT"));
  for (size_t i = 0; i < sc.Next.size(); ++i) {
    g.Visitor(sc.Next[i]);
    g.random.Push(0);
    o.Codes.push_back(g.Visit(kEnterAndQuit));
    const Bytes players = Read_Bytes(g.lord.Player_Path()), bank = Read_Bytes(g.Bank_Path("BANKPLAY.DAT"));
    o.Sums.push_back(Totals_Of(players, bank));
    if (i > 0) continue;
    o.Players = players;
    o.Bank = bank;
    o.Bank_Replaced = Inode_Of(g.Bank_Path("BANKPLAY.DAT")) != bank_file;
    o.Log = Read_Bytes(g.Bank_Path("TLBLOG.TXT"));
    o.Books_After = Run_Books(g.bank.path(), g.clock);
  }
  return o;
}

// Records neither an image the run wrote nor one it found, after the
// first visit after the cut: that visitor's own records aside, and the
// bank's records when that visit ran the daily rewrite itself (it puts a
// new BANKPLAY.DAT in place, every record written anew).
std::vector<std::string> Torn_Records(const RunFacts& facts, const Outcome& o) {
  std::vector<std::string> torn;
  for (const RecordFile& rf : kRecordFiles) {
    const Bytes& b = rf.Dir == kLordDir ? o.Players : o.Bank;
    if (rf.Dir == kBankDir && o.Bank_Replaced) continue;
    if (!facts.Sizes.at(rf.Name).count(b.size()))
      torn.push_back(std::string(rf.Name) + " of " + std::to_string(b.size()) + " bytes");
    for (size_t i = 0; (i + 1) * rf.Size <= b.size(); ++i) {
      const Bytes rec = b.substr(i * rf.Size, rf.Size);
      const std::string name = rf.Dir == kLordDir ? Decode_Host_Player(U8p(rec)).RealName
                                                  : Decode_Bank_Record(U8p(rec)).RealName;
      if (name == facts.Next_Name) continue;
      auto seen = facts.Images.find({rf.Name, i});
      if (seen == facts.Images.end() || !seen->second.count(rec))
        torn.push_back(std::string(rf.Name) + " record " + std::to_string(i));
    }
  }
  return torn;
}

// Whether the money the run moved and its lines landed together (or
// neither did), as the files and the log stand after the next visit.
bool Explained(const RunFacts& facts, const Outcome& o, std::string& why) {
  const std::map<std::string, Balance> now = Balances_Of(o.Bank);
  bool at_old = true, at_new = true;
  for (const auto& [name, b] : facts.Moved_After) {
    const Balance have = now.count(name) ? now.at(name) : Balance{-1, -1};
    at_old = at_old && have == facts.Moved_Before.at(name);
    at_new = at_new && have == b;
  }
  std::set<std::string> said;
  for (const std::string& l : Log_Lines(o.Log)) said.insert(Said(l));
  size_t present = 0;
  for (const std::string& l : facts.Money_Lines) present += said.count(l);
  why = std::string(at_new ? "the run's balances" : at_old ? "the balances before the run" : "other balances") +
        " with " + std::to_string(present) + " of its " + std::to_string(facts.Money_Lines.size()) + " money lines";
  return (at_new && present == facts.Money_Lines.size()) || (at_old && present == 0);
}

std::vector<std::string> Check_State(const RunFacts& facts, const Scenario& sc, const CrashState& state, bool whole) {
  std::vector<std::string> bad;
  const Outcome o = Run_After_The_Cut(facts, sc, state);
  for (size_t i = 0; i < o.Sums.size(); ++i)
    if (!(o.Sums[i] == facts.Before) && !(o.Sums[i] == facts.After))
      bad.push_back("totals " + Text(o.Sums[i]) + " after visit " + std::to_string(i + 1) + " (code " +
                    std::to_string(o.Codes[i]) + "), neither " + Text(facts.Before) + " nor " + Text(facts.After));
  for (const std::string& t : Torn_Records(facts, o)) bad.push_back("torn: " + t + " after the next visit");
  std::string why;
  const bool explained = Explained(facts, o, why);
  if (!explained && o.Books_After.Code == 0) bad.push_back("the books pass (code 0) on " + why);
  if (!bad.empty() && o.Log.rfind(o.Crash_Log, 0) == 0)
    bad.push_back("the next visit logged:\n" + o.Log.substr(o.Crash_Log.size()));
  if (whole && o.Books_After.Code != 0)
    bad.push_back("the books fail (code " + std::to_string(o.Books_After.Code) + ") on a whole state:\n" +
                  o.Books_After.Text);
  return bad;
}

// ---- the tests ----------------------------------------------------------------------

struct CrashParam {
  const Scenario* S;
  CrashModel Model;
};

void PrintTo(const CrashParam& p, std::ostream* os) {
  *os << p.S->Name << ", " << Model_Name(p.Model) << " model";
}

class VisitCrashTest : public testing::TestWithParam<CrashParam> {};

// Enough states to reach every point, few enough for a sanitizer build.
constexpr CrashBounds kBounds{20260420, 8, 320};

TEST_P(VisitCrashTest, NoCoinMadeOrLostNoTornRecordAndTheBooksSeeLostLines) {
  const CrashParam& p = GetParam();
  const RunFacts facts = Record_Scenario(*p.S);
  ASSERT_EQ(facts.Code, 0) << "the recorded visit failed";
  ASSERT_GT(facts.R.Points(), 10);
  ASSERT_FALSE(facts.Moved_After.empty()) << "the recorded visit moved no money";
  ASSERT_FALSE(facts.Money_Lines.empty()) << "the recorded visit logged no money line";
  if (p.S->New_Day)
    EXPECT_NE(facts.After, facts.Before) << "no interest paid";
  else
    EXPECT_EQ(facts.After, facts.Before) << "the visit itself made or lost money";

  const FlushesSkipped no_flush;
  // The whole run and no run at all: the books are clean on both.
  const int last = facts.R.Points() - 1;
  for (int k : {0, last}) {
    SCOPED_TRACE(facts.R.Point_Text(k));
    for (const std::string& b : Check_State(facts, *p.S, Snapshot_State(facts.R, k), true))
      ADD_FAILURE() << b;
  }
  const CrashBounds bounds = Crash_Bounds(kBounds);
  int failed = 0, shown = 0;
  const std::vector<CrashCase> cases = Crash_Cases(facts.R, p.Model, bounds);
  for (const CrashCase& c : cases) {
    const std::vector<std::string> bad = Check_State(facts, *p.S, c.State, false);
    if (bad.empty()) continue;
    ++failed;
    if (shown++ >= 5) continue;
    std::string all;
    for (const std::string& b : bad) all += "\n  " + b;
    ADD_FAILURE() << Model_Name(p.Model) << " model, seed " << bounds.Seed << ", " << facts.R.Point_Text(c.Point)
                  << "\n  state: " << c.State.How << all;
  }
  EXPECT_EQ(failed, 0) << "of " << cases.size() << " states (" << Model_Name(p.Model) << " model, seed "
                       << bounds.Seed << ")";
}

std::string Param_Name(const testing::TestParamInfo<CrashParam>& info) {
  return std::string(info.param.S->Name) + (info.param.Model == CrashModel::Prefix ? "_Prefix" : "_Blocks");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VisitCrashTest,
                         testing::Values(CrashParam{&kDepositScenario, CrashModel::Prefix},
                                         CrashParam{&kDepositScenario, CrashModel::Blocks},
                                         CrashParam{&kTransferScenario, CrashModel::Prefix},
                                         CrashParam{&kTransferScenario, CrashModel::Blocks},
                                         CrashParam{&kStraddleScenario, CrashModel::Prefix},
                                         CrashParam{&kStraddleScenario, CrashModel::Blocks},
                                         CrashParam{&kSplitScenario, CrashModel::Prefix},
                                         CrashParam{&kSplitScenario, CrashModel::Blocks},
                                         CrashParam{&kNewDayScenario, CrashModel::Prefix},
                                         CrashParam{&kNewDayScenario, CrashModel::Blocks}),
                         Param_Name);

}  // namespace
}  // namespace tlb::test
