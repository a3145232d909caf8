/*
 * Points a console's door at a test LORD directory and starts its used-minutes count now.
 */
#include "hostdoor/node_testutil.h"

namespace tlb::test {

void Point_Door(Console& c, const Lord_Fixture& lord, int node) {
  c.door.IgmMode = true;
  c.door.GamePath = lord.Dir();
  c.door.NodeNumber = static_cast<uint16_t>(node);
  c.door.StartMono = c.clock.Mono_Ms();
}

}  // namespace tlb::test
