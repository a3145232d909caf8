// A program whose file lies on a network or FUSE file system runs from a
// private copy in memory: the kernel pages a program's code in from its
// file whenever it likes, and a mount that drops or reconnects then kills
// the program with SIGBUS, in the middle of a visit, its locks left behind.
// A copy in a memfd is paged from memory (or local swap) only; locking the
// pages (mlockall, MAP_POPULATE) is not enough, as clean file pages may
// still be dropped and read again. See docs/departures.md, "A program on a
// network mount runs from a copy in memory".
#pragma once

#include <string>

namespace tlb {

// Called first thing in main with main's argv. On a local disk it returns
// at once. On a network or FUSE mount it re-executes the program from a
// copy in memory (same argv, argv[0] included, and environment); it returns
// when it runs as that copy, or when no copy could be made (the run then
// goes on from the file, as before). In a test build the knob
// Knob_Copy_To_Memory (base/test_seams.h) makes the copy on any file system.
void Run_From_Memory(char** argv);

// The program file as started, by its path: the original's, also when
// running as the copy. Empty when Run_From_Memory was not called or could
// not tell; Program_Dir then reads /proc/self/exe.
const std::string& Program_File();

// Whether a statfs f_type names a network or FUSE file system.
bool Network_File_System(long f_type);

}  // namespace tlb
