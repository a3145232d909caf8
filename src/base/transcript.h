// Screen output as data: what a procedure below the screens computed for the
// player or the sysop, shown later by the layer that owns the console
// (Play_Transcript in console.h). So nothing is shown while a file lock is
// held, and the bank's procedures never write to the caller themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tlb {

class [[nodiscard]] Transcript {
 public:
  enum class Kind { Line, Text, Blank, More, Wait, Clear, At };
  struct Op {
    Kind kind;
    std::string text;
    int64_t ms = 0;     // Wait
    int x = 0, y = 0;   // At
  };

  void Line(std::string s) { ops_.push_back({Kind::Line, std::move(s)}); }
  void Text(std::string s) { ops_.push_back({Kind::Text, std::move(s)}); }
  void Blank() { ops_.push_back({Kind::Blank, {}}); }
  void More() { ops_.push_back({Kind::More, {}}); }
  void Wait(int64_t ms) { ops_.push_back({Kind::Wait, {}, ms}); }
  void Clear() { ops_.push_back({Kind::Clear, {}}); }
  // The cursor to column x, row y (from 1).
  void At(int x, int y) { ops_.push_back({Kind::At, {}, 0, x, y}); }
  void Append(Transcript other) {
    for (Op& op : other.ops_) ops_.push_back(std::move(op));
  }
  bool Empty() const { return ops_.empty(); }
  const std::vector<Op>& Ops() const { return ops_; }

 private:
  std::vector<Op> ops_;
};

// Where a procedure that pauses between its steps hands over what is to be
// seen before it goes on.
using Show = std::function<void(const Transcript&)>;

}  // namespace tlb
