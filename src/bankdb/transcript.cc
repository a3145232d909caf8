/*
 * Replays the queued screen output to a console in the order it was queued.
 */
#include "bankdb/transcript.h"

#include "console/console.h"

namespace tlb {

void Transcript::Play(Console& c) {
  std::vector<Op> ops;
  // The queue is emptied before anything is written, so entries are not replayed if a console call
  // throws.
  ops.swap(ops_);
  for (const Op& op : ops) {
    switch (op.kind) {
      case Kind::Line: Write_Line(c, op.text); break;
      case Kind::Blank: New_Lines(c, 1); break;
      case Kind::More: More_Prompt(c); break;
      case Kind::Wait: Delay_Ms(c, op.ms); break;
    }
  }
}

}  // namespace tlb
