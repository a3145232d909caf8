#include "bankdb/report.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "bankdb/bank_db.h"
#include "bankdb/db_internal.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "host/host_state.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

namespace {

// ---- BANK-USE.TXT ---------------------------------------------------------

// A column of the file: the amount with commas in its field, or the zero
// text (which already has the field's width) when the amount is 0.
std::string Amount(int32_t v, int width, const char* zero) {
  return v == 0 ? std::string(zero) : Pad_Right(Comma_Str(v), width);
}

// The last column of a line: padded like the others, but a longer amount
// is kept whole (a day's gem transfers of a million or more do not fit the
// 7 characters of report 3), as nothing follows it to be pushed out of line
// (see docs/departures.md, "Report 3's last column is never cut").
std::string Last_Amount(int32_t v, int width, const char* zero) {
  if (v == 0) return zero;
  const std::string t = Comma_Str(v);
  return t.size() >= static_cast<size_t>(width) ? t : Pad_Right(t, width);
}

// A text file shows no colours: the name without its codes, so the columns
// stay in line (see docs/departures.md, "BANK-USE.TXT names without colour codes").
std::string Name_Column(const BankPlayerRec& r) { return Pad_Right(Strip_Codes(r.LordName), 23); }

std::string File_Line_1(const BankPlayerRec& r) {
  return Name_Column(r) + Amount(r.BankGold, 16, "NONE            ") +
         Pad_Right(Int_Str(r.VisitsToday), 9) + Amount(r.GoldDeposits, 16, "NONE            ") +
         Amount(r.GoldWithdrawn, 13, "NONE         ");
}

std::string File_Line_2(const BankPlayerRec& r) {
  return Name_Column(r) + Amount(r.BankGems, 12, "NONE        ") +
         Amount(r.GemsDeposits, 11, "NONE       ") + Amount(r.GemsWithdrawn, 12, "NONE        ") +
         Pad_Right(Comma_Str(r.PlayerNum), 3);
}

std::string File_Line_3(const BankPlayerRec& r) {
  return Name_Column(r) + Amount(r.WisdomPoints, 14, "NONE          ") +
         Amount(r.CharmGain, 10, "none      ") + Pad_Right(Int_Str(r.GoldTransCount), 5) +
         Amount(r.GoldTransAmount, 14, "NONE          ") + Pad_Right(Int_Str(r.GemsTransCount), 4) +
         Last_Amount(r.GemsTransAmount, 7, "none");
}

std::string File_Line_4(const BankPlayerRec& r) {
  return Name_Column(r) + Amount(r.GoldInterest, 14, "NONE          ") +
         Amount(r.GemsInterest, 11, "None       ") + (r.PaidCharmTax ? "YES!   " : "Nope   ");
}

struct FileReport {
  std::vector<std::string> head;  // title, rules and column headers
  std::string (*line)(const BankPlayerRec&);
};

std::vector<FileReport> File_Reports() {
  const std::string rule77(77, '='), rule66 = std::string(66, '=') + " ",
                    rule61 = std::string(61, '=') + " ";
  return {
      {{"      Tavrena's LORD Bank:  Customers Activity Report #1:    ", rule77,
        "                       Gold in         Visits   Gold            Gold         ",
        "LORD Name              IGM Bank        Today    Deposits        Withdrawn    ", rule77},
       File_Line_1},
      {{"       Tavrena's LORD Bank:   Customers Activity Report #2: ", rule66,
        "                       Gems in     Gems       Gems        Player   ",
        "LORD Name              IGM Bank    Deposits   Withdrawn   Number   ", rule66},
       File_Line_2},
      {{"       Tavrena's LORD Bank:   Customers Activity Report #3: ", rule77,
        "                                               Gold               Gems       ",
        "                       Wisdom        Charm     Transfers          Transfers  ",
        "LORD Name              Points        Points    Num - Amount       Num - Amt  ", rule77},
       File_Line_3},
      {{"       Tavrena's LORD Bank:   Customers Activity Report #4: ", rule61,
        "                                                Paid          ",
        "                       Gold          Gems       Charm         ",
        "LORD Name              Interest      Interest   Tax?          ", rule61},
       File_Line_4},
  };
}

std::string Report_File_Text(const std::vector<BankPlayerRec>& recs, Clock& clock) {
  std::string out;
  auto put = [&out](const std::string& line) { out += line + "\r\n"; };
  const std::vector<FileReport> reports = File_Reports();
  for (size_t n = 0; n < reports.size(); ++n) {
    for (const std::string& l : reports[n].head) put(l);
    for (const BankPlayerRec& r : recs) put(reports[n].line(r));
    if (n + 1 < reports.size()) put(" ");
  }
  put(" ");
  put("   TAVBANK.EXE:  Completed file update at: " + Time_Str(clock));
  put("   on " + Date_Str(clock) + ".");
  put(" ");
  return out;
}

// ---- The on-screen reports -----------------------------------------------

constexpr int kRowsPerPage = 15;

// "`@" for a negative value, "`!" otherwise, then the value with commas.
std::string Signed_Amount(int32_t v) { return (v < 0 ? "`@" : "`!") + Comma_Str(v); }

// Report 4's interest columns.
std::string Interest(int32_t v) { return v <= 0 ? std::string("`!None  ") : "`0" + Comma_Str(v) + "  "; }

void Heading(Transcript& t, int n, int page) {
  const std::string p = Int_Str(page);
  switch (n) {
    case 1: {
      const std::string more = page > 1 ? " " : "";
      t.Line("    `$Tavrena's LORD Bank`!:  `%IGM Usage Report `0#1, `!Page `$" + p + "`0:");
      t.Line("`!" + std::string(75, '=') + " ");
      t.Line("`0                       Gold in         Visits   Gold            Gold        " + more);
      t.Line("`0LORD Name              IGM Bank        Today    Deposits        Withdrawn   " + more);
      t.Line("`!" + std::string(75, '=') + " ");
      break;
    }
    case 2:
      t.Line("    `$Tavrena's LORD Bank`!:  `%IGM Usage Report `0#2, `!Page `$" + p + "`0:");
      t.Line("`!" + std::string(64, '=') + " ");
      t.Line("`0                       Gems in     Gems       Gems        Player ");
      t.Line("`0LORD Name              IGM Bank    Deposits   Withdrawn   Number ");
      t.Line("`!" + std::string(64, '=') + " ");
      break;
    case 3:
      t.Line(std::string(page == 1 ? "     " : "    ") +
                        "`$Tavrena's LORD Bank`!:  `%IGM Usage Report `0#3, `!Page `$" + p + "`0:");
      t.Line("`!" + std::string(77, '='));
      t.Line("`0                                               Gold               Gems        ");
      t.Line("`0                       Wisdom        Charm     Transfers          Transfers   ");
      t.Line("`0LORD Name              Points        Points    Num - Amount       Num - Amt   ");
      t.Line("`!" + std::string(77, '='));
      break;
    default:
      t.Line("    `$Tavrena's LORD Bank`!:  `%IGM Usage Report `$#4, `!Page `#" + p + "`0: ");
      t.Line("`#" + std::string(58, '=') + " ");
      t.Line("`0                       Gems       Gold          Charm      ");
      t.Line("`0LORD Name              Interest   Interest      Tax Paid?  ");
      t.Line("`#" + std::string(58, '=') + " ");
      break;
  }
}

int First_Row(int n) { return n == 3 ? 7 : 6; }

void At(Transcript& t, int x, int y, const std::string& s) {
  t.At(x, y);
  t.Text(s);
}

void Last_At(Transcript& t, int x, int y, const std::string& s) {
  t.At(x, y);
  t.Line(s);
}

void Row(Transcript& t, int n, const BankPlayerRec& r, const std::string& name, int y) {
  switch (n) {
    case 1:
      At(t, 1, y, "`!" + name + "   ");
      At(t, 24, y, "`!" + Comma_Str(r.BankGold) + "   ");
      At(t, 40, y, r.VisitsToday == 0 ? std::string("`%None    ") : "`!" + Comma_Str(r.VisitsToday) + "    ");
      At(t, 49, y, "`!" + Comma_Str(r.GoldDeposits) + "   ");
      Last_At(t, 65, y, "`!" + Comma_Str(r.GoldWithdrawn));
      break;
    case 2:
      At(t, 1, y, "`!" + name + "  ");
      At(t, 24, y, "`!" + Comma_Str(r.BankGems) + "  ");
      At(t, 36, y, "`!" + Comma_Str(r.GemsDeposits) + "  ");
      At(t, 47, y, "`!" + Comma_Str(r.GemsWithdrawn) + "  ");
      Last_At(t, 59, y, "`!" + Int_Str(r.PlayerNum));
      break;
    case 3:
      At(t, 1, y, "`!" + name + "  ");
      At(t, 24, y, Signed_Amount(r.WisdomPoints) + " ");
      At(t, 38, y, Signed_Amount(r.CharmGain) + " ");
      At(t, 48, y, "`!" + Int_Str(r.GoldTransCount) + "  ");
      At(t, 53, y, "`!" + Comma_Str(r.GoldTransAmount) + "  ");
      At(t, 67, y, "`!" + Int_Str(r.GemsTransCount) + "  ");
      Last_At(t, 71, y, "`!" + Comma_Str(r.GemsTransAmount));
      break;
    default:
      At(t, 1, y, "`$" + name + "   ");
      At(t, 24, y, Interest(r.GemsInterest));
      At(t, 35, y, Interest(r.GoldInterest));
      Last_At(t, 49, y, r.PaidCharmTax ? "`@YES  " : "`%NOPE ");
      break;
  }
}

const char* Missing_Name_Line(int n) {
  switch (n) {
    case 1: return " `@ERROR: `%Current player's name is missing from `#BANKPLAY.DAT.";
    case 4: return " `%ERROR:  `!The current player's name was missing from `$BANKPLAY.DAT.";
    default: return " `%ERROR:  `!The current player's name was missing from `$BANKPLAY.dat.";
  }
}

std::vector<BankPlayerRec> Read_Locked(StoreContext& c, const std::string& db) {
  FileLock lock(c, db);
  return Read_Bank_Records(db);
}

void Show_Report(StoreContext& c, Transcript& t, const BankState& b, const HostState& h, int n) {
  // Read under the lock, shown after it is released: the pages below wait
  // for a key, and other nodes must not wait on the sysop reading them.
  // Every record is listed, however many (see docs/departures.md, "The on-screen reports page
  // without the lock", and "The reports list every record").
  const std::vector<BankPlayerRec> recs = Read_Locked(c, Db_Path(b));
  int row = First_Row(n), count = 0, page = 1;
  Heading(t, n, page);
  for (const BankPlayerRec& r : recs) {
    ++count;
    std::string name = r.LordName;
    if (r.LordName == " ") {
      const bool visitors = r.PlayerNum == h.PlayNum;
      if (visitors || n == 4) {
        Last_At(t, 1, row, Missing_Name_Line(n));
        ++row;
      }
      // Only the visitor's own record takes the visitor's name; report 4
      // flags every nameless record but must not put the visitor's name
      // on someone else's interest (see docs/departures.md, "Report 4 names the visitor only on his
      // own record").
      if (visitors) name = h.Player.LordName;
    }
    Row(t, n, r, name, row);
    ++row;
    if (count == kRowsPerPage) {
      count = 0;
      row = First_Row(n);
      ++page;
      t.Blank();
      t.More();
      t.Clear();
      Heading(t, n, page);
    }
  }
  t.Blank();
}

}  // namespace

void Write_Usage_Report(StoreContext& c, const BankState& b) {
  const std::string report = Find_NoCase(b.Files.Report);
  const std::string db = Db_Path(b);
  FileLock report_lock(c, report);
  FileLock db_lock(c, db);
  if (File_Size(db) < 0) Throw_Io("open", db, ENOENT);
  // Built whole, then put in place in one step: a failure on the way
  // leaves the old report, never half a new one (see docs/departures.md, "BANK-USE.TXT is swapped
  // in whole").
  const Bytes text = Report_File_Text(Read_Bank_Records(db), c.clock);
  if (File_Holds(report, text)) return;  // compared under its lock
  Replace_File(report, text, "", Commit_Under({&report_lock, &db_lock}));
}

void Show_Usage_Reports(StoreContext& c, BankState& b, const HostState& h, const Show& show) {
  Transcript t = Save_Bank_Record(c, b, h);
  t.Clear();
  if (!File_Exists(Db_Path(b))) {
    t.Blank();
    t.Line("  `$No one has visited the `0Bank `$so far today.");
    t.Line("    `!Or the IGM's player database file has been deleted.");
    show(t);
    return;
  }
  static const char* const kNext[] = {"second", "third", "fourth"};
  for (int n = 1; n <= 4; ++n) {
    Show_Report(c, t, b, h, n);
    if (n < 4) {
      t.Line(std::string("    `0Displaying ") + kNext[n - 1] + " `$IGM Usage Report `0after the pause.");
      t.Blank();
      t.More();
      t.Clear();
    }
    show(t);
    t = Transcript();
  }
}

}  // namespace tlb
