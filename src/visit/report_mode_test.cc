#include "visit/report_mode.h"

#include <sys/time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bankdb/bank_state.h"
#include "bankdb/bank_testutil.h"
#include "base/clock.h"
#include "base/temp_dir_testutil.h"
#include "console/console.h"
#include "store/files.h"
#include "store/lock.h"
#include "visit/visit_testutil.h"

namespace tlb {
namespace {

using test::Customer;

// The sysop at the local console of a bank directory, the lines that reach
// the console's plain output, and a keyboard that answers every pause.
class ReportModeTest : public testing::Test {
 protected:
  ReportModeTest() {
    c.plain = &plain;
    c.keys = &keys;
    b = Make_Bank_State(dir.path());
  }

  // Splits the recorded output at line feeds. Text after the last line feed is left out, so an
  // unfinished line does not show up here.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const std::string& t = plain.Bytes();
    size_t start = 0;
    for (size_t p; (p = t.find('\n', start)) != std::string::npos; start = p + 1)
      out.push_back(t.substr(start, p - start));
    return out;
  }
  // The lines from the first one equal to `from` on (none when absent).
  std::vector<std::string> Lines_From(const std::string& from) const {
    std::vector<std::string> all = Lines();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == from) return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
    return {};
  }
  // A lock file an earlier run left behind an hour ago.
  void Left_Behind_Lock(const std::string& name) {
    // Both times passed to utimes, access and modification, are set back 3600 seconds, so the
    // empty file looks abandoned.
    const std::string path = dir.path() + name;
    test::Write_Bytes(path, "");
    struct timeval old[2];
    gettimeofday(&old[0], nullptr);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(utimes(path.c_str(), old), 0);
  }
  // The cast lets this const helper read the clock through Mono_Ms.
  int64_t Waited_Ms() const { return const_cast<FakeClock&>(clock).Mono_Ms() - start_ms; }

  test::TempDir dir;
  // The clock must be declared before the console that refers to it and before start_ms, which
  // reads it, as members are built in this order.
  FakeClock clock{LocalTime{2026, 4, 20, 1, 9, 30, 0}};
  Console c{Console::Edition::Local, clock};
  RecordingSink plain;
  test::EnterKeys keys;
  BankState b;
  int64_t start_ms = clock.Mono_Ms();
};

TEST_F(ReportModeTest, WithoutADatabaseSaysSoAndLeavesTheReportFile) {
  // The round without a report file has to come first, because the file written in the second
  // stays in the directory.
  for (bool old_report : {false, true}) {
    SCOPED_TRACE(old_report);
    plain.Clear();
    start_ms = clock.Mono_Ms();
    if (old_report) test::Write_Bytes(b.Files.Report, "last week's report\r\n");

    // This overload builds its own BankState from the file names, so the fixture's b is not
    // changed.
    Run_Report_Mode(c, b.Files);

    // The whole output is compared, which also proves that neither the display nor the clean-up
    // follows the error.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           " ",
                           old_report ? "     Rewriting the IGM Usage Report file - BANK-USE.TXT."
                                      : "     Creating the IGM Usage Report file - BANK-USE.TXT - now.",
                           " ",
                           "   Using database file:  " + dir.path() + "BANKPLAY.DAT",
                           "   Using report file:    " + dir.path() + "BANK-USE.TXT",
                           " ",
                           "  ERROR: Could not locate the BANKPLAY.DAT IGM database file.",
                           " ",
                           "  Please make sure that you have one before using TAVBANK REPORT.",
                           "  3-seconds delay before TAVBANK.EXE halts operation.",
                       }));
    EXPECT_EQ(Waited_Ms(), 3000);
    EXPECT_EQ(test::Read_Bytes(b.Files.Report), old_report ? "last week's report\r\n" : "");
    // The text check alone could not tell a missing file from an empty one, as both read as "".
    EXPECT_EQ(File_Exists(b.Files.Report), old_report);
  }
}

TEST_F(ReportModeTest, WritesShowsAndCleansUp) {
  struct Case {
    std::vector<std::string> left_behind;
    std::vector<std::string> closing;  // from the clean-up line on
    int64_t waited_ms;                 // 4 s before the display, then the closing delays
  };
  const std::string cleanup = "  Executing temporary IGM data files clean-up process. ";
  const std::string two_s = "     Two-seconds delay before TAVBANK.EXE program termination.";
  // Without locks the wait is 4000 + 2000 ms. Two locks add the 3000 ms message delay and
  // kStaleLockMs once, not once per lock. One name is in upper case and one in lower case, and
  // both must be found.
  const Case cases[] = {
      {{}, {cleanup, " ", two_s}, 6000},
      {{"TLB-BACK.DAX", "tlbedit.cfx"},
       {cleanup, " ", "  Deleted 2 temporary IGM data files.  3 seconds delay. ", " ", two_s},
       9000 + kStaleLockMs},  // left-over locks are watched for the stale limit first
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.left_behind.size());
    plain.Clear();
    test::Write_Database(b.Files.Database, {Customer("Ann Lee", "Lady Ann", 1234567, 0)});
    test::Write_Bytes(b.Files.Report, "last week's report\r\n");
    for (const std::string& name : k.left_behind) Left_Behind_Lock(name);
    start_ms = clock.Mono_Ms();

    // The overload taking a BankState is used so that StaleLockCount can be read afterwards.
    Run_Report_Mode(c, b);

    const std::vector<std::string> lines = Lines();
    // Stops the test here if the output is too short for the indexes below.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[1], "     Rewriting the IGM Usage Report file - BANK-USE.TXT.");
    EXPECT_EQ(lines[3], "   Using database file:  " + dir.path() + "BANKPLAY.DAT");
    EXPECT_EQ(lines[4], "   Using report file:    " + dir.path() + "BANK-USE.TXT");
    EXPECT_EQ(lines[5], " ");
    EXPECT_EQ(lines[6], "     Finished writing Tavrena's Lord Bank's IGM Usage Reports file.");
    EXPECT_EQ(lines[7], " ");  // the display starts

    // The new file is written, then shown.
    const std::string report = test::Read_Bytes(b.Files.Report);
    EXPECT_TRUE(report.starts_with("      Tavrena's LORD Bank:  Customers Activity Report #1:    \r\n"));
    EXPECT_NE(report.find("Lady Ann               1,234,567       0        NONE            NONE         \r\n"),
              std::string::npos);
    // On screen the same row has one more space at each end, added by Display_File, and no CR.
    EXPECT_FALSE(Lines_From(" Lady Ann               1,234,567       0        NONE            NONE          ").empty());

    // Compares everything from the clean-up line to the end, so an extra closing line would fail
    // too.
    EXPECT_EQ(Lines_From(cleanup), k.closing);
    EXPECT_EQ(b.StaleLockCount, static_cast<int>(k.left_behind.size()));
    for (const std::string& name : k.left_behind) EXPECT_FALSE(File_Exists(dir.path() + name));
    EXPECT_EQ(Waited_Ms(), k.waited_ms);
  }
}

}  // namespace
}  // namespace tlb
