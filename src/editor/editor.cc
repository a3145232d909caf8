/*
 * Finds the bank's database through TLBEDIT.CFG, shows one record at a time and writes field
 * changes back without losing what another program stored in the meantime. A loaded record is held
 * twice in EditorState, as `rec` with the edits and as `base` as it was read. Write_Record looks
 * the customer up again under the file lock, merges the difference between the two into the stored
 * bytes and commits the result with its log lines. Run_Editor drives the order: configuration,
 * path, settling of a cut save, first record, command loop, credits. Guarded_Run and
 * Guarded_Program wrap a run, so that an exception becomes an exit code with the terminal closed
 * properly.
 */
#include "editor/editor.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "bankdb/bank_files.h"
#include "bankdb/save_intent.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "console/door.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"
#include "store/leftovers.h"

namespace tlb {

namespace {

// Signed, unlike kBankRecSize, so that offsets and counts worked out from file sizes stay in
// int64_t and a negative size or index can be tested for.
constexpr int64_t kRec = static_cast<int64_t>(kBankRecSize);
constexpr size_t kConfigLineMax = 80;

std::string Num(int64_t n) { return std::to_string(n); }

// Any byte but 0 is a yes. The blank after "Yes!" makes both answers five columns wide, the width
// kSpots gives to these fields.
std::string Yes_Nope(uint8_t b) { return b != 0 ? "`$Yes! " : "`#Nope!"; }

// The first line of TLBEDIT.CFG, at most 80 characters.
std::string Read_Config_Line(const std::string& path) {
  // A file that cannot be read gives an empty line, as an empty file does. Without a CR or LF the
  // search yields npos, and the whole text is taken before the cut to 80.
  std::string line = Read_File(path).value_or("");
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.size() > kConfigLineMax) line.resize(kConfigLineMax);
  return line;
}

// The record screen: the label items, each at its position, and whether
// the line ends after the value.
struct ScreenItem {
  int x, y;
  const char* label;
  // The same character selects the value in Format_Value and the place in kSpots, so a new field
  // needs an entry in all three.
  char key;
  bool ends;
};

constexpr ScreenItem kItems[] = {
    {3, 4, "`#(`%1`#) `!Real Name       `%: ", '1', true},
    {3, 5, "`#(`%2`#) `!LORD Name       `%: ", '2', false},
    {48, 5, "`#(`%3`#) `!Player #`%: ", '3', true},
    {3, 6, "`#(`%4`#) `!Visits Today    `%: ", '4', false},
    {41, 6, "`#(`%5`#) `!Flirt w/Gordon`%: ", '5', true},
    {3, 7, "`#(`%6`#) `!Charm Gain/Loss `%: ", '6', false},
    {41, 7, "`#(`%7`#) `!Flirt w/Sam   `%: ", '7', true},
    {3, 8, "`#(`%8`#) `!Gold in Bank `%: ", '8', false},
    {37, 8, "`#(`%9`#) `!Paid Gold Int? `%: ", '9', true},
    {3, 9, "`#(`%0`#) `!Gems in Bank `%: ", '0', false},
    {37, 9, "`#(`%A`#) `!Paid Gems Int? `%: ", 'A', true},
    {3, 10, "`#(`%B`#) `!Gold Interest`%: ", 'B', false},
    {37, 10, "`#(`%C`#) `!Gems Interest  `%: ", 'C', true},
    {3, 11, "`#(`%D`#) `!Gold Deposits`%: ", 'D', false},
    {38, 11, "`#(`%E`#) `!Gems Deposits `%: ", 'E', true},
    {3, 12, "`#(`%F`#) `!Gold Withdrawn`%: ", 'F', false},
    {38, 12, "`#(`%G`#) `!Gems Withdrawn`%: ", 'G', true},
    {3, 13, "`#(`%H`#) `!Gold Trans Amt`%: ", 'H', false},
    {38, 13, "`#(`%I`#) `!Gold Trans Count`%: ", 'I', true},
    {3, 14, "`#(`%J`#) `!Gems Trans Amt`%: ", 'J', false},
    {38, 14, "`#(`%K`#) `!Gems Trans Count`%: ", 'K', true},
    {3, 15, "`#(`%L`#) `!Wisdom Points `%: ", 'L', false},
    {38, 15, "`#(`%M`#) `!Paid Charm Tax? `%: ", 'M', true},
};

// Where each value stands and how wide its blanking is.
struct ValueSpot {
  char key;
  // Columns count what is shown, without the backtick colour codes. For key 8 the label starts in
  // column 3 and shows 19 characters, so its value stands in column 22; the width of 15 has room
  // for 2,147,483,647 with its commas.
  int x, y, width;
};

constexpr ValueSpot kSpots[] = {
    {'1', 25, 4, 50}, {'2', 25, 5, 20}, {'3', 61, 5, 5},  {'4', 25, 6, 12}, {'5', 61, 6, 5},
    {'6', 25, 7, 7},  {'7', 61, 7, 5},  {'8', 22, 8, 15}, {'9', 58, 8, 5},  {'0', 22, 9, 14},
    {'A', 58, 9, 5},  {'B', 22, 10, 11}, {'C', 58, 10, 10}, {'D', 22, 11, 13}, {'E', 58, 11, 10},
    {'F', 23, 12, 11}, {'G', 58, 12, 8}, {'H', 23, 13, 11}, {'I', 60, 13, 5}, {'J', 23, 14, 7},
    {'K', 60, 14, 5}, {'L', 23, 15, 10}, {'M', 60, 15, 5},
};

// The look the program found, on a cleared screen: the shell's prompt must
// not land on the record screen (see docs/departures.md, "The screen is cleared when tlbedit
// ends").
void Restore_Look(DialogDriver& d, int fore, int back, int x, int y) {
  // The caller must have read the colours and position before its own first Clear_Screen. They are
  // set after the clear here, so that they are what the final Paint leaves behind.
  Console& c = d.console();
  Clear_Screen(c);
  Set_Colors(c, fore, back);
  Go_XY(c, x, y);
  d.Set_Cursor_Visible(true);
  d.Paint();
}

// A path as the sysop can find it from anywhere.
std::string Shown_Path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

// Keeps the flag bytes raw beside the decoded record. A bool holds just yes or no, so a stored
// flag of, say, 255 would come back as another byte if it went through BankPlayerRec alone.
EditorRecord Decode_Editor_Record(const uint8_t* p) {
  EditorRecord e;
  e.r = Decode_Bank_Record(p);
  for (size_t i = 0; i < e.flag.size(); ++i) e.flag[i] = p[kFlagOffset + i];
  return e;
}

// The `flag` array rules over the bools in `r`: an edit of a yes/no field has to change `flag`, as
// a change made to the bool alone is overwritten here. The bools are set from it first, then the
// raw bytes are laid over the encoded record, so untouched flags keep their exact values.
Bytes Encode_Editor_Record(const EditorRecord& e) {
  EditorRecord copy = e;
  copy.r.FlirtedGordon = e.flag[Flag_FlirtedGordon] != 0;
  copy.r.FlirtedSamantha = e.flag[Flag_FlirtedSamantha] != 0;
  copy.r.PaidCharmTax = e.flag[Flag_PaidCharmTax] != 0;
  copy.r.PaidGemsInterest = e.flag[Flag_PaidGemsInterest] != 0;
  copy.r.PaidGoldInterest = e.flag[Flag_PaidGoldInterest] != 0;
  Bytes b = Encode_Bank_Record(copy.r);
  for (size_t i = 0; i < e.flag.size(); ++i) b[kFlagOffset + i] = static_cast<char>(e.flag[i]);
  return b;
}

EditorState Make_Editor_State(const std::vector<std::string>& args, const std::string& cur_dir) {
  EditorState s;
  s.cur_dir = cur_dir;
  // Just the first argument counts. It is put in upper case before the comparison, so kDebugOption
  // itself has to be in upper case to match.
  s.debug = !args.empty() && Up_Str(args[0]) == kDebugOption;
  return s;
}

std::string Editor_Help() {
  // The option's name comes from the constant that Make_Editor_State compares with, so the help
  // and the test for it cannot drift apart.
  const std::string debug = kDebugOption;
  return "Usage: tlbedit [" + debug + "]\n"
         "       tlbedit --help | --version\n"
         "Shows and edits the records of Tavrena's LORD Bank's BANKPLAY.DAT, one\n"
         "record at a time, on this terminal. Every change is written at once.\n"
         "\n"
         "  " + debug + "     (first parameter, any case) the LORD player number (key 3)\n"
         "             may be edited too; other parameters are ignored\n"
         "  --help     this text\n"
         "  --version  the version\n"
         "\n"
         "The bank's directory is the line of TLBEDIT.CFG in the current directory;\n"
         "when that file is missing, tlbedit asks for the directory and writes it.\n"
         "Edit or delete TLBEDIT.CFG to change it.\n"
         "Keys: 1-9, 0, A-M change a field; ] and [ step through the records;\n"
         "X deletes, Y searches by name, * gives the player a new day; Q quits.\n"
         "Exit codes: 0 done, 2 an error (reported on standard error), 130 Ctrl-C.\n";
}

// ---- record access ----

int64_t Count_Records(Console& c, const std::string& path) {
  // A missing file counts as one record, a file whose size cannot be read as none. The division
  // drops an incomplete record at the end: with records of 127 bytes, 300 bytes count as 2.
  if (!File_Exists(path)) return 1;
  FileLock lock(c, path);
  const int64_t size = File_Size(path);
  return size < 0 ? 0 : size / kRec;
}

bool Read_Record(Console& c, const std::string& path, int64_t n, EditorRecord& out) {
  if (n < 0 || !File_Exists(path)) return false;
  // The size test and the read happen under one lock, so that the daily rewrite cannot shrink the
  // file between them. On each failure `out` is left as it was.
  FileLock lock(c, path);
  const int64_t size = File_Size(path);
  if (size < 0 || n >= size / kRec) return false;
  const Bytes b = Read_Block(path, n * kRec, kBankRecSize);
  if (b.size() < kBankRecSize) return false;
  out = Decode_Editor_Record(U8p(b));
  return true;
}

std::vector<EditorRecord> Read_All_Records(Console& c, const std::string& path) {
  std::vector<EditorRecord> out;
  if (!File_Exists(path)) return out;
  std::optional<Bytes> all;
  {
    // The lock covers the read alone; decoding works on the copy in memory, so other programs wait
    // no longer than the read takes.
    FileLock lock(c, path);
    all = Read_File(path);
  }
  if (!all) return out;
  const size_t count = all->size() / kBankRecSize;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(Decode_Editor_Record(U8p(*all) + i * kBankRecSize));
  return out;
}

// Goes through a local record, so when the read fails the state still holds the previous record
// whole. Setting `rec` and `base` alike means that nothing is edited yet; Write_Record later takes
// each difference between them for a change by the sysop.
bool Load_Record(Console& c, EditorState& s, int64_t n) {
  EditorRecord e;
  if (!Read_Record(c, s.db_path, n, e)) return false;
  s.rec_num = n;
  s.rec = e;
  s.base = e;
  return true;
}

// A three-way merge, field by field on the encoded bytes. Where `mine` differs from `base` the
// sysop's value wins; elsewhere the stored one stays. With gold read as 100, edited to 150 and
// stored by a visit as 120, the result is 150; gems not edited here but raised from 3 to 7 by the
// visit stay 7.
EditorRecord Merge_Record(const EditorRecord& base, const EditorRecord& mine, const EditorRecord& stored) {
  const Bytes b = Encode_Editor_Record(base), m = Encode_Editor_Record(mine);
  Bytes out = Encode_Editor_Record(stored);
  for (const BankFieldSpan& f : kBankRecFields)
    if (b.compare(f.at, f.size, m, f.at, f.size) != 0) out.replace(f.at, f.size, m, f.at, f.size);
  return Decode_Editor_Record(U8p(out));
}

// The record and its lines as one commit (save_intent.h): the lines are
// in the log, flushed, under the database's lock, and a record that
// straddles a 4 KiB block edge goes through an intent.
void Commit_Edit(Console& c, const EditorState& s, const FileLock& lock, int64_t pos, const Bytes& old_bytes,
                 const EditorRecord& stored, const EditorRecord& merged) {
  // An open log is kept; otherwise the one in the database's own directory is opened before the
  // commit, which has lines to write.
  if (c.log.Path.empty()) Open_Event_Log(c, Dir_Part(s.db_path));
  CommitPlan plan;
  plan.Files.Bank = s.db_path;
  // The piece carries the bytes as found in the file and the bytes to put there. Record 32, for
  // instance, starts at 32 * 127 = 4064 and ends before 4191, so it lies on both sides of the
  // block edge at 4096.
  plan.Pieces = {{IntentFile::Bank, pos * kRec, old_bytes, Encode_Editor_Record(merged)}};
  plan.Bank_Lock = &lock;
  // The name as stored, since `merged` already carries the new one when the edit renames the
  // customer.
  plan.Name = stored.r.RealName;
  plan.Visitor = pos;
  plan.After = {merged.r.BankGold, merged.r.BankGems};
  // Taken against the stored balances, not against those on the screen. Gold stored as 1001 and
  // retyped as 5 gives -996. The first operand is widened so that the subtraction is done in 64
  // bits.
  plan.Change = {int64_t{merged.r.BankGold} - stored.r.BankGold, int64_t{merged.r.BankGems} - stored.r.BankGems};
  plan.Texts = Edit_Log_Lines(stored, merged, Run_User(), s.log_as);
  Commit_Pieces(c, Intent_Path(Dir_Part(s.db_path)), plan);
}

// A visit or the daily rewrite may have written the record since it was
// read: merge into the stored record, never write over a stranger
// (see docs/departures.md, "A field change is merged into the record as stored now", and "A change
// never lands on another customer's record").
bool Write_Record(DialogDriver& d, EditorState& s) {
  Console& c = d.console();
  // The name as read, because `rec` may hold a retyped one that is not in the file yet. It is a
  // reference into `base`, so `base` must not be assigned before the last use of `name`.
  const std::string& name = s.base.r.RealName;
  int64_t pos = -1;
  bool twice = false;
  EditorRecord merged, stored;
  if (File_Exists(s.db_path)) {
    // Held from the read through the search to the commit, so that the position found is still
    // right when the bytes are written. It ends with this block, before the message box, so no
    // visit has to wait for the sysop's key.
    FileLock lock(c, s.db_path);
    // A file that cannot be read counts as holding no records, which leads to the "not saved"
    // message below rather than to a write.
    const Bytes all = Read_File(s.db_path).value_or("");
    const int64_t count = static_cast<int64_t>(all.size()) / kRec;
    auto name_at = [&](int64_t i) { return Decode_Bank_Record(U8p(all) + i * kRec).RealName; };
    // The usual case: the record is where it was read. Its own position settles it, even if
    // another record carries the same name.
    if (s.rec_num < count && name_at(s.rec_num) == name) {
      pos = s.rec_num;
    } else {
      // The daily rewrite compacts the file: the record is where its name
      // is, if only one record carries it.
      for (int64_t i = 0; i < count; ++i) {
        if (name_at(i) != name) continue;
        // With the name at records 3 and 7, `pos` becomes 3, then `twice` is set and `pos` becomes
        // 7. The search cannot tell which one was meant, so the position is dropped after the loop
        // and nothing is written.
        if (pos >= 0) twice = true;
        pos = i;
      }
      if (twice) pos = -1;
    }
    if (pos >= 0) {
      stored = Decode_Editor_Record(U8p(all) + pos * kRec);
      merged = Merge_Record(s.base, s.rec, stored);
      Commit_Edit(c, s, lock, pos, all.substr(static_cast<size_t>(pos * kRec), kBankRecSize), stored, merged);
    }
  }
  // The label holds for one write and is cleared whether or not the record was found; otherwise
  // the next plain edit would be logged as a delete or a new day.
  s.log_as = nullptr;
  if (pos < 0) {
    s.rec = s.base;  // dropped: the screen shows no value that is not stored
    const std::string who = Strip_Codes(name);
    Message_Box(d, " Record Not Saved: ",
                "BANKPLAY.DAT has changed since this record was read, and " +
                    (twice ? "more than one|record now carries the name " + who + "."
                           : "the record|of " + who + " is no longer in it.") +
                    " The change was not written.|Find the player again with Y.");
    return false;
  }
  // The record may have moved, from 7 to 5 for instance when two before it were removed; stepping
  // on with ] or [ has to start from the new place.
  s.rec_num = pos;
  // Both copies take the merged record, so the screen also gets the values others had stored, and
  // the next edit is compared with what is now in the file.
  s.rec = s.base = merged;
  return true;
}

// Compares the stored record with the merged one, so a change that a visit had already stored is
// not put down to the sysop. Each differing field gives one line, such as BankGold 1001 -> 5; a
// write that changes nothing gives none, unless `log_as` is "newday".
std::vector<std::string> Edit_Log_Lines(const EditorRecord& stored, const EditorRecord& written,
                                        std::string_view user, const char* log_as) {
  // The old name stands in every "edit" line, also when the same write changes RealName, so the
  // lines of one write all name the same customer.
  const std::string who = Log_Name(stored.r.RealName);
  const std::string by = " user " + Log_Name(user);
  std::vector<std::string> out;
  // Compared by content, not by pointer, and after the null test. A delete gives a single line
  // with the balances that went with the record and returns before the fields are compared.
  if (log_as && std::string_view(log_as) == "delete") {
    out.push_back("delete " + who + " gold " + std::to_string(stored.r.BankGold) + " gems " +
                  std::to_string(stored.r.BankGems) + by);
    return out;
  }
  auto num = [&](const char* field, int64_t old, int64_t now) {
    if (old != now) out.push_back("edit " + who + " " + field + " " + std::to_string(old) + " -> " + std::to_string(now) + by);
  };
  auto text = [&](const char* field, const std::string& old, const std::string& now) {
    if (old != now) out.push_back("edit " + who + " " + field + " " + Log_Name(old) + " -> " + Log_Name(now) + by);
  };
  const BankPlayerRec& o = stored.r;
  const BankPlayerRec& n = written.r;
  text("RealName", o.RealName, n.RealName);
  text("LordName", o.LordName, n.LordName);
  num("PlayerNum", o.PlayerNum, n.PlayerNum);
  num("VisitsToday", o.VisitsToday, n.VisitsToday);
  num("CharmGain", o.CharmGain, n.CharmGain);
  // The names BankGold and BankGems are matched as text by the editor's crash test, so a new
  // spelling here has to be made there as well.
  num("BankGold", o.BankGold, n.BankGold);
  num("BankGems", o.BankGems, n.BankGems);
  num("GoldInterest", o.GoldInterest, n.GoldInterest);
  num("GemsInterest", o.GemsInterest, n.GemsInterest);
  num("GoldDeposits", o.GoldDeposits, n.GoldDeposits);
  num("GemsDeposits", o.GemsDeposits, n.GemsDeposits);
  num("GoldWithdrawn", o.GoldWithdrawn, n.GoldWithdrawn);
  num("GemsWithdrawn", o.GemsWithdrawn, n.GemsWithdrawn);
  num("GoldTransAmount", o.GoldTransAmount, n.GoldTransAmount);
  num("GoldTransCount", o.GoldTransCount, n.GoldTransCount);
  num("GemsTransAmount", o.GemsTransAmount, n.GemsTransAmount);
  num("GemsTransCount", o.GemsTransCount, n.GemsTransCount);
  num("WisdomPoints", o.WisdomPoints, n.WisdomPoints);
  static constexpr std::pair<EditorFlag, const char*> kFlags[] = {
      {Flag_FlirtedGordon, "FlirtedGordon"},       {Flag_FlirtedSamantha, "FlirtedSamantha"},
      {Flag_PaidCharmTax, "PaidCharmTax"},         {Flag_PaidGemsInterest, "PaidGemsInterest"},
      {Flag_PaidGoldInterest, "PaidGoldInterest"}};
  // Flags are compared as raw bytes: a change from 1 to 255 gives a line although both read as yes
  // on the screen.
  for (const auto& [f, field] : kFlags) num(field, stored.flag[f], written.flag[f]);
  // Added after the field lines, with the name as written. It appears even when the new day
  // altered no field.
  if (log_as && std::string_view(log_as) == "newday") out.push_back("newday " + Log_Name(n.RealName) + by);
  return out;
}

bool Editor_Dir_Exists(const std::string& cur_dir, const std::string& dir) {
  // Joins a relative directory to `cur_dir` just as Editor_Database_Path does, so what passes here
  // is the directory that is opened later. With both parts empty it tests ".", since stat fails on
  // an empty path.
  std::string p = dir.empty() || dir[0] != '/' ? cur_dir + dir : dir;
  if (p.empty()) p = ".";
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The exit code of whatever was thrown, and the line that reports it.
int Thrown_End(std::string& line) {
  // Throws the exception being handled once more to sort it by type. It must therefore be called
  // from inside a catch block; with no exception in flight, `throw;` ends the program.
  try {
    throw;
  } catch (const ProgramEnd& e) {
    // Leaves `line` empty, which tells the callers to print nothing: a ProgramEnd is a wanted end
    // with its own code, not an error.
    return e.code;
  } catch (const IoError& e) {
    line = std::string("I/O error: ") + e.what();
  } catch (const std::exception& e) {
    // Any failure ends like an I/O error, the terminal restored (see
    // docs/departures.md, "Any failure ends like an I/O error").
    line = std::string("Error: ") + e.what();
  } catch (...) {
    line = "Error: unexpected failure";
  }
  return kExitError;
}

}  // namespace

int Guarded_Run(DialogDriver& d, const std::function<int()>& body, std::FILE* err) {
  Console& c = d.console();
  int code = kExitOk;
  // Starts as true and is cleared once `body` has returned, so each way out by an exception gets
  // the screen cleaned up below, a ProgramEnd included.
  bool thrown = true;
  std::string line;
  try {
    code = body();
    thrown = false;
  } catch (...) {
    code = Thrown_End(line);
  }
  if (thrown) {
    // Whatever ended the run, the terminal comes back clean.
    try {
      // Painting may fail for the same reason that ended the run. Whatever it throws is swallowed,
      // so that the first exit code and message survive.
      Set_Colors(c, LightGray, Black);
      Clear_Screen(c);
      d.Set_Cursor_Visible(true);
      d.Paint();
    } catch (...) {
    }
  }
  // Done on both paths and before the message is printed, so that the error line does not go out
  // while the console is still open.
  Local_Close(c);
  if (!line.empty()) std::fprintf(err, "%s\n", line.c_str());
  return code;
}

int Guarded_Program(Clock& clock, const std::function<int(DialogDriver&)>& body, std::FILE* err) {
  // Optionals let the construction stand inside the try while the objects live on after it. The
  // driver is declared second because it refers to the console and so has to be destroyed first.
  std::optional<Console> c;
  std::optional<DialogDriver> d;
  try {
    c.emplace(Console::Edition::Local, clock);
    d.emplace(*c);
  } catch (...) {
    // The console or its driver could not be set up, so there is no screen to restore; the error
    // is reported directly.
    std::string line;
    const int code = Thrown_End(line);
    if (!line.empty()) std::fprintf(err, "%s\n", line.c_str());
    return code;
  }
  return Guarded_Run(*d, [&] { return body(*d); }, err);
}

// ---- the record screen ----

// Lenient: no final "/" needed, relative to the current directory, the
// file's case does not matter (see docs/departures.md, "TLBEDIT.CFG is read leniently").
std::string Editor_Database_Path(const std::string& cur_dir, const std::string& line) {
  std::string dir = Add_Backslash(line);
  // Plain joining, so `cur_dir` has to end with "/" or be empty. From "/door/" and the line "Bank"
  // comes "/door/Bank/BANKPLAY.DAT", which is then looked up without regard to case.
  if (dir.empty() || dir[0] != '/') dir = cur_dir + dir;
  return Find_NoCase(dir + "BANKPLAY.DAT");
}

std::string Format_Value(const EditorRecord& e, char key) {
  const BankPlayerRec& r = e.r;
  switch (key) {
    case '1': return "`!" + r.RealName;
    case '2': return "`$" + r.LordName;
    case '3': return "`@" + Int_Str(r.PlayerNum);
    // No visits are shown in words; the ten letters of "None today" fit the twelve columns that
    // are blanked for this field.
    case '4': return r.VisitsToday != 0 ? "`@" + Int_Str(r.VisitsToday) : "`0None today";
    case '5': return Yes_Nope(e.flag[Flag_FlirtedGordon]);
    case '6': return "`$" + Comma_Str(r.CharmGain);
    case '7': return Yes_Nope(e.flag[Flag_FlirtedSamantha]);
    case '8': return "`%" + Comma_Str(r.BankGold);
    case '9': return Yes_Nope(e.flag[Flag_PaidGoldInterest]);
    case '0': return "`0" + Comma_Str(r.BankGems);
    case 'A': return Yes_Nope(e.flag[Flag_PaidGemsInterest]);
    case 'B': return "`$" + Comma_Str(r.GoldInterest);
    case 'C': return "`$" + Comma_Str(r.GemsInterest);
    case 'D': return "`$" + Comma_Str(r.GoldDeposits);
    case 'E': return "`0" + Comma_Str(r.GemsDeposits);
    case 'F': return "`$" + Comma_Str(r.GoldWithdrawn);
    case 'G': return "`0" + Comma_Str(r.GemsWithdrawn);
    case 'H': return "`$" + Comma_Str(r.GoldTransAmount);
    case 'I': return "`0" + Int_Str(r.GoldTransCount);
    case 'J': return "`0" + Comma_Str(r.GemsTransAmount);
    case 'K': return "`0" + Int_Str(r.GemsTransCount);
    case 'L': return "`$" + Comma_Str(r.WisdomPoints);
    case 'M': return Yes_Nope(e.flag[Flag_PaidCharmTax]);
    // An unknown key gives an empty text, so a wrong entry in the tables shows a label without a
    // value.
    default: return "";
  }
}

void Show_Screen(DialogDriver& d, EditorState& s) {
  Console& c = d.console();
  const int64_t count = Count_Records(c, s.db_path);
  Clear_Screen(c);
  Write_Line(c, std::string("     `%** `@T. L. Bank `!Player Database Editor `$") + kEditorVersion + " `%**");
  // `rec_num` counts from 0 and the screen from 1. The total is read from the file at each redraw,
  // so records added or removed by others show up in it.
  Write_Line(c, "     `%** `$BANKPLAY.DAT `0Record Number: `$" + Num(s.rec_num + 1) + " `%of `@" + Num(count));
  Write_Line(c, " ");
  for (const ScreenItem& it : kItems) {
    Go_XY(c, it.x, it.y);
    Write_Text(c, it.label + Format_Value(s.rec, it.key));
    if (it.ends) Line_End(c);
  }
  New_Lines(c, 2);
  // The commands under the fields: where, and whether the line ends there.
  static const struct { int x, y; const char* text; bool ends; } kCommands[] = {
      {3, 18, "`2(`0X`2) `%Delete Player record", false},
      {40, 18, "`2(`0Y`2) `%Search By Name", true},
      {3, 19, "`2(`0]`2) `%Advance One Record", false},
      {40, 19, "`2(`0[`2) `%Back Up One Record", true},
      {3, 20, "`2(`0*`2) `%New Day For this Player", true},
      {3, 21, "`$    Input key to change, or `%Q `$to quit and save.", false},
  };
  for (const auto& row : kCommands) {
    Go_XY(c, row.x, row.y);
    if (row.ends) {
      Write_Line(c, row.text);
    } else {
      Write_Text(c, row.text);
    }
  }
}

void Repaint_Value(DialogDriver& d, EditorState& s, char key) {
  Console& c = d.console();
  for (const ValueSpot& v : kSpots) {
    if (v.key != key) continue;
    // Blanks first, then the value, because a shorter one would leave the old end standing: 5
    // written over 1,001 would read 5,001. A key that is not in kSpots changes nothing.
    Write_At(c, v.x, v.y, std::string(static_cast<size_t>(v.width), ' '));
    Write_At(c, v.x, v.y, Format_Value(s.rec, key));
    return;
  }
}

// ---- the run ----

namespace {

// TLBEDIT.CFG, asked for and written when it is missing; "" when the input
// ended before a directory that exists was typed.
std::string Editor_Config(DialogDriver& d, const EditorState& s) {
  const std::string cfg = Find_NoCase(s.cur_dir + kEditorConfigName);
  if (File_Exists(cfg)) return cfg;
  // A mistyped directory would be kept for ever (see docs/departures.md, "The directory typed at
  // the first start is checked").
  std::string dir;
  for (;;) {
    dir = Add_Backslash(
        Prompt_String(d, 0, 0, 60, "Enter directory path to TLBank IGM", " Installation ", "", false));
    // Tested before the end of input is, so a good directory typed as the last input is still
    // accepted.
    if (Editor_Dir_Exists(s.cur_dir, dir)) break;
    Message_Box(d, " Installation ", "There is no directory|" + dir + "||TLBEDIT.CFG was not written.");
    // Without this the loop would go on asking for ever once no more keys can come. The empty
    // result makes Run_Editor end without a configuration file.
    if (d.Input_Ended()) return {};
  }
  Append_Line(dir, s.cur_dir + kEditorConfigName, true, nullptr);
  return s.cur_dir + kEditorConfigName;
}

// The last lines say where the path comes from (see docs/departures.md, "The missing-database
// lines say where the path comes from").
void Missing_Database_Lines(Console& c, const EditorState& s, const std::string& cfg) {
  for (const std::string& line : {std::string(" "),
                                  std::string("  `@ERROR:  `0TLBEDIT `!could not locate `@Tavrena's LORD Bank's "),
                                  std::string("  `!bankplay.dat file, which is `%REQUIRED `!for you to edit "),
                                  std::string("  `!the IGM's database records."), std::string(" "),
                                  std::string("  `0TLBEDIT `!looked for this file, which was not found: "),
                                  "    `$" + Shown_Path(s.db_path), std::string(" "),
                                  "  `!That directory is the line of `$" + Shown_Path(cfg) + "`!:",
                                  std::string("  `!correct it there, or delete the file to be asked again."),
                                  std::string(" "),
                                  std::string("  `!Terminating `0TLBEDIT `!immediately.  ")})
    Write_Line(c, line);
}

// A save a visit left cut in two is settled before a record is shown (one
// that cannot be now is left for the next visit); work files of killed
// runs go too (store/leftovers.h).
void Settle_And_Sweep(Console& c, const EditorState& s) {
  // The log has to be open first, as a failure to settle is reported in it.
  if (c.log.Path.empty()) Open_Event_Log(c, Dir_Part(s.db_path));
  try {
    Settle_Save_Intent(c, Make_Bank_Files(Dir_Part(s.db_path)));
  } catch (const IoError& e) {
    // An I/O error in settling is logged and the editor goes on. Other exceptions, a ProgramEnd
    // among them, pass through to the guard around the run.
    Log_Error(c, "settling " + std::string(kIntentName) + ": " + e.what());
  }
  Sweep_Leftovers(c, {Dir_Part(s.db_path)});
}

}  // namespace

int Run_Editor(DialogDriver& d, EditorState& s) {
  Console& c = d.console();
  // Read before the first Clear_Screen, since Restore_Look needs the look from before the editor
  // touched the screen.
  const int fore = c.screen.Fore(), back = c.screen.Back();
  const int x = c.screen.X(), y = c.screen.Y();
  Clear_Screen(c);
  Hide_Cursor(d);
  const std::string cfg = Editor_Config(d, s);
  if (cfg.empty()) {
    Restore_Look(d, fore, back, x, y);
    return kExitOk;
  }
  s.db_path = Editor_Database_Path(s.cur_dir, Read_Config_Line(cfg));
  s.rec_num = 0;
  // Ends with the failure code and without Restore_Look, which would clear away the explanation
  // just written; the cursor is still turned on again.
  if (!File_Exists(s.db_path)) {
    Missing_Database_Lines(c, s, cfg);
    d.Set_Cursor_Visible(true);
    d.Paint();
    return kExitFailed;
  }
  Settle_And_Sweep(c, s);
  // Fails when the file holds no complete record, for example at 0 or 100 bytes. It comes after
  // the settling, which may still change the file.
  if (!Load_Record(c, s, 0)) {
    // Nothing to show or edit; the file stays as it is.
    Message_Box(d, " Empty Database: ",
                "BANKPLAY.DAT holds no player records yet:|" + s.db_path +
                    "||There is nothing to edit, so TLBEDIT ends here.");
    Restore_Look(d, fore, back, x, y);
    return kExitOk;
  }
  // Nothing is saved after the loop: what follows is the credits box and the restored screen, so
  // an edit has to be written before the loop returns.
  Command_Loop(d, s);
  Message_Box(d, " Tavrena's LORD Bank Player Database Editor Credits: ",
              std::string("TLBEDIT.EXE ") + kEditorVersion +
                  " - the customer database editor of Tavrena's LORD Bank.|"
                  "Made for the sysops who keep the bank's books in order.||"
                  "Released v1.40 officially on:  September 18th, 2007. ||"
                  "Utility Path: " + s.db_path);
  Restore_Look(d, fore, back, x, y);
  return kExitOk;
}

}  // namespace tlb
