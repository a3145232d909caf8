/*
 * Hands a visit's console, bank and host states to the report routines.
 */
#include "bankdb/report.h"
#include "visit/visit.h"

namespace tlb {

void Write_Report_File(Run& r) { Write_Usage_Report(r.c, r.b); }

void Show_Reports(Run& r) { Show_Usage_Reports(r.c, r.b, r.h, Show_On(r.c)); }

}  // namespace tlb
