// tlbedit: the sysop's editor of the bank's customer database. Reads
// TLBEDIT.CFG in the current directory for the bank's directory; "/DEBUG"
// unlocks the player number.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/end_signal.h"
#include "base/errors.h"
#include "base/self_copy.h"
#include "console/door.h"
#include "editor/editor.h"
#include "store/event_log.h"

int main(int argc, char** argv) {
  using namespace tlb;
  // Never paged in from a network mount that may drop (base/self_copy.h).
  tlb::Run_From_Memory(argv);
  // A file at the size limit fails its write instead of ending the program.
  tlb::Ignore_Quiet_Signals();
  // --help and --version are ours; neither touches a file (see
  // docs/departures.md, "`--help` and `--version`").
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(Editor_Help().c_str(), stdout);
    return kExitOk;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tlbedit %s\n", kEditorVersion);
    return kExitOk;
  }
  return Guarded_Program(
      Real_Clock(),
      [&](DialogDriver& d) {
        Console& c = d.console();
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        Local_Startup(c);
        if (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) {
          // The terminal layer paints cells only; the cursor's visibility is ours.
          auto shown = std::make_shared<int>(-1);
          d.painter = [shown](const Screen&, bool visible) {
            if (*shown == static_cast<int>(visible)) return;
            *shown = visible;
            const char* seq = visible ? "\x1b[?25h" : "\x1b[?25l";
            ssize_t ignored = write(STDOUT_FILENO, seq, std::strlen(seq));
            (void)ignored;
          };
        }
        EditorState s = Make_Editor_State(args);
        // Lines the log could not take to the end are counted before the editor goes.
        struct Settle {
          Console& c;
          ~Settle() { Settle_Dropped_Lines(c, "tlbedit"); }
        } settle{c};
        return Run_Editor(d, s);
      },
      stderr);
}
