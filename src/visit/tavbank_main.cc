#include "base/clock.h"
#include "base/random.h"
#include "visit/tavbank.h"

int main(int argc, char** argv) {
  tlb::RealRandom random;
  return tlb::Tavbank_Main(argc, argv, tlb::Real_Clock(), random);
}
