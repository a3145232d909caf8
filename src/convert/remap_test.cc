/*
 * Checks the conversion at three levels: Run_Remap in process with a recording console and a fake
 * clock, the real console on pipes and a pseudo-terminal, and the built program as a child
 * process. Old records are laid out byte by byte and written as TB15PLAY.DAT into a scratch
 * directory; after the run the tests compare BANKPLAY.DAT, the other files in that directory, the
 * lines shown and the exit code. The recording console ties the pauses to the records shown so
 * far, and its key hook lets a test end a run in the middle. Pauses of the child process are
 * answered by end of input.
 */
#include "convert/remap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bankdb/bank_record.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/temp_dir_testutil.h"
#include "convert/remap_terminal.h"
#include "store/lock.h"
#include "store/lock_testutil.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// Record bytes laid out by hand, field by field, at the offsets of the
// stored formats (independent of the codecs under test).
struct Raw {
  std::string b;
  // Starts as all zero bytes, so a field that a test does not set is stored as 0 or as an empty
  // name. The expected new records rely on this as much as the old ones.
  explicit Raw(size_t size) : b(size, '\0') {}
  // Returns the record itself so that fields can be chained. The offset is not checked against the
  // size; a caller has to stay within the 121 or 127 bytes it asked for.
  Raw& U8(size_t off, uint8_t v) { b[off] = static_cast<char>(v); return *this; }
  // Low byte first, through unsigned so that the shift is well defined for negative values: -14 is
  // 0xFFF2 and is stored as F2 FF.
  Raw& I16(size_t off, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    return U8(off, static_cast<uint8_t>(u & 0xFF)).U8(off + 1, static_cast<uint8_t>(u >> 8));
  }
  // Little-endian like I16: 0x12345678 is stored as 78 56 34 12.
  Raw& I32(size_t off, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i) U8(off + i, (u >> (8 * i)) & 0xFF);
    return *this;
  }
  // Length byte, then the characters.
  Raw& Str(size_t off, std::string_view s, size_t len) {
    // The length byte is whatever the caller claims, not the size of the text, so a damaged record
    // can be built: 20 characters with a length byte of 25, for instance.
    U8(off, static_cast<uint8_t>(len));
    for (size_t i = 0; i < s.size(); ++i) b[off + 1 + i] = s[i];
    return *this;
  }
  // The well-formed case, where the length byte matches the text: "John Smith" is stored as 10 and
  // then its ten characters.
  Raw& Str(size_t off, std::string_view s) { return Str(off, s, s.size()); }
};

// An old record is 121 bytes, with the real name at offset 0 (a length byte and room for 50
// characters) and the LORD name at 51 (a length byte and room for 20). Everything behind the names
// stays 0.
Raw Old_Named(std::string_view real, std::string_view lord) {
  Raw r(121);
  r.Str(0, real).Str(51, lord);
  return r;
}

// Numbers the names from 0, so that order and completeness can be told from the output. The file
// is nothing but records end to end: 2 of them are 242 bytes.
std::string Old_File(int n) {
  std::string all;
  for (int i = 0; i < n; ++i)
    all += Old_Named("User " + std::to_string(i), "Knight " + std::to_string(i)).b;
  return all;
}

// Records the lines; each key wait notes how many records had been shown.
class FakeConsole : public RemapConsole {
 public:
  // Fails the test if a line was shown before the clearing, since on a terminal that line would be
  // lost.
  void Clear_Screen() override {
    EXPECT_TRUE(lines.empty()) << "the screen is cleared first";
    ++clears;
  }
  // Keeps the line as raw CP437 bytes and counts the records by the fixed start of their line. A
  // change to that wording in the converter leaves records_shown at 0 and breaks the pause tests.
  void Write_Line(std::string_view line) override {
    lines.emplace_back(line);
    if (line.starts_with("\xFE   Processing old record of ")) ++records_shown;
  }
  // The prompt has to be the very last line before a wait, or the user would sit before a silent
  // screen. The pause is noted before on_key runs, so it is on record even when on_key throws.
  void Wait_Key() override {
    EXPECT_EQ(lines.back(), "     <PAUSE> ");
    pauses.push_back(records_shown);
    if (on_key) on_key();
  }
  bool Has(std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines;
  std::vector<int> pauses;
  int clears = 0, records_shown = 0;
  // Optional; called at each pause. A test sets it to throw ProgramEnd and so plays a Ctrl-C at
  // the prompt.
  std::function<void()> on_key;
};

// Sorted because a directory is listed in no fixed order. The order is by byte value, so
// upper-case names come before lower-case ones. Comparing the whole list also catches files left
// behind, such as a work file.
std::vector<std::string> Dir_Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines shown before the old file is looked for, and so the same whether it is found or
// missing. The bytes are CP437, where FE is the small square.
const std::vector<std::string> kOpening = {
    " ",
    "\xFE Running T.L.BANK v1.50 to v1.60/v1.70 Database Conversion Utility.",
    "\xFE TLBREMAP.EXE v1.20:  Compile Date:  September 18, 2007.",
    "\xFE ** TLBREMAP v1.20 was officially released on:  September 18th, 2007.",
    " ",
    "\xFE TLBREMAP.EXE reads your TB15PLAY.DAT file, and converts its ",
    "\xFE records to use TLBank v1.70's's player database format.  ",
    "\xFE It writes them to the IGM's new database file BANKPLAY.DAT. ",
    "\xFE Deleted records are NOT written to the new file.",
    " ",
    "\xFE Searching now for an TB15PLAY.DAT File to process.",
};

// Takes the first list by value and appends to that copy, so the shared kOpening stays unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The old and the new layout hold the same fields in a different order, so the values are all
// distinct where a swap could go unnoticed. Old offset 74 (1000001), for example, has to arrive at
// 94, and old 86 (1000004) at 82.
TEST(RemapTest, EveryFieldMapsToItsNewPlaceByteForByte) {
  TempDir dir;
  // Three records so that each flag is the only one set once; garbage
  // behind the names, an over-long length byte and a flag stored as 2.
  Raw a(121);
  a.Str(0, "John Smith").Str(51, "`2Sir John");
  // The real name fills bytes 1 to 10, so 11 to 50 are the unused rest of its field; likewise 62
  // to 71 behind the LORD name. The expected record has zeros there, so leftovers must not be
  // copied along.
  for (size_t i = 11; i < 51; ++i) a.U8(i, 0xEE);
  for (size_t i = 62; i < 72; ++i) a.U8(i, 0xDD);
  // The flag at 115 is stored as 2 and expected as 1 at 122: a true value is normalized, not
  // copied.
  a.U8(72, 7).U8(73, 3)
      .I32(74, 1000001).I32(78, 1000002).I32(82, 1000003).I32(86, 1000004)
      .I32(90, 2005).I32(94, 2006).I32(98, -2007)
      .U8(102, 0).U8(103, 9).U8(104, 11)
      .I32(105, 300012).I32(109, -300013).I16(113, -14)
      .U8(115, 2).U8(116, 0).I32(117, 0x12345678);
  Raw b = Old_Named("Ann", "");
  b.Str(51, "ABCDEFGHIJKLMNOPQRST", 25).U8(116, 1);  // length 25 in a field of 20
  Raw c = Old_Named("Cy", "Cyrus");
  c.U8(102, 1);
  Write_Bytes(dir / "TB15PLAY.DAT", a.b + b.b + c.b);

  FakeConsole con;
  FakeClock clock;
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);

  // The expected record of 127 bytes. The gems interest at 78 and the flags at 124 and 125 have no
  // source in the old record and start at 0.
  Raw na(127);
  na.Str(0, "John Smith").Str(51, "`2Sir John").U8(72, 7).U8(73, 3)
      .U8(74, 9).U8(75, 11).I16(76, -14).I32(78, 0).I32(82, 1000004)
      .I32(86, 2005).I32(90, 2006).I32(94, 1000001).I32(98, 1000002)
      .I32(102, 300012).I32(106, -300013).I32(110, -2007).I32(114, 1000003)
      .I32(118, 0x12345678).U8(122, 1).U8(123, 0).U8(124, 0).U8(125, 0).U8(126, 0);
  Raw nb(127);
  // The claimed length of 25 is cut to the 20 characters the field can hold, so the new length
  // byte is 20. Taking 25 at its word would read on into the fields behind the name.
  nb.Str(0, "Ann").Str(51, "ABCDEFGHIJKLMNOPQRST").U8(123, 1);
  Raw nc(127);
  nc.Str(0, "Cy").Str(51, "Cyrus").U8(126, 1);
  const std::string got = Read_Bytes(dir / "BANKPLAY.DAT");
  // Must stop the test on a mismatch, because the loop below indexes the 381 expected bytes by the
  // size of the actual file.
  ASSERT_EQ(got.size(), 3 * 127u);
  // Compares byte by byte so that a failure names the place: index 200 is reported as record 1
  // byte 73.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>((na.b + nb.b + nc.b)[i]))
        << "record " << i / 127 << " byte " << i % 127;

  // The bytes alone do not show which field the bank program sees at each offset. Decoding the
  // first record ties the hand-written offsets to the field names.
  BankPlayerRec r = Decode_Bank_Record(reinterpret_cast<const uint8_t*>(got.data()));
  EXPECT_EQ(r.RealName, "John Smith");
  EXPECT_EQ(r.LordName, "`2Sir John");
  EXPECT_EQ(r.PlayerNum, 7);
  EXPECT_EQ(r.VisitsToday, 3);
  EXPECT_EQ(r.GemsTransCount, 9);
  EXPECT_EQ(r.GoldTransCount, 11);
  EXPECT_EQ(r.CharmGain, -14);
  EXPECT_EQ(r.GemsInterest, 0);
  EXPECT_EQ(r.GoldInterest, 1000004);
  EXPECT_EQ(r.GemsDeposits, 2005);
  EXPECT_EQ(r.GemsWithdrawn, 2006);
  EXPECT_EQ(r.GoldDeposits, 1000001);
  EXPECT_EQ(r.GoldWithdrawn, 1000002);
  EXPECT_EQ(r.GemsTransAmount, 300012);
  EXPECT_EQ(r.GoldTransAmount, -300013);
  EXPECT_EQ(r.BankGems, -2007);
  EXPECT_EQ(r.BankGold, 1000003);
  EXPECT_EQ(r.WisdomPoints, 0x12345678);
  EXPECT_TRUE(r.FlirtedGordon);
  EXPECT_FALSE(r.FlirtedSamantha);
  EXPECT_FALSE(r.PaidCharmTax);
  EXPECT_FALSE(r.PaidGemsInterest);
  EXPECT_FALSE(r.PaidGoldInterest);

  // The screen gets the name without the garbage behind it and cut to 20 characters, just as the
  // file does.
  EXPECT_TRUE(con.Has("\xFE   Processing old record of `2Sir John"));
  EXPECT_TRUE(con.Has("\xFE   Processing old record of ABCDEFGHIJKLMNOPQRST"));
}

// A record is unused only if both names are exactly one X, in either case. A trailing space, a
// second X, empty names or an X in just one of the two keep the record.
TEST(RemapTest, OnlyRecordsWithBothNamesXAreSkipped) {
  struct Case {
    const char* real;
    const char* lord;
    bool skipped;
  };
  const Case cases[] = {
      {"x", "X", true},    {"X", "X", true},   {"x", "x", true},    {"X", "x", true},
      {"X", "Bob", false}, {"Bob", "X", false}, {"X ", "X", false}, {"XX", "X", false},
      {"", "", false},     {"X", "* DELETED *", false},
  };
  TempDir dir;
  std::string old;
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    old += Old_Named(c.real, c.lord).b;
    // The expected list is gathered in file order while the input is built, so the comparison
    // below covers both the choice and the order of the records.
    if (!c.skipped) kept.push_back(std::string(c.real) + "/" + c.lord);
  }
  Write_Bytes(dir / "TB15PLAY.DAT", old);
  FakeConsole con;
  FakeClock clock;
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);

  std::vector<std::string> got;
  for (const BankPlayerRec& r : Decode_Bank_Records(Read_Bytes(dir / "BANKPLAY.DAT")))
    got.push_back(r.RealName + "/" + r.LordName);
  EXPECT_EQ(got, kept);  // in the old order, without gaps
  // The three counts have to add up: 10 processed, 4 skipped, 6 converted.
  EXPECT_TRUE(con.Has("\xFE  FINISHED:  Processed 10 old database records."));
  EXPECT_TRUE(con.Has("\xFE  NOTES:  Skipped writing 4 database records which "));
  EXPECT_TRUE(con.Has("\xFE          do not belong to valid users of the IGM."));
  EXPECT_TRUE(con.Has("\xFE  SUMMARY: Converted 6 old database records from TB15PLAY.DAT "));
}

struct PauseCase {
  int records;
  // The number of records shown at each expected pause, in order; empty when the run should never
  // stop.
  std::vector<int> pauses;
};

class RemapPauseTest : public testing::TestWithParam<PauseCase> {};

TEST_P(RemapPauseTest, PausesAfterEachTwentyUpToTheHundredAndFortieth) {
  const PauseCase& pc = GetParam();
  TempDir dir;
  Write_Bytes(dir / "TB15PLAY.DAT", Old_File(pc.records));
  FakeConsole con;
  FakeClock clock;
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);
  EXPECT_EQ(con.pauses, pc.pauses);
  // The fake console checks that a wait follows the prompt; this count also rules out a prompt
  // that is shown without a wait.
  EXPECT_EQ(std::count(con.lines.begin(), con.lines.end(), "     <PAUSE> "),
            static_cast<long>(pc.pauses.size()));
  // Counts beyond 255 are told as they are.
  const std::string n = std::to_string(pc.records);
  EXPECT_TRUE(con.Has("\xFE  FINISHED:  Processed " + n + " old database records."));
  EXPECT_TRUE(con.Has("\xFE  SUMMARY: Converted " + n + " old database records from TB15PLAY.DAT "));
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT").size(), static_cast<size_t>(pc.records) * 127);
}

// 19 and 20 are the two sides of the first pause, and 20 shows that it comes even with no record
// left. 300 has the same seven pauses as 140: from there on the records run through. The last
// argument gives each case a readable name such as 45Records.
INSTANTIATE_TEST_SUITE_P(
    Counts, RemapPauseTest,
    testing::Values(PauseCase{19, {}}, PauseCase{20, {20}}, PauseCase{45, {20, 40}},
                      PauseCase{140, {20, 40, 60, 80, 100, 120, 140}},
                      PauseCase{300, {20, 40, 60, 80, 100, 120, 140}}),
    [](const auto& p) { return std::to_string(p.param.records) + "Records"; });

TEST(RemapTest, EmptyOldFileGivesEmptyDatabaseAndTheExactScreen) {
  TempDir dir;
  Write_Bytes(dir / "TB15PLAY.DAT", "");
  FakeConsole con;
  FakeClock clock;
  const int64_t start = clock.Mono_Ms();
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);
  // The delay runs on the fake clock, so the test does not really wait. Exactly 4000 ms also means
  // that nothing else in the run slept.
  EXPECT_EQ(clock.Mono_Ms() - start, 4000);
  EXPECT_EQ(con.clears, 1);
  ASSERT_TRUE(Exists(dir / "BANKPLAY.DAT"));
  // With no earlier database an empty result is still written, as an empty file. An earlier one
  // would be left alone instead, see EarlierDatabaseIsNeverLost.
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT"), "");

  const std::vector<std::string> expected = Join(kOpening, {
      "\xFE   Looking in directory: " + dir.path(),
      "\xFE   Searching for file:   " + dir.path() + "TB15PLAY.DAT",
      " ",
      "\xFE Located TB15PLAY.DAT File. Processing database records now.",
      "\xFE   Creating file:  " + dir.path() + "BANKPLAY.DAT",
      " ",
      "\xFE  TLBREMAP.EXE will pause screen after displaying each batch of ",
      "\xFE  20 records, so user can monitor the records processed. Records ",
      "\xFE  with no valid LORD Character AND Real Names are NOT converted.",
      " ",
      "\xFE    Four seconds delay for time to read above text.",
      " ",
      " ",
      "\xFE  FINISHED:  Processed 0 old database records.",
      " ",
      "\xFE  SUMMARY: Converted 0 old database records from TB15PLAY.DAT ",
      "\xFE           file, and wrote them to the new BANKPLAY.DAT file.",
      " ",
  });
  // Two more lines follow the fixed ones: a version line, of which only the start is compared, and
  // a blank one. A wrong count has to stop here, since the loop indexes con.lines.
  ASSERT_EQ(con.lines.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(con.lines[i], expected[i]) << "line " << i;
  EXPECT_TRUE(con.lines[expected.size()].starts_with("\xFE TLBREMAP.EXE v1.20"));
  EXPECT_EQ(con.lines.back(), " ");
}

// The whole screen is compared, so no delay text and no pause may appear on this way out. The
// directory has to stay empty: no database, work file or log.
TEST(RemapTest, MissingOldFileEndsWithCodeOneAndCreatesNothing) {
  TempDir dir;
  FakeConsole con;
  FakeClock clock;
  EXPECT_EQ(Run_Remap(con, clock, dir.path()), 1);
  EXPECT_TRUE(Dir_Names(dir.path()).empty());
  const std::vector<std::string> expected = Join(kOpening, {
      "\xFE   Looking in directory: " + dir.path(),
      "\xFE   Searching for file:   " + dir.path() + "TB15PLAY.DAT",
      " ",
      "\xFE ERROR:  Could Not Find Tavrena's LORD Bank Database File ...",
      "\xFE The file TB15PLAY.DAT is missing from this directory.",
      " ",
      "\xFE To use TLBREMAP to convert your v1.50 BANKPLAY.DAT File ",
      "\xFE into a new BANKPLAY.DAT file, which is compatible with ",
      "\xFE Tavrena's LORD Bank v1.70, rename your existing ",
      "\xFE BANKPLAY.DAT File to TB15PLAY.DAT.  Then re-run TLBREMAP. ",
      " ",
  });
  EXPECT_EQ(con.lines, expected);
  EXPECT_EQ(con.clears, 1);
}

// The old file is found as tb15Play.dat even where the file system tells upper from lower case.
// The screen and the log still call it TB15PLAY.DAT.
TEST(RemapTest, OldFileFoundWhateverItsCaseAndEarlierDatabaseKeptAsOld) {
  TempDir dir;
  Write_Bytes(dir / "tb15Play.dat", Old_File(2));
  Write_Bytes(dir / "BANKPLAY.DAT", std::string(1000, 'Z'));
  FakeConsole con;
  FakeClock clock;
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);
  auto recs = Decode_Bank_Records(Read_Bytes(dir / "BANKPLAY.DAT"));
  // The raw size is checked beside the decoded records, so stray bytes behind the second record
  // would show.
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT").size(), 2 * 127u);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].LordName, "Knight 1");
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.OLD"), std::string(1000, 'Z'));
  EXPECT_TRUE(con.Has("\xFE  The earlier BANKPLAY.DAT was kept as BANKPLAY.OLD."));
  // The old file keeps its own spelling and stays in place, and no work file is left. Its
  // lower-case name sorts last.
  EXPECT_EQ(Dir_Names(dir.path()),
            (std::vector<std::string>{"BANKPLAY.DAT", "BANKPLAY.OLD", "TLBLOG.TXT", "tb15Play.dat"}));
  // The log: the balances the new file holds, then where the old one went.
  std::string want;
  // One balance line for each record written, in file order, then a single line for the run, each
  // ended by CR LF. The records from Old_File have zero balances, so these lines read gold 0 gems
  // 0.
  for (const BankPlayerRec& r : recs)
    want += "2026-12-21 10:00:04 node 0 balance \"" + r.RealName + "\" gold " + std::to_string(r.BankGold) +
            " gems " + std::to_string(r.BankGems) + "\r\n";
  want += "2026-12-21 10:00:04 node 0 remap read 2 written 2 skipped 0 from \"TB15PLAY.DAT\" old \"BANKPLAY.OLD\"\r\n";
  EXPECT_EQ(Read_Bytes(dir / "TLBLOG.TXT"), want);
}

// Nothing to convert replaces nothing, and a database kept earlier as
// BANKPLAY.OLD is never overwritten: the run then refuses before it starts.
TEST(RemapTest, EarlierDatabaseIsNeverLost) {
  struct Case {
    const char* what;
    std::string old_file;
    bool kept_before;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty old file", "", false, 0,
       {"\xFE  SUMMARY: No records to convert in TB15PLAY.DAT, so the earlier",
        "\xFE           BANKPLAY.DAT was left as it was."}},
      {"only unused records", Old_Named("X", "x").b + Old_Named("x", "X").b, false, 0,
       {"\xFE  SUMMARY: No records to convert in TB15PLAY.DAT, so the earlier"}},
      {"BANKPLAY.OLD in the way", Old_File(3), true, 1,
       {"\xFE ERROR:  BANKPLAY.DAT is there, and so is BANKPLAY.OLD, where TLBREMAP",
        "\xFE would keep it.  Nothing was converted or replaced.  Move BANKPLAY.OLD",
        "\xFE somewhere safe (or delete it), then re-run TLBREMAP."}},
  };
  // An earlier database is there in each case. The first two runs end with code 0 although they
  // write nothing; only the BANKPLAY.OLD in the way is an error.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    Write_Bytes(dir / "TB15PLAY.DAT", k.old_file);
    Write_Bytes(dir / "BANKPLAY.DAT", "earlier database");
    if (k.kept_before) Write_Bytes(dir / "BANKPLAY.OLD", "database kept before");
    FakeConsole con;
    FakeClock clock;
    EXPECT_EQ(Run_Remap(con, clock, dir.path()), k.code);
    EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT"), "earlier database");
    // A missing file is expected to read as an empty string here, so the contents alone cannot
    // tell a missing BANKPLAY.OLD from an empty one. The Exists check that follows does.
    EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.OLD"), k.kept_before ? "database kept before" : "");
    EXPECT_EQ(Exists(dir / "BANKPLAY.OLD"), k.kept_before);
    for (const std::string& line : k.lines) EXPECT_TRUE(con.Has(line)) << line;
    // The usual summary would claim that a file was written, so it must not appear in any of these
    // runs.
    EXPECT_FALSE(con.Has("\xFE           file, and wrote them to the new BANKPLAY.DAT file."));
  }
}

// The new database is put in place under BANKPLAY.DAT's lock, as every
// program writes it: taken over while the work file is flushed, the lock
// makes the run back out and BANKPLAY.DAT stands (or stays away).
TEST(RemapTest, ALostLockReplacesNoDatabase) {
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier database" : "no database yet");
    TempDir dir;
    Write_Bytes(dir / "TB15PLAY.DAT", Old_File(3));
    if (earlier) Write_Bytes(dir / "BANKPLAY.DAT", "earlier database");
    FakeConsole con;
    FakeClock clock;
    // Has to be set up before the run and outlive it. It watches for the work file by the start of
    // its name and takes the lock of BANKPLAY.DAT when that file is flushed.
    test::LockStolenAtFlush steal(dir / "BANKPLAY.DAT", test::Work_Name_Prefix(dir / "BANKPLAY.DAT"));
    EXPECT_THROW(Run_Remap(con, clock, dir.path()), LockLost);
    // Shows that the theft really happened during this run; otherwise the exception could have had
    // another cause.
    EXPECT_TRUE(steal.Stolen());
    EXPECT_EQ(Exists(dir / "BANKPLAY.DAT"), earlier);
    if (earlier) {
      EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT"), "earlier database");
    }
  }
}

TEST(RemapTest, IncompleteLastRecordIsReportedAndTheOthersStayConverted) {
  TempDir dir;
  // Two whole records and the first 50 bytes of a third, 292 bytes in all. The rest is neither
  // shown nor counted as processed, but it is reported.
  Write_Bytes(dir / "TB15PLAY.DAT", Old_File(2) + Old_Named("Half", "Half").b.substr(0, 50));
  FakeConsole con;
  FakeClock clock;
  ASSERT_EQ(Run_Remap(con, clock, dir.path()), 0);
  EXPECT_EQ(Decode_Bank_Records(Read_Bytes(dir / "BANKPLAY.DAT")).size(), 2u);
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT").size(), 2 * 127u);
  EXPECT_EQ(con.records_shown, 2);
  // Looks only for the size within a line and wants it exactly once, so the wording around it is
  // free to change.
  EXPECT_EQ(std::count_if(con.lines.begin(), con.lines.end(),
                          [](const std::string& l) { return l.find("50 bytes") != std::string::npos; }),
            1);
  EXPECT_TRUE(con.Has("\xFE  FINISHED:  Processed 2 old database records."));
  EXPECT_TRUE(con.Has("\xFE  SUMMARY: Converted 2 old database records from TB15PLAY.DAT "));
}

TEST(RemapTest, RunEndedAtAPauseLeavesTheEarlierDatabaseAsItWas) {
  TempDir dir;
  Write_Bytes(dir / "TB15PLAY.DAT", Old_File(25));
  Write_Bytes(dir / "BANKPLAY.DAT", "earlier database");
  FakeConsole con;
  // 25 records reach the first pause, after 20, and the exception leaves Run_Remap from there.
  // Nothing may have been put in place by then.
  con.on_key = [] { throw ProgramEnd{130}; };
  FakeClock clock;
  try {
    Run_Remap(con, clock, dir.path());
    ADD_FAILURE() << "the run went on after Ctrl-C";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 130);
  }
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT"), "earlier database");
  // Neither a BANKPLAY.OLD nor a log or work file: the earlier database is set aside only after
  // the last pause.
  EXPECT_EQ(Dir_Names(dir.path()), (std::vector<std::string>{"BANKPLAY.DAT", "TB15PLAY.DAT"}));
}

TEST(RemapTerminalTest, PlainStreamsGetLinesAndGiveOneBytePerPause) {
  for (bool utf8 : {false, true}) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    TerminalRemapConsole con(in[0], out[1], utf8);
    con.Clear_Screen();  // no terminal: no control sequence
    con.Write_Line("\xFE ok\x1b[2J");  // a name holding a terminal control
    // Two bytes are ready at the first wait. A console that read ahead would swallow "b" as well,
    // and the later waits would get the wrong key.
    ASSERT_EQ(write(in[1], "ab", 2), 2);
    con.Wait_Key();
    char rest[4];
    ASSERT_EQ(write(in[1], "c", 1), 1);
    close(in[1]);
    con.Wait_Key();                        // takes "b" only
    EXPECT_EQ(read(in[0], rest, 4), 1);    // "c" is still there
    EXPECT_EQ(rest[0], 'c');
    con.Wait_Key();                        // end of input counts as a key
    // Closes the only write end, so that the read below ends at once instead of blocking if
    // nothing was written. The output fits the pipe, which is why it can be read this late.
    close(out[1]);
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    // This is the whole output, so Clear_Screen added nothing. In UTF-8 the escape byte becomes
    // its CP437 glyph, a left arrow; otherwise it becomes a question mark, while FE goes out as it
    // is.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)),
              utf8 ? "\xE2\x96\xA0 ok\xE2\x86\x90[2J\n" : "\xFE ok?[2J\n");
    close(in[0]);
    close(out[0]);
  }
}

TEST(RemapTerminalTest, TerminalKeyIsReadRawAndCtrlCEndsWithCode130) {
  // The test types on the master side and the console reads the other. O_NOCTTY keeps the pair
  // from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  // Keys typed before the wait must be readable at once, so the line
  // discipline starts without line editing; echo and signals stay on.
  termios before{};
  ASSERT_EQ(tcgetattr(tty, &before), 0);
  before.c_lflag = (before.c_lflag & ~static_cast<tcflag_t>(ICANON)) | ECHO | ISIG;
  before.c_cc[VMIN] = 1;
  before.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(tty, TCSANOW, &before), 0);
  // Compares the local and input flags with those set above. Raw reading changes such flags, and a
  // console that left them changed would spoil the user's shell.
  auto Restored = [&] {
    termios now{};
    tcgetattr(tty, &now);
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag;
  };
  TerminalRemapConsole con(tty, tty, false);

  // Three bytes: escape, [ and A. If the wait took only the escape, the next one would be answered
  // by [ at once, and the poll below would find A and z left over.
  ASSERT_EQ(write(master, "\x1b[A", 3), 3);  // an arrow is one key
  con.Wait_Key();
  EXPECT_TRUE(Restored());
  ASSERT_EQ(write(master, "z", 1), 1);
  con.Wait_Key();
  pollfd p{tty, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a key was left for the next pause";

  // Ctrl-C typed during the wait: the line discipline would swallow it as
  // a signal unless the wait turned signals off. Without it the key never
  // comes, so the typist gives up after a while and hangs up.
  std::atomic<bool> answered{false};
  // Types only once the signal flag is off, which shows that the wait has begun. Both loops are
  // bounded to about two seconds or a little more, so a console that never turns signals off fails
  // the test instead of hanging it.
  std::thread typist([&] {
    for (int i = 0; i < 2000; ++i) {
      termios now{};
      tcgetattr(tty, &now);
      if (!(now.c_lflag & ISIG)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(write(master, "\x03", 1), 1);
    for (int i = 0; i < 2000 && !answered; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!answered) close(master);
  });
  try {
    con.Wait_Key();
    ADD_FAILURE() << "Ctrl-C did not end the program";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 130);
  }
  // Has to come before the join: the typist looks at this flag to tell that the key arrived, and
  // without it would close the master while it is still needed.
  answered = true;
  typist.join();
  EXPECT_TRUE(Restored());
  close(tty);
  close(master);
}

// The built program, copied into a scratch directory so that directory is
// its own.
struct ProgramRun {
  // Stays -1 unless the program exits by itself, so death by a signal cannot be taken for an exit
  // code.
  int status = -1;
  std::string out;
};

// The program works in the directory it lies in, so running it from the build directory would
// convert files there. A copy already made is used again, which lets one test run the program
// twice.
std::string Copy_Program(const TempDir& dir) {
  const std::string exe = dir / "tlbremap";
  if (!Exists(exe)) {
    std::filesystem::copy_file(std::string(TLB_BIN_DIR) + "/tlbremap", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  }
  return exe;
}

ProgramRun Run_Program(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& locale) {
  const std::string exe = Copy_Program(dir);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is at its end from the start, so each pause is answered at once.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out_path = dir / "out.txt";
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, which must not change from here until the
  // program is started. The list ends with a null pointer, as posix_spawn requires.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string env_s = "LC_ALL=" + locale;
  // The child gets this one variable and nothing else, so the locale of the machine running the
  // tests cannot change the output encoding.
  char* envp[] = {env_s.data(), nullptr};
  ProgramRun run;
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.out = Read_Bytes(out_path);
  // Removed so that a later listing of the directory shows only what the program itself left.
  std::filesystem::remove(out_path);
  return run;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Goes on one byte after each match rather than behind it, so two matches may share a byte, such
  // as the line end between two neighbouring lines.
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(RemapProgramTest, ConvertsInItsOwnDirectoryWithPausesAnsweredByEndOfInput) {
  TempDir dir;
  // 44 used records and one unused make two pauses, after 20 and after 40, and a new file of 5588
  // bytes.
  Write_Bytes(dir / "TB15PLAY.DAT", Old_File(44) + Old_Named("x", "X").b);
  ProgramRun run = Run_Program(dir, {}, "C");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with(
      " \n\xFE Running T.L.BANK v1.50 to v1.60/v1.70 Database Conversion Utility.\n"));
  EXPECT_NE(run.out.find("\xFE   Looking in directory: " + dir.path() + "\n"), std::string::npos);
  EXPECT_EQ(Count(run.out, "\n     <PAUSE> \n"), 2u);
  EXPECT_NE(run.out.find("\xFE  NOTES:  Skipped writing 1 database records which \n"),
            std::string::npos);
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT").size(), 44 * 127u);
}

TEST(RemapProgramTest, MissingOldFileExitsOneAndUtf8LocaleGetsUtf8Squares) {
  TempDir dir;
  ProgramRun run = Run_Program(dir, {}, "C.UTF-8");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\xE2\x96\xA0 The file TB15PLAY.DAT is missing from this directory.\n"),
            std::string::npos);
  // No raw FE byte may remain, as it is not valid UTF-8.
  EXPECT_EQ(run.out.find('\xFE'), std::string::npos);
  EXPECT_EQ(Dir_Names(dir.path()), (std::vector<std::string>{"tlbremap"}));
}

// Starts the program itself rather than through Run_Program, because it needs the process id and
// the output while the program is still running. Three records are too few for a pause, so the
// delay is the place to interrupt.
TEST(RemapProgramTest, CtrlCEndsWithCode130AndLeavesTheEarlierDatabase) {
  TempDir dir;
  Write_Bytes(dir / "TB15PLAY.DAT", Old_File(3));
  Write_Bytes(dir / "BANKPLAY.DAT", "earlier database");
  const std::string exe = Copy_Program(dir);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);  // the test runner may ignore it
  // A signal ignored by the parent stays ignored across the start of a program. Setting it back to
  // the default gives the child the state it would have from a shell.
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string exe_s = exe, env_s = "LC_ALL=C";
  char* argv[] = {exe_s.data(), nullptr};
  char* envp[] = {env_s.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // As long as the parent held a write end too, the read loop below would never see the end of the
  // output if the child stopped early.
  close(out[1]);
  // Interrupt it during the four-second wait.
  std::string seen;
  char buf[512];
  // The text is collected because a read may return only part of a line. Its arrival shows that
  // the program has come to the delay.
  while (seen.find("Four seconds delay") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGINT);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // Closed only after the child has ended; a write to a pipe without a reader would kill it by
  // another signal.
  close(out[0]);
  // The program has to catch the interrupt and exit on its own with 130, not die from the signal.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  EXPECT_EQ(Read_Bytes(dir / "BANKPLAY.DAT"), "earlier database");
}

TEST(RemapProgramTest, HelpAndVersionExitZero) {
  TempDir dir;
  ProgramRun help = Run_Program(dir, {"--help"}, "C");
  EXPECT_EQ(help.status, 0);
  // Only key words are looked for, so the help text can be reworded as long as it names both
  // files, both options and the interrupt code.
  for (const char* what : {"TB15PLAY.DAT", "BANKPLAY.OLD", "--help", "--version", "130"}) {
    EXPECT_NE(help.out.find(what), std::string::npos) << what;
  }
  ProgramRun version = Run_Program(dir, {"--version"}, "C");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tlbremap v1.20\n");
  // Neither option may start a conversion or leave a file behind.
  EXPECT_EQ(Dir_Names(dir.path()), (std::vector<std::string>{"tlbremap"}));
}

}  // namespace
}  // namespace tlb
