// The entry of tavbank: the mode of the first word, the sysop-side screens
// and the REPORT mode.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bankdb/bank_testutil.h"
#include "base/errors.h"
#include "visit/local_screens.h"
#include "visit/setup_mode.h"
#include "visit/tavbank.h"
#include "visit/visit_testutil.h"

namespace tlb::test {
namespace {

TEST(TavbankTest, FirstWordSelectsTheMode) {
  struct Case {
    const char* word;
    Mode mode;
  } cases[] = {
      {"", Mode::Usage},          {"INSTALL", Mode::Install}, {"install", Mode::Install},
      {"Config", Mode::Config},   {"remove", Mode::Remove},   {"report", Mode::Report},
      {"REPORT", Mode::Report},   {"/N1", Mode::Igm},         {"INSTALLX", Mode::Igm},
      {" REPORT", Mode::Igm},     {"REPORTS", Mode::Igm},
      {"watch", Mode::Watch},     {"WATCH1", Mode::Igm},
      {"kick", Mode::Kick},       {"KICK", Mode::Kick},       {"KICKS", Mode::Igm},
      {"audit", Mode::Audit},     {"AUDITS", Mode::Igm},
  };
  for (const Case& k : cases) EXPECT_EQ(Select_Mode(k.word), k.mode) << "\"" << k.word << "\"";
}

// A local console whose visible text is collected as plain lines.
struct LocalFixture {
  FakeClock clock;
  RecordingSink plain;
  PromptedKeys keys{clock, ""};
  Console c{Console::Edition::Local, clock};
  LocalFixture() {
    c.plain = &plain;
    c.keys = &keys;
  }
  std::vector<std::string> Lines() const { return Visible_Lines(plain.Bytes()); }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line ? 1 : 0;
    return n;
  }
};

// 22 file lines on the first screen, then 20 under the two header lines.
TEST(TavbankTest, DisplayFilePagesAtTwentyTwoLines) {
  struct Case {
    int lines;
    int pauses;
  } cases[] = {{21, 0}, {22, 1}, {23, 1}, {41, 1}, {42, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    TempDir dir;
    std::string text;
    for (int i = 1; i <= k.lines; ++i) text += "`!line " + std::to_string(i) + "\r\n";
    Write_Bytes(dir / "BANK-USE.TXT", text);
    LocalFixture f;
    f.keys.Type(std::string(5, ' '));
    Display_File(f.c, dir / "BANK-USE.TXT");
    EXPECT_EQ(f.Count("     <PAUSE>"), k.pauses);
    EXPECT_EQ(static_cast<int>(f.keys.Taken()), k.pauses);
    const std::vector<std::string> lines = f.Lines();
    // Every line once, codes removed, after a blank (trailing blanks are
    // not kept by Visible_Lines).
    for (int i = 1; i <= k.lines; ++i) EXPECT_EQ(f.Count(" line " + std::to_string(i)), 1) << i;
    if (k.pauses > 0) {
      const int p = Find_Line(lines, "     <PAUSE>");
      ASSERT_GE(p, 3);
      EXPECT_EQ(lines[static_cast<size_t>(p - 3)], " line 22");
      EXPECT_EQ(Find_Line(lines, "     Displaying contents of: " + (dir / "BANK-USE.TXT") + ":"), p + 1);
    }
    if (k.lines == 23) {
      EXPECT_EQ(Find_Line(lines, " line 23"), Find_Line(lines, "     <PAUSE>") + 3);
    }
    const std::string& out = f.plain.Bytes();
    EXPECT_EQ(out.substr(out.size() - 3), "  \n");  // the closing line
  }
}

TEST(TavbankTest, DisplayFileOfAMissingFileSaysSoWithoutWaiting) {
  LocalFixture f;
  Display_File(f.c, "/nonexistent/BANK-USE.TXT");
  EXPECT_TRUE(Has_Line(f.Lines(), "  Could not locate file /nonexistent/BANK-USE.TXT for display."));
  EXPECT_TRUE(Has_Line(f.Lines(), "  Searched for:  /nonexistent/BANK-USE.TXT"));
  EXPECT_EQ(f.Count("     <PAUSE>"), 0);
}

// The usage screen ends with 0 even when standard input is empty: the end
// of input counts as the key.
TEST(TavbankTest, NoWordShowsTheUsageScreenAndEndsWithZero) {
  TempDir dir;
  const int in = open("/dev/null", O_RDONLY);
  const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  FakeClock clock;
  ScriptedRandom random;
  const char* argv[] = {"tavbank", nullptr};
  const int64_t start = clock.Mono_Ms();
  EXPECT_EQ(Tavbank_Main(1, argv, clock, random, Door_Io{in, out}), 0);
  // 3 s as the last line says, then the host's handler: 2 s and 1.2 s.
  EXPECT_EQ(clock.Mono_Ms() - start, 3000 + 2000 + 1200);
  close(in);
  close(out);
  const std::vector<std::string> lines = Visible_Lines(Read_Bytes(dir / "out.txt"));
  EXPECT_TRUE(Has_Line(lines, "  You are using TAVBANK.EXE v1.70."));
  EXPECT_TRUE(Has_Line(lines, "  TAVBANK /N1 /GC:\\INTERNET\\LORD"));
  EXPECT_TRUE(Has_Line(lines, "  Returning you to the DOS command line prompt in 3 seconds."));
  EXPECT_FALSE(Has_Line(lines, "       Returning to Legend of the Red Dragon."));
}

// The usage screen as the original words it: only its four words and the
// visit's form, whatever words were added since.
TEST(TavbankTest, TheUsageScreenListsTheOriginalsCommandLines) {
  LocalFixture f;
  f.keys.Type(" ");
  EXPECT_THROW(Show_Usage(f.c), ProgramEnd);
  std::string want;
  for (const char* line : {
           " ",
           "  You are using TAVBANK.EXE v1.70.",
           " ",
           "  TAVBANK ERROR:  Invalid command line usage!",
           " ",
           "    Valid Command Lines: ",
           "  TAVBANK INSTALL - (First time setup/config)",
           "  TAVBANK CONFIG  - (Change Sysop Handle )",
           "  TAVBANK REMOVE  - (Remove/Uninstall program",
           "  TAVBANK REPORT  - (Create/Update Customer Activity Report)",
           "  Note: The IGM will automatically display the report on-screen.",
           " ",
           "  TAVBANK /N(node#) /G(path to LORD.EXE) ",
           "  -- (IGM Mode - see 3rdParty.dat)",
           " ",
           "    Example Usage:",
           "  TAVBANK Install",
           "  TAVBANK /N1 /GC:\\INTERNET\\LORD",
           " ",
           "  WARNING:  Do NOT try to run this IGM outside of a LORD Game!!",
           "  You can ONLY do that with commands like REPORT!!",
           " ",
           "  Press any key to carry onward",
           " ",
           "  Returning you to the DOS command line prompt in 3 seconds.",
       })
    want += std::string(line) + "\n";
  EXPECT_EQ(f.plain.Bytes(), want);  // trailing blanks and all
}

// --help names every command word the dispatch takes, each on a line of
// its own, in the table's order, with the visit's form after them.
TEST(TavbankTest, HelpListsEveryCommandWord) {
  const std::string help = Usage_Text();
  size_t at = help.find("Usage:\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* word : {"INSTALL", "CONFIG", "REMOVE", "REPORT", "WATCH", "KICK", "AUDIT", "/N<node>"}) {
    SCOPED_TRACE(word);
    const size_t next = help.find(std::string("\n  tavbank ") + word, at);
    ASSERT_NE(next, std::string::npos);
    at = next + 1;
  }
}

TEST(TavbankTest, ReportModeWritesAndPagesTheReportWithoutReturnLines) {
  VisitFixture v;
  ASSERT_EQ(v.Visit(std::string(8, ' ') + "Q" + std::string(8, ' ')), 0);
  std::remove(v.Bank_Path("BANK-USE.TXT").c_str());
  LocalFixture f;
  ScriptedRandom random;
  tlb::Run r(f.c, random);
  r.b = Make_Bank_State(v.bank.path());
  Install_Exit_Handlers(r);
  f.keys.Type(std::string(5, ' '));
  EXPECT_EQ(Run_Guarded(r, [&r] { return Report_Mode(r); }), 0);
  EXPECT_TRUE(f.Count("     Creating the IGM Usage Report file - BANK-USE.TXT - now.") == 1);
  EXPECT_TRUE(Has_Line(f.Lines(), "     Finished writing Tavrena's Lord Bank's IGM Usage Reports file."));
  EXPECT_TRUE(Exists(v.Bank_Path("BANK-USE.TXT")));
  EXPECT_FALSE(Has_Line(f.Lines(), "       Returning to Legend of the Red Dragon."));
  // A run that went well ends on a clear screen (the host's handler).
  EXPECT_EQ(f.c.screen.Text().find("Finished"), std::string::npos);
}

TEST(TavbankTest, ReportModeWithoutDatabaseChangesNothing) {
  TempDir dir;
  LocalFixture f;
  ScriptedRandom random;
  tlb::Run r(f.c, random);
  r.b = Make_Bank_State(dir.path());
  EXPECT_EQ(Report_Mode(r), kExitFailed);
  EXPECT_TRUE(Has_Line(f.Lines(), "  ERROR: Could not locate the BANKPLAY.DAT IGM database file."));
  EXPECT_FALSE(Exists(dir / "BANK-USE.TXT"));
}

// Outside a visit the host interface's handler still ends the run: it
// writes no node file, but waits its 2 s and 1.2 s; a failed run keeps its
// message on the screen and its code.
TEST(TavbankTest, SysopModeEndsThroughTheHostExitHandler) {
  TempDir dir;
  LocalFixture f;
  ScriptedRandom random;
  tlb::Run r(f.c, random);
  r.b = Make_Bank_State(dir.path());
  Install_Exit_Handlers(r);
  const int64_t start = f.clock.Mono_Ms();
  EXPECT_EQ(Run_Guarded(r, [&r] { return Report_Mode(r); }), kExitFailed);
  EXPECT_TRUE(Has_Line(f.Lines(), "  ERROR: Could not locate the BANKPLAY.DAT IGM database file."));
  EXPECT_EQ(f.clock.Mono_Ms() - start, 3000 + 2000 + 1200);
  EXPECT_NE(f.c.screen.Text().find("ERROR: Could not locate the BANKPLAY.DAT"), std::string::npos);
  EXPECT_FALSE(Has_Line(f.Lines(), "       Returning to Legend of the Red Dragon."));
}

// Ctrl-C ends a sysop mode at once: the host handler's waits are skipped.
TEST(TavbankTest, CtrlCEndsTheUsageScreenWithoutClosingWaits) {
  LocalFixture f;
  ScriptedRandom random;
  tlb::Run r(f.c, random);
  Install_Exit_Handlers(r);
  f.keys.Push(K_CtrlC, true);
  const int64_t start = f.clock.Mono_Ms();
  EXPECT_EQ(Run_Guarded(r, [&r] {
              Show_Usage(r.c);
              return 0;
            }),
            130);
  EXPECT_EQ(f.clock.Mono_Ms() - start, 0);
}

// Whatever escapes the run is reported like an I/O error (code 2), and the
// exit chain still runs; an exit handler that fails the same way does not
// stop the handlers before it.
TEST(TavbankTest, AnythingThrownEndsWithCodeTwoAfterTheExitChain) {
  LocalFixture f;
  ScriptedRandom random;
  tlb::Run r(f.c, random);
  std::vector<std::string> ran;
  r.exits.Install([&ran] { ran.push_back("first installed"); });
  Install_Exit_Handlers(r);
  r.exits.Install([&ran] {
    ran.push_back("last installed");
    throw 42;
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run_Guarded(r, []() -> int { throw std::runtime_error("vector too long"); }), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error: vector too long\n");
  EXPECT_EQ(ran, (std::vector<std::string>{"last installed", "first installed"}));
}

// Outside LORD (no /G) is not a visit: one line, exit code 1, no closing
// lines or waits; the option list likewise ends at once with 0.
TEST(TavbankTest, StartWithoutGameDirectoryIsNotAVisit) {
  struct Case { std::vector<const char*> args; int code; } cases[] = {
      {{"tavbank", "/N1"}, 1},
      {{"tavbank", "/N1", "/?"}, 0},
      {{"tavbank", "/N65536", "/G/nowhere"}, 1},  // not node 0's file
      {{"tavbank", "/G/nowhere"}, 1},
  };
  for (auto& k : cases) {
    TempDir dir;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    FakeClock clock;
    ScriptedRandom random;
    std::vector<const char*> argv = k.args;
    argv.push_back(nullptr);
    const int64_t start = clock.Mono_Ms();
    EXPECT_EQ(Tavbank_Main(static_cast<int>(k.args.size()), argv.data(), clock, random,
                           Door_Io{in, out}),
              k.code);
    close(in);
    close(out);
    EXPECT_EQ(clock.Mono_Ms() - start, 0) << k.args.back();
    EXPECT_EQ(Read_Bytes(dir / "out.txt").find("Returning to"), std::string::npos);
  }
}

}  // namespace
}  // namespace tlb::test
