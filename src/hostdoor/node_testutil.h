// Test fixture: a console's door pointed at a LORD directory.
#pragma once

#include "console/console.h"
#include "host/host_testutil.h"

namespace tlb::test {

// Points the console's door data at lord's directory as /N<node> /G<dir>.
void Point_Door(Console& c, const Lord_Fixture& lord, int node);

}  // namespace tlb::test
