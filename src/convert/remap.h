// TLBREMAP: converts a version 1.50 customer database (TB15PLAY.DAT) into a
// new BANKPLAY.DAT of today's records, in the program's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace tlb {

// Where the converter's plain text lines go and where its pause key comes
// from. Lines are CP437 bytes without a line end.
class RemapConsole {
 public:
  virtual ~RemapConsole() = default;
  virtual void Clear_Screen() = 0;
  virtual void Write_Line(std::string_view line) = 0;
  // Waits for any key; may throw ProgramEnd (Ctrl-C).
  virtual void Wait_Key() = 0;
};

inline constexpr char kRemapVersion[] = "v1.20";

// The conversion computed, nothing shown or written: the new database's
// records (the unused old ones left out), the LORD name of every old
// record in order, the counts, and the bytes of an incomplete last record.
struct Remap_Result {
  std::string Out;
  std::vector<std::string> Names;
  uint64_t Processed = 0, Converted = 0, Skipped = 0;
  size_t Tail = 0;
};
Remap_Result Convert_Old_Database(const std::string& old);

// Runs the whole conversion in `dir` (with its trailing "/"). Returns the
// exit code: 0 after a conversion, 1 when TB15PLAY.DAT is not there or an
// earlier BANKPLAY.DAT could not be kept because BANKPLAY.OLD is there
// (nothing is created then). I/O failures throw IoError; BANKPLAY.DAT is
// replaced only once the new database is complete, and only when there is
// a record to write; the earlier one is kept as BANKPLAY.OLD.
int Run_Remap(RemapConsole& con, Clock& clock, const std::string& dir);

}  // namespace tlb
