// The sysop's set-up commands INSTALL, CONFIG and REMOVE: dialog sequences
// on the local screen that register the module with LORD, write or change
// TAVBANK2.DAT, and take the module out again.
#pragma once

#include <string>
#include <string_view>

#include "bankdb/bank_files.h"
#include "console/dialog.h"
#include "setup/setup_config.h"

namespace tlb {

// The whole set-up command for the dispatch: the set-up entry for `word`
// (INSTALL, CONFIG or REMOVE, any case) and, after a removal, the data
// clean-up questions. `program_path` is the full path of the running
// tavbank. Returns the exit code (0); the error ends throw ProgramEnd.
int Run_Setup(DialogDriver& d, const BankFiles& files, std::string_view word,
              const std::string& program_path);

// The same over a dialog driver of the console's own: the screen reaches
// the terminal through the console's refresh.
int Run_Setup(Console& c, const BankFiles& files, std::string_view word, const std::string& program_path);

SetupState Make_Setup_State(const BankFiles& files, const std::string& program_path,
                            const std::string& current_dir = "");

// The set-up entry: the "Okay to ..." box of the word, then the command.
void Setup_Entry(DialogDriver& d, SetupState& s, std::string_view word);
void Install(DialogDriver& d, SetupState& s, const std::string& command_line);
void Configure(DialogDriver& d, SetupState& s);
void Remove(DialogDriver& d, SetupState& s);
// The clean-up questions after REMOVE's first stage (never the database
// or its backup).
void Cleanup(DialogDriver& d, SetupState& s);

}  // namespace tlb
