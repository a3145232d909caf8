// The dialog toolkit of the local programs (the set-up commands and the
// editor): centred pop-up boxes drawn on the console's local screen, with
// keys from its key source. "|" in a box text is a line break. Without a
// terminal (the console's `plain` sink set) each dialog also writes its
// texts there as plain lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace tlb {

// Results of the two question boxes: 1 for Yes or OK; No, Cancel and Esc
// give 0.
constexpr int kDialogYes = 1;
constexpr int kDialogOk = 1;
constexpr int kDialogNo = 0;
constexpr int kDialogCancel = 0;

// The seam between the dialogs and the machine: where keys come from and
// how the screen reaches the sysop. Tests script the console's keys and read
// its screen; a program sets `painter` to put the screen on the terminal.
class DialogDriver {
 public:
  explicit DialogDriver(Console& c) : c_(c) {}
  virtual ~DialogDriver() = default;

  Console& console() { return c_; }
  Screen& screen() { return c_.screen; }

  // The next key for a dialog, after showing the screen. The end of input
  // (eof from the key source, or no key source) reads as Esc, so a command
  // run without a keyboard comes to an end; Ctrl-C ends the program at
  // once (ProgramEnd{kExitInterrupted}).
  virtual int Next_Key();
  // Puts the screen in front of the sysop: `painter` when set, then the
  // console's own refresh (the terminal) when set.
  virtual void Paint();
  // Shows the screen, then waits.
  void Delay_Ms(int64_t ms);

  // True once the key source has reported its end; every later key is Esc.
  bool Input_Ended() const { return input_ended_; }
  bool Cursor_Visible() const { return cursor_visible_; }
  void Set_Cursor_Visible(bool on) { cursor_visible_ = on; }

  std::function<void(const Screen&, bool cursor_visible)> painter;

 private:
  Console& c_;
  bool input_ended_ = false;
  bool cursor_visible_ = true;
};

// One OK button; Enter, Space or Esc closes it.
void Message_Box(DialogDriver& d, std::string_view title, std::string_view text);
// Y or N answer at once; Tab, Left and Right move; Enter takes the focused
// button (Yes first); Esc is No.
int Ask_Yes_No(DialogDriver& d, std::string_view title, std::string_view text);
// O or C answer at once; as Ask_Yes_No otherwise; Esc is Cancel.
int Ask_Ok_Cancel(DialogDriver& d, std::string_view title, std::string_view text);

// A one-line input box at column x, row y (centred when both are 0). The
// field shows 30 characters and scrolls; it starts with the default, marked,
// and the cursor at its end. The first character typed replaces the marked
// default; an editing key (Backspace or DEL, Delete, Left, Right, Home, End)
// edits it instead. Enter returns the entry (upper-cased when `upper`), Esc
// or an unchanged field the default.
std::string Prompt_String(DialogDriver& d, int x, int y, int max_len, std::string_view prompt,
                          std::string_view title, std::string_view def, bool upper);
// A number box: digits and a leading minus, the default replaced or edited
// as in Prompt_String. Enter returns the value when it
// lies within min..max, else shows the allowed range and keeps asking; Esc
// returns the default.
int32_t Prompt_Number(DialogDriver& d, int x, int y, std::string_view prompt,
                      std::string_view title, int32_t def, int32_t min, int32_t max);

// Hides the text cursor; the prompts show it while a field is edited.
void Hide_Cursor(DialogDriver& d);

}  // namespace tlb
