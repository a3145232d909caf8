// The converter's own console: plain lines on standard output, and the pause
// key from the terminal, or one byte of standard input when that is no
// terminal.
#pragma once

#include <string>
#include <string_view>

#include "convert/remap.h"

namespace tlb {

class TerminalRemapConsole : public RemapConsole {
 public:
  // utf8: translate CP437 to UTF-8 on the way out (Locale_Is_Utf8).
  TerminalRemapConsole(int in_fd, int out_fd, bool utf8)
      : in_(in_fd), out_(out_fd), utf8_(utf8) {}
  // On a terminal only; a file or pipe gets no control sequences.
  void Clear_Screen() override;
  void Write_Line(std::string_view line) override;
  // A terminal is read raw, one key, without echo; Ctrl-C there ends the
  // program with code 130. Otherwise one byte is read; end of input counts
  // as a key.
  void Wait_Key() override;

 private:
  void Put(std::string_view bytes);
  int in_, out_;
  bool utf8_;
};

}  // namespace tlb
