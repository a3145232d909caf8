// Fixtures for tests of the bank layer and the layers above it: a bank
// directory, a fake clock, a run that records what its transcripts show,
// and a visitor.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_record.h"
#include "bankdb/bank_state.h"
#include "base/clock.h"
#include "base/temp_dir_testutil.h"
#include "base/transcript.h"
#include "store/context.h"
#include "host/host_state.h"

namespace tlb::test {

// The caller's output as visible lines: escape sequences and colour codes
// removed, split at line ends.
std::vector<std::string> Visible_Lines(const std::string& bytes);
// True when some visible line equals Strip of `line` (codes removed,
// trailing blanks ignored).
bool Has_Line(const std::vector<std::string>& lines, const std::string& line);
// Index of the first line equal to `line` at or after `from`, or -1.
int Find_Line(const std::vector<std::string>& lines, const std::string& line, int from = 0);

BankPlayerRec Customer(const std::string& real, const std::string& lord, int32_t gold, int32_t gems);
// The visitor's record `rec` as a load at `pos` earlier in the run leaves
// it: the record, its position and the baseline later saves merge against.
void Loaded(BankState& b, const BankPlayerRec& rec, int64_t pos);
void Write_Database(const std::string& path, const std::vector<BankPlayerRec>& recs);

// What transcripts showed the caller, as the bytes Visible_Lines reads: the
// texts with their codes, CR LF per line, clears and cursor moves as the
// escape sequences a door sends; each More prompt counted as the key it
// takes. Waits pass on the run's clock.
struct Shown {
  std::string bytes;
  int mores = 0;
  void Clear() {
    bytes.clear();
    mores = 0;
  }
};

// A run of the bank's layer (another node, or the visitor's own): its
// context and what its transcripts showed.
struct TestRun : StoreContext {
  explicit TestRun(Clock& clk) : StoreContext(clk) {}
  Shown shown;
};

// Plays a transcript into c.shown, and a Show that does so.
void Play_Transcript(TestRun& c, const Transcript& t);
Show Show_On(TestRun& c);

// The bank's directory, the clock and the visitor, for fixtures that add
// the run they drive.
struct BankBase : public testing::Test {
  BankBase();
  TempDir dir;
  FakeClock clock{LocalTime{2026, 4, 20, 1, 10, 0, 0}};
  HostState h;
  BankState b;

  std::string Db() const { return b.Files.Database; }
  std::vector<BankPlayerRec> Records() const { return Read_Bank_Records(b.Files.Database); }
  // BANKTIME.DAT with the given date.
  void Stamp(int year, int month, int day);
  void Today(int year, int month, int day);
};

// The bank's layer driven through a recording run.
struct BankFixture : BankBase {
  TestRun c{clock};

  std::vector<std::string> Lines() const { return Visible_Lines(c.shown.bytes); }
  void Clear() { c.shown.Clear(); }
};

}  // namespace tlb::test
