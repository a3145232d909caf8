// A power cut at any point of a tlbedit edit of BankGold: the states a
// POSIX file system may leave of the bank's directory (base/
// crash_state_testutil.h, both models), each followed by another tlbedit
// run that only starts and quits (it settles what a cut save left) and by
// the books. Whatever the cut kept: the gold in the bank is what it was
// before the edit or after it; no record is left torn; and an edit whose
// record and line did not land together makes the books fail.
//
// The books are tavbank AUDIT's ledger (bankdb/ledger.h) over the log as
// AUDIT reads it (a last piece without its CR LF, or one holding a NUL,
// is no line), with AUDIT's verdict: every balance follows from the log
// and every customer is vouched for. AUDIT itself lies in a layer above
// the editor's.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bankdb/bank_record.h"
#include "bankdb/ledger.h"
#include "base/clock.h"
#include "base/crash_state_testutil.h"
#include "base/errors.h"
#include "base/temp_dir_testutil.h"
#include "console/keys.h"
#include "editor/editor.h"
#include "store/event_log.h"

namespace tlb::test {
namespace {

constexpr int kRecords = 34;  // 127 bytes each: record 32 straddles offset 4096
const LocalTime kStart{2026, 4, 20, 1, 10, 0, 0};

struct Totals {
  int64_t Gold = 0, Gems = 0;
  bool operator==(const Totals&) const = default;
};
std::string Text(const Totals& t) { return std::to_string(t.Gold) + " gold, " + std::to_string(t.Gems) + " gems"; }

Totals Totals_Of(const Bytes& bank) {
  Totals t;
  for (const BankPlayerRec& r : Decode_Bank_Records(bank)) {
    t.Gold += r.BankGold;
    t.Gems += r.BankGems;
  }
  return t;
}

// A bank directory "Bank/" under `cur` and TLBEDIT.CFG in `cur` naming it.
std::string Bank_Under(const TempDir& cur) {
  const std::string bank = cur / "Bank/";
  mkdir(bank.c_str(), 0755);
  Write_Bytes(cur / "TLBEDIT.CFG", bank + "\r\n");
  return bank;
}

// tlbedit in process on these keys; its exit code (1000 + the code of a
// ProgramEnd).
int Run_Tlbedit(const std::string& cur, Clock& clock, const std::vector<int>& keys) {
  Console c{Console::Edition::Local, clock};
  ScriptedKeys k;
  RecordingSink plain;
  for (int key : keys) k.Push(key);
  c.keys = &k;
  c.plain = &plain;
  DialogDriver d{c};
  d.painter = [](const Screen&, bool) {};
  EditorState s = Make_Editor_State({}, cur);
  try {
    return Run_Editor(d, s);
  } catch (const ProgramEnd& e) {
    return 1000 + e.code;
  }
}

// To record `n`, BankGold retyped as `gold`, then Q and the credits closed.
std::vector<int> Edit_Keys(int n, int32_t gold) {
  std::vector<int> k(static_cast<size_t>(n), ']');
  k.push_back('8');
  for (int i = 0; i < 12; ++i) k.push_back(K_Bs);
  for (char ch : std::to_string(gold)) k.push_back(ch);
  k.insert(k.end(), {K_Enter, 'Q', K_Enter});
  return k;
}

// The log as AUDIT reads it: a line ends with CR LF; a last piece without
// it, or a line holding a NUL (a hole a power cut left), is none.
std::vector<std::string> Log_Lines(const Bytes& log) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = log.find("\r\n", start)) != std::string::npos; start = p + 2) {
    const std::string line = log.substr(start, p - start);
    if (line.find('\0') == std::string::npos && line.find('\n') == std::string::npos) out.push_back(line);
  }
  return out;
}

// What a line says after its stamp and node.
std::string Said(const std::string& line) {
  const size_t node = line.find(" node ");
  const size_t text = node == std::string::npos ? std::string::npos : line.find(' ', node + 6);
  return text == std::string::npos ? line : line.substr(text + 1);
}

// An edit of a balance (docs/sysop-guide.md, "The log").
bool Moves_Money(const std::string& said) {
  return said.rfind("edit ", 0) == 0 &&
         (said.find("\" BankGold ") != std::string::npos || said.find("\" BankGems ") != std::string::npos);
}

// AUDIT's verdict on the bank in `bank` at `now`.
bool Books_Pass(const std::string& bank, const LocalTime& now, std::string& report) {
  const std::vector<BankPlayerRec> recs = Read_Bank_Records(bank + "BANKPLAY.DAT");
  const LedgerResult res = Reconcile_Ledger(Log_Lines(Read_Bytes(bank + "TLBLOG.TXT")), recs, Log_Stamp(now));
  report = std::to_string(res.Failing()) + " breaks, " + std::to_string(res.Unvouched.size()) + " not vouched for";
  for (const LedgerBreak& b : res.Breaks) report += "; " + b.Name + " " + std::to_string(b.Amount);
  return res.Failing() == 0 && res.Unvouched.empty();
}

struct EditCase {
  const char* Name;
  int Record;  // the record edited
  // Junk behind the text of its RealName (as old files have), at a byte
  // before the 4 KiB edge: the editor's write zeroes it, so the edit
  // changes both blocks of a record that straddles one.
  bool Junk;
  CrashModel Model;
};

struct EditFacts {
  CrashRecording R;
  int Code = -1;
  LocalTime End;
  Totals Before, After;
  std::string Bank;                    // the bank's directory as recorded
  std::string Name;                    // the customer edited
  std::pair<int64_t, int64_t> Was, Is; // their balances before and after
  std::vector<std::string> Money_Lines;
  std::map<size_t, std::set<Bytes>> Images;  // every image of each record in a snapshot
  std::set<size_t> Sizes;
};

EditFacts Record_Edit(const EditCase& ec) {
  EditFacts f;
  TempDir cur;
  const std::string bank = Bank_Under(cur);
  std::vector<BankPlayerRec> recs;
  for (int n = 0; n < kRecords; ++n) {
    BankPlayerRec r;
    r.RealName = "Customer " + std::to_string(n);
    r.LordName = "C" + std::to_string(n);
    r.BankGold = 1000 + n;
    r.BankGems = n % 4;
    r.PlayerNum = static_cast<uint8_t>(n);
    recs.push_back(r);
  }
  Bytes image = Encode_Bank_Records(recs);
  if (ec.Junk) image[static_cast<size_t>(ec.Record) * kBankRecSize + 20] = 'J';
  Write_Bytes(bank + "BANKPLAY.DAT", image);
  // Signed off: every balance vouched for by a checkpoint.
  std::string log = Event_Line(kStart, 0, "accept user \"op\"") + "\r\n";
  for (const std::string& l : Checkpoint_Lines(recs)) log += Event_Line(kStart, 0, l) + "\r\n";
  Write_Bytes(bank + "TLBLOG.TXT", log);
  f.Bank = bank;
  f.Name = recs[static_cast<size_t>(ec.Record)].RealName;
  f.R = Record_In_Child({bank}, {"BANK"}, [&] {
    FakeClock clock{kStart};
    const int code = Run_Tlbedit(cur.path(), clock, Edit_Keys(ec.Record, 5));
    const LocalTime t = clock.Now();
    return std::to_string(code) + " " + std::to_string(Days_From_Civil(t.year, t.month, t.day)) + " " +
           std::to_string(t.hour * 3600 + t.minute * 60 + t.second);
  });
  long long days = 0, secs = 0;
  if (std::sscanf(f.R.Note.c_str(), "%d %lld %lld", &f.Code, &days, &secs) != 3) ADD_FAILURE() << "no note";
  f.End = Civil_From_Ms((days * 86400 + secs + 60) * 1000);
  if (f.R.Points() < 2) return f;
  const Bytes& first = f.R.Snaps.front().Dirs[0].at("BANKPLAY.DAT").Bytes;
  const Bytes& last = f.R.Snaps.back().Dirs[0].at("BANKPLAY.DAT").Bytes;
  f.Before = Totals_Of(first);
  f.After = Totals_Of(last);
  for (const Snapshot& s : f.R.Snaps) {
    auto it = s.Dirs[0].find("BANKPLAY.DAT");
    if (it == s.Dirs[0].end()) continue;
    f.Sizes.insert(it->second.Bytes.size());
    for (size_t i = 0; (i + 1) * kBankRecSize <= it->second.Bytes.size(); ++i)
      f.Images[i].insert(it->second.Bytes.substr(i * kBankRecSize, kBankRecSize));
  }
  const BankPlayerRec was = Decode_Bank_Record(U8p(first) + static_cast<size_t>(ec.Record) * kBankRecSize);
  const BankPlayerRec is = Decode_Bank_Record(U8p(last) + static_cast<size_t>(ec.Record) * kBankRecSize);
  f.Was = {was.BankGold, was.BankGems};
  f.Is = {is.BankGold, is.BankGems};
  std::set<std::string> had;
  for (const std::string& l : Log_Lines(f.R.Snaps.front().Dirs[0].at("TLBLOG.TXT").Bytes)) had.insert(l);
  for (const std::string& l : Log_Lines(f.R.Snaps.back().Dirs[0].at("TLBLOG.TXT").Bytes))
    if (!had.count(l) && Moves_Money(Said(l))) f.Money_Lines.push_back(Said(l));
  return f;
}

// The next tlbedit on the state, then the checks; what failed.
std::vector<std::string> Check_State(const EditFacts& f, const CrashState& state, bool whole) {
  std::vector<std::string> bad;
  TempDir cur;
  const std::string bank = Bank_Under(cur);
  Materialise(state, {bank});
  const Bytes crash_log = Read_Bytes(bank + "TLBLOG.TXT");
  FakeClock clock{f.End};
  const int code = Run_Tlbedit(cur.path(), clock, {'Q', K_Enter});
  const Bytes db = Read_Bytes(bank + "BANKPLAY.DAT"), log = Read_Bytes(bank + "TLBLOG.TXT");
  const Totals t = Totals_Of(db);
  if (!(t == f.Before) && !(t == f.After))
    bad.push_back("totals " + Text(t) + " after the next tlbedit (code " + std::to_string(code) + "), neither " +
                  Text(f.Before) + " nor " + Text(f.After));
  if (!f.Sizes.count(db.size())) bad.push_back("torn: BANKPLAY.DAT of " + std::to_string(db.size()) + " bytes");
  for (size_t i = 0; (i + 1) * kBankRecSize <= db.size(); ++i) {
    auto seen = f.Images.find(i);
    if (seen == f.Images.end() || !seen->second.count(db.substr(i * kBankRecSize, kBankRecSize)))
      bad.push_back("torn: BANKPLAY.DAT record " + std::to_string(i) + " after the next tlbedit");
  }
  std::pair<int64_t, int64_t> now{-1, -1};
  for (const BankPlayerRec& r : Decode_Bank_Records(db))
    if (r.RealName == f.Name) now = {r.BankGold, r.BankGems};
  std::set<std::string> said;
  for (const std::string& l : Log_Lines(log)) said.insert(Said(l));
  size_t present = 0;
  for (const std::string& l : f.Money_Lines) present += said.count(l);
  const bool explained = (now == f.Is && present == f.Money_Lines.size()) || (now == f.Was && present == 0);
  std::string report;
  const bool pass = Books_Pass(bank, clock.Now(), report);
  if (!explained && pass)
    bad.push_back(std::string("the books pass on ") +
                  (now == f.Is ? "the edited balance" : now == f.Was ? "the balance before" : "another balance") +
                  " with " + std::to_string(present) + " of the edit's " + std::to_string(f.Money_Lines.size()) +
                  " lines");
  if (whole && !pass) bad.push_back("the books fail on a whole state: " + report);
  if (!bad.empty() && log.rfind(crash_log, 0) == 0)
    bad.push_back("the next tlbedit logged:\n" + log.substr(crash_log.size()));
  return bad;
}

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.Name << " (record " << c.Record << "), " << Model_Name(c.Model) << " model";
}

class EditorCrashTest : public testing::TestWithParam<EditCase> {};

constexpr CrashBounds kBounds{20260420, 8, 320};

TEST_P(EditorCrashTest, TheEditsLineAndRecordLandTogetherOrTheBooksSaySo) {
  const EditCase& ec = GetParam();
  const EditFacts f = Record_Edit(ec);
  ASSERT_EQ(f.Code, 0) << "the recorded tlbedit failed";
  ASSERT_GT(f.R.Points(), 4);
  ASSERT_NE(f.Is, f.Was) << "the edit changed no balance";
  ASSERT_NE(f.After, f.Before);
  ASSERT_EQ(f.Money_Lines.size(), 1u) << "the edit's BankGold line";
  // A record changed on both sides of the edge goes through an intent.
  bool intent = false;
  for (const CrashStep& s : f.R.Steps) intent = intent || (s.What == "rename" && s.Path == f.Bank + "TLBPAIR.DAT");
  EXPECT_EQ(intent, ec.Junk);

  const FlushesSkipped no_flush;
  const int last = f.R.Points() - 1;
  for (int k : {0, last}) {
    SCOPED_TRACE(f.R.Point_Text(k));
    for (const std::string& b : Check_State(f, Snapshot_State(f.R, k), true)) ADD_FAILURE() << b;
  }
  const CrashBounds bounds = Crash_Bounds(kBounds);
  int failed = 0, shown = 0;
  const std::vector<CrashCase> cases = Crash_Cases(f.R, ec.Model, bounds);
  for (const CrashCase& c : cases) {
    const std::vector<std::string> bad = Check_State(f, c.State, false);
    if (bad.empty()) continue;
    ++failed;
    if (shown++ >= 5) continue;
    std::string all;
    for (const std::string& b : bad) all += "\n  " + b;
    ADD_FAILURE() << Model_Name(ec.Model) << " model, seed " << bounds.Seed << ", " << f.R.Point_Text(c.Point)
                  << "\n  state: " << c.State.How << all;
  }
  EXPECT_EQ(failed, 0) << "of " << cases.size() << " states (" << Model_Name(ec.Model) << " model, seed "
                       << bounds.Seed << ")";
}

std::string Case_Name(const testing::TestParamInfo<EditCase>& p) {
  return std::string(p.param.Name) + (p.param.Model == CrashModel::Prefix ? "_Prefix" : "_Blocks");
}

INSTANTIATE_TEST_SUITE_P(Edits, EditorCrashTest,
                         testing::Values(EditCase{"WithinABlock", 1, false, CrashModel::Prefix},
                                         EditCase{"WithinABlock", 1, false, CrashModel::Blocks},
                                         EditCase{"OnABlockEdge", 32, false, CrashModel::Prefix},
                                         EditCase{"OnABlockEdge", 32, false, CrashModel::Blocks},
                                         EditCase{"AcrossABlockEdge", 32, true, CrashModel::Prefix},
                                         EditCase{"AcrossABlockEdge", 32, true, CrashModel::Blocks}),
                         Case_Name);

}  // namespace
}  // namespace tlb::test
