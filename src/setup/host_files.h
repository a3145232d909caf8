// The lines the set-up commands put into LORD's files: the module list
// 3RDPARTY.DAT (two lines per program: command line, then the name shown)
// and the daily news LOGNOW.TXT. Both are DOS text (CR LF) and LORD's; we
// only add lines, create them with LORD's header when missing, and take our
// entry out again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/dialog.h"

namespace tlb {

extern const std::vector<std::string_view> kThirdPartyHeader;
extern const std::vector<std::string_view> kNewsHeader;
extern const std::vector<std::string_view> kOpeningNews;
extern const std::vector<std::string_view> kClosingNews;

// Creates (or truncates) the file with its header under its lock, then
// shows the notice box.
void Create_3rdParty_File(DialogDriver& d, const std::string& path);
void Create_News_File(DialogDriver& d, const std::string& path);

// Appends lines with CR LF, each under the file's lock.
void Append_Lines(Console& c, const std::string& path, const std::vector<std::string_view>& lines);

// The module's command line for LORD: the program's full path, " /N* /G"
// and LordPath without its final "/".
std::string Entry_Command_Line(std::string_view program_path, std::string_view lord_path);

// True when `text`, upper-cased, occurs in `line`, upper-cased.
bool Contains_NoCase(std::string_view text, std::string_view line);

// Takes every line containing program_path (and the line after it) out of
// the module list at `list_path` in LordPath: deletes 3RDPARTY.CWI, makes
// 3RDPARTY.CWR and 3RDPARTY.BAK, and replaces the list in one step through
// 3RDPARTY.xyz. A list left with no line becomes empty.
void Remove_Entry(Console& c, const std::string& lord_path, const std::string& list_path,
                  std::string_view program_path);

}  // namespace tlb
