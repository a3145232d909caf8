// Seeded random inputs for the node file INFO.<node>, PLAYER.DAT's size
// and the marriage files: no crash, no read outside a record (the
// sanitizer run watches). TLB_FUZZ_ROUNDS
// multiplies the rounds, TLB_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/fuzz_testutil.h"
#include "base/clock.h"
#include "base/errors.h"
#include "console/console.h"
#include "host/host_player.h"
#include "host/host_testutil.h"
#include "hostdoor/node_testutil.h"
#include "hostdoor/node_info.h"

namespace tlb {
namespace {

using test::Lord_Fixture;
using test::Sample_Player;

// Seed 2007 is the default. Each test adds its own offset (2, 3 or 4), so the three draw different
// junk while one replayed seed still fixes them all.
uint64_t Fuzz_Seed() { return test::Fuzz_Seed(2007); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

// The list handed to the base holds values next to the 20 and 50 character field limits, the
// 127/128 sign edge and 255, with the backtick, CR, LF and escape bytes among them.
struct Junk : test::Junk {
  explicit Junk(uint64_t seed) : test::Junk(seed, {0, 1, 20, 21, 50, 51, 127, 128, 255, '`', '\r', '\n', 0x1b, '-'}) {}
  // A line that looks like one of LORD's more often than not.
  std::string Line() {
    // Below(6) yields 0 to 5 and the default takes both 4 and 5, so short text comes up twice as
    // often as each other kind.
    switch (Below(6)) {
      // Going through int32_t turns large draws negative, so number lines also carry values that
      // fit neither 16 nor 8 bits.
      case 0: return std::to_string(static_cast<int64_t>(static_cast<int32_t>(rng())));
      // 0 to 3 are real record numbers in the four-player test; 4 is the first one past the end.
      case 1: return std::to_string(Below(5));
      case 2: return "";
      case 3: return Text(Below(300));
      default: return Text(Below(25));
    }
  }
};

// One run of the door start-up's node reading and the write-back at the end.
struct NodeRun {
  // The clock must be declared before the console, which is constructed with it. Members are
  // destroyed in reverse, so the clock and sink outlive the console that refers to them.
  FakeClock clock{LocalTime{2026, 4, 20, 10, 0, 0, 0}};
  RecordingSink sink;
  Console c{Console::Edition::Door, clock};
  HostState h;
  NodeRun() { c.remote = &sink; }
};

// Each round must end in one of three ways: a full read, ProgramEnd or IoError. Another exception
// type escapes the try block and fails the test.
TEST(NodeFileFuzz, AnyNodeFileReadsWithinItsFieldsOrEndsCleanly) {
  Lord_Fixture lord;
  for (int i = 0; i < 4; ++i)
    lord.Add_Player(Sample_Player("Player" + std::to_string(i), "Real " + std::to_string(i)));
  const std::string players = lord.Player_Bytes();
  Junk j(Fuzz_Seed() + 2);
  int read_ok = 0;
  for (int round = 0; round < Rounds(600); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string file;
    // 0 to 17 lines, so files both shorter and longer than the 14 expected turn up.
    int lines = static_cast<int>(j.Below(18));
    for (int i = 0; i < lines; ++i) file += j.Line() + (j.Below(3) ? "\r\n" : "\n");
    // One round in three gets a tail with no line end, the case of a last line cut off by the end
    // of the file.
    if (j.Below(3) == 0) file += j.Text(j.Below(40));
    // One round in eight drops the line structure altogether for up to 1999 bytes of noise.
    if (j.Below(8) == 0) file = j.Text(j.Below(2000));
    lord.Write_Info_Raw(1, file);

    NodeRun run;
    Point_Door(run.c, lord, 1);
    try {
      Read_Node_Info(run.c, run.h);
    } catch (const ProgramEnd&) {
      continue;
    } catch (const IoError&) {
      ASSERT_FALSE(run.h.HostPlayerLoaded);  // a PlayNum past the last record
      ASSERT_EQ(lord.Player_Bytes(), players);
      continue;
    }
    ++read_ok;
    const HostState& h = run.h;
    ASSERT_TRUE(h.HostPlayerLoaded);
    // PlayNum is kept in 8 bits, so a junk number may wrap to a valid one; whatever it became, a
    // loaded record has to be one of 0 to 3.
    ASSERT_LT(h.PlayNum, 4);
    ASSERT_LE(h.InfoLine2.size(), 2u);
    ASSERT_LE(h.InfoName.size(), 50u);
    ASSERT_LE(h.InfoLine12.size(), 8u);
    ASSERT_LE(run.c.door.UserName.size(), 30u);
    ASSERT_LE(run.c.door.FirstName.size(), 20u);
    ASSERT_LE(run.c.door.LastName.size(), 20u);
    ASSERT_EQ(h.Player.LordName, "Player" + std::to_string(h.PlayNum));

    // The write-back is 14 CR LF lines, and reading and writing it again
    // changes nothing: the first rewrite already said all it keeps.
    Write_Node_Info(run.c, run.h);
    std::string once = lord.Read_Info(1);
    size_t crlf = 0;
    for (size_t p = 0; (p = once.find("\r\n", p)) != std::string::npos; p += 2) ++crlf;
    ASSERT_EQ(crlf, static_cast<size_t>(kInfoLines)) << once;
    NodeRun again;
    Point_Door(again.c, lord, 1);
    Read_Node_Info(again.c, again.h);
    Write_Node_Info(again.c, again.h);
    ASSERT_EQ(lord.Read_Info(1), once);
    ASSERT_EQ(lord.Player_Bytes(), players);  // reading never writes PLAYER.DAT
  }
  EXPECT_GT(read_ok, 0);  // the junk left enough files readable to mean something
}

TEST(NodeFileFuzz, TruncatedAndOversizedPlayerFilesNeverReadPastTheFile) {
  Lord_Fixture lord;
  lord.Add_Player(Sample_Player("Player0", "Real 0"));
  lord.Add_Player(Sample_Player("Player1", "Real 1"));
  const std::string whole = lord.Player_Bytes();
  Junk j(Fuzz_Seed() + 3);
  for (int round = 0; round < Rounds(200); ++round) {
    // The file has two records and the size runs to just under three, so it is cut short in some
    // rounds and padded with junk in others.
    size_t size = j.Below(static_cast<uint32_t>(3 * kHostPlayerSize));
    std::string bytes = whole.substr(0, std::min(size, whole.size()));
    if (size > whole.size()) bytes += j.Text(size - whole.size());
    std::FILE* f = std::fopen(lord.Player_Path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    int n = static_cast<int>(j.Below(4));
    test::InfoFile info;
    info.PlayNum = std::to_string(n);
    lord.Write_Info(1, info);
    NodeRun run;
    Point_Door(run.c, lord, 1);
    // Record n is readable only if its end lies within the file. At 2.5 records, n = 1 needs 2 and
    // loads, while n = 2 needs 3 and must throw.
    bool whole_record = (static_cast<size_t>(n) + 1) * kHostPlayerSize <= size;
    if (whole_record) {
      Read_Node_Info(run.c, run.h);
      // Encoding the decoded record must give back the same bytes, even where the record is junk.
      ASSERT_EQ(Encode_Host_Player(run.h.Player), bytes.substr(static_cast<size_t>(n) * kHostPlayerSize, kHostPlayerSize));
    } else {
      ASSERT_THROW(Read_Node_Info(run.c, run.h), IoError) << "size " << size << " record " << n;
      ASSERT_FALSE(run.h.HostPlayerLoaded);
    }
    ASSERT_EQ(lord.Player_Bytes(), bytes);
  }
}

TEST(NodeFileFuzz, JunkMarriageFilesGiveOneOfTheKnownSpouses) {
  Lord_Fixture lord;
  lord.Add_Player(Sample_Player("Player0", "Real 0"));
  Junk j(Fuzz_Seed() + 4);
  for (int round = 0; round < Rounds(300); ++round) {
    bool violet = j.Below(2) == 0;
    // One round in three starts with "0", the number of the only player, so the matching branch is
    // reached and not just the " " result.
    std::string contents = j.Below(3) == 0 ? "0\r\n" + j.Text(j.Below(20)) : j.Line() + j.Text(j.Below(30));
    lord.Write_Marriage(violet, contents);
    lord.Write_Marriage(!violet, j.Text(j.Below(30)));
    NodeRun run;
    lord.Write_Info(1, {});
    Point_Door(run.c, lord, 1);
    Read_Node_Info(run.c, run.h);
    // A negative Spouse sends the lookup to the marriage files, and Sex then picks the file: 0 for
    // Violet, 5 for Seth Able.
    run.h.Player.Spouse = -1;
    run.h.Player.Sex = violet ? 0 : 5;
    Find_Spouse(run.c, run.h, lord.Dir());
    const std::string& s = run.h.SpouseName;
    ASSERT_TRUE(s == " " || s == "Violet" || s == "Seth Able") << s;
  }
}

}  // namespace
}  // namespace tlb
