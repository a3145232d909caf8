/*
 * Replays a recorded transcript on a console, one op at a time in recorded order, each kind
 * becoming the matching console call.
 */
#include "base/transcript.h"

#include "console/console.h"

namespace tlb {

void Play_Transcript(Console& c, const Transcript& t) {
  for (const Transcript::Op& op : t.Ops()) {
    switch (op.kind) {
      case Transcript::Kind::Line: Write_Line(c, op.text); break;
      case Transcript::Kind::Text: Write_Text(c, op.text); break;
      case Transcript::Kind::Blank: New_Lines(c, 1); break;
      case Transcript::Kind::More: More_Prompt(c); break;
      case Transcript::Kind::Wait: Delay_Ms(c, op.ms); break;
      case Transcript::Kind::Clear: Clear_Screen(c); break;
      case Transcript::Kind::At: Go_XY(c, op.x, op.y); break;
    }
  }
}

// The returned callable keeps a reference to the console, so it must not be called after c is
// gone.
Show Show_On(Console& c) {
  return [&c](const Transcript& t) { Play_Transcript(c, t); };
}

}  // namespace tlb
