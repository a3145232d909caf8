// Whole-file and block input/output that throws IoError on failure, and the
// replace-in-one-step write (temporary file beside it, fsync, rename).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "base/unique_fd.h"

namespace tlb {

// The whole file, or nullopt when it does not exist. Other failures throw.
std::optional<Bytes> Read_File(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
int64_t File_Size(const std::string& path);
// Whether `path` is a plain file (not a link) holding exactly `data`:
// writing it again would flush and rename nothing new (see
// docs/departures.md, "A file already holding its bytes is not written
// again").
bool File_Holds(const std::string& path, const Bytes& data);
// Reads up to n bytes at offset; returns what was there (shorter at the end).
Bytes Read_Block(const std::string& path, int64_t offset, size_t n);
// Writes bytes at offset of an existing file (never creates it).
void Write_Block(const std::string& path, int64_t offset, const Bytes& data);
// The positional loops under both, on an open descriptor: Read_At reads up
// to n bytes (fewer only at the end of the file), Write_At all of them;
// failures throw IoError naming `path`.
size_t Read_At(int fd, int64_t offset, char* out, size_t n, const std::string& path);
void Write_At(int fd, int64_t offset, const char* data, size_t n, const std::string& path);
// Appends bytes, creating the file when missing (made new: never through a
// dangling link).
void Append_Bytes(const std::string& path, const Bytes& data);
// A name no other program or call uses: process id, a per-process counter
// and a random part, for work files and set-aside names.
std::string Unique_Suffix();

// A work file, always created new (O_CREAT|O_EXCL|O_NOFOLLOW): never opened
// through a link somebody planted at its name. With a fixed name (the
// texts' BANKTEMP.$$$) a leftover of that name, file or link, is unlinked
// first, never followed; without one a unique name beside `target` is made.
// Not committed, it is removed again (only while the name is still this
// file). See docs/departures.md, "Work files are always made new, never through a link".
class WorkFile {
 public:
  explicit WorkFile(const std::string& target, const std::string& fixed_name = "");
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const std::string& Name() const { return name_; }
  void Write(const Bytes& data);
  // Fsyncs what is written so far (Commit does it too), for a caller that
  // tells a failed sync from a failed rename.
  void Sync();
  // Fsyncs, runs `before_rename` (a lock check; what it throws backs the
  // commit out), renames over `path` and fsyncs the directory.
  void Commit(const std::string& path, const std::function<void()>& before_rename = nullptr);

 private:
  void Discard();
  std::string name_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Writes `data` to a new work file beside `path`, fsyncs it and renames it
// over `path`. `temp` names the work file when the caller has a fixed name
// for it (BANKTEMP.$$$); `before_rename` as in WorkFile::Commit.
void Replace_File(const std::string& path, const Bytes& data, const std::string& temp = "",
                  const std::function<void()>& before_rename = nullptr);

// Flushes a file's data to disk (fsync); the file must exist.
void Sync_File(const std::string& path);
// The fsync of an open descriptor of `path`, through the tests' seam like
// every other flush here: 0, or -1 with errno set.
int Sync_Fd(int fd, const std::string& path);
// Writes as much of `data` as goes at the descriptor's position (a short
// write at a full disk or the size limit is no error here), through the
// tests' write step like every other write here. Returns how many bytes
// went; *error is the errno that stopped it (0 when all went).
size_t Write_Upto(int fd, std::string_view data, const std::string& path, int* error = nullptr);

// Flushes the directory holding `path` (a rename or an unlink there made
// durable); best effort.
void Sync_Dir_Of(const std::string& path);
// Removes `path` and flushes its directory; false when it was not there.
bool Remove_Durably(const std::string& path);

// A file found at `path` (put there by another program or a person) opened
// to be read: only a regular file of at most `max_size` bytes (-1: any
// size), never through a link and never waiting (a FIFO opens at once and
// is refused). Invalid when it is not such a file: *why is then empty when
// nothing is there, else what is there instead ("a FIFO", "a symbolic
// link", "a directory", "1073741824 bytes, more than 256"). *size: its size.
UniqueFd Open_Found(const std::string& path, std::string* why, int64_t max_size = -1, int64_t* size = nullptr);

// The tests' seams for the fsyncs and the steps that change a file here
// are in base/test_seams.h.

}  // namespace tlb
