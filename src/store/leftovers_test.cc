// The sweep of killed runs' work files: which names are ours, which files
// are old enough by the file system's clock, and what is never touched.
#include "store/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fileio.h"
#include "base/temp_dir_testutil.h"
#include "store/context.h"
#include "store/event_log.h"

namespace tlb {
namespace {

using test::Exists;
using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// Sets a file's modification time `age_s` seconds back (without following a link).
void Age(const std::string& path, int64_t age_s) {
  struct timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= static_cast<time_t>(age_s);
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LeftoverName, OursOnly) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".BANK-USE.TXT.4242-1-0a1b2c3d.tmp", true},
      {".INFO.2.17-30-ffffffff.tmp", true},
      {"BANKPLAY.DAX.99-2-12345678.stale", true},
      {".TLBSWEEP.1-1-abcdef01.tmp", true},
      {"BANKPLAY.DAT", false},
      {"BANKTEMP.$$$", false},          // the rewrite's own, removed by the rewrite
      {".BANK-USE.TXT.tmp", false},
      {".BANK-USE.TXT.4242-1-0a1b2c3.tmp", false},  // seven hex digits
      {".BANK-USE.TXT.42x2-1-0a1b2c3d.tmp", false},
      {"BANK-USE.TXT.4242-1-0a1b2c3d.tmp", false},  // a work file's name starts with a dot
      {"..4242-1-0a1b2c3d.tmp", false},
      {".4242-1-0a1b2c3d.stale", false},  // a lock has a name
      {"x.4242-1-0a1b2c3d.tmpx", false},
      {"notes.txt", false},
  };
  for (const auto& k : cases) EXPECT_EQ(Leftover_Name(k.name), k.ours) << k.name;
}

TEST(Leftovers, OldOnesGoLinksYoungOnesAndHeldTargetsStay) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  const std::string old_tmp = ".BANK-USE.TXT.4242-1-0a1b2c3d.tmp";
  const std::string old_stale = "BANKPLAY.DAX.99-2-12345678.stale";
  const std::string young = ".INFO.2.17-30-ffffffff.tmp";
  const std::string held = ".TLB-BACK.DAT.5-1-00000001.tmp";
  const std::string link = ".BANKPLAY.DAT.5-2-00000002.tmp";
  const std::string subdir = ".BANKTIME.DAT.5-3-00000003.tmp";
  Write_Bytes(d + "precious", "keep me");
  for (const std::string& n : {old_tmp, old_stale, young, held}) Write_Bytes(d + n, "half a file");
  ASSERT_EQ(symlink((d + "precious").c_str(), (d + link).c_str()), 0);
  ASSERT_EQ(mkdir((d + subdir).c_str(), 0755), 0);
  Write_Bytes(d + "TLB-BACK.DAX", "");  // its writer holds the lock now
  Write_Bytes(d + "notes.txt", "");
  for (const std::string& n : {old_tmp, old_stale, held, link, subdir, std::string("notes.txt")})
    Age(d + n, kLeftoverAgeS + 5);
  Age(d + young, kLeftoverAgeS - 60);

  std::vector<std::string> lines = Remove_Leftovers(d);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("note leftover removed \"", 0), 0u) << lines[0];
  std::sort(lines.begin(), lines.end());
  EXPECT_NE(lines[0].find("\"" + old_tmp + "\" age "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"" + old_stale + "\" age "), std::string::npos) << lines[1];
  EXPECT_FALSE(Exists(d + old_tmp));
  EXPECT_FALSE(Exists(d + old_stale));
  for (const std::string& n : {young, held, link, subdir, std::string("notes.txt")}) EXPECT_TRUE(Exists(d + n)) << n;
  struct stat st {};
  EXPECT_EQ(lstat((d + link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read_Bytes(d + "precious"), "keep me");
  // The probe is gone again; a second sweep finds nothing more.
  for (const std::string& n : {young, held}) EXPECT_TRUE(Exists(d + n));
  EXPECT_TRUE(Remove_Leftovers(d).empty());
  size_t probes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(".TLBSWEEP.")) ++probes;
  EXPECT_EQ(probes, 0u);
}

// The sweep of a run logs each removal once, a directory named twice swept once.
TEST(Leftovers, TheSweepLogsWhatItRemoved) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  FakeClock clock{LocalTime{2026, 12, 22, 2, 8, 15, 3}};
  StoreContext c{clock};
  c.node = 2;
  Open_Event_Log(c, d);
  const std::string name = ".INFO.2.17-30-ffffffff.tmp";
  Write_Bytes(d + name, "");
  Age(d + name, kLeftoverAgeS * 3);
  Sweep_Leftovers(c, {d, dir.path(), d});
  const std::string log = Read_Bytes(d + "TLBLOG.TXT");
  EXPECT_EQ(log.rfind("2026-12-22 08:15:03 node 2 note leftover removed \"" + name + "\" age ", 0), 0u) << log;
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
  EXPECT_FALSE(Exists(d + name));
}

}  // namespace
}  // namespace tlb
