#include "hostdoor/node_info.h"

#include <sys/stat.h>

#include <cctype>
#include <exception>
#include <optional>
#include <vector>

#include "base/coding.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/wrap.h"
#include "console/console.h"
#include "console/door.h"
#include "store/event_log.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {
namespace {

std::string First(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

// At most `max` lines, each cut at 255 bytes.
std::vector<std::string> Text_Lines(const Bytes& data, size_t max) {
  std::vector<std::string> lines = Split_Lines(data);
  if (lines.size() > max) lines.resize(max);
  for (std::string& l : lines) l = Cut(std::move(l));
  return lines;
}

bool Blank(std::string_view s) {
  for (char ch : s)
    if (ch != ' ') return false;
  return true;
}

// The whole number a text file starts with (blanks and line ends before it
// skipped), or false when it does not start with one.
bool Leading_Number(const Bytes& data, int64_t& out) {
  size_t i = 0;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  bool neg = false;
  if (i < data.size() && (data[i] == '-' || data[i] == '+')) neg = data[i++] == '-';
  size_t digits = 0;
  int64_t v = 0;
  for (; i < data.size() && std::isdigit(static_cast<unsigned char>(data[i])); ++i, ++digits)
    if (v < 1000000) v = v * 10 + (data[i] - '0');  // far beyond any record number: stays unequal
  if (digits == 0) return false;
  out = neg ? -v : v;
  return true;
}

}  // namespace

std::string Lord_Dir_Of(std::string_view game_path) {
  // Not cut; blank is the current directory (see docs/departures.md, "LORD's paths are not cut").
  if (Blank(game_path)) return "";
  return Add_Backslash(game_path);
}

std::string Info_Path_Of(std::string_view lord_dir, uint16_t node) {
  return Add_Backslash(lord_dir) + "INFO." + std::to_string(node);
}

void Read_Node_Info(Console& c, HostState& h) {
  Door_Info& d = c.door;
  h.DropFileName = First("info." + std::to_string(d.NodeNumber), 15);
  h.LordDir = Lord_Dir_Of(d.GamePath);
  h.InfoPath = Find_NoCase(Info_Path_Of(h.LordDir, d.NodeNumber));
  h.NodeNumberCopy = d.NodeNumber;

  // Named from the root: a file looked for in the current directory must
  // not read as the one meant.
  const std::string error1 = "Error1 opening " + Absolute_Path(h.InfoPath) + " File, screaching to program halt!";
  if (!File_Exists(h.InfoPath)) Fatal_Host_Error(c, error1);
  std::optional<Bytes> data = Read_File(h.InfoPath);
  if (!data) Fatal_Host_Error(c, error1);
  std::vector<std::string> l = Text_Lines(*data, kInfoLines);
  l.resize(kInfoLines);  // missing lines read as empty
  h.NodeInfoRead = true;

  h.PlayNum = Wrap_U8(Str_To_Int(l[0]));
  h.InfoLine2 = First(l[1], 2);
  h.RipFlag = Up_Str(l[2]).find("YES") != std::string::npos;
  h.FairyFlag = Up_Str(l[3]).find("YES") != std::string::npos;
  d.MinutesLeft = Wrap_U16(Str_To_Int(l[4]));
  d.EntryMinutes = d.MinutesLeft;
  h.InfoName = First(l[5], 50);
  d.UserName = First(h.InfoName, 30);
  d.UserAlias = First(h.InfoName, 20);
  d.FirstName = First(l[6], 20);
  d.LastName = First(l[7], 20);
  d.ComPort = Wrap_U16(Str_To_Int(l[8]));
  if (d.ComPort == 0) d.LocalMode = true;
  d.BaudRate = Str_To_Int(l[9]);
  d.PortSpeed = Str_To_Int(l[10]);
  h.InfoLine12 = First(l[11], 8);
  h.InfoLine13 = l[12];
  h.CleanModeFlag = Up_Str(l[13]) != "CLEAN MODE OFF";

  d.NodeNumber = h.NodeNumberCopy;
  Load_Host_Player(c, h);
}

uint16_t Minutes_Left_Now(Console& c) {
  const Door_Info& d = c.door;
  const int64_t time_left = Time_Left_Wide(c);  // the door's count, not yet narrowed
  // Used time beyond what was handed over gives 0 minutes, not 65535; never
  // wrapped (see docs/departures.md, "Minutes left written back are clamped").
  int64_t now = int64_t{d.EntryMinutes} - (int64_t{d.MinutesLeft} - time_left);
  if (now < 0) now = 0;
  if (now > 65535) now = 65535;
  return static_cast<uint16_t>(now);
}

void Write_Node_Info(Console& c, HostState& h) {
  // Only a node file read in this run is written back: an INFO.<node> made
  // up from nothing would hand LORD a blank caller (see docs/departures.md, "INFO.<node> is
  // rewritten only when it was read").
  if (h.NodeInfoRead && !h.InfoPath.empty()) {
    Door_Info& d = c.door;
    d.MinutesLeft = Minutes_Left_Now(c);
    const std::string lines[kInfoLines] = {
        std::to_string(h.PlayNum),
        h.InfoLine2,
        h.RipFlag ? "RIP YES" : "RIP NO",
        h.FairyFlag ? "FAIRY YES" : "FAIRY NO",
        std::to_string(d.MinutesLeft),
        h.InfoName,
        d.FirstName,
        d.LastName,
        std::to_string(d.ComPort),
        std::to_string(d.BaudRate),
        std::to_string(d.PortSpeed),
        h.InfoLine12,
        h.InfoLine13,
        h.CleanModeFlag ? "CLEAN MODE ON" : "CLEAN MODE OFF",
    };
    Bytes out;
    for (const std::string& line : lines) out += line + "\r\n";
    if (!File_Holds(h.InfoPath, out)) Replace_File(h.InfoPath, out);
  }
  Delay_Ms(c, 2000);
}

void Host_Exit_Handler(Console& c, HostState& h, bool keep_screen) {
  // The player's record matters more than the node file: it is saved even
  // when the node file cannot be written, and that error is reported after
  // (see docs/departures.md, "The player record is saved even when the node file cannot be
  // written").
  std::exception_ptr node_error;
  try {
    Write_Node_Info(c, h);
  } catch (const IoError&) {
    node_error = std::current_exception();
  }
  Delay_Ms(c, 1200);
  // On_Now and the other fields alone: money is written only beside the
  // bank's record, by the program's own handler before this one (see
  // docs/departures.md, "No money of LORD's record without the bank's record").
  if (h.HostPlayerLoaded) Save_Host_Fields(c, h);
  if (!keep_screen) {
    Clear_Screen(c);
    c.screen.Clear();
  }
  if (node_error) std::rethrow_exception(node_error);
}

void Fatal_Host_Error(Console& c, std::string_view text) {
  // It comes before the door has opened the connection: open it, so the
  // caller or the sysop sees why; standard error gets it too, and the run
  // ends as a failed one. See docs/departures.md, "A missing node file reaches the caller and fails
  // the run".
  Log_Fatal(c, text);
  Door_Ensure_Connection(c);
  const std::string line = Cut("ERROR: " + std::string(text));
  Set_Colors(c, White, Black);
  Send_Line(c, line);
  Report_Error(c, line);
  Delay_Ms(c, 2000);
  throw ProgramEnd{kExitFailed};
}

void Find_Spouse(Console& c, HostState& h, const std::string& lord_path) {
  h.SpouseName = " ";
  if (h.Player.Spouse >= 0) {
    const HostPlayerRec spouse = Read_Player_Record(c, Player_Dat_Path(lord_path), h.Player.Spouse);
    h.SpouseName = spouse.LordName;
    return;
  }
  std::string file, name;
  if (h.Player.Sex == 0) {
    file = "MARRAGE.DAT";
    name = "Violet";
  } else if (h.Player.Sex == 5) {
    file = "MARBARD.DAT";
    name = "Seth Able";
  } else {
    return;
  }
  const std::string path = Find_NoCase(Add_Backslash(h.LordDir) + file);
  if (!File_Exists(path)) return;
  std::optional<Bytes> data;
  {
    FileLock lock(c, path);
    data = Read_File(path);
  }
  int64_t married = 0;
  // An empty or garbled file names nobody, rather than record 0 or a halt
  // (see docs/departures.md, "Damaged marriage files mean no spouse").
  if (data && Leading_Number(*data, married) && married == h.PlayNum) h.SpouseName = name;
}

}  // namespace tlb
