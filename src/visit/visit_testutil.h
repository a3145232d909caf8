// Scenario tests of whole visits, in process: a LORD directory (PLAYER.DAT,
// INFO.<node>), a bank directory with TAVBANK2.DAT, a fake clock, scripted
// keys, a scripted random draw and a recording caller. A visit runs the way
// tavbank runs it in IGM mode (the door begun on the fake clock instead of
// a real connection), ends in ProgramEnd, and runs the exit chain; the
// screen, the caller's bytes and the files stay for the test to look at.
//
//   VisitFixture f;                    // one visitor, "Aragorn" (male)
//   f.random.Push(0);                  // Normal_Exit's draw: 0 -> no audit,
//                                      // 1 -> the audit (draw 2 of 1..3)
//   int code = f.Visit("3 Q ");        // keys in order; each key is one byte
//   EXPECT_TRUE(Has_Line(f.Lines(), "  Running IGM Exit process now."));
//   BankPlayerRec rec = f.Bank_Record("John Doe");
//
// Keys (PromptedKeys): one key per wait, read as the door reads a caller
// (CallerKeys: an escape sequence is taken whole); an exhausted script makes the next wait run into the door's
// inactivity limit on the fake clock (ProgramEnd{kExitEnded}), so a short script ends
// the visit rather than hanging. Visit() may be called again for the next
// visit of the same player (files carry over; the clock moves on as it
// did). Prepare() gives a run that stopped after the daily maintenance, for
// calling one screen directly (Stats_Screen(f.run()), ...).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_record.h"
#include "bankdb/bank_testutil.h"
#include "bankdb/igm_config.h"
#include "base/coding.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/temp_dir_testutil.h"
#include "console/console.h"
#include "console/link.h"
#include "host/host_testutil.h"
#include "visit/run.h"

namespace tlb::test {

// A caller who types each key only when the program waits for one: nothing
// is ever waiting ahead, so a More prompt's flush takes nothing away. When
// the script is empty, a wait with a limit moves the clock on by the limit
// and times out (the door's inactivity limit ends the visit), and a wait
// without one reports the end of input. Hang_Up_When_Empty: every wait on
// an empty script reports a hang-up instead.
class PromptedKeys : public KeySource {
 public:
  PromptedKeys(Clock& clock, std::string_view keys) : clock_(clock) { Type(keys); }
  void Type(std::string_view keys, bool local = false) {
    for (unsigned char ch : U8s(keys)) queue_.push_back(Key{ch, local});
  }
  void Push(int code, bool local = false) { queue_.push_back(Key{code, local}); }
  void Hang_Up_When_Empty() { hang_up_ = true; }
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override;
  bool Key_Waiting() override { return false; }
  size_t Left() const { return queue_.size(); }
  int Taken() const { return taken_; }
  void Clear() {
    queue_.clear();
    taken_ = 0;
  }

 private:
  Clock& clock_;
  std::deque<Key> queue_;
  bool hang_up_ = false;
  int taken_ = 0;
};

// Answers every wait with Enter at once and counts the keys taken (each
// More prompt takes one).
class EnterKeys : public KeySource {
 public:
  bool Wait_Key(int, Key& out, bool& eof) override {
    eof = false;
    out = Key{13, false};
    ++taken;
    return true;
  }
  bool Key_Waiting() override { return false; }
  int taken = 0;
};

// The bank's fixture with a door console: the caller's bytes recorded,
// every key Enter. For one screen of the visit driven on its own.
struct ConsoleBankFixture : BankBase {
  ConsoleBankFixture() {
    c.remote = &sink;
    c.keys = &keys;
  }
  RecordingSink sink;
  EnterKeys keys;
  Console c{Console::Edition::Door, clock};

  std::vector<std::string> Lines() const { return Visible_Lines(sink.Bytes()); }
  void Clear() {
    sink.Clear();
    keys.taken = 0;
  }
};

class VisitFixture {
 public:
  // The visitor is PLAYER.DAT record 0, played on node 1 by a local caller.
  explicit VisitFixture(const HostPlayerRec& visitor = Sample_Player("Aragorn", "John Doe"));

  Lord_Fixture lord;
  TempDir bank;                         // IgmDir
  FakeClock clock{LocalTime{2026, 4, 20, 1, 10, 0, 0}};
  ScriptedRandom random;
  IgmConfig config;                     // written before every visit
  InfoFile info;                        // INFO.<node>, written before every visit
  int node = 1;

  // Adds another LORD player; returns its record number.
  int Add_Player(const HostPlayerRec& rec) { return lord.Add_Player(rec); }
  // Makes record n the visitor of the next visit.
  void Visitor(int n) { info.PlayNum = std::to_string(n); }

  // One whole visit with these keys. Returns the exit code. `before`, when
  // given, runs on the fresh run before the door starts (to push local keys
  // or make the caller hang up).
  int Visit(std::string_view keys, const std::function<void(VisitFixture&)>& before = {});
  // A run through the daily maintenance of a visit, stopped there (no
  // exit chain). Type keys into keys() before calling a screen.
  Run& Prepare();

  Run& run() { return *run_; }
  Console& console() { return *con_; }
  PromptedKeys& keys() { return *keys_; }
  size_t Keys_Left() const { return keys_->Left(); }
  const Screen& screen() const { return con_->screen; }
  // What the caller got in the last visit (every byte), and as lines.
  const std::string& Out() const { return sink_->Bytes(); }
  std::vector<std::string> Lines() const { return Visible_Lines(Out()); }
  // True when the visible lines hold `line` (codes removed) in this order.
  bool Has_In_Order(const std::vector<std::string>& lines) const;

  std::string Bank_Path(const std::string& name) const { return bank / name; }
  std::vector<BankPlayerRec> Bank_Records() const;
  // The customer whose RealName is `real_name` (a failed test when absent).
  BankPlayerRec Bank_Record(const std::string& real_name) const;
  HostPlayerRec Host_Record(int n) const { return lord.Read_Player(n); }

 private:
  void Fresh_Run(std::string_view keys);
  void Start_Door();

  std::unique_ptr<RecordingSink> sink_;
  std::unique_ptr<PromptedKeys> keys_;
  std::unique_ptr<CallerKeys> caller_keys_;
  std::unique_ptr<Console> con_;
  std::unique_ptr<Run> run_;
};

// John Doe (Aragorn, record 0: 5,000 gold in hand, 20,000 in LORD's bank)
// with 10,000 gold and 50 gems here, and Jane Roe (Legolas, record 1,
// female) with 7 and 1; `tweak` runs on each bank record before it is
// written.
void John_And_Jane(VisitFixture& f, const std::function<void(BankPlayerRec&)>& tweak = {});

}  // namespace tlb::test
