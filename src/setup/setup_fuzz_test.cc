// Seeded random LORD module lists and configuration files for the set-up
// commands: other programs' lines survive REMOVE whole and in order, and a
// damaged TAVBANK2.DAT reads within its fields. TLB_FUZZ_ROUNDS multiplies
// the rounds, TLB_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/fuzz_testutil.h"
#include "base/clock.h"
#include "base/temp_dir_testutil.h"
#include "console/console.h"
#include "setup/host_files.h"
#include "setup/setup_config.h"

namespace tlb {
namespace {

uint64_t Fuzz_Seed() { return test::Fuzz_Seed(2001); }
int Rounds(int base) { return test::Fuzz_Rounds(base); }

// One line in five may run to 399 bytes, past the 255 the configuration test allows a field; the
// others stay under 40. Bytes are random except LF, so a line may hold NUL or end in CR.
std::string Junk_Line(std::mt19937_64& rng) {
  std::string s;
  size_t n = rng() % 5 == 0 ? rng() % 400 : rng() % 40;
  for (size_t i = 0; i < n; ++i) {
    char ch = static_cast<char>(rng());
    if (ch != '\n') s += ch;
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

TEST(ModuleListFuzz, RemoveTakesOutOurEntriesAndKeepsEveryOtherLine) {
  std::mt19937_64 rng(Fuzz_Seed());
  test::TempDir dir;
  const std::string lord = dir.path();
  const std::string program = "/bbs/Bank/tavbank";
  FakeClock clock;
  Console c(Console::Edition::Local, clock);
  for (int round = 0; round < Rounds(100); ++round) {
    std::string file, want;
    bool drop_next = false;
    size_t n = rng() % 20;
    for (size_t i = 0; i < n; ++i) {
      std::string line;
      switch (rng() % 4) {
        // Half of our lines are in capitals, so a removal that compares case exactly would leave
        // them behind.
        case 0: line = (rng() % 2 ? program : Upper(program)) + " /N* /G/bbs/lord"; break;
        case 1: line = "`!Tavrena's LORD Bank"; break;
        default: line = Junk_Line(rng);
      }
      bool last = i + 1 == n;
      // Only the last line may lack a line end.
      std::string eol = last && rng() % 2 ? "" : (rng() % 3 ? "\r\n" : "\n");
      file += line + eol;
      // What must come out: the same filter, written independently.
      std::string bare = line;
      // A CR just before a lone LF, or at the very end of the file, counts as part of the line
      // end. Before a full CR LF it is content: "x", CR, CR, LF keeps its first CR.
      if (eol != "\r\n" && !bare.empty() && bare.back() == '\r') bare.pop_back();
      if (eol.empty() && line.empty()) break;  // nothing after the last line end
      // This test comes before the match, so a program line right after another is dropped as its
      // title and takes no third line along: program, program, "A" leaves "A".
      if (drop_next) {
        drop_next = false;
        continue;
      }
      if (Upper(bare).find(Upper(program)) != std::string::npos) {
        drop_next = true;
        continue;
      }
      want += bare + "\r\n";
    }
    test::Write_Bytes(lord + "3RDPARTY.DAT", file);
    Remove_Entry(c, lord, lord + "3RDPARTY.DAT", program);
    ASSERT_EQ(test::Read_Bytes(lord + "3RDPARTY.DAT"), want) << "round " << round;
    ASSERT_EQ(test::Read_Bytes(lord + "3RDPARTY.BAK"), file);
  }
}

TEST(ConfigFileFuzz, DamagedConfigurationReadsWithinItsFields) {
  std::mt19937_64 rng(Fuzz_Seed() + 1);
  test::TempDir dir;
  FakeClock clock;
  Console c(Console::Edition::Local, clock);
  for (int round = 0; round < Rounds(120); ++round) {
    std::string file;
    size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      // A 64-bit number is mostly far outside the byte that holds a limit.
      file += rng() % 3 == 0 ? std::to_string(static_cast<int64_t>(rng())) : Junk_Line(rng);
      file += rng() % 2 ? "\r\n" : "\n";
    }
    SetupState s;
    s.ConfigPath = dir / "TAVBANK2.DAT";
    test::Write_Bytes(s.ConfigPath, file);
    Read_Setup_Config(c, s);
    ASSERT_LE(s.Config.SysopLordName.size(), 20u);
    ASSERT_LE(s.Config.LordPath.size(), 255u);
    ASSERT_LE(s.Config.BbsName.size(), 255u);
    // Written and read back, it says the same.
    SetupState back;
    // The names are not compared below, since Write_Config lowers their case.
    back.ConfigPath = s.ConfigPath;
    Write_Config(c, s);
    Read_Setup_Config(c, back);
    ASSERT_EQ(back.Config.LordPath, s.Config.LordPath);
    ASSERT_EQ(back.Config.IgmPath, s.Config.IgmPath);
    ASSERT_EQ(back.Config.MaxVisitsPerDay, s.Config.MaxVisitsPerDay);
    ASSERT_EQ(back.Config.GoldTransfersPerDay, s.Config.GoldTransfersPerDay);
    ASSERT_EQ(back.Config.GemsTransfersPerDay, s.Config.GemsTransfersPerDay);
  }
}

}  // namespace
}  // namespace tlb
