#include <cstdio>
#include <exception>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/self_copy.h"
#include "base/random.h"
#include "visit/tavbank.h"

int main(int argc, char** argv) {
  // Never paged in from a network mount that may drop (base/self_copy.h).
  tlb::Run_From_Memory(argv);
  // A file at the size limit fails its write instead of ending the program.
  tlb::Ignore_Quiet_Signals();
  // The run catches everything itself (exit chain, terminal back); this is
  // for what fails before or after it.
  try {
    tlb::RealRandom random;
    return tlb::Tavbank_Main(argc, argv, tlb::Real_Clock(), random);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: unexpected failure\n");
  }
  return tlb::kExitError;
}
