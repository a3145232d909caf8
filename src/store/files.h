// The small file operations around shared files: what is there, erasing,
// appending a line.
#pragma once

#include <string>

namespace tlb {

struct StoreContext;

// True if `name` can be opened for reading as a file (false for a directory).
bool Can_Open(const std::string& name);
void Delete_If_Exists(const std::string& name);
// True for any entry: a file, a directory, or a wildcard that matches.
bool File_Exists(const std::string& name);
// 255 not found, 0 deleted, 1 failed.
int Erase_File(const std::string& name);
// Appends line + CR LF to file (deleting it first when fresh). With a run
// the creation and the append each take the file's lock in the run's table
// (the visit's form); without one no lock is taken (the editor's form).
void Append_Line(const std::string& line, const std::string& file, bool fresh, StoreContext* locked);

}  // namespace tlb
