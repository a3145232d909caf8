// Screen output computed while a file lock is held and shown after it is
// released, so no lock is held while writing to the caller or waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tlb {

struct Console;

class Transcript {
 public:
  void Line(std::string s) { ops_.push_back({Kind::Line, std::move(s), 0}); }
  void Blank() { ops_.push_back({Kind::Blank, {}, 0}); }
  void More() { ops_.push_back({Kind::More, {}, 0}); }
  void Wait(int64_t ms) { ops_.push_back({Kind::Wait, {}, ms}); }
  bool Empty() const { return ops_.empty(); }
  // Writes everything in order (Write_Line, New_Lines(1), More_Prompt,
  // Delay_Ms) and forgets it.
  void Play(Console& c);

 private:
  enum class Kind { Line, Blank, More, Wait };
  struct Op {
    Kind kind;
    std::string text;
    int64_t ms;
  };
  std::vector<Op> ops_;
};

}  // namespace tlb
