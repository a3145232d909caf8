#include "setup/setup_config.h"

#include <cerrno>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "store/commit.h"
#include "store/lock.h"

namespace tlb {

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
    FileLock lock(c, s.ConfigPath);
    text = Read_File(s.ConfigPath);
  }
  if (!text) Throw_Io("open", s.ConfigPath, ENOENT);
  s.Config = Decode_Config(*text, kSetupFields);
}

void Write_Config(Console& c, SetupState& s) {
  // The directory lines keep their case: they are opened as written.
  const std::string text = Encode_Config(s.Config, NameCase::Lower);
  // In one step, under a lock held only for the write, never across a
  // dialog (see docs/departures.md, "The config and the module list are written in one step, no
  // lock in a dialog").
  FileLock lock(c, s.ConfigPath);
  Replace_File(s.ConfigPath, text, "", Commit_Under({&lock}));
}

}  // namespace tlb
