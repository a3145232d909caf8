#include "bankdb/report.h"
#include "visit/visit.h"

namespace tlb {

void Write_Report_File(Run& r) { Write_Usage_Report(r.c.clock, r.b); }

void Show_Reports(Run& r) { Play_Transcript(r.c, Show_Usage_Reports(r.c, r.b, r.h)); }

}  // namespace tlb
