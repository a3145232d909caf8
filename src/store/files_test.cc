#include "store/copy.h"
#include "store/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/temp_dir_testutil.h"
#include "store/context.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

TEST(FileOps, ExistsCountsDirectoriesAndWildcardsCanOpenDoesNot) {
  TempDir d;
  mkdir((d / "sub").c_str(), 0755);
  Write_Bytes(d / "A.DAT", "1");
  struct Case { std::string name; bool exists; bool can_open; } cases[] = {
      {d / "sub", true, false},
      {d / "A.DAT", true, true},
      {d / "*.DAT", true, false},
      {d / "*.TXT", false, false},
      {d / "B.DAT", false, false},
      {"", false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(File_Exists(c.name), c.exists) << c.name;
    EXPECT_EQ(Can_Open(c.name), c.can_open) << c.name;
  }
  Delete_If_Exists(d / "sub");  // a directory is left alone
  EXPECT_TRUE(Exists(d / "sub"));
  Delete_If_Exists(d / "A.DAT");
  EXPECT_FALSE(Exists(d / "A.DAT"));
  Delete_If_Exists(d / "A.DAT");
}

TEST(FileOps, CopyFileNeverOverwrites) {
  TempDir d;
  std::string big(200000, 'q');
  big[12345] = '\0';
  Write_Bytes(d / "SRC", big);
  EXPECT_TRUE(Copy_File(d / "SRC", d / "DST"));
  EXPECT_EQ(Read_Bytes(d / "DST"), big);

  Write_Bytes(d / "OLD", "keep me");
  int waits = 0;
  EXPECT_FALSE(Copy_File(d / "SRC", d / "OLD", [&] { ++waits; }));
  EXPECT_EQ(Read_Bytes(d / "OLD"), "keep me");
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(Copy_File(d / "SRC", d / "OLD"));  // no keyboard: no wait, still no copy
  EXPECT_FALSE(Copy_File(d / "MISSING", d / "NEW"));
  EXPECT_FALSE(Exists(d / "NEW"));
  // A source that fails to read (offset 0 of /proc/self/mem gives EIO):
  // an I/O error, and no half copy under the name.
  EXPECT_THROW(Copy_File("/proc/self/mem", d / "NEW"), IoError);
  EXPECT_FALSE(Exists(d / "NEW"));
}

TEST(FileOps, AppendLineCreatesAppendsAndStartsFresh) {
  TempDir d;
  FakeClock clock;
  StoreContext run{clock};
  Append_Line("one", d / "NEWS.TXT", false, &run);
  Append_Line("two", d / "NEWS.TXT", false, &run);
  EXPECT_EQ(Read_Bytes(d / "NEWS.TXT"), "one\r\ntwo\r\n");
  EXPECT_FALSE(Exists(d / "NEWS.TXX"));
  Append_Line("three", d / "NEWS.TXT", true, nullptr);
  EXPECT_EQ(Read_Bytes(d / "NEWS.TXT"), "three\r\n");
  EXPECT_THROW(Append_Line("x", d / "nodir/F.TXT", false, &run), IoError);
}

// Names in a directory, sorted (left-over work files show here).
std::vector<std::string> Dir_Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileOps, CopyFileChecked) {
  TempDir dir;
  std::string big(5000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Write_Bytes(dir / "SRC", big);
  Write_Bytes(dir / "OLD", std::string(9000, 'o'));

  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "NEW"), CopyResult::Copied);
  EXPECT_EQ(Read_Bytes(dir / "NEW"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "OLD"), CopyResult::Copied);  // replaced, not merged
  EXPECT_EQ(Read_Bytes(dir / "OLD"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "SRC"), CopyResult::Same_File);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir.path() + "./SRC"), CopyResult::Same_File);
  EXPECT_EQ(Read_Bytes(dir / "SRC"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "NONE", dir / "X"), CopyResult::No_Source);
  EXPECT_FALSE(Exists(dir / "X"));
  EXPECT_EQ(Copy_File_Checked(dir.path(), dir / "X"), CopyResult::No_Source);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "no/such/dir"), CopyResult::No_Target);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", "/dev/full"), CopyResult::Incomplete);
  EXPECT_EQ(Dir_Names(dir.path()), (std::vector<std::string>{"NEW", "OLD", "SRC"}));  // no work file left
}

// A copy that fails half-way (here a source that cannot be read: reading
// /proc/self/mem at offset 0 fails with EIO) leaves the old target whole.
TEST(FileOps, CopyFileCheckedKeepsOldTargetOnFailure) {
  TempDir dir;
  Write_Bytes(dir / "OLD", "old backup");
  EXPECT_EQ(Copy_File_Checked("/proc/self/mem", dir / "OLD"), CopyResult::Incomplete);
  EXPECT_EQ(Read_Bytes(dir / "OLD"), "old backup");
  EXPECT_FALSE(Exists(dir / ".OLD.tmp"));
  EXPECT_EQ(Dir_Names(dir.path()), (std::vector<std::string>{"OLD"}));
}

// A link planted at the work file's old fixed name (".OLD.tmp") is never
// written through: its target stays as it was, or is never made.
TEST(FileOps, CopyFileCheckedNeverWritesThroughAPlantedLink) {
  TempDir dir, away;
  Write_Bytes(dir / "SRC", "new copy");
  Write_Bytes(away / "victim", "precious");
  for (const char* target : {"victim", "landing"}) {
    SCOPED_TRACE(target);
    Write_Bytes(dir / "OLD", "old backup");
    ASSERT_EQ(symlink((away / target).c_str(), (dir / ".OLD.tmp").c_str()), 0);
    EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "OLD"), CopyResult::Copied);
    EXPECT_EQ(Read_Bytes(away / "victim"), "precious");
    EXPECT_FALSE(Exists(away / "landing"));
    struct stat st {};
    ASSERT_EQ(lstat((dir / "OLD").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Read_Bytes(dir / "OLD"), "new copy");
    ASSERT_EQ(unlink((dir / ".OLD.tmp").c_str()), 0);
  }
}

TEST(FileOps, EraseFile) {
  TempDir dir;
  Write_Bytes(dir / "F", "x");
  EXPECT_EQ(Erase_File(dir / "F"), 0);
  EXPECT_FALSE(Exists(dir / "F"));
  EXPECT_EQ(Erase_File(dir / "F"), 255);
  EXPECT_EQ(Erase_File(""), 255);
  EXPECT_EQ(Erase_File(dir.path()), 1);  // a directory is found but not a file to erase
}

}  // namespace
}  // namespace tlb
