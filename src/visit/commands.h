// tavbank's command words, one entry each: the word, its mode, its lines on
// the usage screen and in --help, and what runs it. The mode dispatch, the
// usage screen and --help all read this table, so a new word is one entry
// of kCommands in commands.cc.
#pragma once

#include <span>
#include <string_view>

#include "console/door.h"
#include "visit/tavbank.h"

namespace tlb {

struct Run;

// The command line a command runs with.
struct Command_Line {
  int argc;
  const char* const* argv;
  Door_Io io;
};

struct Command {
  // The first word in upper case, compared whole after Up_Str; "" is a
  // start without a word. The last entry (the visit) takes every other word.
  std::string_view word;
  Mode mode;
  // Its lines on the usage screen, each ended by "\n" (the original's
  // wording; empty for a word the original did not have).
  std::string_view screen;
  // Its lines in --help, each ended by "\n".
  std::string_view help;
  // Runs it; returns the exit code or ends with ProgramEnd.
  int (*run)(Run& r, const Command_Line& line);
};

// Every command, in the order the usage screen and --help list them.
std::span<const Command> Commands();
// The command a first word selects (see Command::word).
const Command& Command_For(std::string_view first_word);

}  // namespace tlb
