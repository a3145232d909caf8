#include "bankdb/igm_config.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "bankdb/bank_state.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "store/event_log.h"
#include "store/fileops.h"
#include "base/text.h"
#include "host/host_state.h"

namespace tlb {

namespace {

std::vector<std::string> Split_Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string Field(const std::vector<std::string>& lines, size_t i, size_t max) {
  if (i >= lines.size()) return "";
  return lines[i].substr(0, max);
}

// A limit line: its leading number, kept within 0..50.
uint8_t Limit(const std::vector<std::string>& lines, size_t i, bool& clamped) {
  int32_t v = Str_Int(Field(lines, i, 255));
  if (v > kMaxDailyLimit) {
    clamped = true;
    return kMaxDailyLimit;
  }
  if (v < 0) {
    clamped = true;
    return 0;
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

IgmConfig Parse_Config(std::string_view text, bool* clamped) {
  std::vector<std::string> lines = Split_Lines(text);
  IgmConfig cfg;
  cfg.LordPath = Field(lines, 0, 100);
  cfg.IgmPath = Field(lines, 1, 100);
  cfg.SysopName = Field(lines, 2, 50);
  cfg.SysopLordName = Field(lines, 3, 20);
  cfg.BbsName = Field(lines, 4, 50);
  bool changed = false;
  cfg.MaxVisitsPerDay = Limit(lines, 5, changed);
  cfg.GoldTransfersPerDay = Limit(lines, 6, changed);
  cfg.GemsTransfersPerDay = Limit(lines, 7, changed);
  if (clamped) *clamped = changed;
  return cfg;
}

std::string Config_Text(const IgmConfig& cfg) {
  std::string out;
  for (const std::string* s : {&cfg.LordPath, &cfg.IgmPath, &cfg.SysopName, &cfg.SysopLordName, &cfg.BbsName})
    out += *s + "\r\n";
  for (uint8_t v : {cfg.MaxVisitsPerDay, cfg.GoldTransfersPerDay, cfg.GemsTransfersPerDay})
    out += std::to_string(v) + "\r\n";
  return out;
}

void Rewrite_Config(Clock& clock, IgmConfig& cfg, const std::string& path) {
  if (cfg.MaxVisitsPerDay > kMaxDailyLimit) cfg.MaxVisitsPerDay = kMaxDailyLimit;
  FileLock lock(clock, path);
  Replace_File(path, Config_Text(cfg));
}

std::optional<std::string> Read_Config(StoreContext& c, BankState& b, const HostState& h, const Show& show) {
  const std::string path = Find_NoCase(b.Files.Config);
  bool rewrite = false;

  if (!File_Exists(path)) {
    Log_Fatal(c, "TAVBANK2.DAT not found: " + path);
    Transcript t;
    t.Blank();
    t.Line("  `$Tavrena's LORD Bank:  `!Read_Config Error: ");
    t.Blank();
    t.Line("  `%The IGM was unable to find the `0TAVBANK2.DAT `%IGM config file!");
    t.Blank();
    t.Line(Cut255("    `!Searched for:  `$" + path));
    t.Line("    `%Have you installed the IGM yet?");
    t.Blank();
    t.Line("    `%Please notify your sysop that the IGM needs to be re-installed.");
    t.Blank();
    t.Line("  `$Returning you to `@LORD's `$Other Places Menu now.");
    t.Blank();
    t.More();
    show(t);
    // Also for the sysop, and as a failed run. See docs/departures.md.
    return "Read_Config Error: the IGM was unable to find the TAVBANK2.DAT IGM config file! Searched for: " + path;
  }

  std::optional<Bytes> text;
  {
    FileLock lock(Run_Clock(c), path);
    text = Read_File(path);
  }
  if (!text) Throw_Io("open", path, ENOENT);
  IgmConfig cfg = Parse_Config(*text, &rewrite);

  if (Up_Str(b.Files.IgmDir) != Up_Str(cfg.IgmPath)) {
    Transcript t;
    t.Blank();
    t.Line("  `@ERROR:  `!Invalid IGM Directory Path detected in `0TAVBANK2.DAT.");
    Log_Error(c, "Invalid IGM Directory Path in TAVBANK2.DAT, reset to: " + b.Files.IgmDir);
    t.Line(Cut255("  `!IGM Path reset to:  `$" + b.Files.IgmDir));
    t.Line("  `!IGM Config File rewritten to use corrected IGM Path.");
    t.Blank();
    cfg.IgmPath = b.Files.IgmDir.substr(0, 100);
    rewrite = true;
    t.More();
    show(t);
  }
  if (Up_Str(h.LordDir) != Up_Str(cfg.LordPath)) {
    Transcript t;
    t.Blank();
    t.Line("  `@ERROR:  `!Invalid LORD Directory Path detected in `0TAVBANK2.DAT.");
    Log_Error(c, "Invalid LORD Directory Path in TAVBANK2.DAT, reset to: " + h.LordDir);
    t.Line(Cut255("  `!LORD Path reset to:  `$" + h.LordDir));
    t.Line("  `!IGM Config File rewritten to use corrected LORD Path.");
    t.Blank();
    cfg.LordPath = h.LordDir.substr(0, 100);
    rewrite = true;
    t.More();
    show(t);
  }
  if (rewrite) {
    Rewrite_Config(Run_Clock(c), cfg, path);
    Transcript t;
    t.More();
    show(t);
  }

  cfg.HomeBbsFlag = Up_Str(cfg.BbsName) == "HOLLOW STEEPLE";
  cfg.SysopFlag = Strip_Codes(Up_Str(h.Player.LordName)) == Up_Str(cfg.SysopLordName);
  b.Config = cfg;
  return std::nullopt;
}

}  // namespace tlb
