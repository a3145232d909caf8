/*
 * Checks the node file code against real files in a temporary LORD directory. Pure path rules come
 * first; the other tests mostly share a fixture that reads INFO.<node> into the console's door
 * record and a HostState, then inspect those two, the bytes sent to the caller, or the files
 * afterwards. Reading must come before write-back or the exit handler, since both act only on what
 * the read left in HostState. Time comes from a fake clock, so waits are measured exactly. Spouse
 * lookup needs no node file and is driven by setting HostState fields directly.
 */
#include "hostdoor/node_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/clock.h"
#include "base/errors.h"
#include "base/exit_chain.h"
#include "base/paths.h"
#include "console/console.h"
#include "host/host_testutil.h"
#include "hostdoor/node_testutil.h"

namespace tlb {
namespace {

using test::InfoFile;
using test::Lord_Fixture;
using test::Sample_Player;

TEST(NodePaths, LordDirAndInfoPath) {
  struct {
    const char* game_path;
    uint16_t node;
    const char* lord_dir;
    const char* info;
  } cases[] = {
      {"/bbs/lord", 2, "/bbs/lord/", "/bbs/lord/INFO.2"},
      {"/bbs/lord/", 1, "/bbs/lord/", "/bbs/lord/INFO.1"},
      {"C:", 2, "C:", "C:INFO.2"},
      {"", 12, "", "INFO.12"},
      {" ", 3, "", "INFO.3"},  // the door's blank /G: the current directory
      {"/Games/LORD", 65535, "/Games/LORD/", "/Games/LORD/INFO.65535"},  // case kept
  };
  for (const auto& tc : cases) {
    // Info_Path_Of applies the trailing "/" rule again to a directory that already went through
    // it, so the rule must change nothing the second time: "/bbs/lord" becomes "/bbs/lord/" and
    // stays so in "/bbs/lord/INFO.2".
    EXPECT_EQ(Lord_Dir_Of(tc.game_path), tc.lord_dir) << tc.game_path;
    EXPECT_EQ(Info_Path_Of(Lord_Dir_Of(tc.game_path), tc.node), tc.info) << tc.game_path;
  }
}

// Gives each test its own LORD directory with records 0 to 3, so a PlayNum above 3 makes the load
// fail. The clock is declared before the console because the console is constructed with it.
struct NodeFile : testing::Test {
  Lord_Fixture lord;
  FakeClock clock;
  Console c{Console::Edition::Door, clock};
  RecordingSink sink;
  HostState h;

  NodeFile() {
    c.remote = &sink;
    for (int i = 0; i < 4; ++i)
      lord.Add_Player(Sample_Player("Player" + std::to_string(i), "Real " + std::to_string(i)));
  }
  void Start(int node) {
    // The door must be pointed at the fixture first: Read_Node_Info takes both directory and node
    // number from c.door.
    Point_Door(c, lord, node);
    Read_Node_Info(c, h);
  }
};

TEST_F(NodeFile, ReadsTheFourteenLinesAndLoadsThePlayer) {
  InfoFile f;
  f.PlayNum = "3";
  f.Line2 = "XYZ";
  f.Rip = "RIP YES";
  f.Fairy = "FAIRY YES";
  f.Minutes = "500";
  f.Name = "Johnathan Q. Smithersonington-Worthingtonshire the Third of Many";  // 64
  f.First = "Johnathanathanathanathan";  // 24
  f.Last = "Smith";
  f.ComPort = "2";
  f.Baud = "38400";
  f.PortSpeed = "115200";
  f.Line12 = "ANSI-COLOR";
  f.Line13 = "whatever LORD put here";
  lord.Write_Info(2, f);
  // Read_Node_Info sets LocalMode for port 0 but does not clear it for other ports, so it has to
  // be false beforehand for the check below to hold.
  c.door.LocalMode = false;
  Start(2);

  const Door_Info& d = c.door;
  EXPECT_EQ(h.PlayNum, 3);
  EXPECT_EQ(h.InfoLine2, "XY");
  EXPECT_TRUE(h.RipFlag);
  EXPECT_TRUE(h.FairyFlag);
  EXPECT_EQ(d.MinutesLeft, 500);  // the door caps it at 180 afterwards
  EXPECT_EQ(d.EntryMinutes, 500);
  // The 64-character name is cut to 50 for the write-back, and the door's 30- and 20-character
  // names are taken from that cut copy.
  EXPECT_EQ(h.InfoName, f.Name.substr(0, 50));
  EXPECT_EQ(d.UserName, f.Name.substr(0, 30));
  EXPECT_EQ(d.UserAlias, f.Name.substr(0, 20));
  EXPECT_EQ(d.FirstName, f.First.substr(0, 20));
  EXPECT_EQ(d.LastName, "Smith");
  EXPECT_EQ(d.ComPort, 2);
  EXPECT_FALSE(d.LocalMode);
  EXPECT_EQ(d.BaudRate, 38400);
  EXPECT_EQ(d.PortSpeed, 115200);
  EXPECT_EQ(h.InfoLine12, "ANSI-COL");
  EXPECT_EQ(h.InfoLine13, "whatever LORD put here");
  EXPECT_TRUE(h.CleanModeFlag);
  EXPECT_EQ(d.NodeNumber, 2);
  EXPECT_EQ(h.NodeNumberCopy, 2);
  EXPECT_EQ(h.DropFileName, "info.2");
  EXPECT_EQ(h.LordDir, lord.Dir());
  EXPECT_EQ(h.InfoPath, lord.Info_Path(2));
  ASSERT_TRUE(h.HostPlayerLoaded);
  EXPECT_EQ(h.Player.LordName, "Player3");
  EXPECT_TRUE(sink.Bytes().empty());  // nothing shown: the door is not up yet
}

TEST_F(NodeFile, FlagLinesAndOddFiles) {
  struct Case {
    const char* name;
    std::function<void(InfoFile&)> edit;
    std::function<void(const HostState&, const Door_Info&)> check;
  };
  // Each case edits one or more lines of a valid default file. Record numbers must stay within 0
  // to 3 even after wrapping, because the player is loaded too: 258 is kept as 258 - 256 = 2,
  // which exists.
  const Case cases[] = {
      {"rip in lower case", [](InfoFile& f) { f.Rip = "rip yes"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_TRUE(hs.RipFlag); }},
      {"RIP NO", [](InfoFile& f) { f.Rip = "RIP NO"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_FALSE(hs.RipFlag); }},
      {"fairy anywhere on the line", [](InfoFile& f) { f.Fairy = "has fairy: yes!"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_TRUE(hs.FairyFlag); }},
      {"clean mode off in lower case", [](InfoFile& f) { f.CleanMode = "clean mode off"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_FALSE(hs.CleanModeFlag); }},
      {"clean mode off with a blank is not exactly off", [](InfoFile& f) { f.CleanMode = "CLEAN MODE OFF "; },
       [](const HostState& hs, const Door_Info&) { EXPECT_TRUE(hs.CleanModeFlag); }},
      {"any other clean line", [](InfoFile& f) { f.CleanMode = "no idea"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_TRUE(hs.CleanModeFlag); }},
      {"port 0 is local", [](InfoFile& f) { f.ComPort = "0"; },
       [](const HostState&, const Door_Info& d) { EXPECT_TRUE(d.LocalMode); }},
      {"LF line ends", [](InfoFile& f) { f.Eol = "\n"; f.PlayNum = "1"; f.Minutes = "45"; },
       [](const HostState& hs, const Door_Info& d) {
         EXPECT_EQ(hs.PlayNum, 1);
         EXPECT_EQ(d.MinutesLeft, 45);
         EXPECT_EQ(d.LastName, "Caller");
         EXPECT_TRUE(hs.CleanModeFlag);
       }},
      {"junk on numeric lines gives -1", [](InfoFile& f) {
         // A number with anything after it is rejected whole, so "38400bps" gives -1 and not
         // 38400. In the 16-bit fields -1 wraps to 65535, and as that is not 0 the port does not
         // count as local.
         f.PlayNum = "2"; f.Minutes = "ten"; f.ComPort = "COM1"; f.Baud = "38400bps"; f.PortSpeed = "";
       },
       [](const HostState& hs, const Door_Info& d) {
         EXPECT_EQ(hs.PlayNum, 2);
         EXPECT_EQ(d.MinutesLeft, 65535);
         EXPECT_EQ(d.EntryMinutes, 65535);
         EXPECT_EQ(d.ComPort, 65535);
         EXPECT_FALSE(d.LocalMode);
         EXPECT_EQ(d.BaudRate, -1);
         EXPECT_EQ(d.PortSpeed, -1);
       }},
      {"record number kept in 8 bits", [](InfoFile& f) { f.PlayNum = "258"; },
       [](const HostState& hs, const Door_Info&) { EXPECT_EQ(hs.PlayNum, 2); }},
      {"overlong line is cut", [](InfoFile& f) { f.Line13 = std::string(300, 'q'); },
       [](const HostState& hs, const Door_Info&) { EXPECT_EQ(hs.InfoLine13, std::string(255, 'q')); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    InfoFile f;
    tc.edit(f);
    lord.Write_Info(1, f);
    // Both records start afresh, or a flag from the case before could satisfy a check. LocalMode
    // matters most: the default file's port 0 sets it, and the "COM1" case expects it false.
    HostState fresh;
    h = fresh;
    c.door = Door_Info{};
    Start(1);
    tc.check(h, c.door);
  }
}

TEST_F(NodeFile, ShortFileReadsMissingLinesAsEmpty) {
  // An empty line 1 is -1, i.e. record 255, which PLAYER.DAT does not have.
  lord.Write_Info_Raw(1, "\r\nXX\r\nRIP YES\r\n");
  Point_Door(c, lord, 1);
  // The error comes from loading the player, the last step of the read, so the fields from the
  // node file are already set and can be checked after the throw.
  EXPECT_THROW(Read_Node_Info(c, h), IoError);
  EXPECT_EQ(h.PlayNum, 255);
  EXPECT_TRUE(h.RipFlag);
  EXPECT_FALSE(h.FairyFlag);
  EXPECT_EQ(c.door.MinutesLeft, 65535);
  EXPECT_EQ(c.door.UserName, "");
  EXPECT_TRUE(h.CleanModeFlag);
  EXPECT_FALSE(h.HostPlayerLoaded);
}

TEST_F(NodeFile, MissingNodeFileIsFatal) {
  Point_Door(c, lord, 7);
  try {
    testing::internal::CaptureStderr();
    Read_Node_Info(c, h);
    FAIL() << "no end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 1);  // a start that cannot work is a failed run
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Error1 opening " + lord.Dir() + "INFO.7 File, screaching to program halt!\n");
  // A second console with its own sink makes the expected bytes through the same output calls, so
  // no colour codes are spelled out here.
  FakeClock other;
  Console e(Console::Edition::Door, other);
  RecordingSink want;
  e.remote = &want;
  Set_Colors(e, 15, 0);
  Send_Line(e, "ERROR: Error1 opening " + lord.Dir() + "INFO.7 File, screaching to program halt!");
  EXPECT_EQ(sink.Bytes(), want.Bytes());
  EXPECT_FALSE(h.HostPlayerLoaded);

  // The exit handler then writes nothing: no record, no made-up node file.
  const std::string players = lord.Player_Bytes();
  // Both guards are still false: NodeInfoRead is set only after the file's contents were read, and
  // the player load was not reached.
  Host_Exit_Handler(c, h, false);
  EXPECT_EQ(lord.Player_Bytes(), players);
  EXPECT_FALSE(test::Exists(lord.Info_Path(7)));
}

// No directory from /G: the file is looked for in the current directory,
// and the error names it from the root.
TEST_F(NodeFile, MissingNodeFileWithoutDirectoryIsNamedFromTheRoot) {
  // The door is set by hand because the fixture's directory must not be used. The test relies on
  // the current directory holding no INFO.7.
  c.door.GamePath = " ";
  c.door.NodeNumber = 7;
  testing::internal::CaptureStderr();
  EXPECT_THROW(Read_Node_Info(c, h), ProgramEnd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Error1 opening " + Absolute_Path("INFO.7") +
                                                        " File, screaching to program halt!\n");
}

TEST_F(NodeFile, WriteBackHasFourteenLinesAndTheMinutesLeft) {
  InfoFile f;
  f.PlayNum = "1";
  f.Line2 = "7";
  f.Rip = "rip yes";
  f.Minutes = "30";
  f.Name = std::string(55, 'n');
  f.ComPort = "65535";
  f.Baud = "-1";
  f.PortSpeed = "57600";
  f.Line12 = "123456789";
  f.Line13 = "x y z";
  f.CleanMode = "clean mode off";
  std::string bytes = f.Bytes();
  // Lines past the 14th are dropped on reading and so are gone from the rewritten file.
  for (int i = 0; i < 6; ++i) bytes += "extra line " + std::to_string(i) + "\r\n";  // 20 lines
  lord.Write_Info_Raw(1, bytes);
  Start(1);
  // One more second would make a fifth minute. The 2000 ms wait crosses that mark, so 30 - 4 = 26
  // also shows that the minutes are counted before the wait.
  clock.Advance_Ms(4 * 60000 + 59000);  // 4 whole minutes used
  const int64_t t0 = clock.Mono_Ms();
  Write_Node_Info(c, h);
  EXPECT_EQ(clock.Mono_Ms() - t0, 2000);
  EXPECT_EQ(lord.Read_Info(1),
            "1\r\n7\r\nRIP YES\r\nFAIRY NO\r\n26\r\n" + std::string(50, 'n') +
                "\r\nTest\r\nCaller\r\n65535\r\n-1\r\n57600\r\n12345678\r\nx y z\r\nCLEAN MODE OFF\r\n");
  EXPECT_EQ(c.door.MinutesLeft, 26);
}

// The result is the entry minutes less what the door's own count has lost. With 500 handed over, a
// cap of 180 and 4 minutes used, the door has 176 left, so 500 - (180 - 176) = 496. In the last
// row the sysop's 5 extra would give 65540, which is held at 65535.
TEST_F(NodeFile, MinutesLeftCountsSysopChangesAndNeverWraps) {
  struct {
    uint16_t entry, left;
    int16_t adjust;
    int64_t used_ms;
    uint16_t want;
  } cases[] = {
      {30, 30, 0, 59000, 30},             // under a minute counts nothing
      {30, 30, 0, 60000, 29},
      {500, 180, 0, 4 * 60000, 496},      // the door's cap does not cost the caller
      {30, 30, 10, 5 * 60000, 35},        // sysop added 10
      {30, 30, -5, 60000, 24},
      {2, 2, 0, 10 * 60000, 0},           // ran over: 0, not 65528
      {65535, 180, 5, 0, 65535},
  };
  for (const auto& tc : cases) {
    FakeClock clk;
    Console k(Console::Edition::Door, clk);
    // The start is set before the clock advances, so exactly used_ms counts as used.
    k.door.StartMono = clk.Mono_Ms();
    k.door.EntryMinutes = tc.entry;
    k.door.MinutesLeft = tc.left;
    k.door.TimeAdjust = tc.adjust;
    clk.Advance_Ms(tc.used_ms);
    EXPECT_EQ(Minutes_Left_Now(k), tc.want) << tc.entry << " " << tc.used_ms;
  }
}

TEST_F(NodeFile, LowerCaseNamesAreFoundAndRewrittenUnderThem) {
  Lord_Fixture lower(true);
  lower.Add_Player(Sample_Player("Lowly", "Low Person"));
  lower.Write_Info(3);
  Point_Door(c, lower, 3);
  Read_Node_Info(c, h);
  EXPECT_EQ(h.Player.LordName, "Lowly");
  EXPECT_EQ(h.InfoPath, lower.Dir() + "info.3");
  Write_Node_Info(c, h);
  EXPECT_FALSE(test::Exists(lower.Dir() + "INFO.3"));
  // No whole minute has gone by, so the lines built equal the default ones that were read.
  EXPECT_EQ(lower.Read_Info(3), InfoFile{}.Bytes());
}

TEST_F(NodeFile, ExitHandlerWritesNodeFileAndRecordInTheChain) {
  lord.Write_Info(1, [] { InfoFile f; f.PlayNum = "2"; return f; }());
  Start(1);
  // Taken before the changes in memory, as the reference for the money that must stay untouched on
  // disk.
  const HostPlayerRec stored = lord.Read_Player(2);
  h.Player.HitPoints = 77;
  // Money is the visit's both-records save's, never this handler's: it
  // stays as stored, the change still pending in memory.
  h.Player.Gems = 1234;
  ExitChain chain;
  chain.Install([&] { Host_Exit_Handler(c, h, false); });
  const int64_t t0 = clock.Mono_Ms();
  chain.Run();
  EXPECT_EQ(clock.Mono_Ms() - t0, 2000 + 1200);
  EXPECT_EQ(lord.Read_Player(2).HitPoints, 77);
  EXPECT_EQ(lord.Read_Player(2).Gems, stored.Gems);
  EXPECT_EQ(h.Player.Gems, 1234);
  EXPECT_EQ(lord.Read_Player(2).On_Now, 0);  // a plain save, not a store
  EXPECT_EQ(lord.Read_Info(1).substr(0, 3), "2\r\n");
}

TEST_F(NodeFile, RecordIsSavedEvenWhenTheNodeFileCannotBeWritten) {
  lord.Write_Info(1, [] { InfoFile f; f.PlayNum = "1"; return f; }());
  Start(1);
  h.Player.Strength = 313;
  // Something that cannot be replaced by a file stands where INFO.1 was.
  std::remove(lord.Info_Path(1).c_str());
  ASSERT_EQ(mkdir(lord.Info_Path(1).c_str(), 0755), 0);
  // A file inside keeps the directory from being removed as an empty one, so the write is sure to
  // fail.
  test::Write_Bytes(lord.Info_Path(1) + "/keep", "x");
  EXPECT_THROW(Host_Exit_Handler(c, h, false), IoError);
  // The handler holds the IoError back until the record is saved; rethrowing it at once would lose
  // this change.
  EXPECT_EQ(lord.Read_Player(1).Strength, 313);
}

TEST_F(NodeFile, FindSpouse) {
  struct Case {
    const char* name;
    int8_t sex;
    int16_t spouse;
    uint8_t play_num;
    const char* violet;  // MARRAGE.DAT contents, nullptr for none
    const char* seth;    // MARBARD.DAT contents
    const char* want;
  };
  // Spouse 0 is a valid record number and wins over a matching marriage file. The empty and
  // garbled files use PlayNum 0 on purpose: a failed parse taken as 0 would wrongly match it.
  const Case cases[] = {
      {"married to a player", 0, 2, 1, nullptr, nullptr, "Player2"},
      {"married to Violet", 0, -1, 3, "3\r\nwhatever\r\n", nullptr, "Violet"},
      {"Violet married another", 0, -1, 3, "1\r\n", nullptr, " "},
      {"married to Seth Able", 5, -1, 0, "0\r\n", "  0\n", "Seth Able"},
      {"a woman is not Violet's", 5, -1, 3, "3\r\n", nullptr, " "},
      {"no marriage files", 0, -1, 0, nullptr, nullptr, " "},
      {"other sex value", 3, -1, 3, "3\r\n", "3\r\n", " "},
      {"empty file names nobody", 0, -1, 0, "", nullptr, " "},
      {"garbled file names nobody", 0, -1, 0, "nobody\r\n", nullptr, " "},
      {"spouse number itself", 5, 0, 0, nullptr, "0\r\n", "Player0"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Lord_Fixture dir;
    for (int i = 0; i < 4; ++i) dir.Add_Player(Sample_Player("Player" + std::to_string(i), "R"));
    // The pointer is tested, not the text: nullptr leaves the file out, while "" creates an empty
    // one.
    if (tc.violet) dir.Write_Marriage(true, tc.violet);
    if (tc.seth) dir.Write_Marriage(false, tc.seth);
    HostState s;
    s.LordDir = dir.Dir();
    s.PlayNum = tc.play_num;
    s.Player.Sex = tc.sex;
    s.Player.Spouse = tc.spouse;
    // A leftover name shows that the lookup resets the result even when it finds nobody.
    s.SpouseName = "stale";
    Find_Spouse(c, s, dir.Dir());
    EXPECT_EQ(s.SpouseName, tc.want);
    // The lock is held only around the read, so its lock file must be gone once the lookup
    // returns.
    EXPECT_FALSE(test::Exists(Lock_Name(dir.Path("MARRAGE.DAT"))));
  }
}

TEST_F(NodeFile, MarriageFileIsFoundWhateverTheCaseOfItsName) {
  Lord_Fixture lower(true);
  lower.Write_Marriage(false, "2\n");
  h.LordDir = lower.Dir();
  h.PlayNum = 2;
  h.Player.Sex = 5;
  // A negative Spouse skips PLAYER.DAT, which this fixture does not have, and goes on to the
  // marriage file.
  h.Player.Spouse = -1;
  Find_Spouse(c, h, lower.Dir());
  EXPECT_EQ(h.SpouseName, "Seth Able");
}

TEST_F(NodeFile, SpouseBeyondTheEndOfPlayerDatIsAnIoError) {
  h.LordDir = lord.Dir();
  h.Player.Spouse = 4;  // records 0..3 exist
  EXPECT_THROW(Find_Spouse(c, h, lord.Dir()), IoError);
  // The name is reset before the record is read, so a failed lookup leaves " " and no older name.
  EXPECT_EQ(h.SpouseName, " ");
  h.Player.Spouse = 3;
  Find_Spouse(c, h, lord.Dir());
  EXPECT_EQ(h.SpouseName, "Player3");
}

}  // namespace
}  // namespace tlb
