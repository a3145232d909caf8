/*
 * Draws modal pop-up dialogs on the console's local screen and runs each one until a key answers
 * it. A dialog breaks its text into rows, echoes it to the plain sink if one is set, then builds a
 * Box, which saves the cells it covers and puts them back when destroyed. A loop then calls
 * Next_Key, which paints the screen before it waits, and acts on the key. The two prompts share
 * Field for the text being edited and Run_Field for the loop, and differ in the accept and check
 * functions they pass in.
 */
#include "console/dialog.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"

namespace tlb {

namespace {

// Box colours.
constexpr int kFrameFore = White, kFrameBack = Blue;
constexpr int kTitleFore = Yellow;
constexpr int kButtonFore = LightGray, kButtonBack = Blue;
constexpr int kFocusFore = Black, kFocusBack = LightGray;
constexpr int kFieldFore = White, kFieldBack = Black;
constexpr int kFreshFore = Black, kFreshBack = LightGray;  // a default that typing replaces
constexpr int kErrorFore = LightRed;

// CP437 double-line frame.
constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC;
constexpr uint8_t kHoriz = 0xCD, kVert = 0xBA;

// Boxes stay within columns 2..79 and rows 2..24, so drawing never reaches
// the last column (no wrap) or the last row (no scroll).
constexpr int kMinX = 2, kMaxX = 79, kMinY = 2, kMaxY = 24;
// 78 columns less the frame and one blank margin on each side: 74 characters.
constexpr int kMaxInner = (kMaxX - kMinX + 1) - 4;  // text width inside frame and margins
constexpr int kFieldWidth = 30;

// Changes ASCII letters only; CP437 bytes from 0x80 up pass through as they are.
char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

// "|" breaks a line; a line wider than the box wraps at a blank.
std::vector<std::string> Box_Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    // Empty pieces count as rows: "a||b" gives three, and an empty text gives one blank row.
    size_t bar = text.find('|', start);
    std::string_view line = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    while (static_cast<int>(line.size()) > kMaxInner) {
      // The search starts at index 74, one past the widest row, because a blank there is dropped
      // anyway: 74 letters followed by a blank break after all 74.
      size_t cut = line.rfind(' ', kMaxInner);
      // A word with no blank to break at is cut hard at 74. A blank at index 0 counts as none,
      // since breaking there would put out an empty row.
      if (cut == std::string_view::npos || cut == 0) cut = kMaxInner;
      out.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    out.emplace_back(line);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Leaves the cursor after the text and the colours changed. Text past column 79 is dropped.
void Put_Text(Screen& s, int x, int y, std::string_view text, int fore, int back) {
  s.Set_Attr(fore, back);
  s.Go(x, y);
  for (char ch : text) {
    if (s.X() > kMaxX) break;
    s.Put(static_cast<uint8_t>(ch));
  }
}

// A framed box; the screen under it (and the cursor and colours) come back
// when it goes out of scope.
class Box {
 public:
  Box(DialogDriver& d, int x, int y, int inner, int rows, std::string_view title)
      : s_(d.screen()) {
    // The caps give at most 78 by 23 cells. At width 78 the upper bound for x is 79 - 78 + 1 = 2,
    // equal to kMinX, so std::clamp below never gets its bounds in the wrong order.
    w_ = std::min(inner, kMaxInner) + 4;
    h_ = std::min(rows, kMaxY - kMinY + 1 - 2) + 2;
    // Both must be 0 to centre the box; a single 0 is a position and gets clamped to 2.
    if (x == 0 && y == 0) {
      x = 1 + (Screen::kCols - w_) / 2;
      y = 1 + (Screen::kRows - h_) / 2;
    }
    x_ = std::clamp(x, kMinX, kMaxX - w_ + 1);
    y_ = std::clamp(y, kMinY, kMaxY - h_ + 1);
    saved_x_ = s_.X();
    saved_y_ = s_.Y();
    saved_fore_ = s_.Fore();
    saved_back_ = s_.Back();
    saved_blink_ = s_.Blink();
    // Must run before Draw_Frame, or the destructor would bring back the frame. The destructor
    // walks under_ in this same order, row by row.
    for (int r = 0; r < h_; ++r)
      for (int col = 0; col < w_; ++col) under_.push_back(s_.At(x_ + col, y_ + r));
    Draw_Frame(title);
  }
  // Restores the Screen but does not paint, so the sysop sees the box vanish at the next Paint.
  ~Box() {
    size_t i = 0;
    for (int r = 0; r < h_; ++r) {
      s_.Go(x_, y_ + r);
      for (int col = 0; col < w_; ++col, ++i) {
        const Cell& cell = under_[i];
        s_.Set_Attr(cell.fore, cell.back, cell.blink);
        s_.Put(cell.ch);
      }
    }
    // Comes last, because putting the cells back moved the cursor and changed the colours.
    s_.Set_Attr(saved_fore_, saved_back_, saved_blink_);
    s_.Go(saved_x_, saved_y_);
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Column of the text area's first character, and the row of text line i.
  int Text_X() const { return x_ + 2; }
  int Row(int i) const { return y_ + 1 + i; }
  int Inner() const { return w_ - 4; }
  int Rows() const { return h_ - 2; }

  // Pads to the full inner width, so a short text wipes a longer one on the same row. Rows outside
  // the box are ignored, which cuts off a text too tall for the screen.
  void Line(int i, std::string_view text, int fore = kFrameFore) {
    if (i < 0 || i >= Rows()) return;
    Put_Text(s_, Text_X(), Row(i), Pad(text), fore, kFrameBack);
  }
  // Buttons centred on row i; the focused one highlighted.
  void Buttons(int i, const std::vector<std::string_view>& labels, int focus) {
    // Each label has a blank on either side and two columns lie between buttons: Yes and No take 5
    // + 4 + 2 = 11, so in a text area 20 wide they start 4 columns in.
    int total = 0;
    for (auto l : labels) total += static_cast<int>(l.size()) + 2;
    total += 2 * (static_cast<int>(labels.size()) - 1);
    Line(i, "");
    int x = Text_X() + std::max(0, (Inner() - total) / 2);
    for (size_t b = 0; b < labels.size(); ++b) {
      bool on = static_cast<int>(b) == focus;
      std::string label = " " + std::string(labels[b]) + " ";
      // Unlike Line, this does not check the row, so callers must keep i below Rows().
      Put_Text(s_, x, Row(i), label, on ? kFocusFore : kButtonFore, on ? kFocusBack : kButtonBack);
      x += static_cast<int>(label.size()) + 2;
    }
  }
  Screen& screen() { return s_; }

 private:
  std::string Pad(std::string_view text) const {
    std::string t(text.substr(0, std::min(text.size(), static_cast<size_t>(Inner()))));
    t.resize(static_cast<size_t>(Inner()), ' ');
    return t;
  }
  void Draw_Frame(std::string_view title) {
    s_.Set_Attr(kFrameFore, kFrameBack);
    s_.Go(x_, y_);
    s_.Put(kTopLeft);
    for (int i = 0; i < w_ - 2; ++i) s_.Put(kHoriz);
    s_.Put(kTopRight);
    for (int r = 1; r < h_ - 1; ++r) {
      s_.Go(x_, y_ + r);
      s_.Put(kVert);
      for (int i = 0; i < w_ - 2; ++i) s_.Put(' ');
      s_.Put(kVert);
    }
    s_.Go(x_, y_ + h_ - 1);
    s_.Put(kBottomLeft);
    for (int i = 0; i < w_ - 2; ++i) s_.Put(kHoriz);
    s_.Put(kBottomRight);
    if (!title.empty()) {
      std::string_view t = title.substr(0, std::min(title.size(), static_cast<size_t>(w_ - 4)));
      Put_Text(s_, x_ + 2, y_, t, kTitleFore, kFrameBack);
    }
  }

  Screen& s_;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  std::vector<Cell> under_;
  int saved_x_ = 1, saved_y_ = 1, saved_fore_ = 7, saved_back_ = 0;
  bool saved_blink_ = false;
};

// Without a terminal the sysop sees no screen: each dialog also writes its
// title, text and choices as plain lines.
void Echo_Plain(DialogDriver& d, std::string_view title, const std::vector<std::string>& lines,
                std::string_view choices) {
  OutputSink* out = d.console().plain;
  if (out == nullptr) return;
  std::string text;
  if (!title.empty()) text += std::string(title) + "\n";
  for (const auto& l : lines) text += l + "\n";
  if (!choices.empty()) text += std::string(choices) + "\n";
  out->Send(text);
}

int Widest(const std::vector<std::string>& lines) {
  size_t w = 0;
  for (const auto& l : lines) w = std::max(w, l.size());
  return static_cast<int>(w);
}

// Two buttons with hot keys; returns 1 for the first, 0 for the second.
int Ask_Two(DialogDriver& d, std::string_view title, std::string_view text,
            std::string_view first, std::string_view second, char key1, char key2) {
  auto lines = Box_Lines(text);
  const std::vector<std::string_view> labels{first, second};
  // The + 6 is what Buttons needs beyond the two labels: four blanks around them and two between.
  int inner = std::max({Widest(lines), static_cast<int>(title.size()),
                        static_cast<int>(first.size() + second.size()) + 6, 20});
  Echo_Plain(d, title, lines, "[" + std::string(first) + "] [" + std::string(second) + "]");
  // The inner rows are a blank one, the text, another blank one and the buttons, hence three more
  // than the text has.
  Box box(d, 0, 0, inner, static_cast<int>(lines.size()) + 3, title);
  for (size_t i = 0; i < lines.size(); ++i) box.Line(static_cast<int>(i) + 1, lines[i]);
  // A box has at most 21 inner rows; for a taller text the buttons take the last of them, row 20.
  const int button_row = std::min(static_cast<int>(lines.size()) + 2, box.Rows() - 1);
  int focus = 0;
  for (;;) {
    box.Buttons(button_row, labels, focus);
    int k = d.Next_Key();
    // Typed letters are raised before comparing, so key1 and key2 must be capitals. The range test
    // comes first because narrowing a larger key code to char could turn it into a letter.
    if (k >= 0 && k < 256 && Upper(static_cast<char>(k)) == key1) return 1;
    if (k >= 0 && k < 256 && Upper(static_cast<char>(k)) == key2) return 0;
    switch (k) {
      case K_Tab: case K_Left: case K_Right: focus = 1 - focus; break;
      case K_Enter: return focus == 0 ? 1 : 0;
      case K_Esc: return 0;
      default: break;
    }
  }
}

// The editable field shared by the string and number prompts.
struct Field {
  std::string text;
  // Stays within 0..text.size(); code that sets text from outside must set this to match.
  int cur = 0;   // cursor position in text
  int off = 0;   // first character shown
  int max_len = 0;
  // A pre-filled default not yet touched: the first typed character
  // replaces it, an editing key edits it (see docs/departures.md, "A typed character replaces a
  // field's pre-filled default").
  bool fresh = false;

  void Scroll() {
    if (cur < off) off = cur;
    // Keeps the cursor inside the 30 columns. At the end of a 41-character text cur is 41 and off
    // becomes 12, so 29 characters show and the last column is left for the cursor.
    if (cur >= off + kFieldWidth) off = cur - kFieldWidth + 1;
  }
  void Insert(char ch) {
    if (static_cast<int>(text.size()) >= max_len) return;
    text.insert(text.begin() + cur, ch);
    ++cur;
  }
  // Editing keys; true when the key was one of them.
  bool Edit(int k) {
    int len = static_cast<int>(text.size());
    // Touching the default is enough, even if nothing changes: Right at the end of "abc" and then
    // d gives "abcd", while d alone gives "d".
    if (k == K_Bs || k == 127 || k == K_Del || k == K_Left || k == K_Right || k == K_Home || k == K_End)
      fresh = false;
    switch (k) {
      // DEL is Backspace on Linux terminals (see docs/departures.md, "DEL works as Backspace in the
      // dialog fields")
      case K_Bs: case 127:
        // At position 0 nothing is erased, but the key still counts as handled.
        if (cur > 0) text.erase(static_cast<size_t>(--cur), 1);
        return true;
      case K_Del:
        if (cur < len) text.erase(static_cast<size_t>(cur), 1);
        return true;
      case K_Left: if (cur > 0) --cur; return true;
      case K_Right: if (cur < len) ++cur; return true;
      case K_Home: cur = 0; return true;
      case K_End: cur = len; return true;
      default: return false;
    }
  }
  void Draw(Box& box, int row) {
    Scroll();
    Screen& s = box.screen();
    std::string shown = text.substr(static_cast<size_t>(off), kFieldWidth);
    // Copied before the padding, so the mark covers the default's characters and not the whole
    // field.
    const std::string visible = shown;
    shown.resize(kFieldWidth, ' ');
    Put_Text(s, box.Text_X(), box.Row(row), shown, kFieldFore, kFieldBack);
    // A default that the first typed key replaces is shown marked.
    if (fresh) Put_Text(s, box.Text_X(), box.Row(row), visible, kFreshFore, kFreshBack);
    // Must follow the text, since writing it moves the cursor.
    s.Go(box.Text_X() + cur - off, box.Row(row));
  }
};

// Runs a field until Enter (true) or Esc (false). `accept` filters typed
// characters; `check` may refuse an Enter, returning the message to show.
template <typename Accept, typename Check>
bool Run_Field(DialogDriver& d, Box& box, Field& f, int row, bool upper, Accept accept, Check check) {
  for (;;) {
    f.Draw(box, row);
    int k = d.Next_Key();
    if (k == K_Enter) {
      // An empty message accepts the entry. A refusal stays on the row below the field, as Draw
      // repaints only the field's own row.
      std::string msg = check(f.text);
      if (msg.empty()) return true;
      box.Line(row + 1, msg, kErrorFore);
      if (d.console().plain) d.console().plain->Send(msg + "\n");
      continue;
    }
    if (k == K_Esc) return false;
    if (f.Edit(k)) continue;
    if (k >= 32 && k < 256 && k != 127) {
      char ch = static_cast<char>(k);
      // Raises typed characters only; a default edited in place keeps its case.
      if (upper) ch = Upper(ch);
      if (f.fresh) {
        // The character is tried on an emptied copy, because accept may depend on where it lands:
        // after "25" a minus is refused, but as the first character it is fine. If the copy
        // refuses it too, f keeps its default and stays fresh.
        Field empty = f;
        empty.text.clear();
        empty.cur = empty.off = 0;
        empty.fresh = false;
        if (accept(empty, ch)) f = empty;
      }
      if (!f.fresh && accept(f, ch)) f.Insert(ch);
    }
  }
}

// Shows the cursor while a field is edited.
class CursorOn {
 public:
  // Both prompts create this before their Box, so the old cursor state comes back after the box is
  // gone.
  explicit CursorOn(DialogDriver& d) : d_(d), was_(d.Cursor_Visible()) { d_.Set_Cursor_Visible(true); }
  ~CursorOn() { d_.Set_Cursor_Visible(was_); }

 private:
  DialogDriver& d_;
  bool was_;
};

}  // namespace

int DialogDriver::Next_Key() {
  // Painting comes first, so a dialog is shown even when its answer is already bound to be Esc.
  Paint();
  if (input_ended_ || c_.keys == nullptr) {
    input_ended_ = true;
    return K_Esc;
  }
  Key key;
  for (;;) {
    bool eof = false;
    if (c_.keys->Wait_Key(-1, key, eof)) break;
    if (eof) {
      input_ended_ = true;
      return K_Esc;
    }
    // Woken without a key (a signal, half an escape sequence): wait on.
  }
  // Thrown, not returned, so no dialog can take it for an answer; unwinding runs the destructors
  // that restore the screen and the cursor state.
  if (key.code == K_CtrlC) throw ProgramEnd{kExitInterrupted};
  return key.code;
}

void DialogDriver::Paint() {
  if (painter) painter(c_.screen, cursor_visible_);
  if (c_.refresh) c_.refresh(c_);
}

void DialogDriver::Delay_Ms(int64_t ms) {
  Paint();
  Local_Wait_Ms(c_, ms);
}

void Message_Box(DialogDriver& d, std::string_view title, std::string_view text) {
  auto lines = Box_Lines(text);
  int inner = std::max({Widest(lines), static_cast<int>(title.size()), 20});
  Echo_Plain(d, title, lines, "[OK]");
  Box box(d, 0, 0, inner, static_cast<int>(lines.size()) + 3, title);
  for (size_t i = 0; i < lines.size(); ++i) box.Line(static_cast<int>(i) + 1, lines[i]);
  // Drawn once, outside the loop, because a single button never loses the focus.
  box.Buttons(std::min(static_cast<int>(lines.size()) + 2, box.Rows() - 1), {"OK"}, 0);
  for (;;) {
    int k = d.Next_Key();
    if (k == K_Enter || k == ' ' || k == K_Esc) return;
  }
}

int Ask_Yes_No(DialogDriver& d, std::string_view title, std::string_view text) {
  return Ask_Two(d, title, text, "Yes", "No", 'Y', 'N');
}

int Ask_Ok_Cancel(DialogDriver& d, std::string_view title, std::string_view text) {
  return Ask_Two(d, title, text, "OK", "Cancel", 'O', 'C');
}

std::string Prompt_String(DialogDriver& d, int x, int y, int max_len, std::string_view prompt,
                          std::string_view title, std::string_view def, bool upper) {
  Field f;
  // A negative limit counts as 0, which gives a field that takes no characters.
  f.max_len = std::max(0, max_len);
  f.text = std::string(def.substr(0, std::min(def.size(), static_cast<size_t>(f.max_len))));
  f.cur = static_cast<int>(f.text.size());
  f.fresh = !f.text.empty();
  int inner = std::max({static_cast<int>(prompt.size()), static_cast<int>(title.size()), kFieldWidth + 1});
  Echo_Plain(d, title, {std::string(prompt) + " [" + f.text + "]"}, "");
  CursorOn cursor(d);
  Box box(d, x, y, inner, 4, title);
  box.Line(1, prompt);
  bool entered = Run_Field(
      d, box, f, 2, upper, [](Field&, char) { return true; },
      [](const std::string&) { return std::string(); });
  // Esc gives the default in full, Enter what the field holds: "toolongdefault" with max_len 4
  // comes back whole on Esc and as "tool" on Enter.
  if (!entered || f.text == def) return std::string(def);
  return f.text;
}

int32_t Prompt_Number(DialogDriver& d, int x, int y, std::string_view prompt,
                      std::string_view title, int32_t def, int32_t min, int32_t max) {
  const std::string range = "Allowed range: " + std::to_string(min) + " to " + std::to_string(max);
  Field f;
  f.max_len = 11;  // "-2147483648"
  f.text = std::to_string(def);
  f.cur = static_cast<int>(f.text.size());
  f.fresh = true;
  int inner = std::max({static_cast<int>(prompt.size()), static_cast<int>(title.size()),
                        static_cast<int>(range.size()), kFieldWidth + 1});
  Echo_Plain(d, title, {std::string(prompt) + " [" + f.text + "]"}, "");
  CursorOn cursor(d);
  Box box(d, x, y, inner, 4, title);
  box.Line(1, prompt);
  int64_t value = def;
  auto accept = [](Field& fl, char ch) {
    // Allows one minus, at the front, and no digit before it. From "5", Home and a minus give
    // "-5"; Home and 7 after that is refused.
    bool minus_first = !fl.text.empty() && fl.text[0] == '-';
    if (ch == '-') return fl.cur == 0 && !minus_first;
    return ch >= '0' && ch <= '9' && !(fl.cur == 0 && minus_first);
  };
  auto check = [&](const std::string& t) {
    size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    // At least one digit must follow the optional minus, so "" and "-" are refused. This also
    // makes t[0] below valid.
    if (i == t.size()) return range;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
      v = v * 10 + (t[i] - '0');
      if (v > int64_t{1} << 40) return range;  // far outside any int32 range
    }
    if (t[0] == '-') v = -v;
    // Compared in 64 bits, so "99999999999", which fits the field, is refused here instead of
    // wrapping.
    if (v < min || v > max) return range;
    value = v;
    return std::string();
  };
  // The default is not held to the range on Esc; on Enter it is checked like any other entry.
  if (!Run_Field(d, box, f, 2, false, accept, check)) return def;
  return static_cast<int32_t>(value);
}

void Hide_Cursor(DialogDriver& d) {
  // Set before Paint, which hands the flag to painter.
  d.Set_Cursor_Visible(false);
  d.Paint();
}

}  // namespace tlb
