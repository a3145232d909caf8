// Fixtures for tests of the bank layer and the layers above it: a bank
// directory, a fake clock, a console that records what the caller gets,
// and a visitor.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_record.h"
#include "bankdb/bank_state.h"
#include "base/clock.h"
#include "base/temp_dir_testutil.h"
#include "console/console.h"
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
void Write_Database(const std::string& path, const std::vector<BankPlayerRec>& recs);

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

// Another node's console: the caller's bytes recorded, every key Enter.
struct OtherNode {
  explicit OtherNode(Clock& clock) : c(Console::Edition::Door, clock) {
    c.remote = &sink;
    c.keys = &keys;
  }
  OtherNode(const OtherNode&) = delete;
  OtherNode& operator=(const OtherNode&) = delete;
  RecordingSink sink;
  EnterKeys keys;
  Console c;
};

struct BankFixture : public testing::Test {
  BankFixture();
  TempDir dir;
  FakeClock clock{LocalTime{2026, 4, 20, 1, 10, 0, 0}};
  RecordingSink sink;
  EnterKeys keys;
  Console c{Console::Edition::Door, clock};
  HostState h;
  BankState b;

  std::vector<std::string> Lines() const { return Visible_Lines(sink.Bytes()); }
  void Clear() { sink.Clear(); keys.taken = 0; }
  std::string Db() const { return b.Files.Database; }
  std::vector<BankPlayerRec> Records() const { return Read_Bank_Records(b.Files.Database); }
  // BANKTIME.DAT with the given date.
  void Stamp(int year, int month, int day);
  void Today(int year, int month, int day);
};

}  // namespace tlb::test
