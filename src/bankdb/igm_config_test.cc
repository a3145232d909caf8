/*
 * Checks how the configuration file is decoded, corrected and rewritten, and what the visitor sees
 * meanwhile. The fixture tests write a file into the temporary directory, run Read_Config with a
 * recording Show, and then compare b.Config, the bytes on disk and the screens. The parse tests
 * call Decode_Config directly on strings and need no files. Most fixture tests start from Good(),
 * whose text needs no correction, so a single altered line accounts for any difference.
 */
#include "bankdb/igm_config.h"

#include <gtest/gtest.h>

#include "bankdb/bank_testutil.h"
#include "base/text.h"
#include "base/errors.h"

namespace tlb {
namespace {

using test::Has_Line;
using test::Read_Bytes;
using test::Write_Bytes;

class ConfigTest : public test::BankFixture {
 protected:
  // A file that agrees with the directories the run has.
  std::string Good(const std::string& visits = "5", const std::string& bbs = "Some BBS") {
    // The order is fixed by the format: LORD directory, bank directory, sysop's name, sysop's LORD
    // name, BBS name, then the visit, gold and gems limits.
    return h.LordDir + "\r\n" + dir.path() + "\r\nSysop Name\r\nSysop\r\n" + bbs + "\r\n" + visits +
           "\r\n3\r\n2\r\n";
  }
};

TEST_F(ConfigTest, ReadsTheEightLinesAndLeavesAGoodFileAlone) {
  Write_Bytes(b.Files.Config, Good());
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  EXPECT_EQ(b.Config.LordPath, h.LordDir);
  EXPECT_EQ(b.Config.IgmPath, dir.path());
  EXPECT_EQ(b.Config.SysopName, "Sysop Name");
  EXPECT_EQ(b.Config.SysopLordName, "Sysop");
  EXPECT_EQ(b.Config.BbsName, "Some BBS");
  EXPECT_EQ(b.Config.MaxVisitsPerDay, 5);
  EXPECT_EQ(b.Config.GoldTransfersPerDay, 3);
  EXPECT_EQ(b.Config.GemsTransfersPerDay, 2);
  EXPECT_FALSE(b.Config.HomeBbsFlag);
  EXPECT_FALSE(b.Config.SysopFlag);
  // The same bytes, no pause and no output together show that neither a correction nor a rewrite
  // took place.
  EXPECT_EQ(Read_Bytes(b.Files.Config), Good());
  EXPECT_EQ(c.shown.mores, 0);
  EXPECT_TRUE(c.shown.bytes.empty());
}

TEST_F(ConfigTest, LimitsAboveFiftyAreRewrittenWithoutAMessage) {
  // 75 is clamped to 50 while decoding, which alone asks for the rewrite; both paths agree, so no
  // error screen appears.
  Write_Bytes(b.Files.Config, Good("75"));
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  EXPECT_EQ(b.Config.MaxVisitsPerDay, 50);
  EXPECT_EQ(Read_Bytes(b.Files.Config), Good("50"));
  EXPECT_EQ(c.shown.mores, 1);  // the pause after the rewrite
  EXPECT_FALSE(Has_Line(Lines(), "  IGM Config File rewritten to use corrected IGM Path."));
}

// Leading blanks and tabs are skipped and digits count up to the first other character, so "7
// visits" is 7. Text without a number gives 0 and does not count as clamped, whereas "-4" also
// gives 0 but does. 50 is the last value accepted unchanged, and a number too large for 32 bits
// still ends at 50.
TEST(ConfigParse, OddLimitLines) {
  struct Case {
    const char* line;
    int want;
    bool clamped;
  } cases[] = {
      {"12", 12, false}, {"", 0, false},     {"abc", 0, false}, {"7 visits", 7, false},
      {"50", 50, false}, {"51", 50, true},   {"300", 50, true}, {"-4", 0, true},
      {"99999999999", 50, true}, {" 12", 12, false}, {"\t9", 9, false},
  };
  for (const Case& k : cases) {
    bool clamped = false;
    // Five filler lines put the tested text on the sixth line, the visit limit; the two lines
    // after it hold valid limits, so only the tested one can set clamped.
    IgmConfig cfg = Decode_Config(std::string("a\nb\nc\nd\ne\n") + k.line + "\n1\n1\n", kVisitFields, &clamped);
    EXPECT_EQ(cfg.MaxVisitsPerDay, k.want) << k.line;
    EXPECT_EQ(clamped, k.clamped) << k.line;
  }
}

TEST(ConfigParse, ShortFilesAndLongLines) {
  // Only the two directory lines are present: absent text fields stay empty and absent limits are
  // 0.
  IgmConfig cfg = Decode_Config("/lord/\n/bank/\n", kVisitFields);
  EXPECT_EQ(cfg.IgmPath, "/bank/");
  EXPECT_EQ(cfg.SysopName, "");
  EXPECT_EQ(cfg.GemsTransfersPerDay, 0);

  std::string longline(400, 'n');
  // Each of the five text lines is 400 characters long and the last has no line end; each is cut
  // to its own field's length.
  cfg = Decode_Config(longline + "\r\n" + longline + "\r\n" + longline + "\r\n" + longline + "\r\n" + longline, kVisitFields);
  EXPECT_EQ(cfg.LordPath.size(), 100u);
  EXPECT_EQ(cfg.SysopName.size(), 50u);
  EXPECT_EQ(cfg.SysopLordName.size(), 20u);
  EXPECT_EQ(cfg.BbsName.size(), 50u);
  EXPECT_TRUE(Decode_Config("", kVisitFields).LordPath.empty());
}

TEST_F(ConfigTest, IgmPathInAnotherCaseIsTheSameDirectory) {
  std::string text = Good();
  std::string upper = Up_Str(dir.path());
  // The first CR LF ends the LORD directory line, so the bank directory starts two characters
  // after it.
  text.replace(text.find("\r\n") + 2, dir.path().size(), upper);
  Write_Bytes(b.Files.Config, text);
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  // The spelling in the file is kept, not replaced by the run's own, because a difference in case
  // alone is no error.
  EXPECT_EQ(b.Config.IgmPath, upper);
  EXPECT_EQ(Read_Bytes(b.Files.Config), text);
  EXPECT_TRUE(c.shown.bytes.empty());
}

TEST_F(ConfigTest, AnotherLordPathIsCorrected) {
  std::string text = Good();
  text.replace(0, h.LordDir.size(), "/elsewhere/lord");
  Write_Bytes(b.Files.Config, text);
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  EXPECT_EQ(b.Config.LordPath, h.LordDir);
  EXPECT_EQ(Read_Bytes(b.Files.Config), Good());
  auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "  ERROR:  Invalid LORD Directory Path detected in TAVBANK2.DAT."));
  EXPECT_TRUE(Has_Line(lines, "  LORD Path reset to:  " + h.LordDir));
  EXPECT_TRUE(Has_Line(lines, "  IGM Config File rewritten to use corrected LORD Path."));
  EXPECT_FALSE(Has_Line(lines, "  ERROR:  Invalid IGM Directory Path detected in TAVBANK2.DAT."));
  // One pause belongs to the error screen and one follows the rewrite.
  EXPECT_EQ(c.shown.mores, 2);
}

TEST_F(ConfigTest, AWrongIgmPathIsCorrectedWithItsTrailingSlash) {
  std::string text = Good();
  // Paths are compared as text, so the same directory without its final slash counts as wrong and
  // is put back with it.
  std::string dir_no_slash = dir.path().substr(0, dir.path().size() - 1);
  text.replace(text.find("\r\n") + 2, dir.path().size(), dir_no_slash);
  Write_Bytes(b.Files.Config, text);
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  EXPECT_EQ(Read_Bytes(b.Files.Config), Good());
  EXPECT_TRUE(Has_Line(Lines(), "  IGM Path reset to:  " + dir.path()));
}

// The BBS name must match in full apart from case: one trailing blank or an added word clears the
// flag. The visitor's name is compared without colour codes, so "`2Sir `%John" matches "sir john",
// while "Sir Johnny" does not match "Sir John".
TEST_F(ConfigTest, Flags) {
  struct Case {
    const char* bbs;
    const char* sysop_lord;
    const char* visitor_lord;
    bool home, sysop;
  } cases[] = {
      {"HOLLOW STEEPLE", "Nobody", "Sir John", true, false},
      {"hoLLow Steeple", "Nobody", "Sir John", true, false},
      {"HOLLOW STEEPLE ", "Nobody", "Sir John", false, false},
      {"Hollow Steeple BBS", "Nobody", "Sir John", false, false},
      {"Other", "sir john", "`2Sir `%John", false, true},
      {"Other", "Sir John", "Sir Johnny", false, false},
  };
  for (const Case& k : cases) {
    // Both paths agree with the run in each case, so no correction interferes and only the names
    // decide the flags.
    std::string text = h.LordDir + "\r\n" + dir.path() + "\r\nS\r\n" + k.sysop_lord + "\r\n" + k.bbs + "\r\n5\r\n3\r\n2\r\n";
    Write_Bytes(b.Files.Config, text);
    h.Player.LordName = k.visitor_lord;
    EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
    EXPECT_EQ(b.Config.HomeBbsFlag, k.home) << k.bbs;
    EXPECT_EQ(b.Config.SysopFlag, k.sysop) << k.visitor_lord;
  }
}

// The screen here; the end of the run (code 1, the line on standard
// error) is the visit's (visit_test.cc).
TEST_F(ConfigTest, MissingFileShowsItsScreenAndReturnsTheLineForTheSysop) {
  // No file was written beforehand, so the path in the message is the configured one in its usual
  // spelling.
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)),
            "Read_Config Error: the IGM was unable to find the TAVBANK2.DAT IGM config file! Searched for: " +
                b.Files.Config);
  auto lines = Lines();
  EXPECT_TRUE(Has_Line(lines, "  The IGM was unable to find the TAVBANK2.DAT IGM config file!"));
  EXPECT_TRUE(Has_Line(lines, "    Searched for:  " + b.Files.Config));
  EXPECT_TRUE(Has_Line(lines, "  Returning you to LORD's Other Places Menu now."));
  EXPECT_EQ(c.shown.mores, 1);
  // A failed read of the configuration must not leave a new database behind.
  EXPECT_FALSE(test::Exists(b.Files.Database));
}

TEST_F(ConfigTest, AFileNamedInLowerCaseIsFoundAndRewrittenInPlace) {
  Write_Bytes(dir / "tavbank2.dat", Good("60"));
  EXPECT_EQ(Read_Config(c, b, h, Show_On(c)), std::nullopt);
  EXPECT_EQ(b.Config.MaxVisitsPerDay, 50);
  EXPECT_EQ(Read_Bytes(dir / "tavbank2.dat"), Good("50"));
  // The upper-case name must not appear beside the lower-case one: the rewrite replaces the file
  // that was found.
  EXPECT_FALSE(test::Exists(b.Files.Config));
}

}  // namespace
}  // namespace tlb
