#include "setup/setup_config.h"

#include <cerrno>
#include <vector>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "store/fileops.h"

namespace tlb {

namespace {

std::vector<std::string> Text_Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The leading number of a line (blanks and a sign allowed), held in a byte:
// a hand-edited value beyond the byte saturates rather than wraps, so 300
// stays "too many" and is clamped to 50 by the caller; text reads as 0 (see
// docs/departures.md).
uint8_t Limit_Byte(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool neg = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) neg = line[i++] == '-';
  int64_t v = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    v = v * 10 + (line[i] - '0');
    if (v > 255) v = 256;
  }
  if (neg) return 0;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

std::string Lower_Ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

std::string Upper_Ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return out;
}

std::string Path_Rule(std::string_view typed) { return Add_Backslash(typed); }

std::string Strip_Title(std::string_view title) {
  std::string out;
  for (size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '`') {
      ++i;
      continue;
    }
    out += title[i];
  }
  return out;
}

void Read_Setup_Config(Console& c, SetupState& s) {
  std::optional<Bytes> text;
  {
    FileLock lock(c.clock, s.ConfigPath);
    text = Read_File(s.ConfigPath);
  }
  if (!text) Throw_Io("open", s.ConfigPath, ENOENT);
  std::vector<std::string> lines = Text_Lines(*text);
  lines.resize(8);
  IgmConfig& cfg = s.Config;
  cfg.LordPath = Cut(lines[0], 255);
  cfg.IgmPath = Cut(lines[1], 255);
  cfg.SysopName = Cut(lines[2], 255);
  cfg.SysopLordName = Cut(lines[3], 20);
  cfg.BbsName = Cut(lines[4], 255);
  cfg.MaxVisitsPerDay = Limit_Byte(lines[5]);
  cfg.GoldTransfersPerDay = Limit_Byte(lines[6]);
  cfg.GemsTransfersPerDay = Limit_Byte(lines[7]);
}

void Write_Config(Console& c, SetupState& s) {
  const IgmConfig& cfg = s.Config;
  // The directory lines keep their case: they are opened as written.
  std::string text;
  for (const std::string& line :
       {cfg.LordPath, cfg.IgmPath, Lower_Ascii(cfg.SysopName), Lower_Ascii(cfg.SysopLordName),
        Lower_Ascii(cfg.BbsName), std::to_string(cfg.MaxVisitsPerDay),
        std::to_string(cfg.GoldTransfersPerDay), std::to_string(cfg.GemsTransfersPerDay)}) {
    text += line;
    text += "\r\n";
  }
  // In one step, under a lock held only for the write, never across a
  // dialog (see docs/departures.md).
  FileLock lock(c.clock, s.ConfigPath);
  Replace_File(s.ConfigPath, text);
}

}  // namespace tlb
