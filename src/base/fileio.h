// Whole-file and block input/output that throws IoError on failure, and the
// replace-in-one-step write (temporary file beside it, fsync, rename).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/coding.h"

namespace tlb {

// The whole file, or nullopt when it does not exist. Other failures throw.
std::optional<Bytes> Read_File(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
int64_t File_Size(const std::string& path);
// Reads up to n bytes at offset; returns what was there (shorter at the end).
Bytes Read_Block(const std::string& path, int64_t offset, size_t n);
// Writes bytes at offset of an existing file (never creates it).
void Write_Block(const std::string& path, int64_t offset, const Bytes& data);
// Appends bytes, creating the file when missing.
void Append_Bytes(const std::string& path, const Bytes& data);
// Writes `data` to path+".tmp"-style temporary file in the same directory,
// fsyncs it and renames it over `path`. `temp` names the temporary file
// when the caller has a fixed name for it (BANKTEMP.$$$).
void Replace_File(const std::string& path, const Bytes& data, const std::string& temp = "");
// Fsyncs and renames a finished temporary file over path.
void Commit_File(const std::string& temp, const std::string& path);

}  // namespace tlb

namespace tlb {

// Flushes a file's data to disk (fsync); the file must exist.
void Sync_File(const std::string& path);

}  // namespace tlb
