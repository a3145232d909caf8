#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include "base/coding.h"
#include "base/errors.h"
#include "console/watch.h"

namespace tlb {

namespace {

// Text-mode colour number -> ANSI colour digit.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

bool Door(const Console& c) { return c.edition == Console::Edition::Door; }

// Door edition: the same bytes to the caller and the local screen.
void Emit(Console& c, std::string_view bytes) {
  if (c.remote) c.remote->Send(bytes);
  c.screen.Feed(bytes);
}

void Local_Run(Console& c, std::string_view run) {
  for (unsigned char b : U8s(run)) {
    if (b == 8 || b == 10 || b == 13)
      c.screen.Feed(std::string_view(reinterpret_cast<const char*>(&b), 1));
    else if (b != 7)
      c.screen.Put(b);
  }
  if (c.plain) c.plain_line.append(run);
}

void Text_Run(Console& c, std::string_view run) {
  if (run.empty()) return;
  if (Door(c))
    Emit(c, run);
  else
    Local_Run(c, run);
}

void Set_Fore(Console& c, int v, bool blink = false) {
  v &= 15;
  if (Door(c)) {
    std::string seq = "\x1b[";
    if (v >= 8) seq += ";1";
    seq += ";3";
    seq.push_back(kAnsiDigit[v & 7]);
    if (blink) seq += ";5";
    seq += "m";
    c.last_fore_sent = v;
    Emit(c, seq);
  } else {
    c.screen.Set_Attr(v, c.screen.Back(), blink);
  }
}

void Set_Back(Console& c, int v) {
  v &= 7;
  if (Door(c)) {
    if (v == Black && c.last_fore_sent == LightGray) {
      Emit(c, "\x1b[0m");
    } else {
      std::string seq = "\x1b[4";
      seq.push_back(kAnsiDigit[v]);
      seq += "m";
      Emit(c, seq);
    }
  } else {
    c.screen.Set_Attr(c.screen.Fore(), v, c.screen.Blink());
  }
}

void Clear_Eol(Console& c) {
  Set_Back(c, Black);
  if (Door(c))
    Emit(c, "\x1b[K");
  else
    c.screen.Clear_Eol();
}

void Refresh(Console& c) {
  Flush_Output(c);
  if (c.refresh) c.refresh(c);
}

int Map_Arrow(int code) {
  switch (code) {
    case K_Up: return 24;
    case K_Down: return 25;
    case K_Right: return 26;
    case K_Left: return 27;
    default: return code;
  }
}

}  // namespace

void FdSink::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken standard output
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void ScriptedKeys::Type(std::string_view keys, bool local) {
  for (unsigned char ch : U8s(keys)) queue_.push_back(Key{ch, local});
}

bool ScriptedKeys::Wait_Key(int timeout_ms, Key& out, bool& eof) {
  eof = false;
  if (!queue_.empty()) {
    out = queue_.front();
    queue_.pop_front();
    return true;
  }
  if (eof_when_empty_ || timeout_ms < 0) {
    eof = true;
    return false;
  }
  if (clock_) clock_->Sleep_Ms(timeout_ms);
  return false;
}

// ---- Output ----

void Emit_Raw(Console& c, std::string_view bytes) { Text_Run(c, bytes); }

void Line_End(Console& c) {
  if (Door(c)) {
    if (c.remote) c.remote->Send("\r\n");
    // The local line end is written on Black so a new line never starts
    // filled with a colour.
    const int fore = c.screen.Fore(), back = c.screen.Back();
    const bool blink = c.screen.Blink();
    if (back != Black) c.screen.Set_Attr(fore, Black, blink);
    c.screen.Feed("\r\n");
    if (back != Black) c.screen.Set_Attr(fore, back, blink);
  } else {
    c.screen.Feed("\r\n");
    if (c.plain) {
      c.plain_line.push_back('\n');
      c.plain->Send(c.plain_line);
      c.plain_line.clear();
    }
  }
}

void Write_Text(Console& c, std::string_view s) {
  const std::string t = Translate_Backticks(s);
  size_t run = 0;  // start of the pending plain run
  size_t i = 0;
  auto flush = [&](size_t end) {
    Text_Run(c, std::string_view(t).substr(run, end - run));
  };
  while (i < t.size()) {
    if (t[i] != '~') {
      ++i;
      continue;
    }
    flush(i);
    const size_t len = Tilde_Code_Length(t, i);
    if (len == 1) {
      // Not a code: the tilde goes, the next character is written normally.
      ++i;
      run = i;
      if (i < t.size()) ++i;
      continue;
    }
    // A code cut off by the end is dropped (see docs/departures.md, "Go_XY clamps; a cut-off code
    // is dropped")
    if (i + len > t.size()) {
      run = i = t.size();
      break;
    }
    const char op = static_cast<char>(t[i + 1] & ~0x20);
    const char a = t[i + 2 < t.size() ? i + 2 : i], b = t[i + 3 < t.size() ? i + 3 : i];
    switch (op) {
      case 'C': {
        int back = Hex_Digit(a), fore = Hex_Digit(b);
        Set_Fore(c, fore, back >= 8);
        Set_Back(c, back & 7);
        break;
      }
      case 'F':
        Set_Fore(c, Hex_Digit(a));
        break;
      case 'B': {
        int back = Hex_Digit(a);
        if (back < 8)
          Set_Back(c, back);
        else if (!Door(c))
          Set_Back(c, back & 7);
        break;
      }
      case 'W':
        Clear_Screen(c);
        break;
      case 'Z':
        Clear_Eol(c);
        break;
      case 'X':
        Go_XY(c, Str_Int(t.substr(i + 2, 2)), c.screen.Y());
        break;
      case 'Y':
        Go_XY(c, c.screen.X(), Str_Int(t.substr(i + 2, 2)));
        break;
    }
    i += len;
    run = i;
  }
  flush(t.size());
}

void Write_Line(Console& c, std::string_view s) {
  Write_Text(c, s);
  Line_End(c);
}

void Center_Line(Console& c, std::string_view s) {
  const int len = static_cast<int>(Strip_Codes(s).size());
  int col = 40 - len / 2;
  if (col < 1) col = 1;
  Go_XY(c, col, c.screen.Y());
  Write_Line(c, s);
}

void New_Lines(Console& c, int n) {
  for (int i = 0; i < n; ++i) Line_End(c);
}

void Go_XY(Console& c, int x, int y) {
  // Clamped: a "~X-1" in a name must not send the cursor off the screen
  // (see docs/departures.md, "Go_XY clamps; a cut-off code is dropped").
  x = std::clamp(x, 1, Screen::kCols);
  y = std::clamp(y, 1, Screen::kRows);
  if (Door(c))
    Emit(c, "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "f");
  else
    c.screen.Go(x, y);
}

void Clear_Screen(Console& c) {
  Set_Back(c, Black);
  if (Door(c)) {
    // ESC[2J alone leaves the cursor where it was on xterm-style terminals
    // (BBS terminals also home it): home it. See docs/departures.md, "A clear also homes the
    // cursor".
    Emit(c, "\x1b[2J\x1b[H");
  } else {
    c.screen.Clear();
  }
}

void Set_Colors(Console& c, int fore, int back) {
  Set_Fore(c, fore);
  Set_Back(c, back);
}

void Repaint_Screen(Console& c, const Screen& saved) {
  if (!Door(c)) return;
  std::string out = "\x1b[0m\x1b[2J";
  Cell attr{0, 255, 255, false};
  for (int y = saved.Text_Top(); y <= saved.Text_Bottom(); ++y) {
    int last = Screen::kCols;
    while (last > 0 && saved.At(last, y) == Cell{}) --last;  // blank as the clear leaves it
    if (last == 0) continue;
    out += "\x1b[" + std::to_string(y) + ";1H";
    for (int x = 1; x <= last; ++x) {
      const Cell& cell = saved.At(x, y);
      if (cell.fore != attr.fore || cell.back != attr.back || cell.blink != attr.blink) {
        out += "\x1b[0";
        if (cell.fore & 8) out += ";1";
        if (cell.blink) out += ";5";
        out += ";3";
        out.push_back(kAnsiDigit[cell.fore & 7]);
        out += ";4";
        out.push_back(kAnsiDigit[cell.back & 7]);
        out += "m";
        attr = cell;
      }
      out.push_back(static_cast<char>(cell.ch));
    }
  }
  out += "\x1b[" + std::to_string(saved.Y()) + ";" + std::to_string(saved.X()) + "H";
  Emit(c, out);
  c.last_fore_sent = -1;  // the colours are sent again, foreground first
  Set_Fore(c, saved.Fore(), saved.Blink());
  Set_Back(c, saved.Back());
}

int Current_Fore(const Console& c) { return c.screen.Fore(); }
int Current_Back(const Console& c) { return c.screen.Back(); }

void Send_Text(Console& c, std::string_view s) { Text_Run(c, s); }

void Send_Line(Console& c, std::string_view s) {
  Text_Run(c, s);
  Line_End(c);
}

void Send_Caret_Text(Console& c, std::string_view s) {
  size_t run = 0, i = 0;
  while (i < s.size()) {
    if (!(s[i] == '^' && i + 3 < s.size() && s[i + 1] == '\\')) {
      ++i;
      continue;
    }
    Text_Run(c, s.substr(run, i - run));
    const char a = s[i + 2], b = s[i + 3];
    if ((a == 'C' || a == 'c') && (b == 'L' || b == 'l')) {
      Clear_Screen(c);
    } else if ((a == 'L' || a == 'l') && (b == 'F' || b == 'f')) {
      Line_End(c);
    } else {
      int back = Current_Back(c), fore = Current_Fore(c);
      if (a >= '0' && a <= '7') back = a - '0';
      if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) fore = Hex_Digit(b);
      Set_Colors(c, fore, back);
    }
    i += 4;
    run = i;
  }
  Text_Run(c, s.substr(run));
}

void Write_At(Console& c, int x, int y, std::string_view s) {
  Go_XY(c, x, y);
  Write_Text(c, s);
}

void Reset_Screen(Console& c) {
  c.screen.Set_Attr(LightGray, Black);
  c.screen.Clear();
}

void Local_Clear_Screen(Console& c) { c.screen.Clear(); }

// ---- Input ----

namespace {

// One key from the key source without the door's duties.
int Plain_Read_Key(Console& c, bool local_only) {
  if (!c.keys) throw ProgramEnd{kExitEnded};  // nothing can ever be typed
  const bool door = Door(c);
  const int limit_ms = std::max(1, c.door.InactivityLimit) * 60000;
  int64_t last = c.clock.Mono_Ms();
  for (;;) {
    Key k;
    bool eof = false;
    const int timeout = door ? limit_ms : -1;
    const int64_t before = c.clock.Mono_Ms();
    if (c.keys->Wait_Key(timeout, k, eof)) {
      if (local_only && door && !k.local) continue;
      if (!door && k.code == K_CtrlC) throw ProgramEnd{kExitInterrupted};
      return k.code;
    }
    if (eof) throw ProgramEnd{kExitEnded};
    if (!door) continue;
    // A source that returned early on a fake clock must not freeze time.
    const int64_t waited = c.clock.Mono_Ms() - before;
    if (c.clock.Is_Fake() && waited < timeout) c.clock.Sleep_Ms(timeout - waited);
    if (c.clock.Mono_Ms() - last >= limit_ms) throw ProgramEnd{kExitEnded};
  }
}

}  // namespace

int Read_Key(Console& c) {
  Refresh(c);
  for (;;) {
    int k;
    if (c.door_wait) {
      k = c.door_wait(c);
      if (k < 0) continue;
    } else {
      k = Plain_Read_Key(c, false);
    }
    k = Map_Arrow(k);
    if (k >= 0 && k <= 255) return k;
    // Other keys without a character mean nothing here.
  }
}

bool Key_Waiting(Console& c) {
  Flush_Output(c);
  return c.keys && c.keys->Key_Waiting();
}

void Flush_Keys(Console& c) {
  // One key taken per key waiting, whatever it is: a key without a
  // character (Home, a sysop key) is discarded too, not waited past.
  while (Key_Waiting(c)) {
    if (c.door_wait)
      c.door_wait(c);
    else
      Plain_Read_Key(c, false);
  }
}

char Get_Choice(Console& c, std::string_view allowed) {
  for (;;) {
    int k = Read_Key(c);
    if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
    if (allowed.find(static_cast<char>(k)) != std::string_view::npos) return static_cast<char>(k);
  }
}

bool Get_YN_Default_No(Console& c) {
  for (;;) {
    int k = Read_Key(c);
    if (k == 'y' || k == 'Y') return true;
    if (k == 'n' || k == 'N' || k == K_Enter) return false;
  }
}

bool Get_YN_Default_Yes(Console& c) {
  for (;;) {
    int k = Read_Key(c);
    if (k == 'y' || k == 'Y' || k == K_Enter) return true;
    if (k == 'n' || k == 'N') return false;
  }
}

std::string Read_Line_Max(Console& c, int max_len) {
  std::string s;
  for (;;) {
    const int k = Read_Key(c);
    if (k == K_Enter || k == 14) break;
    if (k >= 32 && k <= 126) {
      if (static_cast<int>(s.size()) < max_len) {
        s.push_back(static_cast<char>(k));
        Emit_Raw(c, std::string(1, static_cast<char>(k)));
      }
    } else if (k == K_Bs || k == 127) {
      // Most telnet clients send DEL for Backspace. See docs/departures.md, "DEL edits like
      // Backspace in line input".
      if (!s.empty()) {
        s.pop_back();
        Emit_Raw(c, "\b \b");
      }
    } else if (k == 21 || k == 24) {
      std::string erase;
      for (size_t i = 0; i < s.size(); ++i) erase += "\b \b";
      s.clear();
      if (!erase.empty()) Emit_Raw(c, erase);
    }
  }
  Line_End(c);
  return s;
}

std::string Read_Line(Console& c) { return Read_Line_Max(c, 255); }

int32_t Read_Number(Console& c) { return Str_Int(Read_Line_Max(c, 10)); }

void More_Prompt(Console& c) {
  // Nobody to pause for: in the exit chain return at once; in the visit the
  // key wait ends the run (see docs/departures.md, "No waits for a caller who is gone").
  if (Door(c) && Caller_Gone(c)) {
    if (c.door.Ended) return;
    Read_Key(c);
    return;
  }
  Flush_Keys(c);
  const int fore = Current_Fore(c), back = Current_Back(c);
  const int x = c.screen.X(), y = c.screen.Y();
  Send_Caret_Text(c, "^\\02  <^\\0AMORE^\\02>");
  Set_Colors(c, fore, back);
  Go_XY(c, x, y);
  if (c.status_line) c.status_line(c);
  Read_Key(c);
  Flush_Keys(c);
  Send_Text(c, Char_Str(' ', 12));
  Go_XY(c, x, y);
}

int Local_Read_Key(Console& c) {
  Refresh(c);
  return Plain_Read_Key(c, true);
}

void Delay_Ms(Console& c, int64_t ms) {
  // A wait for nobody (see docs/departures.md, "No waits for a caller who is gone")
  if (Door(c) && Caller_Gone(c)) return;
  Refresh(c);
  if (c.edition == Console::Edition::Local) return Local_Wait_Ms(c, ms);
  if (ms <= 0) return;
  if (c.delay)
    c.delay(c, ms);
  else
    c.clock.Sleep_Ms(ms);
}

void Local_Wait_Ms(Console& c, int64_t ms) {
  Flush_Output(c);
  if (ms <= 0) return;
  const int64_t end = c.clock.Mono_Ms() + ms;
  if (c.keys && c.keys->Can_Unread()) {
    for (;;) {
      const int64_t before = c.clock.Mono_Ms();
      if (end - before <= 0) return;
      Key k;
      bool eof = false;
      if (c.keys->Wait_Key(static_cast<int>(end - before), k, eof)) {
        if (k.code == K_CtrlC) throw ProgramEnd{kExitInterrupted};
        c.keys->Unread(k);  // typed ahead: the rest of the wait just sleeps
        break;
      }
      // Nothing more can come, or a source that returned without waiting.
      if (eof || c.clock.Mono_Ms() == before) break;
    }
  }
  const int64_t left = end - c.clock.Mono_Ms();
  if (left > 0) c.clock.Sleep_Ms(left);
}

void Flush_Output(Console& c) {
  if (c.remote) c.remote->Flush();
}

bool Caller_Gone(Console& c) {
  Flush_Output(c);
  return c.caller_gone && c.caller_gone(c);
}

bool Console::Should_Stop() {
  Flush_Output(*this);  // a lock wait may follow
  if (door.HungUp || door.SysopEnd || Caller_Gone(*this)) return true;
  // What the wait's own poll would bring, looked at without waiting: a
  // wait on the fake clock, or the first look of one.
  struct pollfd p[8];
  const int n = std::clamp(Wait_Fds(p, 8), 0, 8);
  if (n > 0 && poll(p, static_cast<nfds_t>(n), 0) > 0) Wait_Ready(p, n);
  return door.SysopEnd || Caller_Gone(*this);
}

int Console::Wait_Fds(struct pollfd* out, int room) {
  Flush_Output(*this);  // a lock wait polls them next
  const int n = wait_fds ? std::clamp(wait_fds(*this, out, room), 0, room) : 0;
  return n + Watch_Wait_Fds(*this, out + n, room - n);
}

void Console::Wait_Ready(const struct pollfd* fds, int n) {
  if (wait_ready) wait_ready(*this, fds, n);
  Watch_Wait_Ready(*this, fds, n);
}

void Console::Report(std::string_view line) { Report_Error(*this, line); }

void Console::Wait_Ended(const std::string& lock) {
  if (end_wait) end_wait(*this, lock);
}

void Report_Error(Console& c, std::string_view line) {
  // Also on standard error, so a start with no screen leaves a trace (see
  // docs/departures.md, "Lines that end a run also go to standard error").
  std::string text(line);
  if (c.hold_errors) {
    c.held_errors.push_back(std::move(text));
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Flush_Held_Errors(Console& c) {
  for (const std::string& line : c.held_errors) std::fprintf(stderr, "%s\n", line.c_str());
  if (!c.held_errors.empty()) std::fflush(stderr);
  c.held_errors.clear();
  c.hold_errors = false;
}

}  // namespace tlb
