#include "console/door.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/coding.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/wrap.h"
#include "console/link.h"
#include "console/terminal.h"
#include "console/watch.h"
#include "store/event_log.h"

namespace tlb {

namespace {

const char kExpired[] = "( *** User Time limit Has Expired *** )";
const char kHelpLine[] = "[F1] Help [F2] User Info [F3] Prog Info [F7] +5Min [F8] -5Min [F10] Exit";

// What the connection owns (the local edition's too, without a remote);
// destroyed with the console (before its screen).
struct DoorLink {
  std::unique_ptr<Terminal> term;
  std::unique_ptr<RemoteLink> remote;
  std::unique_ptr<FdSink> out;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<CallerKeys> caller;  // the caller's sequences read whole, over `keys`
  const Screen* screen = nullptr;
  void Close() {
    if (term) {
      term->Paint(*screen);
      term->Restore();
      term.reset();
    }
  }
  ~DoorLink() { Close(); }
};

DoorLink* Link_Of(Console& c) { return static_cast<DoorLink*>(c.link.get()); }

void Put_Status(Screen& s, int row, const std::string& text, int fore, int back) {
  for (int x = 1; x <= Screen::kCols; ++x) {
    Cell& cell = s.At(x, row);
    Cell want;
    want.ch = x <= static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(x - 1)]) : ' ';
    want.fore = static_cast<uint8_t>(fore & 15);
    want.back = static_cast<uint8_t>(back & 7);
    cell = want;
  }
}

// The door and the node in the middle, with a blank after the caller's
// name (which ends before `left`) and one before the time at column 74.
// What does not fit comes off the door's name, never off the node or the
// port speed's brackets. Returns the column and the text.
std::pair<int, std::string> Status_Middle(const Door_Info& d, int left) {
  constexpr int kRight = 72;
  const std::string tail = d.LocalMode ? "  Node: " + Int_Str(d.NodeNumber) + " LOCAL "
                                       : " Node: " + Int_Str(d.NodeNumber) + " (" + Int_Str(d.PortSpeed) + ")";
  const auto shown = [](const std::string& s) {  // a trailing blank may fall on the blank before the time
    return static_cast<int>(s.find_last_not_of(' ') + 1);
  };
  const int room = kRight - left + 1;
  std::string mid = d.DoorName + tail;
  if (shown(mid) > room) mid = Cut(d.DoorName, static_cast<size_t>(std::max(0, room - shown(tail)))) + tail;
  int col = std::max(33, 41 - static_cast<int>(mid.size()) / 2);
  col = std::max(left, std::min(col, kRight + 1 - shown(mid)));
  return {col, mid};
}

std::string Status_Row(Console& c) {
  Door_Info& d = c.door;
  std::string row(Screen::kCols, ' ');
  auto place = [&](int col, const std::string& text) {
    for (size_t i = 0; i < text.size() && col - 1 + static_cast<int>(i) < Screen::kCols; ++i)
      if (col - 1 + static_cast<int>(i) >= 0) row[static_cast<size_t>(col - 1 + static_cast<int>(i))] = text[i];
  };
  if (d.HelpOnStatus) {
    place(1, kHelpLine);
    return row;
  }
  switch (d.StatusInfo) {
    case 2:
      place(1, Cut(" " + d.UserName + "  From: " + d.Location + "  Security: " + Int_Str(d.SecurityLevel), 80));
      return row;
    case 3:
      place(1, Cut(" " + d.DoorName + d.DoorVersion + "  Door layer: POSIX door console", 80));
      return row;
    case 4:
      place(1, Cut(" E-mail: " + d.Email + "  Alias: " + d.UserAlias + "  Name: " + d.UserName, 80));
      return row;
    default:
      break;
  }
  const std::string name = Cut(d.UserName, 30);
  place(2, name);
  const auto [col, mid] = Status_Middle(d, 2 + static_cast<int>(name.size()) + 1);
  place(col, mid);
  const int64_t elapsed = std::max<int64_t>(0, c.clock.Mono_Ms() - d.StartMono);
  const int seconds = 60 - static_cast<int>(elapsed / 1000 % 60);
  std::string clock = Int_Str(Time_Left(c)) + ":" + Pad_Left(Int_Str(seconds), 2, '0');
  place(74, Cut(clock, 7));
  return row;
}

void Draw_Status(Console& c) {
  if (!c.door.Started) return;
  Door_Info& d = c.door;
  const std::string bottom = Status_Row(c);
  Put_Status(c.screen, 25, bottom, d.StatusFore, d.StatusBack);
  if (d.StatusStyle != 0) {
    // The other styles also use the top row: the caller and the door.
    std::string top = Cut(" " + d.UserName + "  -  " + d.DoorName + d.DoorVersion, 80);
    Put_Status(c.screen, 1, top, d.StatusFore, d.StatusBack);
  }
}

void Refresh_Door(Console& c) {
  Flush_Output(c);  // called before every wait of the door
  Draw_Status(c);
  if (DoorLink* l = Link_Of(c); l && l->term) l->term->Paint(c.screen);
  if (c.watch) Watch_Refresh(c);
}

void Centred_Lines(Console& c, std::initializer_list<const char*> lines) {
  Line_End(c);
  Write_Text(c, "~FC");  // foreground only: LightRed, which also resets the caller's background
  for (const char* line : lines) {
    const int pad = 40 - static_cast<int>(std::string_view(line).size()) / 2;
    Write_Line(c, Char_Str(' ', pad) + line);
  }
}

[[noreturn]] void Inactivity_End(Console& c) {
  Note_Visit_End(c, "inactivity");
  Centred_Lines(c, {"User KeyBoard Input Time Has Been Exceeded!!!", "Exiting Program!"});
  Delay_Ms(c, 2000);
  Line_End(c);
  End_Door(c, kExitEnded);
}

// A gone caller ends the visit through the exit chain, without the closing
// waits (see docs/departures.md, "Hang-up ends the visit").
[[noreturn]] void Hang_Up_End(Console& c) {
  Note_Visit_End(c, End_Signal_Seen() ? "signal" : "hang-up");
  c.door.HungUp = true;
  End_Door(c, kExitEnded);
}

bool Remote_Hung_Up(Console& c) {
  DoorLink* l = Link_Of(c);
  return l && l->remote && l->remote->Hung_Up();
}

bool Door_Caller_Gone(Console& c) { return c.door.HungUp || End_Signal_Seen() || Remote_Hung_Up(c); }

// What a lock wait below the console polls of the connection (see
// docs/departures.md, "Every lock wait ends"): its end only, so keys typed
// meanwhile stay unread.
int Door_Wait_Fds(Console& c, struct pollfd* out, int room) {
  DoorLink* l = Link_Of(c);
  if (room < 1 || !l || !l->remote || l->remote->Hung_Up()) return 0;
  out[0] = {l->remote->In_Fd(), POLLRDHUP, 0};
  return 1;
}

void Door_Wait_Ready(Console& c, const struct pollfd* fds, int n) {
  DoorLink* l = Link_Of(c);
  if (!l || !l->remote) return;
  for (int i = 0; i < n; ++i)
    if (fds[i].fd == l->remote->In_Fd() && (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
      l->remote->Wait_Hang_Up(0);
}

// A delay that a hang-up or an end signal ends at once (the fake clock of
// the tests just moves on; see docs/departures.md, "No waits for a caller
// who is gone").
void Door_Delay(Console& c, int64_t ms) {
  Flush_Output(c);
  DoorLink* l = Link_Of(c);
  if (c.clock.Is_Fake()) return c.clock.Sleep_Ms(ms);
  const int64_t end = c.clock.Mono_Ms() + ms;
  for (;;) {
    const int64_t left = end - c.clock.Mono_Ms();
    if (left <= 0 || Door_Caller_Gone(c)) return;
    if (l && l->remote) {
      if (l->remote->Wait_Hang_Up(static_cast<int>(std::min<int64_t>(left, 1000)))) return;
    } else {
      // The clock's own sleep, in short steps: a local visit's pause is its
      // clock's (a faster one in the probe), and a signal ends it at once.
      c.clock.Sleep_Ms(std::min<int64_t>(left, 50));
    }
  }
}

void Install_Door_Waits(Console& c) {
  c.caller_gone = Door_Caller_Gone;
  c.delay = Door_Delay;
  c.wait_fds = Door_Wait_Fds;
  c.wait_ready = Door_Wait_Ready;
}

[[noreturn]] void Expired_End(Console& c) {
  Note_Visit_End(c, "time-limit");
  Send_Line(c, kExpired);
  Line_End(c);
  End_Door(c, kExitEnded);
}

// A wait of up to timeout_ms; a fake clock moves on by the time not spent.
bool Wait(Console& c, int timeout_ms, Key& k, bool& eof) {
  const int64_t before = c.clock.Mono_Ms();
  if (c.keys->Wait_Key(timeout_ms, k, eof)) return true;
  const int64_t waited = c.clock.Mono_Ms() - before;
  if (!eof && c.clock.Is_Fake() && waited < timeout_ms) c.clock.Sleep_Ms(timeout_ms - waited);
  return false;
}

int Until_Next_Second(Console& c) {
  const int64_t elapsed = c.clock.Mono_Ms() - c.door.StartMono;
  int64_t ms = 1000 - (elapsed % 1000 + 1000) % 1000;
  return static_cast<int>(std::clamp<int64_t>(ms, 1, 1000));
}

void Chat(Console& c) {
  Door_Info& d = c.door;
  d.Chatting = true;
  const Screen before = c.screen;
  Line_End(c);
  Write_Line(c, "`%The sysop has entered chat mode.`7");
  bool sysop_side = true;
  for (;;) {
    if (End_Signal_Seen()) Hang_Up_End(c);
    Update_Status_Line(c);
    Refresh_Door(c);
    Key k;
    bool eof = false;
    if (!Wait(c, Until_Next_Second(c), k, eof)) {
      if (eof) Hang_Up_End(c);
      continue;
    }
    if (k.local && (k.code == K_Esc || k.code == 24)) break;
    if (k.code >= 256) continue;
    if (k.local != sysop_side) {
      sysop_side = k.local;
    }
    Set_Colors(c, k.local ? Yellow : LightCyan, Black);
    if (k.code == K_Enter)
      Line_End(c);
    else if (k.code == K_Bs || k.code == 127)
      Send_Text(c, "\b \b");
    else if (k.code >= 32)
      Send_Text(c, std::string(1, static_cast<char>(k.code)));
  }
  Line_End(c);
  Write_Line(c, "`%Chat mode ended.`7");
  Delay_Ms(c, 1000);
  // The caller's screen and prompt as they were (see docs/departures.md,
  // "After a chat the caller's screen comes back").
  Repaint_Screen(c, before);
  d.Chatting = false;
}

}  // namespace

// ---- Options ----

std::vector<std::string> Door_Help_Lines() {
  return {
      "POSIX door layer for in-game modules",
      "Options (after \"/\" or \"-\", either case):",
      "/H Handle/Socket (Windows) or Comm Port (DOS)",
      "/T Telnet",
      "/L Local Login",
      "/N Node",
      "/C Configuration File",
      "/S Security Level",
      "/G Game Module (IGM)",
      "/B Debug Level",
      "/M Maintenance Mode",
      "/Z Minutes Left (Time limit for door)",
      "/? Help",
  };
}

bool Parse_Door_Options(Door_Info& d, int argc, const char* const* argv) {
  bool help = false;
  if (argc <= 1) d.LocalMode = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view p = argv[i] ? argv[i] : "";
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) continue;
    const char opt = static_cast<char>(p[1] >= 'a' && p[1] <= 'z' ? p[1] - 32 : p[1]);
    const std::string value(p.substr(2));
    switch (opt) {
      case 'H': d.HandleFd = Str_Int(value); break;
      case 'T': d.Telnet = true; break;
      case 'L': d.LocalMode = true; break;
      case 'N': {
        const int32_t node = Str_To_Int(value);
        d.NodeOk = node >= 1 && node <= 65535;
        d.NodeNumber = d.NodeOk ? static_cast<uint16_t>(node) : 0;
        break;
      }
      case 'C': d.ConfigFile = Cut(value, 60); break;
      case 'S': d.SecurityLevel = Str_Int(value); break;
      case 'G':
        d.IgmMode = true;
        if (value.size() > 3)
          d.GamePath = Cut(value, 80);
        else
          d.IgnoredGamePath = value;
        break;
      case 'B': d.DebugLevel = Str_Int(value); break;
      case 'M': d.MaintenanceMode = d.LocalMode = true; break;
      case 'Z': d.ZMinutes = std::max(0, Str_Int(value)); break;
      case '?': help = true; break;
      default: break;
    }
  }
  return help;
}

// ---- Time ----

int64_t Time_Left_Wide(Console& c) {
  const Door_Info& d = c.door;
  const int64_t elapsed_min = std::max<int64_t>(0, c.clock.Mono_Ms() - d.StartMono) / 60000;
  return int64_t{d.MinutesLeft} + d.TimeAdjust - elapsed_min;
}

int16_t Time_Left(Console& c) { return Wrap16(Time_Left_Wide(c)); }

void Update_Status_Line(Console& c) {
  Door_Info& d = c.door;
  Flush_Output(c);
  if (!d.Started || d.Ended) return;
  if (Time_Left(c) < 1) Expired_End(c);
  Draw_Status(c);
}

std::string Status_Line_Text(Console& c) { return Status_Row(c); }

// ---- The end ----

void End_Door(Console& c, int code) {
  Door_Info& d = c.door;
  if (!d.Ended) {
    d.Ended = true;
    d.EndCode = code;
    Clear_Screen(c);
    Set_Colors(c, LightGray, Black);
    // The closing lines are the sysop's: local screen only.
    c.screen.Go(1, 1);
    const std::string name = d.DoorName.empty() || d.DoorName == " " ? "The door" : d.DoorName;
    const std::string line = name + " has closed the connection (exit code " + Int_Str(code) + ").";
    for (unsigned char ch : U8s(line)) c.screen.Put(ch);
    c.screen.Go(1, 3);
    Refresh_Door(c);
  }
  Flush_Output(c);
  throw ProgramEnd{code};
}

void Door_Close(Console& c) {
  Flush_Output(c);  // the exit chain's last words
  if (DoorLink* l = Link_Of(c)) l->Close();
  Flush_Held_Errors(c);
}

// ---- Sysop keys ----

void Sysop_Key(Console& c, int key) {
  Door_Info& d = c.door;
  switch (key) {
    case K_F1:
      d.HelpOnStatus = !d.HelpOnStatus;
      d.StatusInfo = 0;
      break;
    case K_F2:
    case K_F3:
    case K_F4: {
      const int info = key - K_F1 + 1;
      d.HelpOnStatus = false;
      d.StatusInfo = d.StatusInfo == info ? 0 : info;
      break;
    }
    case K_F5:
      Chat(c);
      break;
    case K_F7:
      d.TimeAdjust = Wrap16(int64_t{d.TimeAdjust} + 5);
      break;
    case K_F8:
      if (int64_t{d.MinutesLeft} - 1 + d.TimeAdjust < 5) {
        d.TimeAdjust = 0;
        d.MinutesLeft = 0;
        Note_Visit_End(c, "time-limit");
        Send_Line(c, kExpired);  // one line end here, unlike the time check's two
        End_Door(c, kExitEnded);
      }
      d.TimeAdjust = Wrap16(int64_t{d.TimeAdjust} - 5);
      break;
    case K_F10:
      Note_Visit_End(c, "sysop");
      New_Lines(c, 2);
      Send_Line(c, "Sorry, the SYSOP has terminated " + d.DoorName + "!");
      Delay_Ms(c, 1000);
      End_Door(c, kExitEnded);
    default:
      break;
  }
  Draw_Status(c);
}

// ---- The key wait ----

int Door_Wait_Key(Console& c) {
  Door_Info& d = c.door;
  // No more waiting once the door has closed (see docs/departures.md, "Read_Key after End_Door ends
  // again").
  if (d.Ended) throw ProgramEnd{d.EndCode};
  if (!c.keys || Remote_Hung_Up(c)) Hang_Up_End(c);
  int16_t t0 = Time_Left(c);
  for (;;) {
    if (End_Signal_Seen()) Hang_Up_End(c);
    const int16_t t = Time_Left(c);
    Update_Status_Line(c);
    if (t0 - t > d.InactivityLimit && !d.Chatting) Inactivity_End(c);
    Refresh_Door(c);
    Key k;
    bool eof = false;
    if (!Wait(c, Until_Next_Second(c), k, eof)) {
      if (eof) Hang_Up_End(c);
      continue;
    }
    if (k.local && Is_Function_Key(k.code)) {
      Sysop_Key(c, k.code);
      return -1;  // the wait starts again
    }
    // Function keys from the caller are not the sysop's; the caller's
    // escape sequences arrive read whole (CallerKeys), so only the arrows
    // of either side mean something without a character.
    if (k.code >= 256 && (k.code < K_Up || k.code > K_Left)) return -1;
    return k.code;
  }
}

void Door_Begin(Console& c) {
  Door_Info& d = c.door;
  if (d.StartMono == 0) {
    d.StartMono = c.clock.Mono_Ms();
    const LocalTime now = c.clock.Now();
    d.StartHour = now.hour;
    d.StartMinute = now.minute;
    d.StartSecond = now.second;
    Clear_End_Signal();  // a scenario's begin; Door_Startup cleared at its own start
  }
  d.Started = true;
  c.door_wait = Door_Wait_Key;
  c.status_line = Update_Status_Line;
  c.refresh = Refresh_Door;
  Install_Door_Waits(c);
  // A lock wait ended by a hang-up ends the visit as the key wait would,
  // one ended by the sysop's end key as that key does (see
  // docs/departures.md, "Every lock wait ends").
  c.end_wait = [](Console& con, const std::string& lock) {
    if (con.door.Ended) return;
    Log_Error(con, "wait for lock " + lock + " ended");
    if (con.door.SysopEnd && !Door_Caller_Gone(con)) {
      Note_Visit_End(con, "sysop");
      End_Door(con, kExitEnded);
    }
    Hang_Up_End(con);
  };
  Draw_Status(c);
}

// ---- Start-up ----

namespace {

void Read_Status_Settings(Door_Info& d) {
  const char* name = d.IgmMode ? "igm.dat" : "sysop.dat";
  d.StatusStyle = 0;
  d.StatusFore = White;
  d.StatusBack = d.IgmMode ? Red : Blue;
  const std::string path = Find_NoCase(name);
  std::string text;
  try {
    auto bytes = Read_File(path);
    if (!bytes) return;
    text.assign(bytes->begin(), bytes->end());
  } catch (const IoError&) {
    return;  // unreadable (a directory, say): the defaults
  }
  std::vector<std::string> lines;
  std::string cur;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (ch != '\r') {
      cur.push_back(ch);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  if (!lines.empty()) {
    const std::string style = Up_Str(lines[0]);
    d.StatusStyle = style == "ISA" ? 1 : style == "TRI" ? 2 : style == "RA" ? 3 : 0;
  }
  if (lines.size() > 1) d.StatusFore = Str_Int(lines[1]) & 15;
  if (lines.size() > 2) d.StatusBack = Str_Int(lines[2]) & 7;
}

bool Is_Socket_Fd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void Open_Connection(Console& c, Door_Io io) {
  Door_Info& d = c.door;
  auto link = std::make_shared<DoorLink>();
  link->screen = &c.screen;
  if (!d.LocalMode) {
    const int in = d.HandleFd >= 0 ? d.HandleFd : io.in_fd;
    const int out = d.HandleFd >= 0 ? d.HandleFd : io.out_fd;
    const bool telnet = d.Telnet || Is_Socket_Fd(in);
    link->remote = std::make_unique<RemoteLink>(in, out, telnet);
    link->remote->Negotiate();
    link->keys = std::make_unique<DoorKeys>(link->remote.get(), -1, false);
    link->caller = std::make_unique<CallerKeys>(*link->keys);
    c.remote = link->remote.get();
  } else {
    link->term = Terminal::Open(io.in_fd, io.out_fd);
    const bool utf8 = link->term ? link->term->Utf8() : Locale_Is_Utf8();
    link->keys = std::make_unique<DoorKeys>(nullptr, io.in_fd, utf8);
    if (!link->term) {
      // No terminal: the ANSI stream itself goes to standard output.
      link->out = std::make_unique<FdSink>(io.out_fd);
      c.remote = link->out.get();
    }
  }
  // A line that ends the run would scramble the painted terminal; it is
  // shown once the terminal is restored.
  c.hold_errors = link->term && isatty(2);
  c.keys = link->caller ? static_cast<KeySource*>(link->caller.get()) : link->keys.get();
  c.link = link;
}

// A line that refuses the start: standard error, and the caller when /H
// names the connection.
void Refuse_Start(Door_Info& d, const std::string& line) {
  FdSink(2).Send(line + "\n");
  if (d.HandleFd >= 0 && Door_Handle_Problem(d.HandleFd).empty()) {
    RemoteLink link(d.HandleFd, d.HandleFd, d.Telnet || Is_Socket_Fd(d.HandleFd));
    link.Send(line + "\r\n");
  }
}

}  // namespace

// Why the /H descriptor cannot be a caller's connection, or empty: only a
// connected stream socket can be (see docs/departures.md, "/H takes only a
// connected stream socket").
std::string Door_Handle_Problem(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "is not open";
  if (!S_ISSOCK(st.st_mode)) return "is not a socket";
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return "is not a stream socket";
  len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening)
    return "is a listening socket";
  struct sockaddr_storage peer {};
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "is not connected";
  return {};
}

void Door_Ensure_Connection(Console& c) {
  if (c.edition != Console::Edition::Door || c.link || c.remote || c.keys) return;
  Door_Info& d = c.door;
  // Without the node file's port nothing says where the caller is: /H,
  // else a terminal is the sysop's, else the caller is on standard
  // input/output.
  if (d.ComPort == 0 && d.HandleFd < 0 && isatty(d.InFd) && isatty(d.OutFd)) d.LocalMode = true;
  Open_Connection(c, Door_Io{d.InFd, d.OutFd});
  c.refresh = Refresh_Door;
  Install_Door_Waits(c);
}

namespace {

// 1. Reset, clear the local screen, note the start. No end signal is
// counted from an earlier start in this process (tests run many).
void Reset_Door(Console& c) {
  Clear_End_Signal();
  c.door = Door_Info{};
  Door_Info& d = c.door;
  c.screen.Set_Attr(LightGray, Black);
  c.screen.Clear();
  d.StartMono = c.clock.Mono_Ms();
  const LocalTime now = c.clock.Now();
  d.StartHour = now.hour;
  d.StartMinute = now.minute;
  d.StartSecond = now.second;
}

// A start that is no visit ends here, before any file is read.
void Refuse_Bad_Start(Door_Info& d) {
  if (!d.IgmMode) {
    Refuse_Start(d, "This program is an in-game module: LORD starts it with /N<node> /G<LORD directory>.");
    throw ProgramEnd{kExitFailed};
  }
  if (!d.NodeOk) {
    // Node 0 or a number past 16 bits would read another node's file.
    // See docs/departures.md, "A node number must be 1 to 65535".
    Refuse_Start(d, "The node number (/N<node>) must be from 1 to 65535.");
    throw ProgramEnd{kExitFailed};
  }
  if (d.HandleFd >= 0) {
    if (const std::string why = Door_Handle_Problem(d.HandleFd); !why.empty()) {
      // Nothing is sent there: it is no caller's connection.
      FdSink(2).Send("The connection /H" + Int_Str(d.HandleFd) + " " + why +
                     ": /H takes a caller's connected socket.\n");
      throw ProgramEnd{kExitFailed};
    }
  }
}

// 7. Defaults; a start with no minutes left says so.
void Door_Defaults(Console& c) {
  Door_Info& d = c.door;
  c.screen.Set_Attr(White, Black);
  d.InactivityLimit = 4;
  d.DoorName.clear();
  if (d.MinutesLeft > 180) d.MinutesLeft = 180;
  if (d.ZMinutes >= 0) d.MinutesLeft = static_cast<uint16_t>(std::min(d.ZMinutes, 65535));
  if (d.StatusStyle != 0) c.screen.Set_Text_Rows(2, 24);
  if (d.MinutesLeft == 0) {
    const std::string msg = "This program was started with 0 time left! Press any key to exit";
    c.screen.Go(1, 1);
    for (unsigned char ch : U8s(msg)) c.screen.Put(ch);
    // Only a terminal can give the key; else the first time check ends the
    // visit (see docs/departures.md, "Zero minutes at the start waits for a local key only with a
    // terminal").
    if (DoorLink* l = Link_Of(c); l && l->term) {
      Flush_Output(c);
      l->term->Paint(c.screen);
      Key k;
      bool eof = false;
      while (!c.keys->Wait_Key(-1, k, eof) && !eof && !End_Signal_Seen()) {
      }
    }
    c.screen.Go(1, 1);
    c.screen.Clear_Eol();
  }
}

}  // namespace

void Door_Startup(Console& c, int argc, const char* const* argv, const Read_Node_Info_Fn& read_node_info,
                  Door_Io io) {
  Reset_Door(c);
  Door_Info& d = c.door;
  // 2. Options.
  if (Parse_Door_Options(d, argc, argv)) {
    std::string out;
    for (const std::string& line : Door_Help_Lines()) out += line + "\n";
    FdSink(io.out_fd).Send(out);
    throw ProgramEnd{kExitOk};
  }
  d.InFd = io.in_fd;
  d.OutFd = io.out_fd;
  Refuse_Bad_Start(d);
  if (!d.IgnoredGamePath.empty()) {
    // Said, not dropped in silence: LORD's files are then looked for in the
    // current directory (see docs/departures.md, "A short /G is ignored out loud").
    Report_Error(c, "/G" + d.IgnoredGamePath +
                        " is ignored (a LORD directory of three characters or fewer is not used): "
                        "INFO." + Int_Str(d.NodeNumber) + " is looked for in " + Absolute_Path(".") + ".");
  }
  // 3. Status line settings.
  Read_Status_Settings(d);
  // 4. The host's node information. A run it ends says why to the caller
  // at once, not only at the end of the exit chain.
  try {
    if (read_node_info) read_node_info(c);
  } catch (...) {
    Flush_Output(c);
    throw;
  }
  if (d.ComPort == 0) d.LocalMode = true;
  // SIGHUP/SIGTERM end the visit at once, as a hang-up: every wait of the
  // door polls through Poll_Or_End (see docs/departures.md, "Hang-up ends
  // the visit").
  Install_End_Signals();
  Open_Connection(c, io);
  // The caller's screen starts blank with the cursor home, as the local
  // screen does. See docs/departures.md, "The caller's screen starts cleared".
  Clear_Screen(c);
  Door_Defaults(c);
  // 8. The status line (and the waits of the door from here on).
  Door_Begin(c);
}

// ---- Local edition ----

void Local_Startup(Console& c, Door_Io io) {
  auto link = std::make_shared<DoorLink>();
  link->screen = &c.screen;
  link->term = Terminal::Open(io.in_fd, io.out_fd);
  const bool utf8 = link->term ? link->term->Utf8() : Locale_Is_Utf8();
  link->keys = std::make_unique<StreamKeys>(io.in_fd, utf8);
  if (link->term) {
    Terminal* t = link->term.get();
    c.refresh = [t](Console& con) { t->Paint(con.screen); };
  } else {
    link->out = std::make_unique<FdSink>(io.out_fd);
    c.plain = link->out.get();
  }
  c.hold_errors = link->term && isatty(2);
  c.keys = link->keys.get();
  c.link = link;
}

void Local_Close(Console& c) {
  if (c.edition != Console::Edition::Local) return;
  if (DoorLink* l = Link_Of(c)) l->Close();
  Flush_Held_Errors(c);
}

}  // namespace tlb
