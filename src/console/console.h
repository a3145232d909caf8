// The console: colour-coded output and key input, in a door edition (the
// caller and the local screen at once) and a local edition (the local
// screen only). Every screen of the system goes through these operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/transcript.h"
#include "console/door_info.h"
#include "console/keys.h"
#include "console/screen.h"
#include "store/context.h"

namespace tlb {

class WatchPort;

// The remote caller's side of the connection: exact bytes out.
// A sink may hold what it is sent until Flush (the caller's link does).
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Send(std::string_view bytes) = 0;
  virtual void Flush() {}
};

// Records every byte sent (the test double for the caller).
class RecordingSink : public OutputSink {
 public:
  void Send(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

// Plays scripted keys in order. When the script is empty, a wait with a
// timeout times out after moving the clock (Set_Clock, or the console's
// fake clock) on by the timeout, so an unfinished script ends in the door's
// inactivity limit instead of hanging; a wait without a limit (the local
// edition) reports eof, as nothing more can come. Hang_Up_When_Empty makes
// every wait on an empty script report eof (the caller hung up).
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::string_view keys) { Type(keys); }
  void Type(std::string_view keys, bool local = false);
  void Push(int code, bool local = false) { queue_.push_back(Key{code, local}); }
  void Hang_Up_When_Empty() { eof_when_empty_ = true; }
  void Set_Clock(Clock* clock) { clock_ = clock; }
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override;
  bool Key_Waiting() override { return !queue_.empty(); }
  bool Can_Unread() const override { return true; }
  void Unread(const Key& k) override { queue_.push_front(k); }
  size_t Left() const { return queue_.size(); }

 private:
  std::deque<Key> queue_;
  bool eof_when_empty_ = false;
  Clock* clock_ = nullptr;
};

// Writes to a file descriptor (standard output for `plain`).
class FdSink : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Send(std::string_view bytes) override;

 private:
  int fd_;
};

// The console of one program run.
//
// Door edition: every output operation sends its exact bytes to `remote`
// (when set) and feeds the same bytes to `screen`, whose door text uses
// rows 1-24 (row 25 is the status line). The remote sink may hold them until
// the next flush point (Flush_Output).
// Local edition: operations draw straight into `screen` (rows 1-25). When
// `plain` is set (a sysop command without a terminal), the visible text of
// every write also goes there, codes stripped, a line end as "\n"; cursor
// moves and clears send nothing to it.
//
// Read_Key: with `door_wait` set (the door connection installs it) the
// wait is the door's. Without it, the door edition waits on `keys` itself
// and ends the program with ProgramEnd{kExitEnded} after the inactivity limit
// (door.InactivityLimit minutes) or on eof; the local edition waits without
// limit and ends with ProgramEnd{kExitEnded} on eof and
// ProgramEnd{kExitInterrupted} on Ctrl-C.
//
// The console is the run's StoreContext (store/context.h): the clock and
// the log are its own, the node and the hang-up are its door's.
struct Console : StoreContext {
  enum class Edition { Door, Local };

  Console(Edition ed, Clock& clk) : StoreContext(clk), edition(ed) {
    if (ed == Edition::Local) screen.Set_Text_Rows(1, Screen::kRows);
  }

  int Node() override { return door.NodeNumber; }
  bool Hung_Up() override { return door.HungUp; }
  bool Should_Stop() override;
  // The door's (wait_fds) and the seat's (console/watch.h).
  int Wait_Fds(struct pollfd* out, int room) override;
  void Wait_Ready(const struct pollfd* fds, int n) override;
  void Report(std::string_view line) override;
  void Wait_Ended(const std::string& lock) override;

  Edition edition;
  Screen screen;                    // the local screen (always present)
  KeySource* keys = nullptr;        // remote and local keys merged
  OutputSink* remote = nullptr;     // the caller; null in local mode
  OutputSink* plain = nullptr;      // sysop modes without a terminal: plain text lines
  Door_Info door;
  int last_fore_sent = -1;          // the door's background rule depends on it
  // The door connection's duties while Read_Key waits (time and inactivity
  // limits, sysop keys, status line). Returns the key to hand over, or
  // -1 to keep waiting. Unset: a plain wait.
  std::function<int(Console&)> door_wait;
  // Redraws the status line (More_Prompt calls it); unset: nothing.
  std::function<void(Console&)> status_line;
  // Brings the terminal up to date with `screen` (called before every wait
  // for a key and every delay); unset: nothing.
  std::function<void(Console&)> refresh;
  // Keeps the connection's objects (terminal, sockets) alive with the console.
  std::shared_ptr<void> link;
  // The sysop's seat while a visit offers it (console/watch.h); else null.
  std::shared_ptr<WatchPort> watch;
  std::string plain_line;           // the part line not yet sent to `plain`
  // True once the caller is gone (hang-up, a broken connection, an end
  // signal); the door installs it. Then delays and pauses do not wait.
  std::function<bool(Console&)> caller_gone;
  // The door's delay: ends early when the caller hangs up; unset: a sleep.
  std::function<void(Console&, int64_t)> delay;
  // Ends the visit as a hang-up does when a lock wait below the console
  // was ended by one (the door installs it); unset, or once the door has
  // ended, the wait's own I/O error reports what was not written.
  std::function<void(Console&, const std::string& lock)> end_wait;
  // What a wait below the console polls besides the end-signal pipe and
  // the seat, and takes when it is ready (StoreContext::Wait_Fds): the
  // caller's connection closing (the door installs them). wait_ready gets
  // every descriptor polled and picks its own.
  std::function<int(Console&, struct pollfd* out, int room)> wait_fds;
  std::function<void(Console&, const struct pollfd* fds, int n)> wait_ready;
  // Lines that end a run go to standard error; while the local terminal is
  // also standard error's they are held until it is restored.
  bool hold_errors = false;
  std::vector<std::string> held_errors;
};

// Output (both editions).
void Write_Line(Console& c, std::string_view s);
void Write_Text(Console& c, std::string_view s);
void Center_Line(Console& c, std::string_view s);
void New_Lines(Console& c, int n);
void Go_XY(Console& c, int x, int y);
void Clear_Screen(Console& c);
void Set_Colors(Console& c, int fore, int back);
// Shows what a transcript holds, in order (base/transcript.h), and a
// Show that does so on `c`.
void Play_Transcript(Console& c, const Transcript& t);
Show Show_On(Console& c);
// Door edition: paints the door text rows of `saved` (a copy of c.screen)
// again on both sides, the cursor and the colours as they were; after
// something drew over them (the sysop's chat).
void Repaint_Screen(Console& c, const Screen& saved);
int Current_Fore(const Console& c);
int Current_Back(const Console& c);
// Door edition only.
void Send_Line(Console& c, std::string_view s);
void Send_Text(Console& c, std::string_view s);
void Send_Caret_Text(Console& c, std::string_view s);
// Local edition only.
void Write_At(Console& c, int x, int y, std::string_view s);
void Reset_Screen(Console& c);
void Local_Clear_Screen(Console& c);

// Input.
int Read_Key(Console& c);          // 0..255; arrows 24..27
// The echo-and-edit loop of Read_Line with a maximum length (Read_Line 255,
// Read_Number 10).
std::string Read_Line_Max(Console& c, int max_len);
// Writes bytes as they are to both sides (no codes), as Send_Text does in
// the door edition; the local edition draws them.
void Emit_Raw(Console& c, std::string_view bytes);
// A line end on both sides (the caller gets CR LF).
void Line_End(Console& c);
bool Key_Waiting(Console& c);
void Flush_Keys(Console& c);
char Get_Choice(Console& c, std::string_view allowed);
bool Get_YN_Default_No(Console& c);
bool Get_YN_Default_Yes(Console& c);
std::string Read_Line(Console& c);
int32_t Read_Number(Console& c);
void More_Prompt(Console& c);
int Local_Read_Key(Console& c);    // any key code, specials from 256 up
void Delay_Ms(Console& c, int64_t ms);
// A wait of a local program that Ctrl-C ends at once (ProgramEnd{kExitInterrupted});
// keys typed ahead stay for the next read.
void Local_Wait_Ms(Console& c, int64_t ms);

// Sends what the caller's sink holds: every wait and every read of the
// caller calls it first, so the caller sees all that came before it.
void Flush_Output(Console& c);
// The caller is gone (door edition; see Console::caller_gone); what is
// held goes out first, as a write error is a hang-up.
bool Caller_Gone(Console& c);
// A line that ends the run (plain text) to standard error, or held
// while the terminal is standard error's (see Console::hold_errors).
void Report_Error(Console& c, std::string_view line);
// Writes the held lines to standard error (after the terminal is back).
void Flush_Held_Errors(Console& c);

}  // namespace tlb
