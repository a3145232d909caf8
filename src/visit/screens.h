// The fixed text screens of a visit: credits, usage notes, intro screens
// and today's transfers.
#pragma once

namespace tlb {

struct Run;

// At the start of every admitted visit; turns On_Now back on when LORD left
// it off (and stores the host record then).
void Credits_Screen(Run& r);
void Usage_Notes(Run& r);
void Intro_Screens(Run& r);
void Transfer_Info(Run& r);

}  // namespace tlb
