/*
 * Turns the module's settings between a line-per-field text and IgmConfig. Decoding splits the
 * text, cuts the five strings to the caller's widths and passes the last three lines through
 * Limit, which parses with Config_Limit; encoding writes the same order back.
 */
#include "base/config_file.h"

#include <vector>

#include "base/coding.h"

namespace tlb {

int64_t Config_Limit(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool neg = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) neg = line[i++] == '-';
  int64_t v = 0;
  // Holding v at INT32_MAX after each digit keeps the next v * 10 + 9 far inside int64_t, so a
  // digit run of any length cannot overflow.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    if ((v = v * 10 + (line[i] - '0')) > INT32_MAX) v = INT32_MAX;
  return neg ? -v : v;
}

namespace {

// With most at 50, "75" gives 50 and "-3" gives 0, both setting clamped; a missing line gives 0
// without setting it. The flag is never cleared here, so one variable can collect the result of
// several calls.
uint8_t Limit(const std::vector<std::string>& lines, size_t i, int most, bool& clamped) {
  const int64_t v = i < lines.size() ? Config_Limit(lines[i]) : 0;
  if (v > most || v < 0) clamped = true;
  return static_cast<uint8_t>(v > most ? most : v < 0 ? 0 : v);
}

}  // namespace

IgmConfig Decode_Config(std::string_view text, const ConfigFields& f, bool* clamped) {
  const std::vector<std::string> lines = Split_Lines(text);
  auto field = [&](size_t i, size_t max) { return i < lines.size() ? Cut(lines[i], max) : std::string(); };
  IgmConfig cfg;
  cfg.LordPath = field(0, f.LordPath);
  cfg.IgmPath = field(1, f.IgmPath);
  cfg.SysopName = field(2, f.SysopName);
  cfg.SysopLordName = field(3, f.SysopLordName);
  cfg.BbsName = field(4, f.BbsName);
  bool changed = false;
  cfg.MaxVisitsPerDay = Limit(lines, 5, f.Most_Limit, changed);
  cfg.GoldTransfersPerDay = Limit(lines, 6, f.Most_Limit, changed);
  cfg.GemsTransfersPerDay = Limit(lines, 7, f.Most_Limit, changed);
  if (clamped) *clamped = changed;
  return cfg;
}

std::string Encode_Config(const IgmConfig& cfg, NameCase names) {
  auto name = [&](const std::string& s) { return names == NameCase::Lower ? Lower_Ascii(s) : s; };
  std::string out;
  for (const std::string& line :
       {cfg.LordPath, cfg.IgmPath, name(cfg.SysopName), name(cfg.SysopLordName), name(cfg.BbsName),
        std::to_string(cfg.MaxVisitsPerDay), std::to_string(cfg.GoldTransfersPerDay),
        std::to_string(cfg.GemsTransfersPerDay)})
    out += line + "\r\n";
  return out;
}

}  // namespace tlb
