#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

TEST(Paths, AbsolutePathStartsAtTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(Absolute_Path("INFO.1"), cwd + "/INFO.1");
  EXPECT_EQ(Absolute_Path("."), cwd);
  EXPECT_EQ(Absolute_Path("/lord/INFO.1"), "/lord/INFO.1");
}

TEST(Paths, FindNoCaseFindsTheNameOnDiskAndKeepsTheDirectory) {
  test::TempDir d;
  mkdir((d / "Lord").c_str(), 0755);
  test::Write_Bytes(d / "Lord/player.dat", "p");
  test::Write_Bytes(d / "Lord/INFO.1", "i");
  EXPECT_EQ(Find_NoCase(d / "Lord/PLAYER.DAT"), d / "Lord/player.dat");
  EXPECT_EQ(Find_NoCase(d / "Lord/info.1"), d / "Lord/INFO.1");
  EXPECT_EQ(Find_NoCase(d / "Lord/INFO.1"), d / "Lord/INFO.1");
  // Missing: the name as asked, for creation under the texts' own name.
  EXPECT_EQ(Find_NoCase(d / "Lord/MAIL3.DAT"), d / "Lord/MAIL3.DAT");
  // The directory's case is never changed.
  EXPECT_EQ(Find_NoCase(d / "LORD/PLAYER.DAT"), d / "LORD/PLAYER.DAT");
}

TEST(FileIo, ReplaceFileLeavesNoTemporaryAndBlocksReadWhatIsThere) {
  test::TempDir d;
  Replace_File(d / "DB", std::string(300, 'a'));
  Replace_File(d / "DB", std::string(254, 'b'), d / "DB.$$$");
  EXPECT_EQ(File_Size(d / "DB"), 254);
  EXPECT_FALSE(test::Exists(d / "DB.$$$"));
  EXPECT_FALSE(test::Exists(d / ".DB.tmp"));
  Write_Block(d / "DB", 127, std::string(127, 'c'));
  EXPECT_EQ(Read_Block(d / "DB", 100, 50), std::string(27, 'b') + std::string(23, 'c'));
  EXPECT_EQ(Read_Block(d / "DB", 250, 127).size(), 4u);  // short at the end
  EXPECT_EQ(File_Size(d / "NONE"), -1);
  EXPECT_FALSE(Read_File(d / "NONE").has_value());
  EXPECT_THROW(Write_Block(d / "NONE", 0, "x"), IoError);  // never creates
}

// A work file is never opened through a link planted at its name: a fixed
// name's leftover is unlinked, a unique name is never the planted one, and
// an append never creates a dangling link's target.
TEST(FileIo, WorkFilesAndAppendsNeverFollowAPlantedLink) {
  test::TempDir d, away;
  test::Write_Bytes(away / "victim", "precious");
  struct Case {
    const char* what;
    std::string target;
    std::function<void()> write;
    std::string result;  // at d / "DB"
  } cases[] = {
      {"old fixed temporary name", away / "victim", [&] { Replace_File(d / "DB", "new"); }, "new"},
      {"fixed work name", away / "victim", [&] { Replace_File(d / "DB", "fixed", d / "DB.$$$"); }, "fixed"},
      {"fixed work name, dangling", away / "landing", [&] { Replace_File(d / "DB", "dangling", d / "DB.$$$"); }, "dangling"},
      {"append, dangling", away / "landing", [&] { EXPECT_THROW(Append_Bytes(d / "LOG", "x"), IoError); }, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const char* name : {".DB.tmp", "DB.$$$", "LOG"}) ASSERT_EQ(symlink(k.target.c_str(), (d / name).c_str()), 0);
    k.write();
    EXPECT_EQ(test::Read_Bytes(away / "victim"), "precious");
    EXPECT_FALSE(test::Exists(away / "landing"));
    if (!k.result.empty()) {
      struct stat st {};
      ASSERT_EQ(lstat((d / "DB").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(test::Read_Bytes(d / "DB"), k.result);
    }
    for (const char* name : {".DB.tmp", "DB.$$$", "LOG"}) unlink((d / name).c_str());
  }
}

// A check before the rename that throws (a lost lock) backs the write out:
// the old file stands and no work file is left.
TEST(FileIo, ReplaceBackedOutBeforeTheRenameLeavesTheOldFile) {
  test::TempDir d;
  test::Write_Bytes(d / "DB", "old");
  EXPECT_THROW(Replace_File(d / "DB", "new", "", [] { throw IoError("lock", "DB.DAX", "taken over"); }), IoError);
  EXPECT_THROW(Replace_File(d / "DB", "new", d / "DB.$$$", [] { throw IoError("lock", "DB.DAX", "taken over"); }),
               IoError);
  EXPECT_EQ(test::Read_Bytes(d / "DB"), "old");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"DB"});
  // Another program's work file of the same fixed name is not ours to remove.
  {
    WorkFile mine(d / "DB", d / "DB.$$$");
    unlink((d / "DB.$$$").c_str());
    test::Write_Bytes(d / "DB.$$$", "theirs");
  }
  EXPECT_EQ(test::Read_Bytes(d / "DB.$$$"), "theirs");
}

}  // namespace
}  // namespace tlb
