// tavbank WATCH: the sysop's seat at a running node, on the local terminal.
#pragma once

#include "console/door.h"

namespace tlb {

struct Run;

// "tavbank WATCH" lists the running nodes (node, player, since when,
// minutes left, who watches); "tavbank WATCH <node>" attaches to one: its
// screen with the status line, live, and the sysop's keys sent to it as
// keys of the node's own keyboard. Esc (outside chat) or Ctrl-] detaches;
// the visit goes on. Returns the exit code: 0, or 1 when there is nothing
// to list or attach to, or the node refuses.
int Watch_Mode(Run& r, int argc, const char* const* argv, Door_Io io);

// "tavbank KICK <node>" ends that node's visit as the sysop's F10 does,
// through its seat: 0 when the visit ended, 1 when no visit of this user
// runs there (another user's node is refused) or it did not end.
int Kick_Mode(Run& r, int argc, const char* const* argv, Door_Io io);

}  // namespace tlb
