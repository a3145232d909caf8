#include "console/console.h"
#include "visit/visit.h"

namespace tlb {

// The usage report writer comes with the bank database's report code; until
// it is part of the build the exits leave BANK-USE.TXT as it is.
void Write_Report_File(Run&) {}

void Show_Reports(Run& r) {
  Write_Line(r.c, "  `%The IGM Usage Reports are not available in this build yet.");
}

}  // namespace tlb
