// tlbedit: the sysop's full-screen editor of the bank's customer database.
// One record at a time on the local screen; every change is written to
// BANKPLAY.DAT at once, in place, under the file's lock, so the bank may be
// open on other nodes meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bankdb/bank_record.h"
#include "console/dialog.h"

namespace tlb {

constexpr char kEditorVersion[] = "v1.50";
constexpr char kEditorConfigName[] = "TLBEDIT.CFG";
// The one parameter (first, any case): the player number may be edited.
constexpr char kDebugOption[] = "/DEBUG";
// The keys of the command loop (lower case counts as upper case).
constexpr char kEditorKeys[] = "1234567890ABCDEFGHIJKLMQXY][*";

// The five flag bytes at offsets 122..126, kept as stored: a byte other
// than 0 and 1 must survive a toggle and the write that follows it.
enum EditorFlag : int {
  Flag_FlirtedGordon = 0,
  Flag_FlirtedSamantha,
  Flag_PaidCharmTax,
  Flag_PaidGemsInterest,
  Flag_PaidGoldInterest,
};
constexpr size_t kFlagOffset = bank_at::kFlirtedGordon;
static_assert(bank_at::kPaidGoldInterest == kFlagOffset + Flag_PaidGoldInterest);

// A record as the editor holds it. The bool flags of `r` are not used here;
// `flag` holds their stored bytes.
struct EditorRecord {
  BankPlayerRec r;
  std::array<uint8_t, 5> flag{};

  bool operator==(const EditorRecord&) const = default;
};

EditorRecord Decode_Editor_Record(const uint8_t* p);
Bytes Encode_Editor_Record(const EditorRecord& e);

// The state of one run of the editor.
struct EditorState {
  std::string cur_dir;       // where TLBEDIT.CFG lives, with "/" ("" = the current directory)
  std::string db_path;       // the line of TLBEDIT.CFG + "BANKPLAY.DAT"
  bool debug = false;        // "/DEBUG": the player number may be edited
  // The current record; wide, so every record is reachable (see docs/departures.md, "Every record
  // is reachable")
  int64_t rec_num = 0;
  EditorRecord rec;          // the current record
  EditorRecord search;       // the search's buffer
  // The current record as it stood in the file when read or last written.
  // A write applies only the fields that differ from it to the record as
  // stored then, and first checks that the record there is still this
  // customer (same RealName).
  EditorRecord base;
  // What the next write is, for the log: "delete", "newday" or nothing (a
  // field). Write_Record clears it.
  const char* log_as = nullptr;
};

// Debug mode from the first parameter (args exclude the program name).
EditorState Make_Editor_State(const std::vector<std::string>& args, const std::string& cur_dir = "");

// The whole run: start-up, the command loop until Q, the credits. Returns
// the exit code (0); Ctrl-C ends with ProgramEnd{kExitInterrupted}.
int Run_Editor(DialogDriver& d, EditorState& s);
// What tlbedit --help prints: the parameters Make_Editor_State reads, the
// keys of the command loop.
std::string Editor_Help();

// The top of the program: runs `body` and always ends in one place, with
// the screen cleared (after a thrown end), the terminal restored
// (Local_Close) and the exit code: ProgramEnd's own, 2 for any error, whose
// line goes to `err` once the terminal is back.
int Guarded_Run(DialogDriver& d, const std::function<int()>& body, std::FILE* err);
// The whole program under that guard: the console and the dialog driver
// are made inside it too, so a failure while making them ends the same way.
int Guarded_Program(Clock& clock, const std::function<int(DialogDriver&)>& body, std::FILE* err);

// True when dir (relative ones taken from cur_dir; "" is cur_dir itself)
// names an existing directory.
bool Editor_Dir_Exists(const std::string& cur_dir, const std::string& dir);

// ---- record access (each one short locked access) ----

// Whole records in the database; 1 when the file does not exist.
int64_t Count_Records(Console& c, const std::string& path);
// Record n into out; false when the file has no whole record n.
bool Read_Record(Console& c, const std::string& path, int64_t n, EditorRecord& out);
// Every whole record, read in one pass under one hold of the lock (the
// search's: not a lock cycle per record, which over a network mount cost
// seconds). Empty when the file is missing.
std::vector<EditorRecord> Read_All_Records(Console& c, const std::string& path);
// Makes record n current (number, record, base); false as above, leaving
// the current record as it was.
bool Load_Record(Console& c, EditorState& s, int64_t n);
// Field-wise merge: each field of `mine` that differs from `base`, on top
// of `stored`. What another program wrote meanwhile survives.
EditorRecord Merge_Record(const EditorRecord& base, const EditorRecord& mine, const EditorRecord& stored);
// Writes the sysop's changes (the current record against its base) into
// the record as stored now, under the lock; the merged record becomes
// current. When the bank's daily rewrite has moved it meanwhile, it is
// written where it now is, if exactly one record carries its RealName;
// otherwise nothing is written, the change is dropped and a box says so.
// Returns true when written.
bool Write_Record(DialogDriver& d, EditorState& s);

// The log's lines of one write: `stored` the record as found in the file,
// `written` what replaced it, `user` the sysop's login. Each field that
// changed: edit "<name>" <field> <old> -> <new> user "<login>"; for a
// delete only: delete "<name>" gold <n> gems <n> user "<login>" (the
// balances it held); after a New Day's fields: newday "<name>" user "<login>".
std::vector<std::string> Edit_Log_Lines(const EditorRecord& stored, const EditorRecord& written,
                                        std::string_view user, const char* log_as);

// ---- the record screen ----

// The database path for a configuration line (relative lines are taken
// from cur_dir), found whatever the case of its name.
std::string Editor_Database_Path(const std::string& cur_dir, const std::string& line);
// The colour-coded value of key k's field.
std::string Format_Value(const EditorRecord& e, char key);
// Clears the screen and draws the current record.
void Show_Screen(DialogDriver& d, EditorState& s);
// Blanks the field of key k to its width, then writes its value.
void Repaint_Value(DialogDriver& d, EditorState& s, char key);

// ---- commands ----

// One key of the loop; lower case as upper case, other keys ignored. The
// end of input reads as Q, so a run without a keyboard comes to an end.
char Editor_Choice(DialogDriver& d, std::string_view allowed);
// Shows the screen, then runs commands until Q.
void Command_Loop(DialogDriver& d, EditorState& s);
// Runs the command of one accepted key (not Q).
void Run_Command(DialogDriver& d, EditorState& s, char key);
// Matching of the search: the upper-cased text in the upper-cased LordName,
// else in Strip_Codes of the upper-cased RealName; an empty text matches
// nothing.
bool Search_Matches(const BankPlayerRec& r, std::string_view upper_text);

}  // namespace tlb
