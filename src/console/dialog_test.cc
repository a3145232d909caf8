/*
 * Runs the dialogs against scripted keys and checks their answers, the screens they painted, the
 * plain text they sent and the state they left behind. A Rig joins a KeyScript, a Console and a
 * DialogDriver; Next_Key first calls the painter, which by default stores the screen text, then
 * takes a key from the script. A used-up script reports the end of input, which the dialogs read
 * as Esc, so a case with too few keys ends instead of hanging. The last tests check file copying
 * and erasing by return code and by what is left on disk.
 */
#include "console/dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "base/errors.h"
#include "base/temp_dir_testutil.h"

namespace tlb {
namespace {

using test::Read_Bytes;
using test::TempDir;
using test::Write_Bytes;

// Stands for a wait that ends without a key. KeyScript removes it from the script and never hands
// it on as a key.
constexpr int kWake = -1;

// Keys in order; an empty script is the end of input.
class KeyScript : public KeySource {
 public:
  explicit KeyScript(std::vector<int> keys) : keys_(keys.begin(), keys.end()) {}
  // Returns at once, so the first argument is ignored. Only an empty script sets eof; a wake
  // leaves it as the caller set it, which is how Next_Key tells the end of input from a reason to
  // wait again.
  bool Wait_Key(int, Key& out, bool& eof) override {
    if (keys_.empty()) {
      eof = true;
      return false;
    }
    if (keys_.front() == kWake) {  // woken without a key
      keys_.pop_front();
      return false;
    }
    out.code = keys_.front();
    keys_.pop_front();
    return true;
  }
  bool Key_Waiting() override { return !keys_.empty(); }
  // Shows whether a dialog read further than the key that closed it.
  size_t Left() const { return keys_.size(); }

 private:
  std::deque<int> keys_;
};

std::vector<int> Typed(std::string_view s) {
  std::vector<int> v;
  // Goes through unsigned char so that byte 0x81 becomes key 129. A negative number would fall
  // outside the 32..255 that Run_Field takes as text.
  for (char ch : s) v.push_back(static_cast<unsigned char>(ch));
  return v;
}
// Joins key lists in the tables below. A bare {K_Enter} cannot be an operand of +, hence the
// std::vector<int>{K_Enter} written out there.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A local console whose painter keeps every screen the sysop would see.
struct Rig {
  // The painter captures this and c points at keys, so a Rig must stay where it was built, neither
  // copied nor moved.
  explicit Rig(std::vector<int> k) : keys(std::move(k)) {
    c.keys = &keys;
    d.painter = [this](const Screen& s, bool cursor) {
      shown.push_back(s.Text());
      cursor_shown = cursor;
    };
  }
  // Searches all the screens so far, because the box is gone from the current one once its dialog
  // returns.
  bool Showed(std::string_view text) const {
    for (const auto& s : shown)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // Declaration order matters: c is built from clock and d from c, and members are built in the
  // order they are declared.
  FakeClock clock;
  Console c{Console::Edition::Local, clock};
  KeyScript keys;
  DialogDriver d{c};
  std::vector<std::string> shown;
  bool cursor_shown = true;
};

struct AnswerCase {
  std::vector<int> keys;
  int yes_no;     // Ask_Yes_No result
  int ok_cancel;  // Ask_Ok_Cancel result, with O/C for Y/N
};

// The same keys go to both dialogs, so a hot key of one is shown to mean nothing to the other. Tab
// twice brings the focus back to the first button, x and Up change nothing, and after Esc the Y
// and O are not read.
TEST(DialogTest, QuestionKeys) {
  const std::vector<AnswerCase> cases = {
      {Typed("Y"), 1, 0},  // Y means nothing to OK/Cancel: then input ends (Esc)
      {Typed("y"), 1, 0},
      {Typed("N"), 0, 0},
      {Typed("O"), 0, 1},
      {Typed("o"), 0, 1},
      {Typed("C"), 0, 0},
      {{K_Enter}, 1, 1},
      {{K_Tab, K_Enter}, 0, 0},
      {{K_Right, K_Enter}, 0, 0},
      {{K_Left, K_Enter}, 0, 0},
      {{K_Tab, K_Tab, K_Enter}, 1, 1},
      {{K_Esc, 'Y', 'O'}, 0, 0},
      {{'x', K_Up, K_Enter}, 1, 1},
      {{kWake, kWake, 'Y'}, 1, 0},
      {{}, 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Each dialog gets its own Rig, as a run uses up its keys and may leave the driver at the end
    // of input.
    Rig a(cases[i].keys);
    EXPECT_EQ(Ask_Yes_No(a.d, " T ", "Question?"), cases[i].yes_no);
    Rig b(cases[i].keys);
    EXPECT_EQ(Ask_Ok_Cancel(b.d, " T ", "Question?"), cases[i].ok_cancel);
  }
}

TEST(DialogTest, MessageBoxClosesOnEnterSpaceOrEscOnly) {
  for (int close : {int{K_Enter}, int{' '}, int{K_Esc}}) {
    // The first three keys must be ignored and z must stay unread. Closing on x would leave four
    // keys; missing the closing key would leave none.
    Rig r({'x', 'Y', K_Tab, close, 'z'});
    Message_Box(r.d, " Title ", "Text");
    EXPECT_EQ(r.keys.Left(), 1u) << close;
  }
}

TEST(DialogTest, BoxShowsTitleAndLinesAndRestoresTheScreen) {
  Rig r({K_Enter});
  Screen& s = r.c.screen;
  s.Set_Attr(Green, Black);
  for (int y = 1; y <= 24; ++y) {
    s.Go(1, y);
    // The letter depends on both column and row, so a cell put back one place off shows up as a
    // difference.
    for (int x = 1; x < 80; ++x) s.Put(static_cast<uint8_t>('a' + (x + y) % 26));
  }
  // Colours and a cursor position unlike those the fill ended with, so a box that restored only
  // the cells would fail the checks at the end.
  s.Set_Attr(Cyan, Red);
  s.Go(7, 9);
  const std::string before = s.Text();
  // A cell near the middle, under the centred box. Comparing the whole Cell takes in its colours
  // as well as its character.
  const Cell corner = s.At(40, 12);

  Message_Box(r.d, " Notice: ", "First line||Third line after an empty one");
  // One key was read, so one screen was painted, while the box was still up.
  ASSERT_EQ(r.shown.size(), 1u);
  std::vector<std::string> rows;
  // Splits the screen into rows; a <= size() lets the part after the last newline count as well.
  for (size_t a = 0, b; a <= r.shown[0].size(); a = b + 1) {
    b = r.shown[0].find('\n', a);
    if (b == std::string::npos) b = r.shown[0].size();
    rows.push_back(r.shown[0].substr(a, b - a));
  }
  int first = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find("First line") != std::string::npos) first = static_cast<int>(i);
  // Keeps the index first - 2 below from going negative.
  ASSERT_GE(first, 2);
  EXPECT_NE(rows[first - 2].find(" Notice: "), std::string::npos);
  EXPECT_EQ(rows[first + 1].find("Third"), std::string::npos);
  EXPECT_NE(rows[first + 2].find("Third line after an empty one"), std::string::npos);
  EXPECT_NE(rows[first + 4].find(" OK "), std::string::npos);
  // Centred: as much room left of "First line" as right of the box's text.
  size_t col = rows[first].find("First line");
  EXPECT_GT(col, 20u);
  EXPECT_LT(col, 40u);

  EXPECT_EQ(s.Text(), before);
  EXPECT_EQ(s.At(40, 12), corner);
  EXPECT_EQ(s.X(), 7);
  EXPECT_EQ(s.Y(), 9);
  EXPECT_EQ(s.Fore(), Cyan);
  EXPECT_EQ(s.Back(), Red);
}

struct StringCase {
  std::string def;
  std::vector<int> keys;
  int max_len;
  bool upper;
  std::string want;
};

// The cases walk through Field's edges. A fourth Backspace on "abc" finds the cursor at 0 and does
// nothing, and three Rights in "bc" stop at its end. Key 1 is neither text nor an editing key, so
// the default stays marked and the X after it still replaces "abc". With upper set, an untouched
// "abc" comes back in lower case, since only typed characters are raised.
TEST(DialogTest, PromptStringKeys) {
  const std::vector<StringCase> cases = {
      {"abc", {K_Enter}, 79, true, "abc"},  // unchanged: the default as it was
      {"abc", {K_Esc}, 79, true, "abc"},
      {"abc", Typed("d") + std::vector<int>{K_Esc}, 79, true, "abc"},
      {"", Typed("c:/Lord") + std::vector<int>{K_Enter}, 79, false, "c:/Lord"},
      {"", Typed("Hollow steeple") + std::vector<int>{K_Enter}, 79, true, "HOLLOW STEEPLE"},
      {"abc", std::vector<int>{K_Bs} + Typed("X") + std::vector<int>{K_Enter}, 79, false, "abX"},
      {"abc", std::vector<int>{127, K_Bs, K_Bs, K_Bs, K_Enter}, 79, false, ""},
      {"abc", std::vector<int>{K_Home} + Typed("X") + std::vector<int>{K_Enter}, 79, false, "Xabc"},
      {"abc", std::vector<int>{K_Left} + Typed("X") + std::vector<int>{K_End, 'Y', K_Enter}, 79, false,
       "abXcY"},
      {"abc", {K_Home, K_Del, K_Right, K_Right, K_Right, K_Enter}, 79, false, "bc"},
      {"", Typed("abcdefg") + std::vector<int>{K_Enter}, 5, false, "abcde"},
      {"toolongdefault", {K_Enter}, 4, false, "tool"},
      {"", {1, 'a', 2, K_Enter}, 79, false, "a"},  // control keys are not typed
      {"", Typed("\x81\xe9") + std::vector<int>{K_Enter}, 79, false, "\x81\xe9"},
      {"keep", {}, 79, false, "keep"},  // end of input: Esc
      // The first typed character replaces the default; editing keys edit it.
      {"/old/lord", Typed("/new") + std::vector<int>{K_Enter}, 79, false, "/new"},
      {"joey", Typed("q") + std::vector<int>{K_Enter}, 20, true, "Q"},
      {"abc", std::vector<int>{K_End} + Typed("d") + std::vector<int>{K_Enter}, 79, false, "abcd"},
      {"abc", std::vector<int>{K_Right} + Typed("d") + std::vector<int>{K_Enter}, 79, false, "abcd"},
      {"abc", std::vector<int>{127} + Typed("X") + std::vector<int>{K_Enter}, 79, false, "abX"},
      {"abc", std::vector<int>{K_Del} + Typed("X") + std::vector<int>{K_Enter}, 79, false, "abcX"},
      {"abc", std::vector<int>{1} + Typed("X") + std::vector<int>{K_Enter}, 79, false, "X"},
      {"abc", Typed("abc") + std::vector<int>{K_Enter}, 79, false, "abc"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Rig r(cases[i].keys);
    EXPECT_EQ(Prompt_String(r.d, 0, 0, cases[i].max_len, "Prompt:", "", cases[i].def, cases[i].upper),
              cases[i].want);
  }
}

TEST(DialogTest, PromptStringShowsDefaultAndScrollsItsField) {
  const std::string typed = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 characters
  // End does not move the cursor here, but it unmarks the default, so the 36 characters are added
  // to the 5 of "/lord".
  Rig r(std::vector<int>{K_End} + Typed(typed) + std::vector<int>{K_Enter});  // End: append to it
  EXPECT_EQ(Prompt_String(r.d, 0, 0, 79, "Enter path to LORD directory:", " T ", "/lord", false),
            "/lord" + typed);
  ASSERT_FALSE(r.shown.empty());
  // The first screen shows the default with the cursor just after it.
  EXPECT_NE(r.shown.front().find("/lord"), std::string::npos);
  // The last screen shows only the last 29 characters, the cursor after them.
  const std::string& last = r.shown.back();
  EXPECT_NE(last.find("Enter path to LORD directory:"), std::string::npos);
  EXPECT_NE(last.find(typed.substr(typed.size() - 29)), std::string::npos);
  EXPECT_EQ(last.find(typed.substr(typed.size() - 30)), std::string::npos);
}

TEST(DialogTest, PromptStringCursorAtEndOfDefault) {
  Rig r({});
  // Takes the place of the Rig's own painter, so r.shown stays empty. The script has no keys, so
  // this runs once, before the end of input closes the prompt.
  r.d.painter = [&](const Screen& s, bool) {
    // The cursor sits right after "abc" in the field.
    std::string row = s.Row_Text(s.Y());
    ASSERT_GE(s.X(), 4);
    // Columns count from 1 and string positions from 0: with the cursor at column X the three
    // characters before it start at column X - 3, which is index X - 4.
    EXPECT_EQ(row.substr(static_cast<size_t>(s.X() - 4), 3), "abc");
  };
  Prompt_String(r.d, 0, 0, 20, "P:", "", "abc", false);
}

// The default is marked while the first typed key would replace it.
TEST(DialogTest, PromptDefaultIsMarkedUntilTouched) {
  auto field_back = [](std::vector<int> keys) {
    Rig r(std::move(keys));
    std::vector<int> backs;
    // Looks at the cell left of the cursor, which holds a character of the field at each of these
    // steps.
    r.d.painter = [&](const Screen& s, bool) { backs.push_back(s.At(s.X() - 1, s.Y()).back); };
    Prompt_String(r.d, 0, 0, 20, "P:", "", "abc", false);
    return backs;
  };
  // Two keys give three screens, the last one painted before the end of input. Left already
  // removes the mark, and Right does not bring it back.
  EXPECT_EQ(field_back({K_Left, K_Right}), (std::vector<int>{LightGray, Black, Black}));
  EXPECT_EQ(field_back({'x'}), (std::vector<int>{LightGray, Black}));
}

struct NumberCase {
  int32_t def;
  std::vector<int> keys;
  int32_t min, max;
  int32_t want;
  bool refused;  // the range message was shown
};

// Refused entries are followed by Esc or by a good entry, since the prompt keeps asking. End and 0
// turn 25 into 250, which is over 50, so the message appears and Esc gives 25 back. One DEL and 0
// turn it into 20, which is accepted.
TEST(DialogTest, PromptNumberKeys) {
  // Three Backspaces empty any entry of up to three characters; those left over do nothing. The
  // first one also unmarks the default, so these cases test plain typing and not replacement.
  const std::vector<int> clear = {K_Bs, K_Bs, K_Bs};
  const std::vector<NumberCase> cases = {
      {25, {K_Enter}, 1, 50, 25, false},
      {25, {K_Esc}, 1, 50, 25, false},
      {25, {}, 1, 50, 25, false},
      {25, clear + Typed("7") + std::vector<int>{K_Enter}, 1, 50, 7, false},
      {25, clear + Typed("51") + std::vector<int>{K_Enter} + clear + Typed("50") + std::vector<int>{K_Enter},
       1, 50, 50, true},
      {25, clear + Typed("0") + std::vector<int>{K_Enter, K_Esc}, 1, 50, 25, true},
      {25, clear + std::vector<int>{K_Enter, K_Esc}, 1, 50, 25, true},
      {25, clear + Typed("-") + std::vector<int>{K_Enter, K_Esc}, 1, 50, 25, true},
      {25, clear + Typed("1x2") + std::vector<int>{K_Enter}, 1, 50, 12, false},
      {25, clear + Typed("5-2") + std::vector<int>{K_Enter}, 1, 100, 52, false},
      {-5, clear + Typed("-3") + std::vector<int>{K_Enter}, -10, 10, -3, false},
      {5, std::vector<int>{K_Home, '-', K_Enter}, -10, 10, -5, false},
      {5, std::vector<int>{K_Home, '-', K_Home, '7', K_Enter}, -10, 10, -5, false},
      {25, clear + Typed("99999999999") + std::vector<int>{K_Enter, K_Esc}, 1, 50, 25, true},
      {0, clear + Typed("2147483647") + std::vector<int>{K_Enter}, 0, 2147483647, 2147483647, false},
      // Typing over the default replaces it: "10" into 25 is 10, not 2510.
      {25, Typed("10") + std::vector<int>{K_Enter}, 1, 50, 10, false},
      {5, Typed("-3") + std::vector<int>{K_Enter}, -10, 10, -3, false},
      {25, Typed("x7") + std::vector<int>{K_Enter}, 1, 50, 7, false},  // a refused key keeps it
      {25, std::vector<int>{127} + Typed("0") + std::vector<int>{K_Enter}, 1, 50, 20, false},
      {25, std::vector<int>{127, 127} + Typed("7") + std::vector<int>{K_Enter}, 1, 50, 7, false},
      {25, std::vector<int>{K_End} + Typed("0") + std::vector<int>{K_Enter, K_Esc}, 1, 50, 25, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& k = cases[i];
    Rig r(k.keys);
    EXPECT_EQ(Prompt_Number(r.d, 0, 0, "Max Visits per Day allowed (MAX(50)", " Enter Number ", k.def,
                            k.min, k.max),
              k.want);
    const std::string msg = "Allowed range: " + std::to_string(k.min) + " to " + std::to_string(k.max);
    // The message must be absent when nothing was refused, so a range shown without need fails
    // too.
    EXPECT_EQ(r.Showed(msg), k.refused);
  }
}

TEST(DialogTest, CtrlCEndsTheProgramInEveryDialog) {
  // Gives the exit code carried by the exception, or -1 if the dialog returned normally. The 'a'
  // before Ctrl-C answers none of the dialogs, so each is in its key loop when Ctrl-C arrives.
  auto end_code = [](const std::function<void(DialogDriver&)>& run) {
    Rig r({'a', K_CtrlC, K_Enter});
    try {
      run(r.d);
    } catch (const ProgramEnd& e) {
      return e.code;
    }
    return -1;
  };
  EXPECT_EQ(end_code([](DialogDriver& d) { Message_Box(d, "", "x"); }), 130);
  EXPECT_EQ(end_code([](DialogDriver& d) { Ask_Yes_No(d, "", "x"); }), 130);
  EXPECT_EQ(end_code([](DialogDriver& d) { Ask_Ok_Cancel(d, "", "x"); }), 130);
  EXPECT_EQ(end_code([](DialogDriver& d) { Prompt_String(d, 0, 0, 79, "p", "", "", false); }), 130);
  EXPECT_EQ(end_code([](DialogDriver& d) { Prompt_Number(d, 0, 0, "p", "", 25, 1, 50); }), 130);
}

TEST(DialogTest, EndOfInputAnswersEscFromThenOn) {
  Rig r({'Y'});
  EXPECT_EQ(Ask_Yes_No(r.d, "", "q"), 1);
  // The script is empty by now, but the end counts only once a read has met it, which the next
  // dialog does.
  EXPECT_FALSE(r.d.Input_Ended());
  EXPECT_EQ(Ask_Yes_No(r.d, "", "q"), 0);
  EXPECT_TRUE(r.d.Input_Ended());
  // The end of input carries over from the dialog before, so the prompt gives its default without
  // asking the key source.
  EXPECT_EQ(Prompt_Number(r.d, 0, 0, "p", "", 25, 1, 50), 25);
}

TEST(DialogTest, WithoutATerminalTheTextGoesOutAsPlainLines) {
  // In order: Enter closes the message, N answers the question, Enter keeps "Joe", then 25 is
  // erased and 99 refused, and Esc leaves the number prompt.
  Rig r({K_Enter, 'N', K_Enter, K_Bs, K_Bs, '9', '9', K_Enter, K_Esc});
  RecordingSink plain;
  r.c.plain = &plain;
  Message_Box(r.d, " Notice:", "one|two");
  Ask_Yes_No(r.d, " Q: ", "Sure?");
  Prompt_String(r.d, 0, 0, 20, "Name:", "", "Joe", true);
  Prompt_Number(r.d, 0, 0, "Visits:", " Enter Number ", 25, 1, 50);
  // The name prompt has no title, so no line is sent for one. The refusal goes out as a line of
  // its own, after the prompt's text.
  EXPECT_EQ(plain.Bytes(),
            " Notice:\none\ntwo\n[OK]\n"
            " Q: \nSure?\n[Yes] [No]\n"
            "Name: [Joe]\n"
            " Enter Number \nVisits: [25]\nAllowed range: 1 to 50\n");
}

TEST(DialogTest, TheTerminalIsRefreshedBeforeEveryKeyAndDelay) {
  Rig r({K_Tab, K_Enter});
  std::vector<std::string> refreshed;
  r.c.refresh = [&](Console& c) { refreshed.push_back(c.screen.Text()); };
  EXPECT_EQ(Ask_Yes_No(r.d, " Q: ", "Sure?"), 0);
  // One refresh before each of the two keys, and none after the answer.
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_NE(refreshed[1].find("Sure?"), std::string::npos);
  r.d.Delay_Ms(3000);
  EXPECT_EQ(refreshed.size(), 3u);
}

TEST(DialogTest, HideCursorReachesThePainter) {
  Rig r({});
  // Reads no key: Hide_Cursor paints by itself, which is how the painter learns of the change.
  Hide_Cursor(r.d);
  EXPECT_FALSE(r.cursor_shown);
  EXPECT_FALSE(r.d.Cursor_Visible());
}

TEST(DialogTest, PositionedPromptStaysOnScreen) {
  Rig r({K_Enter});
  r.d.painter = [](const Screen& s, bool) {
    // The box is drawn at the requested corner, clamped inside the screen.
    EXPECT_EQ(s.At(2, 19).ch, 0xC9);
    EXPECT_EQ(s.Row_Text(25), "");
  };
  Prompt_String(r.d, 1, 30, 10, "P:", "", "", false);
}

TEST(DialogTest, CopyFileChecked) {
  TempDir dir;
  std::string big(5000, 'x');
  // Steps of 7 run through all 256 byte values, zero included, so a copy that stopped at or
  // changed some byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Write_Bytes(dir / "SRC", big);
  // Longer than the source, so that old bytes left at the end after the copy would show.
  Write_Bytes(dir / "OLD", std::string(9000, 'o'));

  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "NEW"), 0);
  EXPECT_EQ(Read_Bytes(dir / "NEW"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "OLD"), 0);  // replaced, not merged
  EXPECT_EQ(Read_Bytes(dir / "OLD"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "SRC"), 1);
  // The same file under another spelling, which comparing the two path strings would not notice.
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir.path() + "./SRC"), 1);
  // Copying a file onto itself must leave its contents alone.
  EXPECT_EQ(Read_Bytes(dir / "SRC"), big);
  EXPECT_EQ(Copy_File_Checked(dir / "NONE", dir / "X"), 2);
  EXPECT_FALSE(test::Exists(dir / "X"));
  EXPECT_EQ(Copy_File_Checked(dir.path(), dir / "X"), 2);
  // The target's directory does not exist, so the target cannot be created.
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", dir / "no/such/dir"), 3);
  // On Linux, writes to /dev/full fail for lack of space, which tests the write error without
  // filling a disk.
  EXPECT_EQ(Copy_File_Checked(dir / "SRC", "/dev/full"), 4);
}

// A copy that fails half-way (here a source that cannot be read: reading
// /proc/self/mem at offset 0 fails with EIO) leaves the old target whole.
TEST(DialogTest, CopyFileCheckedKeepsOldTargetOnFailure) {
  TempDir dir;
  Write_Bytes(dir / "OLD", "old backup");
  EXPECT_EQ(Copy_File_Checked("/proc/self/mem", dir / "OLD"), 4);
  EXPECT_EQ(Read_Bytes(dir / "OLD"), "old backup");
  // The failed copy must not leave its temporary file beside the target either.
  EXPECT_FALSE(test::Exists(dir / ".OLD.tmp"));
}

TEST(DialogTest, EraseFile) {
  TempDir dir;
  Write_Bytes(dir / "F", "x");
  EXPECT_EQ(Erase_File(dir / "F"), 0);
  EXPECT_FALSE(test::Exists(dir / "F"));
  // The file is already gone, so the second erase reports it as not found.
  EXPECT_EQ(Erase_File(dir / "F"), 255);
  EXPECT_EQ(Erase_File(""), 255);
  EXPECT_EQ(Erase_File(dir.path()), 1);  // a directory is found but not a file to erase
}

}  // namespace
}  // namespace tlb
