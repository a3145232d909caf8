// TAVBANK2.DAT as the set-up commands read and write it (the file's codec:
// base/config_file.h), and the state of one set-up run.
#pragma once

#include <string>
#include <string_view>

#include "base/coding.h"
#include "base/config_file.h"
#include "console/console.h"

namespace tlb {

struct SetupState {
  std::string ProductTitle = "`!Tavrena's LORD Bank`0 v1.70";
  std::string ProgramPath;  // full path of the running tavbank
  std::string IgmDir;       // its directory, with "/"
  std::string CurrentDir;   // where the "current directory" files are; "" = the process's
  IgmConfig Config;
  std::string ConfigPath;   // the configuration file in use
  std::string ThirdPartyPath;
  std::string NewsPath;
  // Worked out by REMOVE's first stage for the clean-up.
  std::string DayStampPath, ReportPath, DebugLogPath, EditorCfgPath;
  bool Removed = false;     // REMOVE's first stage ran
};

// Reads lines 1 to 8 of s.ConfigPath under its lock (line 4 cut to 20
// characters, a limit line's leading number held in its byte). No checks.
void Read_Setup_Config(Console& c, SetupState& s);
// Rewrites s.ConfigPath in one step under its lock, names in lower case.
void Write_Config(Console& c, SetupState& s);

// The path rule: "/" appended unless empty or ending in "/" or ":".
std::string Path_Rule(std::string_view typed);
// Every backtick removed with the character after it.
std::string Strip_Title(std::string_view title);

}  // namespace tlb
