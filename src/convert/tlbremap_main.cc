// tlbremap: converts a version 1.50 bank database (TB15PLAY.DAT in the
// program's directory) into a new BANKPLAY.DAT. Takes no parameters.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/self_copy.h"
#include "base/paths.h"
#include "convert/remap.h"
#include "console/terminal.h"
#include "convert/remap_terminal.h"

int main(int argc, char** argv) {
  using namespace tlb;
  // Never paged in from a network mount that may drop (base/self_copy.h).
  tlb::Run_From_Memory(argv);
  // A file at the size limit fails its write instead of ending the program.
  tlb::Ignore_Quiet_Signals();
  // Help that says what the program takes (see docs/departures.md, "`--help` says what the
  // converter takes").
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "Usage: tlbremap            convert (takes no other parameters; any are ignored)\n"
        "       tlbremap --help     this text\n"
        "       tlbremap --version  the version\n"
        "Converts the T.L.BANK v1.50 database TB15PLAY.DAT in the program's own\n"
        "directory into a new BANKPLAY.DAT for this bank, leaving out deleted\n"
        "records. Rename the old BANKPLAY.DAT to TB15PLAY.DAT first. An earlier\n"
        "BANKPLAY.DAT is kept as BANKPLAY.OLD (it refuses to run while both are\n"
        "there); an old file with no records to convert replaces nothing. It\n"
        "pauses after every 20 records (up to 140); press a key to go on, Ctrl-C\n"
        "to stop with nothing replaced.\n"
        "Exit codes: 0 converted, 1 TB15PLAY.DAT not found or BANKPLAY.OLD in the\n"
        "way, 2 I/O error, 130 stopped with Ctrl-C.\n");
    return kExitOk;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tlbremap %s\n", kRemapVersion);
    return kExitOk;
  }
  Exit_130_On_Interrupt();
  try {
    TerminalRemapConsole con(STDIN_FILENO, STDOUT_FILENO, Locale_Is_Utf8());
    return Run_Remap(con, Real_Clock(), Program_Dir(argc > 0 ? argv[0] : nullptr));
  } catch (const ProgramEnd& e) {
    return e.code;
  } catch (const IoError& e) {
    // One line and code 2, not a run-time error (see docs/departures.md, "Read and write failures
    // end with code 2").
    std::fprintf(stderr, "I/O error: %s\n", e.what());
    return kExitError;
  } catch (const std::exception& e) {
    // Anything else ends like an I/O error; the pause's terminal is
    // already restored by the unwinding.
    std::fprintf(stderr, "Error: %s\n", e.what());
    return kExitError;
  } catch (...) {
    std::fprintf(stderr, "Error: unexpected failure\n");
    return kExitError;
  }
}
