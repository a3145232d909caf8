/*
 * Turns an accepted key into an edit, a jump to another record or a bulk reset, and keeps the
 * screen in step with what was stored. A key travels from Editor_Choice through Command_Loop to
 * Run_Command, which looks it up in two tables and then in a switch. Editing handlers change s.rec
 * in memory and leave s.base alone, because Write_Record derives the change from the difference
 * between the two. Since Write_Record may replace s.rec and s.rec_num, what the screen showed is
 * copied before the call and compared afterwards.
 */
#include <type_traits>
#include <variant>

#include "editor/editor.h"

#include "store/files.h"

namespace tlb {

namespace {

// The number fields: prompt, title, range, and how the value is kept.
struct NumberField {
  // Also tells Show_Written which value on the screen to repaint after the edit.
  char key;
  const char* prompt;
  const char* title;
  // Inclusive limits handed to Prompt_Number. They must fit the field's own type, because `set`
  // narrows with a plain cast: 160 fits a uint8_t, and -12000 to 16000 fits an int16_t.
  int32_t min, max;
  // Plain function pointers, which lambdas without captures convert to, so the table can be
  // constexpr.
  int32_t (*get)(const BankPlayerRec&);
  void (*set)(BankPlayerRec&, int32_t);
};

// Key 3 has a row here, but Run_Command sends that key to Player_Number first, which uses the row
// only in debug mode.
constexpr NumberField kNumberFields[] = {
    {'3', "Enter player's LORD Player # (0-160)?", " LORD Player Number Change ", 0, 160,
     [](const BankPlayerRec& r) -> int32_t { return r.PlayerNum; },
     [](BankPlayerRec& r, int32_t v) { r.PlayerNum = static_cast<uint8_t>(v); }},
    {'4', "Enter # of Visits Today (0-50)?", " Visits Change ", 0, 50,
     [](const BankPlayerRec& r) -> int32_t { return r.VisitsToday; },
     [](BankPlayerRec& r, int32_t v) { r.VisitsToday = static_cast<uint8_t>(v); }},
    {'6', "Enter Charm Gain/Loss (-12,000 to 16,000)?", " Charm Points Change ", -12000, 16000,
     [](const BankPlayerRec& r) -> int32_t { return r.CharmGain; },
     [](BankPlayerRec& r, int32_t v) { r.CharmGain = static_cast<int16_t>(v); }},
    {'8', "Enter Gold in Bank (0-2 Billion)?", " Gold in Bank Change ", 0, 2000000000,
     [](const BankPlayerRec& r) { return r.BankGold; }, [](BankPlayerRec& r, int32_t v) { r.BankGold = v; }},
    {'0', "Enter Gems in Bank (0-2 Million)?", " Gems Bank Change ", 0, 2000000,
     [](const BankPlayerRec& r) { return r.BankGems; }, [](BankPlayerRec& r, int32_t v) { r.BankGems = v; }},
    {'B', "Enter Gold Interest paid Today (0-200 Million)?", " Gold Interest Change ", 0, 200000000,
     [](const BankPlayerRec& r) { return r.GoldInterest; },
     [](BankPlayerRec& r, int32_t v) { r.GoldInterest = v; }},
    {'C', "Enter Gems Interest paid today (0-200,000)?", " Gems Interest Change ", 0, 200000,
     [](const BankPlayerRec& r) { return r.GemsInterest; },
     [](BankPlayerRec& r, int32_t v) { r.GemsInterest = v; }},
    {'D', "Enter Gold Deposits Today (0-2 Billion)?", " Gold Deposits Change ", 0, 2000000000,
     [](const BankPlayerRec& r) { return r.GoldDeposits; },
     [](BankPlayerRec& r, int32_t v) { r.GoldDeposits = v; }},
    {'E', "Enter Gems Deposits Today (0-100,000)?", " Gems Deposits Change ", 0, 100000,
     [](const BankPlayerRec& r) { return r.GemsDeposits; },
     [](BankPlayerRec& r, int32_t v) { r.GemsDeposits = v; }},
    {'F', "Enter Gold Withdrawn Today (0-1 Billion)?", " Gold Withdrawn Change ", 0, 1000000000,
     [](const BankPlayerRec& r) { return r.GoldWithdrawn; },
     [](BankPlayerRec& r, int32_t v) { r.GoldWithdrawn = v; }},
    {'G', "Enter Gems Withdrawn Today (0-100,000)?", " Gems Withdrawn Change ", 0, 100000,
     [](const BankPlayerRec& r) { return r.GemsWithdrawn; },
     [](BankPlayerRec& r, int32_t v) { r.GemsWithdrawn = v; }},
    {'H', "Enter Gold Transfers Today (0-500 Million)?", " Gold Transfers Change ", 0, 500000000,
     [](const BankPlayerRec& r) { return r.GoldTransAmount; },
     [](BankPlayerRec& r, int32_t v) { r.GoldTransAmount = v; }},
    {'I', "Enter # of Gold Transfers (0-50)?", " Gold Transfers Counter Change ", 0, 50,
     [](const BankPlayerRec& r) -> int32_t { return r.GoldTransCount; },
     [](BankPlayerRec& r, int32_t v) { r.GoldTransCount = static_cast<uint8_t>(v); }},
    {'J', "Enter Gems Transfers Today (0-100,000)?", " Gems Transfers Change ", 0, 100000,
     [](const BankPlayerRec& r) { return r.GemsTransAmount; },
     [](BankPlayerRec& r, int32_t v) { r.GemsTransAmount = v; }},
    {'K', "Enter # of Gems Transfers (0-50)?", " Gems Transfers Counter Change ", 0, 50,
     [](const BankPlayerRec& r) -> int32_t { return r.GemsTransCount; },
     [](BankPlayerRec& r, int32_t v) { r.GemsTransCount = static_cast<uint8_t>(v); }},
    {'L', "Enter Wisdom Gain/Loss (0-10 Million)?", " Wisdom Points Change ", 0, 10000000,
     [](const BankPlayerRec& r) { return r.WisdomPoints; },
     [](BankPlayerRec& r, int32_t v) { r.WisdomPoints = v; }},
};

// Returns nullptr for a key without a number field; Run_Command relies on that to go on to the
// toggles.
const NumberField* Number_Field(char key) {
  for (const NumberField& f : kNumberFields)
    if (f.key == key) return &f;
  return nullptr;
}

// The toggles. Keys 5, 7, 9 and A swap only 0 and 1; M clears any set byte.
// Other values and the other flags stay as stored (see docs/departures.md, "Flag bytes are kept as
// stored").
struct Toggle {
  char key;
  EditorFlag flag;
  // With a stored byte of 7, a row with true turns it into 0, while a row with false leaves it at
  // 7.
  bool any_set_clears;
};

constexpr Toggle kToggles[] = {
    {'5', Flag_FlirtedGordon, false},    {'7', Flag_FlirtedSamantha, false},
    {'9', Flag_PaidGoldInterest, false}, {'A', Flag_PaidGemsInterest, false},
    {'M', Flag_PaidCharmTax, true},
};

// After a write the current record is the stored one, which may carry what
// another node wrote meanwhile: repaint `key`'s value (0: none) and every
// value that differs from what the screen showed; a record the daily
// rewrite moved gets the whole screen.
void Show_Written(DialogDriver& d, EditorState& s, const EditorRecord& shown, int64_t shown_num, char key) {
  // A different record number means the labels and values on the screen may belong to another
  // position, so comparing single values is not enough.
  if (s.rec_num != shown_num) return Show_Screen(d, s);
  // This repaint cannot depend on a comparison, because `shown` was copied after the edit. If gold
  // goes from 500 to 900, `shown` and s.rec both hold 900 while the screen still has 500.
  if (key != 0) Repaint_Value(d, s, key);
  for (const char k : std::string_view(kEditorKeys)) {
    // Compares the formatted text, not the raw fields, so a value is redrawn just when its
    // appearance changes. The key list also holds command keys such as X, so Format_Value must
    // accept those too.
    if (k != key && Format_Value(shown, k) != Format_Value(s.rec, k)) Repaint_Value(d, s, k);
  }
}

void Write_And_Repaint(DialogDriver& d, EditorState& s, char key) {
  // Both copies must be taken before Write_Record, which makes the merged record current and may
  // move to another record number.
  const EditorRecord shown = s.rec;
  const int64_t shown_num = s.rec_num;
  Write_Record(d, s);
  Show_Written(d, s, shown, shown_num, key);
}

void Edit_Number(DialogDriver& d, EditorState& s, const NumberField& f) {
  // The current value is passed along with the limits. If the same value comes back, the write
  // still runs, but this field adds no difference against s.base.
  const int32_t v = Prompt_Number(d, 0, 0, f.prompt, f.title, f.get(s.rec.r), f.min, f.max);
  f.set(s.rec.r, v);
  Write_And_Repaint(d, s, f.key);
}

void Edit_Text(DialogDriver& d, EditorState& s, char key) {
  // A reference into the current record, so assigning the prompt's result is the edit itself.
  // After a change of RealName, s.base still holds the former name, by which Write_Record
  // recognises the customer.
  std::string& field = key == '1' ? s.rec.r.RealName : s.rec.r.LordName;
  if (key == '1')
    field = Prompt_String(d, 0, 0, static_cast<int>(kBankRealNameMax), "Enter REAL name for player",
                          " Player Real Name Change ", field, false);
  else
    field = Prompt_String(d, 0, 0, static_cast<int>(kBankLordNameMax), "Enter LORD Name for player",
                          " Player Lord Name Change ", field, false);
  Write_And_Repaint(d, s, key);
}

void Flip(DialogDriver& d, EditorState& s, const Toggle& t) {
  uint8_t& b = s.rec.flag[t.flag];
  // Where neither branch applies, the byte stays as it is and the write below carries no change
  // for it.
  if (t.any_set_clears)
    b = b != 0 ? 0 : 1;
  else if (b == 0 || b == 1)
    b = b == 0 ? 1 : 0;
  Write_And_Repaint(d, s, t.key);
}

void Player_Number(DialogDriver& d, EditorState& s) {
  Console& c = d.console();
  Go_XY(c, 1, 24);
  Write_Line(c, "  `0The `$LORD Player Number `0field is display-only.  I don't see ");
  Write_Line(c, "  `0a valid reason to allow it to be edited.  `%3-second delay. ");
  d.Delay_Ms(3000);
  // Without debug mode the command ends after the notice, with nothing changed or written.
  if (s.debug) {
    New_Lines(c, 1);
    Write_Line(c, "  `0Usage of `!/DEBUG `0parameter was detected, so user is ");
    Write_Line(c, "  `0allowed to modify the Player Number field.  Do so with ");
    Write_Line(c, "  `@CAUTION `0because it is a `@VERY `0important database field.");
    d.Delay_Ms(3000);
    // The dereference relies on the row for key 3 staying in kNumberFields.
    Edit_Number(d, s, *Number_Field('3'));
  }
  // The notice was written over the screen from row 24 on, so repainting one value would not
  // restore it.
  Show_Screen(d, s);
}

void Delete_Player(DialogDriver& d, EditorState& s) {
  BankPlayerRec& r = s.rec.r;
  // Any answer other than yes leaves before the record is touched.
  if (Ask_Yes_No(d, " Warning Will Robinson! Player Deletion! ",
                 "Are you sure you want to delete the player :|" + r.LordName + " known" + " as " +
                     Strip_Codes(r.RealName) + "?") != kDialogYes)
    return;
  // The record keeps its place in the file and is overwritten with these markers, so the numbers
  // of other records do not shift. The former RealName remains in s.base for Write_Record's check.
  r.RealName = "X";
  r.LordName = "* DELETED *";
  r.PlayerNum = 160;
  r.VisitsToday = 0;
  r.GoldDeposits = r.GoldWithdrawn = r.BankGold = r.GoldInterest = 0;
  r.GemsDeposits = r.GemsWithdrawn = r.BankGems = 0;
  r.GemsTransCount = r.GoldTransCount = 0;
  r.GemsTransAmount = r.GoldTransAmount = 0;
  r.CharmGain = 0;
  r.WisdomPoints = 0;
  s.rec.flag[Flag_PaidGoldInterest] = 0;
  s.rec.flag[Flag_FlirtedSamantha] = 0;
  s.rec.flag[Flag_FlirtedGordon] = 0;
  s.rec.flag[Flag_PaidCharmTax] = 0;
  // Must be set before the write, which reads it for the log and clears it again.
  s.log_as = "delete";
  // Called directly instead of through Write_And_Repaint, because the whole screen is redrawn
  // after the message box.
  Write_Record(d, s);
  Message_Box(d, " Record Deletion: ",
              "Actual record deletion will be handled by the IGM the |next day, when it runs the New Day "
              "maintenance process. ");
  Show_Screen(d, s);
}

void Search_By_Name(DialogDriver& d, EditorState& s) {
  Console& c = d.console();
  if (!File_Exists(s.db_path)) return;
  const std::string text = Prompt_String(d, 0, 0, static_cast<int>(kBankRealNameMax),
                                         " Enter full or partial name: ", " Player Search ", "", false);
  // Search_Matches expects its text in upper case already, so the conversion is done once before
  // the loop.
  const std::string upper = Up_Str(text);
  // Read once, then asked about with no lock held (see docs/departures.md,
  // "tlbedit's search reads the database in one pass").
  const std::vector<EditorRecord> all = Read_All_Records(c, s.db_path);
  // The index doubles as the record number, which holds because the vector has each whole record
  // in file order.
  for (int64_t i = 0; i < static_cast<int64_t>(all.size()); ++i) {
    s.search = all[static_cast<size_t>(i)];
    const BankPlayerRec& r = s.search.r;
    if (!Search_Matches(r, upper)) continue;
    // Any answer but yes moves on to the next match.
    if (Ask_Yes_No(d, "", "Are you looking for:|" + r.LordName + " known as " + Strip_Codes(r.RealName) + "?") ==
        kDialogYes) {
      // Reads the record again instead of using the search's copy, so that s.base reflects the
      // file after the time spent in the dialogs.
      if (!Load_Record(c, s, i)) {
        // Gone from the file since the search read it: show what was read.
        s.rec_num = i;
        s.rec = s.search;
        // Record and base must be set together; a stale base would make the next write treat the
        // differences between two records as edits.
        s.base = s.search;
      }
      Show_Screen(d, s);
      return;
    }
  }
  // Also reached when the text was empty or when every match offered was declined.
  Message_Box(d, " Player Search Error! ", "No match found for " + text + "!");
}

// What "Do New Day for Player" resets, in the order it tells it: a field
// below zero, one above zero (each with its advisory), and a ceiling kept
// without a word.
struct NewDayRow {
  // Pointers to members of three widths, so one table can drive fields of different types;
  // std::visit picks the matching code for each.
  std::variant<int32_t BankPlayerRec::*, int16_t BankPlayerRec::*, uint8_t BankPlayerRec::*> field;
  const char* name;
  bool negative = true;  // " Reset negative <name> field to Zero."
  bool positive = true;  // " Resetting the <name> field to Zero."
  int32_t ceiling = 0;   // 0: none
};

void Reset_Field(DialogDriver& d, BankPlayerRec& r, const NewDayRow& row) {
  std::visit(
      [&](auto field) {
        auto& v = r.*field;
        // The reference must be removed first, since is_signed_v is false for a reference type and
        // the negative check would vanish. For uint8_t fields the block is left out at compile
        // time.
        if constexpr (std::is_signed_v<std::remove_reference_t<decltype(v)>>) {
          if (row.negative && v < 0) {
            v = 0;
            Message_Box(d, "Advisory:", " Reset negative " + std::string(row.name) + " field to Zero.");
          }
        }
        // A value just reset from below zero is now 0 and fails this test, so a row gives at most
        // one advisory.
        if (row.positive && v > 0) {
          v = 0;
          Message_Box(d, "Advisory:", " Resetting the " + std::string(row.name) + " field to Zero.");
        }
        // With a ceiling of 2000000000, a balance of 2100000000 is cut to 2000000000 and one of
        // 750 stays.
        if (row.ceiling > 0 && v > row.ceiling) v = static_cast<std::remove_reference_t<decltype(v)>>(row.ceiling);
      },
      row.field);
}

void New_Day(DialogDriver& d, EditorState& s) {
  using R = BankPlayerRec;
  // The two bank balances have `positive` off, so customers keep their money, and just a negative
  // or excessive balance is corrected. The two counters are unsigned, hence `negative` is off for
  // them.
  static const NewDayRow kRows[] = {
      {&R::GoldDeposits, "Gold Deposits"},
      {&R::GoldWithdrawn, "Gold Withdrawn"},
      {&R::BankGold, "Gold in Bank", true, false, 2000000000},
      {&R::GoldInterest, "Gold Interest"},
      {&R::GemsInterest, "Gems Interest"},
      {&R::GemsDeposits, "Gems Deposits"},
      {&R::GemsWithdrawn, "Gems Withdrawn"},
      {&R::BankGems, "Gems in Bank", true, false, 1000000000},
      {&R::GemsTransCount, "Gems Transfers Counter", false, true},
      {&R::GoldTransCount, "Gold Transfers Counter", false, true},
      {&R::GemsTransAmount, "Gems Transfers Amount"},
      // A damaged record may hold a negative amount here too.
      {&R::GoldTransAmount, "Gold Transfers Amount"},
      {&R::CharmGain, "Charm Points"},
      {&R::WisdomPoints, "Wisdom Points"},
  };
  Console& c = d.console();
  BankPlayerRec& r = s.rec.r;
  Go_XY(c, 5, 24);
  Write_Line(c, "  `0Running \"Do New Day for Player\" process. ");
  Reset_Field(d, r, {&R::VisitsToday, "IGM Visits", false, true});
  // 160 itself is accepted; 161 to 255, the rest of what the byte can hold, becomes 160.
  if (r.PlayerNum > 160) {
    r.PlayerNum = 160;
    Message_Box(d, "Advisory:",
                " Resetting invalid LORD Player # field to 160. |The IGM will correct the field to its correct "
                "value |when it runs its New Day Maintenance process. ");
  }
  for (const NewDayRow& row : kRows) Reset_Field(d, r, row);
  // Clears the bytes whatever they hold, unlike the toggles, which may keep an unusual value.
  for (EditorFlag f : {Flag_FlirtedSamantha, Flag_FlirtedGordon, Flag_PaidGoldInterest, Flag_PaidGemsInterest,
                       Flag_PaidCharmTax})
    s.rec.flag[f] = 0;
  // Drawn before the write so that the copy below matches the screen; Show_Written then needs to
  // repaint just what the write brought in, and key 0 forces no value.
  Show_Screen(d, s);
  const EditorRecord shown = s.rec;
  const int64_t shown_num = s.rec_num;
  s.log_as = "newday";
  // The resets so far were made in memory, so they reach the file together in this one write.
  Write_Record(d, s);
  Show_Written(d, s, shown, shown_num, 0);
}

// "]" and "[": the next or previous record, wrapping at both ends. The count
// is taken afresh, as other nodes may have changed the file.
void Step(DialogDriver& d, EditorState& s, int dir) {
  Console& c = d.console();
  // A missing file counts as 1, so n may become 0 with nothing to load; Load_Record then fails and
  // the current record stays.
  const int64_t count = Count_Records(c, s.db_path);
  int64_t n = s.rec_num;
  if (dir > 0) {
    ++n;
    // With 5 records, going forward from 4 gives 5, which is past the last number 4 and wraps to
    // 0.
    if (n > count - 1) n = 0;
  } else {
    // With 5 records, going back from 0 gives 4. If the file has shrunk to 3 while record 7 is
    // current, 6 is cut to 2.
    n = n <= 0 ? count - 1 : n - 1;
    if (n > count - 1) n = count - 1;  // the file has shrunk meanwhile
  }
  // An empty file gives a count of 0 and, going back, n = -1, which must not be loaded.
  if (n >= 0) Load_Record(c, s, n);
  Show_Screen(d, s);
}

}  // namespace

bool Search_Matches(const BankPlayerRec& r, std::string_view upper_text) {
  // Needed because find reports an empty text at position 0, which would make each record a match.
  if (upper_text.empty()) return false;
  if (Up_Str(r.LordName).find(upper_text) != std::string::npos) return true;
  // LordName is compared with any codes still in it, whereas RealName has them stripped first.
  return Strip_Codes(Up_Str(r.RealName)).find(upper_text) != std::string::npos;
}

char Editor_Choice(DialogDriver& d, std::string_view allowed) {
  for (;;) {
    int k = d.Next_Key();
    // Never hang without a terminal (see docs/departures.md, "End of keyboard input counts as Q")
    if (d.Input_Ended()) return 'Q';
    if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
    // The range check comes before the cast because a larger code could shrink to a valid
    // character: 321 would become 65, the letter A.
    if (k > 0 && k < 256 && allowed.find(static_cast<char>(k)) != std::string_view::npos)
      return static_cast<char>(k);
  }
}

void Run_Command(DialogDriver& d, EditorState& s, char key) {
  // Must precede the table lookup, which would find key 3 as well and open the field for editing
  // without debug mode.
  if (key == '3') return Player_Number(d, s);
  if (const NumberField* f = Number_Field(key)) return Edit_Number(d, s, *f);
  for (const Toggle& t : kToggles)
    if (t.key == key) return Flip(d, s, t);
  switch (key) {
    case '1': case '2': return Edit_Text(d, s, key);
    case 'X': return Delete_Player(d, s);
    case 'Y': return Search_By_Name(d, s);
    case '*': return New_Day(d, s);
    case ']': return Step(d, s, +1);
    case '[': return Step(d, s, -1);
    default: return;
  }
}

void Command_Loop(DialogDriver& d, EditorState& s) {
  // Draws once here; from then on the command handlers do their own repainting.
  Show_Screen(d, s);
  for (;;) {
    const char key = Editor_Choice(d, kEditorKeys);
    // Nothing is saved on leaving, because editing commands write before they return.
    if (key == 'Q') return;
    Run_Command(d, s, key);
  }
}

}  // namespace tlb
