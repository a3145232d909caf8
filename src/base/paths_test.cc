#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/temp_dir_testutil.h"

namespace tlb {
namespace {

TEST(Paths, AddBackslashAppendsTheSeparatorOnce) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"/bbs/lord", "/bbs/lord/"}, {"/bbs/lord/", "/bbs/lord/"}, {"C:", "C:"},
      {"", ""}, {"lord", "lord/"}, {"C:\\LORD\\", "C:\\LORD\\"},
  };
  for (auto& c : cases) EXPECT_EQ(Add_Backslash(c.in), c.out) << c.in;
}

TEST(Paths, PartsAndLockNames) {
  EXPECT_EQ(Dir_Part("/a/b/C.DAT"), "/a/b/");
  EXPECT_EQ(Name_Part("/a/b/C.DAT"), "C.DAT");
  EXPECT_EQ(Dir_Part("C.DAT"), "");
  EXPECT_EQ(Lock_Name("/lord/PLAYER.DAT"), "/lord/PLAYER.DAX");
  EXPECT_EQ(Lock_Name("BANK-USE.TXT"), "BANK-USE.TXX");
  EXPECT_TRUE(Equal_NoCase("player.dat", "PLAYER.DAT"));
  EXPECT_FALSE(Equal_NoCase("player.da", "PLAYER.DAT"));
}

TEST(Paths, FindNoCaseFindsTheNameOnDiskAndKeepsTheDirectory) {
  testing::TempDir d;
  mkdir((d / "Lord").c_str(), 0755);
  testing::Write_Bytes(d / "Lord/player.dat", "p");
  testing::Write_Bytes(d / "Lord/INFO.1", "i");
  EXPECT_EQ(Find_NoCase(d / "Lord/PLAYER.DAT"), d / "Lord/player.dat");
  EXPECT_EQ(Find_NoCase(d / "Lord/info.1"), d / "Lord/INFO.1");
  EXPECT_EQ(Find_NoCase(d / "Lord/INFO.1"), d / "Lord/INFO.1");
  // Missing: the name as asked, for creation under the texts' own name.
  EXPECT_EQ(Find_NoCase(d / "Lord/MAIL3.DAT"), d / "Lord/MAIL3.DAT");
  // The directory's case is never changed.
  EXPECT_EQ(Find_NoCase(d / "LORD/PLAYER.DAT"), d / "LORD/PLAYER.DAT");
}

TEST(FileIo, ReplaceFileLeavesNoTemporaryAndBlocksReadWhatIsThere) {
  testing::TempDir d;
  Replace_File(d / "DB", std::string(300, 'a'));
  Replace_File(d / "DB", std::string(254, 'b'), d / "DB.$$$");
  EXPECT_EQ(File_Size(d / "DB"), 254);
  EXPECT_FALSE(testing::Exists(d / "DB.$$$"));
  EXPECT_FALSE(testing::Exists(d / ".DB.tmp"));
  Write_Block(d / "DB", 127, std::string(127, 'c'));
  EXPECT_EQ(Read_Block(d / "DB", 100, 50), std::string(27, 'b') + std::string(23, 'c'));
  EXPECT_EQ(Read_Block(d / "DB", 250, 127).size(), 4u);  // short at the end
  EXPECT_EQ(File_Size(d / "NONE"), -1);
  EXPECT_FALSE(Read_File(d / "NONE").has_value());
  EXPECT_THROW(Write_Block(d / "NONE", 0, "x"), IoError);  // never creates
}

}  // namespace
}  // namespace tlb
