// Path rules on a POSIX system: "/" is the separator, directory paths keep
// their case, and an existing file is found whatever the case of its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tlb {

// Appends "/" unless the path is empty or ends with "/" or ":" (the colon
// rule is harmless here and kept). A trailing "\" from an old DOS setting
// is taken as a separator too and left alone.
std::string Add_Backslash(std::string_view path);

// The directory part of a path including its final "/" ("" when none).
std::string Dir_Part(std::string_view path);
// The name after the last "/".
std::string Name_Part(std::string_view path);

// The path of an existing file for `path`: the path itself when it exists,
// else the first entry of its directory whose name matches case-insensitively
// (ASCII letters only), else `path` unchanged. Directory parts keep their case.
std::string Find_NoCase(std::string_view path);
// The names in directory `dir` ("" = the current one), "." and ".." left
// out; none when it cannot be read.
std::vector<std::string> Dir_Names(const std::string& dir);

// `path` from the root: a relative one is taken from the current
// directory ("." is the directory itself, without a final "/").
std::string Absolute_Path(std::string_view path);

// The lock name of a file: its path with the last character replaced by "X".
std::string Lock_Name(std::string_view path);

// The directory of the running executable with a trailing "/" (the program
// file's, also in a copy in memory: base/self_copy.h; else /proc/self/exe,
// else the resolved argv0).
std::string Program_Dir(const char* argv0);

// ASCII upper-case comparison of two names.
bool Equal_NoCase(std::string_view a, std::string_view b);

}  // namespace tlb
