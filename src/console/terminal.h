// The local terminal: raw mode, key decoding and painting the local screen
// with only the cells that changed. CP437 becomes UTF-8 when the locale
// says UTF-8.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/escape.h"
#include "console/keys.h"
#include "console/screen.h"

namespace tlb {

char32_t Cp437_Code_Point(uint8_t b);
void Append_Utf8(std::string& out, char32_t cp);
std::string Cp437_To_Utf8(std::string_view bytes);
// The CP437 byte of a code point, or -1 when it has none.
int Cp437_From_Code_Point(char32_t cp);
// What a local terminal shows bytes as: UTF-8, CP437 itself, or another
// character set (Latin-1, plain ASCII, ...) where only ASCII is safe.
enum class Charset { Utf8, Cp437, Ascii };
// The character set LC_ALL, LC_CTYPE or LANG (the first one set) names.
Charset Locale_Charset();
bool Locale_Is_Utf8();
// The ASCII stand-in of a CP437 byte: itself from 32 to 126, a line "-",
// "=", "|" or "+", a block "#", anything else "?".
char Cp437_To_Ascii(uint8_t b);

// Turns the bytes a terminal sends into key codes (keys.h). Escape
// sequences are read whole, to their final byte, in the grammar of
// console/escape.h: the arrows, Home/End/Ins/Del/PgUp/PgDn and F1-F10 in
// the xterm, VT220, rxvt, SyncTERM and Linux console forms are keys; every
// other sequence (F11, a modified key, a terminal's answer) is read and
// dropped, never typed. Backspace (127) is 8, LF is Enter; with utf8, a
// UTF-8 character is its CP437 byte (others are dropped), else bytes are
// CP437 as they come (a caller's terminal). An escape, or a character, cut
// off by the end of the bytes stays pending; Flush_Pending() after
// Wait_Ms() without a byte makes a lone escape the Esc key and drops a
// begun sequence.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
  void Feed(std::string_view bytes, std::deque<int>& out);
  bool Pending() const { return in_esc_ || !utf8_part_.empty(); }
  // How long to wait for the next byte of what is pending.
  int Wait_Ms() const;
  void Flush_Pending(std::deque<int>& out);

 private:
  void Feed_Byte(uint8_t b, std::deque<int>& out);
  void End_Sequence(std::deque<int>& out);
  bool utf8_;
  bool in_esc_ = false;
  EscapeScanner esc_{EscapeScanner::Dialect::Keys};
  std::string utf8_part_;
};

// A lone escape is the Esc key when no byte follows within this time; a
// sequence begun waits this long for each further byte.
constexpr int kLoneEscapeMs = 50;
constexpr int kSequenceRestMs = 500;

// Reads what `fd` has (it must be readable) and decodes it into `out`. A
// sequence cut off by the read waits for its rest (KeyDecoder::Wait_Ms),
// the same whether other keys came before it in the read or not, so the
// keys never depend on how the bytes were split. False at end of input
// (anything pending is flushed then).
bool Read_Keys(int fd, KeyDecoder& decoder, std::deque<int>& out);
// The same over any reader: `read` appends what is there to its string and
// returns false at the end of input; `wait` waits up to its argument in ms
// for more and says whether it came.
template <class ReadFn, class WaitFn>
bool Read_Decoded(KeyDecoder& decoder, std::deque<int>& out, ReadFn read, WaitFn wait) {
  for (;;) {
    std::string bytes;
    const bool more = read(bytes);
    decoder.Feed(bytes, out);
    if (!more) {
      decoder.Flush_Pending(out);
      return false;
    }
    if (!decoder.Pending()) return true;
    if (!wait(decoder.Wait_Ms())) {
      decoder.Flush_Pending(out);
      return true;
    }
  }
}

// Paints a Screen onto a terminal of the given size: only cells that differ
// from what was painted last, then the cursor. A terminal smaller than
// 80x25 gets one notice line instead.
class ScreenPainter {
 public:
  explicit ScreenPainter(Charset charset) : charset_(charset) {}
  std::string Paint(const Screen& s, int cols, int rows);
  void Invalidate() { valid_ = false; }

 private:
  Charset charset_;
  bool valid_ = false;
  bool small_ = false;
  int cur_x_ = 0, cur_y_ = 0;
  std::vector<Cell> shadow_;
};

// How raw. Screen: every byte as it comes and no output processing, for
// the full-screen programs; going back drops unread input and resets the
// colours and the cursor. Key: one key at a time without echo or signals,
// output as usual; typed-ahead keys stay for the next read.
enum class RawMode { Screen, Key };

// A terminal in raw mode for a scope; one at a time. The saved mode comes
// back on Restore(), on destruction, at exit() and on a deadly signal
// (SIGHUP, SIGTERM, SIGINT, SIGQUIT) the program has no handler of its own
// for: the handler restores, then lets the signal kill.
class RawTerminal {
 public:
  // Does nothing (not Active()) when fd is no terminal.
  RawTerminal(int fd, RawMode mode);
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool Active() const { return fd_ >= 0; }
  void Restore();

 private:
  int fd_ = -1;
};

// Ctrl-C (SIGINT) ends the program at once with exit code 130, a raw
// terminal put back first. Not when SIGINT is ignored (started in the
// background).
void Exit_130_On_Interrupt();

// A real terminal in raw mode (RawMode::Screen), restored as RawTerminal.
class Terminal {
 public:
  // Null when in_fd is not a terminal.
  static std::unique_ptr<Terminal> Open(int in_fd, int out_fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int In_Fd() const { return in_; }
  // Paints the screen (changed cells only; everything after a resize).
  void Paint(const Screen& s);
  // Writes bytes to the terminal as they are.
  void Write(std::string_view bytes);
  void Restore();
  bool Utf8() const { return utf8_; }

 private:
  Terminal(int in_fd, int out_fd, Charset charset);
  int in_, out_;
  bool utf8_;
  std::unique_ptr<RawTerminal> raw_;
  int cols_ = 0, rows_ = 0;
  ScreenPainter painter_;
};

// Keys from a byte stream (a terminal or a pipe), decoded; all are local.
// Eof when the stream ends.
class StreamKeys : public KeySource {
 public:
  StreamKeys(int fd, bool utf8) : fd_(fd), decoder_(utf8) {}
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override;
  bool Key_Waiting() override;
  bool Can_Unread() const override { return true; }
  void Unread(const Key& k) override { keys_.push_front(k.code); }

 private:
  bool Fill(int timeout_ms, bool& eof);
  int fd_;
  KeyDecoder decoder_;
  std::deque<int> keys_;
  bool eof_ = false;
};

}  // namespace tlb
