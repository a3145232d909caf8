#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/coding.h"
#include "base/config_file.h"
#include "base/errors.h"
#include "base/exit_chain.h"
#include "base/fileio.h"
#include "base/random.h"
#include "base/temp_dir_testutil.h"
#include "base/test_seams.h"
#include "base/unique_fd.h"
#include "base/wrap.h"

namespace tlb {
namespace {

TEST(Coding, FixedWidthFieldsRoundTripLittleEndian) {
  uint8_t b[4];
  // In two's complement -2 is FF FF FF FE, and the low byte is stored first.
  Put_I32(b, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(Get_I32(b), -2);
  EXPECT_EQ(Get_U32(b), 0xFFFFFFFEu);
  Put_U16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  Put_I16(b, -32768);
  EXPECT_EQ(Get_I16(b), -32768);
  EXPECT_EQ(Get_U16(b), 0x8000);
  Put_I8(b, -1);
  EXPECT_EQ(Get_U8(b), 255);
  EXPECT_EQ(Get_I8(b), -1);
}

TEST(Coding, LengthPrefixedTextCapsReadAndZeroFillsWrite) {
  uint8_t f[6] = {9, 'a', 'b', 'c', 'd', 'e'};  // length byte beyond the maximum of 5
  EXPECT_EQ(Get_PStr(f, 5), "abcde");
  // The bytes after the new length are still 'c', 'd' and 'e', so this shows that reading stops at
  // the length byte.
  f[0] = 2;
  EXPECT_EQ(Get_PStr(f, 5), "ab");
  Put_PStr(f, 5, "xy");
  const uint8_t want[6] = {2, 'x', 'y', 0, 0, 0};
  EXPECT_EQ(0, memcmp(f, want, 6));
  // The length byte must record the five characters kept, not the eleven given, or a reader would
  // run past the field.
  Put_PStr(f, 5, "toolongtext");
  EXPECT_EQ(f[0], 5);
  EXPECT_EQ(Get_PStr(f, 5), "toolo");
}

TEST(Coding, SplitLinesTakesDosAndUnixEndings) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\r\r\n\r\n", {"a\r", ""}},  // only the CR before the LF goes
      {"one\r", {"one"}},
  };
  for (const auto& k : cases) EXPECT_EQ(Split_Lines(k.text), k.want) << k.text;
  EXPECT_EQ(Cut(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(Cut("abcdef", 4), "abcd");
}

// The visit and the set-up read one file through one codec: the same
// lines and limit rule, each keeping its own widths and limit range.
TEST(ConfigFile, OneFileReadByTheVisitAndTheSetUp) {
  // Leading blanks are skipped, digits are read up to the first other character, and text without
  // a number gives 0. Values out of range clamp evenly on both sides, so the low end is -INT32_MAX
  // and not INT32_MIN.
  const struct {
    const char* line;
    int64_t want;
  } limits[] = {{"12", 12}, {" 7", 7},   {"\t7 visits", 7},         {"+5", 5},          {"-4", -4},
                {"abc", 0}, {"", 0},     {"99999999999", INT32_MAX}, {"-99999999999", -INT32_MAX}};
  for (const auto& k : limits) EXPECT_EQ(Config_Limit(k.line), k.want) << k.line;

  const std::string name(60, 'S');
  // The text mixes CR LF with bare LF and ends without a line end. The overlong names and the
  // limits 300 and -4 each force a cut or a clamp.
  const std::string text = "/Lord/\r\n/Bank/\r\n" + name + "\r\n" + std::string(30, 'N') + "\nMy BBS\n300\n-4\n 12";
  bool clamped = false;
  const IgmConfig visit = Decode_Config(text, kVisitFields, &clamped);
  EXPECT_TRUE(clamped);
  EXPECT_EQ(visit.SysopName, name.substr(0, 50));
  EXPECT_EQ(visit.SysopLordName, std::string(20, 'N'));
  EXPECT_EQ(visit.MaxVisitsPerDay, 50);
  // The same bytes under the other field set keep all 60 characters of the name and clamp 300 to
  // 255 rather than 50; the LORD name is cut at 20 in both.
  const IgmConfig setup = Decode_Config(text, kSetupFields);
  EXPECT_EQ(setup.SysopName, name);
  EXPECT_EQ(setup.SysopLordName, visit.SysopLordName);
  EXPECT_EQ(setup.MaxVisitsPerDay, 255);
  for (const IgmConfig& cfg : {visit, setup}) {
    EXPECT_EQ(cfg.LordPath, "/Lord/");
    EXPECT_EQ(cfg.BbsName, "My BBS");
    EXPECT_EQ(cfg.GoldTransfersPerDay, 0);
    EXPECT_EQ(cfg.GemsTransfersPerDay, 12);
  }
  // Paths keep their case either way; the set-up writes names in lower case.
  EXPECT_EQ(Encode_Config(visit), "/Lord/\r\n/Bank/\r\n" + name.substr(0, 50) + "\r\n" + std::string(20, 'N') +
                                      "\r\nMy BBS\r\n50\r\n0\r\n12\r\n");
  EXPECT_EQ(Encode_Config(setup, NameCase::Lower), "/Lord/\r\n/Bank/\r\n" + std::string(60, 's') + "\r\n" +
                                                       std::string(20, 'n') + "\r\nmy bbs\r\n255\r\n0\r\n12\r\n");
  // Starting from true shows that Decode_Config also clears the flag when nothing needed clamping.
  // Text already cut to the visit's widths and limits must survive another round unchanged.
  bool again = true;
  EXPECT_EQ(Encode_Config(Decode_Config(Encode_Config(visit), kVisitFields, &again)), Encode_Config(visit));
  EXPECT_FALSE(again);
}

TEST(Wrap, ArithmeticWrapsAtTheFieldWidth) {
  // The low bits are kept and read as signed. For 40000, 8 bits leave 40000 - 156 * 256 = 64, and
  // 16 bits give 40000 - 65536 = -25536.
  struct Case { int64_t in; int8_t w8; int16_t w16; int32_t w32; } cases[] = {
      {0, 0, 0, 0},
      {127, 127, 127, 127},
      {128, -128, 128, 128},
      {40000, 64, -25536, 40000},
      {2200000000LL, 0, 22016, -2094967296},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Wrap8(c.in), c.w8) << c.in;
    EXPECT_EQ(Wrap16(c.in), c.w16) << c.in;
    EXPECT_EQ(Wrap32(c.in), c.w32) << c.in;
  }
  EXPECT_EQ(Add32(1900000000, 300000000), -2094967296);
  EXPECT_EQ(Sub32(INT32_MIN, 1), INT32_MAX);
  // The product is exactly 2^32, so its low 32 bits are all zero.
  EXPECT_EQ(Mul32(65536, 65536), 0);
  // INT32_MIN has no positive counterpart in 32 bits, so negation wraps back to itself.
  EXPECT_EQ(Neg32(INT32_MIN), INT32_MIN);
  EXPECT_EQ(Mul16(300, 300), Wrap16(90000));
  EXPECT_EQ(Add16(32767, 1), -32768);
}

TEST(Wrap, RoundingModes) {
  // Ties go to the even neighbour, so 2.5 goes down and 3.5 goes up; the half-up variant below
  // takes 2.5 to 3.
  EXPECT_EQ(Round_Even_To_I64(2.5), 2);
  EXPECT_EQ(Round_Even_To_I64(3.5), 4);
  EXPECT_EQ(Round_Even_To_I64(-2.5), -2);
  EXPECT_EQ(Round_Half_Up_To_I64(2.5), 3);
  EXPECT_EQ(Trunc_To_I64(-1.9), -1);
  // Values beyond the range saturate and NaN gives 0, where a plain cast would be undefined
  // behaviour.
  EXPECT_EQ(Trunc_To_I64(1e300), INT64_MAX);
  EXPECT_EQ(Trunc_To_I64(std::nan("")), 0);
}

TEST(Clock, FakeClockCrossesMidnightAndKeepsMonotonicTime) {
  FakeClock c({2026, 12, 31, 4, 23, 59, 30});
  int64_t m0 = c.Mono_Ms();
  // 45 seconds from 23:59:30 on the last day of the year lands at 00:00:15 on January 1, so every
  // date field has to roll over.
  c.Sleep_Ms(45000);
  LocalTime t = c.Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.weekday, 5);  // Friday
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(c.Mono_Ms() - m0, 45000);
  // The wall time goes back ten days here, yet the elapsed monotonic time must stay at 45000.
  c.Set({2026, 12, 21, 1, 9, 5, 7});
  EXPECT_EQ(c.Now().weekday, 1);  // Monday
  EXPECT_EQ(c.Mono_Ms() - m0, 45000);
}

TEST(Clock, CivilDatesMatchKnownDays) {
  EXPECT_EQ(Days_From_Civil(1970, 1, 1), 0);
  EXPECT_EQ(Days_From_Civil(2000, 3, 1), 11017);
  LocalTime t = Civil_From_Ms(Days_From_Civil(2024, 2, 29) * 86400000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.weekday, 4);  // Thursday
}

TEST(Random, ScriptedValuesComeInOrderModuloN) {
  // Each value is reduced by the argument: 7 modulo 3 is 1, and -1 becomes 2, so a negative entry
  // still gives a result in range.
  ScriptedRandom r{2, 7, -1};
  EXPECT_EQ(r.Below(3), 2);
  EXPECT_EQ(r.Below(3), 1);
  EXPECT_EQ(r.Below(3), 2);
  EXPECT_EQ(r.Below(3), 0);  // script exhausted
  // Equal seeds must give equal sequences, which is checked draw by draw.
  RealRandom a(42), b(42);
  for (int i = 0; i < 20; ++i) {
    int v = a.Below(10);
    EXPECT_EQ(v, b.Below(10));
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 10);
  }
}

TEST(ExitChain, RunsNewestFirstEachOnceEvenWhenOneThrows) {
  ExitChain chain;
  std::string order;
  chain.Install([&] { order += "a"; });
  chain.Install([&] {
    order += "b";
    throw ProgramEnd{1};
  });
  chain.Install([&] { order += "c"; });
  // The order is c, b, a: the exception from b neither stops a nor leaves Run(). The second call
  // adds nothing because the chain is already empty.
  chain.Run();
  chain.Run();
  EXPECT_EQ(order, "cba");
  EXPECT_TRUE(chain.Empty());
}

// Every descriptor is closed exactly once: by its last owner, by reset(), or
// by the one it was released to.
TEST(UniqueFd, ClosesOnceByItsLastOwner) {
  // Asks about a descriptor without owning it. The system reuses numbers, so each closed
  // descriptor is checked before the next open.
  auto Open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  int a = -1, b = -1;
  {
    UniqueFd x(open("/dev/null", O_RDONLY | O_CLOEXEC));
    a = x.get();
    ASSERT_TRUE(x.valid());
    UniqueFd y(std::move(x));
    EXPECT_FALSE(x.valid());
    EXPECT_EQ(y.get(), a);
    UniqueFd z(open("/dev/null", O_RDONLY | O_CLOEXEC));
    b = z.get();
    z = std::move(y);  // z's own descriptor goes, a moves in
    EXPECT_FALSE(Open(b));
    EXPECT_TRUE(Open(a));
    const int c = open("/dev/null", O_RDONLY | O_CLOEXEC);
    z.reset(c);
    EXPECT_FALSE(Open(a));
    // release() gives the descriptor up without closing it, so another owner has to take it, here
    // w.
    EXPECT_EQ(z.release(), c);
    EXPECT_TRUE(Open(c));
    UniqueFd w(c);
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(Open(c));
    EXPECT_TRUE(w.Close());  // nothing held: nothing to fail
    // At the end of the scope w alone still holds a descriptor, so the check after the block tests
    // its destructor.
    b = open("/dev/null", O_RDONLY | O_CLOEXEC);
    w.reset(b);
  }
  EXPECT_FALSE(Open(b));
}

// A write that stops short (the size limit here) says how far it got and
// why, and is one write step of the tests' seam; the flush of a descriptor
// is the seam's flush. In a child: the limit is the process's.
TEST(FileIo, WriteUptoStopsShortAndSyncFdGoesThroughTheSeam) {
  test::TempDir dir;
  const std::string path = dir / "f";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim {10, 10};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<std::string> steps, flushed;
    Set_Write_Step_For_Test([&](const char* step, const std::string& p) { steps.push_back(step + (" " + p)); });
    Set_Fsync_For_Test([&](int, const std::string& p) {
      flushed.push_back(p);
      return 0;
    });
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    int e = 0;
    const size_t went = Write_Upto(fd.get(), "0123456789abcdef", path, &e);
    const size_t all = Write_Upto(fd.get(), "", path, &e);
    const int synced = Sync_Fd(fd.get(), path);
    const bool ok = went == 10 && all == 0 && e == 0 && synced == 0 &&
                    steps == std::vector<std::string>{"write " + path, "write " + path, "fsync " + path} &&
                    flushed == std::vector<std::string>{path};
    int e2 = 0;
    const bool short_said = Write_Upto(fd.get(), "x", path, &e2) == 0 && e2 == EFBIG;
    _exit(ok && short_said ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::Read_Bytes(path), "0123456789");
}

// A found file is opened only when it is a regular file within the size
// asked for; anything else says what it is, and nothing there says
// nothing. None of them waits.
TEST(FileIo, OpenFoundTakesOnlyASmallRegularFile) {
  test::TempDir dir;
  test::Write_Bytes(dir / "small", "12345");
  test::Write_Bytes(dir / "huge", "");
  ASSERT_EQ(truncate((dir / "huge").c_str(), int64_t{1} << 30), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(symlink((dir / "small").c_str(), (dir / "link").c_str()), 0);
  const struct {
    const char* name;
    int64_t max;
    bool opened;
    const char* why;
  } cases[] = {
      {"small", 256, true, ""},       {"small", 5, true, ""},
      {"small", 4, false, "5 bytes, more than 4"},
      {"huge", 256, false, "1073741824 bytes, more than 256"},
      {"huge", -1, true, ""},         {"fifo", -1, false, "a FIFO"},
      {"dir", -1, false, "a directory"}, {"zero", -1, false, "a symbolic link"},
      {"link", -1, false, "a symbolic link"}, {"missing", -1, false, ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.name) + " " + std::to_string(t.max));
    std::string why = "unset";
    int64_t size = -1;
    const UniqueFd fd = Open_Found(dir / t.name, &why, t.max, &size);
    EXPECT_EQ(fd.valid(), t.opened);
    EXPECT_EQ(why, t.why);
    if (t.opened) {
      EXPECT_EQ(size, std::string(t.name) == "small" ? 5 : int64_t{1} << 30);
    }
  }
}

}  // namespace
}  // namespace tlb
