#include "visit/audit_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "bankdb/bank_record.h"
#include "bankdb/books.h"
#include "base/config_file.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "console/console.h"
#include "store/event_log.h"
#include "store/lock.h"
#include "base/text.h"
#include "host/host_player.h"
#include "visit/run.h"

namespace tlb {

namespace {

constexpr int kTopCustomers = 10;
constexpr int kTries = 3;          // a save caught between its write and its lines is read again
constexpr int kRetryMs = 500;
// Only incidents to look at: no money at stake (see docs/departures.md,
// "AUDIT reports the log's incidents").
constexpr int kExitIncidents = 3;

// Text from the files for the sysop's terminal: codes stay as typed, every
// control byte and every byte past ASCII becomes "?".
std::string Plain(std::string_view s) { return Printable(s, {.Keep_High = false}); }

// An amount with thousands separators; sums pass 32 bits.
std::string Money(int64_t v) {
  // Negated as unsigned because the lowest int64_t has no positive counterpart; its magnitude
  // still comes out right.
  const std::string digits = std::to_string(v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 has 6 left at i =
    // 1 and 3 left at i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return v < 0 ? "-" + out : out;
}

// Right and Left pad but never cut: a value wider than its column pushes the rest of the row to
// the right instead of losing digits.
std::string Right(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string Left(const std::string& s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

constexpr size_t kMaxLine = 4096;  // no log line is longer; a longer one is junk, never kept whole
constexpr size_t kWidth = 79;      // every line of the report, in an 80-column terminal

// A log fixed under its lock: the file as opened then, and its length then.
struct Log_Taken {
  std::string Name;
  UniqueFd Fd;
  int64_t Size = 0;
};

// Only a plain file is read (a FIFO or a device planted there never blocks
// the audit), never through a link; what else is there is named in
// `not_read` (see docs/departures.md, "Files found are read only when they
// are small regular files").
std::vector<Log_Taken> Take_Logs(Clock& clock, LockTable& locks, const std::string& dir,
                                 std::vector<std::pair<std::string, std::string>>& not_read) {
  std::vector<Log_Taken> out;
  // One lock for them all: a rotation moves TLBLOG.TXT under it.
  FileLock lock(clock, locks, Find_NoCase(dir + kLogName));
  for (const std::string& path : Log_Files(dir)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string why;
    int64_t size = 0;
    UniqueFd fd = Open_Found(path, &why, -1, &size);
    if (fd) {
      out.push_back({name, std::move(fd), size});
    } else if (!why.empty()) {
      not_read.push_back({name, why});
    }
  }
  return out;
}

// Where the next data of a log is from `off` on: past a hole of a sparse
// file (nothing on disk, read as NULs), which is junk and never read.
int64_t Next_Data(const Log_Taken& f, int64_t off) {
  const off_t data = lseek(f.Fd.get(), off, SEEK_DATA);
  if (data < 0) return errno == ENXIO ? f.Size : off;  // a hole to the end; or no holes known here
  return std::min<int64_t>(data, f.Size);
}

// The lines of one log, as far as it went when taken, without keeping it.
// Its last piece is a line only with its CR LF: half a line a killed
// writer or a power cut left is junk, never read as the line it began.
void Stream_Log(const Log_Taken& f, Ledger& books) {
  std::string line;
  bool junk = false;  // too long for a line, or holding a hole
  auto end_line = [&](bool last) {
    const bool torn = last && (line.empty() || line.back() != '\r');
    if (junk || torn) {
      books.Junk_Line();
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) books.Line(line);
    }
    line.clear();
    junk = false;
  };
  std::vector<char> buf(1 << 16);
  int64_t off = 0;
  while (off < f.Size) {
    if (const int64_t data = Next_Data(f, off); data > off) {
      junk = true;
      line.clear();
      off = data;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), f.Size - off));
    const ssize_t n = pread(f.Fd.get(), buf.data(), want, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += n;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (!junk) {
        if (line.size() + part.size() > kMaxLine) {
          junk = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      end_line(off == f.Size && chunk.empty());
    }
  }
  if (!line.empty() || junk) books.Junk_Line();  // no line end at all
}

std::string Cut(const std::string& s, size_t w = kWidth) { return s.size() <= w ? s : s.substr(0, w - 3) + "..."; }

// `text` in lines of at most kWidth, broken at spaces (a word too long for
// a line is broken where it must), the lines after the first indented by
// `indent`: nothing is cut.
std::string Wrap(const std::string& text, size_t indent) {
  const size_t lead = text.find_first_not_of(' ');
  if (lead == std::string::npos) return text + "\n";
  const std::string pad(indent, ' ');
  std::string out, line = text.substr(0, lead);
  bool empty = true;  // no word on this line yet
  for (size_t i = lead; i < text.size();) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    i = j + 1;
    while (!word.empty()) {
      if (line.size() + word.size() + (empty ? 0 : 1) <= kWidth) {
        line += (empty ? "" : " ") + word;
        empty = false;
        break;
      }
      if (empty) {  // longer than a whole line: broken
        const size_t room = kWidth - line.size();
        line += word.substr(0, room);
        word.erase(0, room);
      }
      out += line + "\n";
      line = pad;
      empty = true;
    }
  }
  return empty ? out : out + line + "\n";
}

// A cell of the table of days: too wide an amount in millions.
std::string Cell(int64_t v) {
  const std::string m = Money(v);
  return Right(m.size() <= 11 ? m : Money(v / 1000000) + "M", 12);
}

std::string Window(const LedgerBreak& b) {
  return "    between " + (b.From.empty() ? std::string("the start of the log") : b.From) + " and " +
         (b.AtNow ? "now (" + b.To + ")" : b.To);
}

std::string Break_Text(const LedgerBreak& b) {
  std::string who = Cut(Plain(b.Name), 36);
  who += b.Record >= 0 ? " (record " + std::to_string(b.Record) + ")" : " (not in BANKPLAY.DAT)";
  const std::string amount = std::string(Coin_Word(b.What)) + " " + (b.Amount > 0 ? "+" : "") + Money(b.Amount);
  std::string what, todo;  // what: a line of its own, but for a plain break
  switch (b.Cause) {
    case BreakCause::Unlogged:
      todo = "a hand edit? put it right in tlbedit, then tavbank AUDIT ACCEPT";
      break;
    case BreakCause::PutRight:
      what = "put right by " + b.Mend;
      todo = "sign off with tavbank AUDIT ACCEPT";
      break;
    case BreakCause::LostLine:
      what = "a lost line: the log dropped lines here (note dropped)";
      todo = "no money moved outside the bank; tavbank AUDIT ACCEPT clears it";
      break;
    case BreakCause::Damaged:
      what = "the record is gone from the file while it held this";
      todo = "a damaged file? restore BANKPLAY.DAT from TLB-BACK.DAT";
      break;
    case BreakCause::IntentKept:
      what = "a save cut in two was kept (intent kept): nothing changed";
      todo = "compare the record in tlbedit with PLAYER.DAT, mend it, sign off";
      break;
  }
  std::string out = Cut("  " + who + ": " + amount + " without a line") + "\n";
  if (!what.empty()) out += Cut("    " + what) + "\n";
  out += Cut(Window(b)) + "\n";
  if (!b.Excerpt.empty() && !b.AtNow) out += Wrap("    at: " + Plain(b.Excerpt), 6);
  return out + Cut("    to do: " + todo) + "\n";
}

// One line of a history in words, wrapped and whole: a move with the
// balances after it; a visit's start that no end of its node follows.
std::string History_Line(const std::vector<LedgerEntry>& lines, size_t k) {
  const LedgerEntry& e = lines[k];
  std::string text = e.Stamp + " node " + std::to_string(e.Node) + ": " + Plain(e.Text);
  if (e.Text.rfind("start ", 0) == 0) {
    bool ended = false;
    for (size_t j = k + 1; j < lines.size(); ++j) {
      if (lines[j].Node != e.Node) continue;
      if (lines[j].Text.rfind("start ", 0) == 0) break;
      if (lines[j].Text.rfind("end ", 0) == 0) {
        ended = true;
        break;
      }
    }
    if (!ended) text += " (no end line after it: killed, cut off, or still running)";
  }
  std::string after;
  for (Coin f : kCoins)
    if (e.Moves[f]) after += (after.empty() ? "" : ", ") + Money(At(e.After, f)) + " " + Coin_Word(f);
  if (!after.empty()) text += "; after it: " + after;
  return Wrap(text, 6);
}

std::string History_Text(const Books_Read& books, const std::string& name, bool& found) {
  const LedgerResult& res = books.Res;
  const std::vector<BankPlayerRec>& bank = books.Bank;
  const std::string wanted = Up_Str(Ledger_Name(name));
  std::string key;
  for (const auto& [n, lines] : res.History)
    if (Up_Str(n) == wanted) key = n;
  int64_t record = -1;
  for (size_t i = 0; i < bank.size() && record < 0; ++i)
    if (!Is_Deleted_Record(bank[i]) && Up_Str(Ledger_Name(bank[i].RealName)) == wanted) {
      record = static_cast<int64_t>(i);
      if (key.empty()) key = Ledger_Name(bank[i].RealName);
    }
  found = !key.empty();
  if (!found) return Cut("No customer " + Plain(Ledger_Name(name)) + " in BANKPLAY.DAT or the log.") + "\n";
  std::string out = Wrap("History of " + Plain(key) + (books.Day.empty() ? "" : " on " + books.Day), 2);
  if (record >= 0) {
    const BankPlayerRec& r = bank[static_cast<size_t>(record)];
    out += Cut("  record " + std::to_string(record) + ", " + Plain(Strip_Codes(r.LordName)) + ": now " +
               Money(r.BankGold) + " gold, " + Money(r.BankGems) + " gems") +
           "\n";
  } else {
    out += "  not in BANKPLAY.DAT now\n";
  }
  out += "\n";
  auto it = res.History.find(key);
  if (it != res.History.end()) {
    const std::vector<LedgerEntry>& lines = it->second;
    for (size_t k = 0; k < lines.size(); ++k) {
      const LedgerEntry& e = lines[k];
      if (e.Checkpoint && e.Text.rfind("balance ", 0) == 0) continue;  // the books' own, no news
      if (!books.Day.empty() && e.Stamp.rfind(books.Day, 0) != 0) continue;
      out += History_Line(lines, k);
    }
  }
  bool any = false;
  for (const LedgerBreak& b : res.Breaks)
    if (b.Name == key && b.Cause != BreakCause::LostLine) {
      if (!any) out += "\nBreaks:\n";
      any = true;
      out += Break_Text(b);
    }
  const bool unvouched = std::find(res.Unvouched.begin(), res.Unvouched.end(), key) != res.Unvouched.end();
  if (unvouched) out += "\nNo checkpoint vouches for this customer's balance yet.\n";
  if (!any && !unvouched) out += "\nEvery balance of this customer follows from the log.\n";
  found = !any && !unvouched;
  return out;
}

std::string Books_Heading(const Books_Read& books) {
  const LedgerResult& res = books.Res;
  std::string out = "Tavrena's LORD Bank: the books at " + books.Now + "\n";
  out += res.Signed_At.empty() ? "No sign-off yet (tavbank AUDIT ACCEPT signs the books off).\n"
                               : Cut("Last sign-off: " + res.Signed_At + " by " + Plain(res.Signed_By) +
                                     "; breaks before it are not shown.") +
                                     "\n";
  if (books.Files.empty() || res.First.empty()) {
    out += "The log is empty.\n";
  } else {
    out += "The log reaches back to " + res.First + " (" + std::to_string(books.Files.size()) +
           (books.Files.size() == 1 ? " file" : " files") + ", the oldest\n  " + Plain(books.Files.front()) + ").\n";
  }
  return out;
}

// What the bank, LORD's bank and the players' hands hold now.
std::string Holdings_Text(const Books_Read& books) {
  int64_t bank_gold = 0, bank_gems = 0, customers = 0;
  for (const BankPlayerRec& r : books.Bank) {
    if (Is_Deleted_Record(r)) continue;
    ++customers;
    bank_gold += r.BankGold;
    bank_gems += r.BankGems;
  }
  std::string out = Left("Held now", 26) + Right("gold", 18) + Right("gems", 14) + "\n";
  out += Left("  in this bank", 26) + Right(Money(bank_gold), 18) + Right(Money(bank_gems), 14) + "   (" +
         std::to_string(customers) + " customers)\n";
  if (!books.Players_Read) return out + "  LORD's PLAYER.DAT could not be read (see TAVBANK2.DAT's first line).\n";
  int64_t lord = 0, hand = 0, gems = 0, n = 0;
  for (const HostPlayerRec& p : books.Players) {
    if (p.RealName.empty() && p.LordName.empty()) continue;
    ++n;
    lord += p.GoldInBank;
    hand += p.GoldInHand;
    gems += p.Gems;
  }
  out += Left("  in LORD's bank", 26) + Right(Money(lord), 18) + Right("", 14) + "   (" + std::to_string(n) +
         " players)\n";
  out += Left("  in hand", 26) + Right(Money(hand), 18) + Right(Money(gems), 14) + "\n";
  out += Left("  together", 26) + Right(Money(bank_gold + lord + hand), 18) + Right(Money(bank_gems + gems), 14) +
         "\n";
  return out;
}

std::string Days_Text(const LedgerResult& res, const std::string& since) {
  std::string out = !since.empty()             ? "From " + since + " on:\n"
                    : !res.Signed_At.empty() ? "Since the last sign-off (" + res.Signed_At + "):\n"
                                             : std::string();
  out += Left("Money per day", 18) + Right("deposits", 12) + Right("withdrawals", 12) +
                    Right("transfers", 12) + Right("interest", 12) + Right("sysop", 12) + "\n";
  for (const auto& [day, d] : res.Days)
    for (Coin f : kCoins)
      out += Left(f == Coin::Gold ? "  " + day : "", 13) + Left(Coin_Word(f), 5) + Cell(At(d.Deposits, f)) +
             Cell(At(d.Withdrawals, f)) + Cell(At(d.Transfers, f)) + Cell(At(d.Interest, f)) + Cell(At(d.Sysop, f)) +
             "\n";
  if (res.Days.empty()) out += "  (no money lines in the log)\n";
  out += "  (sysop: the sysop's own changes, tlbedit's edits and deletes, restores)\n";
  if (res.Sysop.empty()) return out;
  out += "The sysop's changes: " + std::to_string(static_cast<int64_t>(res.Sysop.size()) + res.More_Sysop) + "\n";
  for (const SysopChange& c : res.Sysop)
    out += Wrap("  " + c.Stamp + " node " + std::to_string(c.Node) + (c.Who.empty() ? "" : " " + Plain(c.Who)) +
                    ": \"" + Plain(c.Name) + "\" " + c.What,
                4);
  if (res.More_Sysop > 0) out += "  ... and " + std::to_string(res.More_Sysop) + " more\n";
  return out;
}

std::string Top_Customers_Text(const std::vector<BankPlayerRec>& bank) {
  std::vector<const BankPlayerRec*> top;
  for (const BankPlayerRec& r : bank)
    if (!Is_Deleted_Record(r)) top.push_back(&r);
  std::stable_sort(top.begin(), top.end(), [](const BankPlayerRec* a, const BankPlayerRec* b) {
    return a->BankGold != b->BankGold ? a->BankGold > b->BankGold : a->BankGems > b->BankGems;
  });
  if (top.size() > kTopCustomers) top.resize(kTopCustomers);
  // The heading and the rows from the same widths.
  constexpr size_t kName = 43;
  std::string out = Left("Top customers", 6 + kName) + Right("gold", 14) + Right("gems", 14) + "\n";
  for (size_t i = 0; i < top.size(); ++i) {
    const std::string who =
        Cut(Plain(Ledger_Name(top[i]->RealName)) + " (" + Plain(Strip_Codes(top[i]->LordName)) + ")", kName - 1);
    out += Right(std::to_string(i + 1), 4) + "  " + Left(who, kName) + Right(Money(top[i]->BankGold), 14) +
           Right(Money(top[i]->BankGems), 14) + "\n";
  }
  return out;
}

// The log's count of lines, then one row for each kind passed over.
std::string Log_Counts_Text(const LedgerResult& res) {
  std::string out = "The log: " + std::to_string(res.Lines) + " lines, " + std::to_string(res.Money) +
                    " of them moving or setting balances.\n";
  const struct { int64_t n; const char* label; std::string text; } rows[] = {
      {res.Unbalanced, "skipped", "money lines from before balances were logged"},
      {res.Junk, "skipped", "lines that are no log line"},
      {res.Crowded, "skipped", "lines of names past the first " + std::to_string(kMaxCustomers)},
      {res.Dropped, "lost", "lines the programs could not write (note dropped)"},
  };
  for (const auto& row : rows)
    if (row.n > 0) out += "  " + std::string(row.label) + ": " + std::to_string(row.n) + " " + row.text + "\n";
  return out;
}

// Files of the logs' names that are no log: not read, each said.
std::string Not_Read_Text(const Books_Read& books) {
  if (books.Not_Read.empty()) return {};
  std::string out = "  not read: " + std::to_string(books.Not_Read.size()) + " files of the logs' names\n";
  for (const auto& [name, why] : books.Not_Read) out += Cut("    " + Plain(name) + ": " + Plain(why)) + "\n";
  return out;
}

std::string Unvouched_Text(const std::vector<std::string>& unvouched) {
  if (unvouched.empty()) return {};
  constexpr size_t kNamed = 20;
  std::string out = "\nNot vouched for (no checkpoint of them in the log): " + std::to_string(unvouched.size()) + "\n";
  for (size_t i = 0; i < unvouched.size() && i < kNamed; ++i) out += Cut("  " + Plain(unvouched[i])) + "\n";
  if (unvouched.size() > kNamed) out += "  ... and " + std::to_string(unvouched.size() - kNamed) + " more\n";
  out += "    to do: the next save checkpoints them; or check them in tlbedit,\n";
  return out + "    then tavbank AUDIT ACCEPT\n";
}

// The lost lines apart from the breaks, then the breaks (or that there are
// none).
std::string Breaks_Text(const LedgerResult& res) {
  std::string out, lost, breaks;
  size_t lost_n = 0;
  for (const LedgerBreak& b : res.Breaks) {
    if (b.Cause == BreakCause::LostLine) {
      ++lost_n;
      lost += Break_Text(b);
    } else {
      breaks += Break_Text(b);
    }
  }
  if (lost_n > 0)
    out += "\nLost lines (the log dropped them; no break): " + std::to_string(lost_n) + "\n" + lost;
  const size_t failing = res.Failing();
  if (failing == 0)
    return out + (res.Unvouched.empty() ? "\nNo breaks: every balance in BANKPLAY.DAT follows from the log.\n"
                                        : "\nNo breaks among the customers the log vouches for.\n");
  out += "\nBreaks (a balance changed without a line): " + std::to_string(failing) + "\n" + breaks;
  if (res.More_Breaks > 0) out += "  ... and " + std::to_string(res.More_Breaks) + " more not shown\n";
  return out;
}

// The save intents a program refused and set aside since the last
// sign-off: when, where, why, and the file to look at. Each fails the
// books until the sysop has looked and signed off.
std::string Set_Aside_Text(const LedgerResult& res) {
  if (res.Refused.empty() && res.More_Refused == 0) return {};
  std::string out = "\nSave intents set aside (never applied): " +
                    std::to_string(static_cast<int64_t>(res.Refused.size()) + res.More_Refused) + "\n";
  for (const SetAsideIntent& r : res.Refused) {
    out += Cut("  " + r.Stamp + " node " + std::to_string(r.Node) + ": " + Plain(r.Reason)) + "\n";
    out += Cut("    set aside as " + (r.File.empty() ? std::string("(no file named)") : Plain(r.File))) + "\n";
  }
  if (res.More_Refused > 0) out += "  ... and " + std::to_string(res.More_Refused) + " more not shown\n";
  out += "    to do: look at each file (what it held was not applied), mend by hand\n";
  return out + "    in tlbedit where it should have been, then tavbank AUDIT ACCEPT\n";
}

// The log's incidents since the last sign-off, by kind, each with its
// time and node in words.
std::string Incidents_Text(const LedgerResult& res) {
  static const char* const kHeading[kIncidentKinds] = {
      "I/O errors and other errors",
      "Visits that never ended",
      "Saves given up (save-failed)",
      "Saves cut in two, finished (intent completed)",
      "Saves cut in two, rolled back (intent rolled-back)",
      "Saves cut in two, kept aside (intent kept; see the breaks)",
      "Save intents refused (see above)",
      "Daily rewrites cut before their stamp, settled",
      "Daily rewrites cut before their stamp, rolled back",
      "Killed runs' work files removed",
      "A clock behind the day stamp",
      "Lines the log lost (note dropped)",
      "Torn ends of the log",
  };
  const int64_t total = res.Incident_Count();
  if (total == 0) return "\nNo incidents in the log since the sign-off.\n";
  std::string out = "\nIncidents since the sign-off: " + std::to_string(total) + "\n";
  for (size_t k = 0; k < kIncidentKinds; ++k) {
    const IncidentList& l = res.Incidents[k];
    if (l.Count == 0) continue;
    out += Wrap("  " + std::string(kHeading[k]) + ": " + std::to_string(l.Count), 4);
    for (const Incident& i : l.Shown)
      out += Wrap("    " + i.Stamp + " node " + std::to_string(i.Node) + ": " + Plain(i.What), 6);
    if (l.Count > static_cast<int64_t>(l.Shown.size()))
      out += "    ... and " + std::to_string(l.Count - static_cast<int64_t>(l.Shown.size())) + " more\n";
  }
  return out + Wrap("  Look at each (grep its time in TLBLOG.TXT), then sign off: tavbank AUDIT ACCEPT", 4);
}

std::string Books_Text(const Books_Read& books) {
  return Books_Heading(books) + "\n" + Holdings_Text(books) + "\n" + Days_Text(books.Res, books.Since) + "\n" +
         Top_Customers_Text(books.Bank) + "\n" + Log_Counts_Text(books.Res) + Not_Read_Text(books) +
         Unvouched_Text(books.Res.Unvouched) + Breaks_Text(books.Res) + Set_Aside_Text(books.Res) +
         Incidents_Text(books.Res);
}

// "YYYY-MM-DD" of a real month and day.
bool Is_Date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (d[i] < '0' || d[i] > '9') return false;
  const int mo = std::stoi(d.substr(5, 2)), day = std::stoi(d.substr(8, 2));
  return mo >= 1 && mo <= 12 && day >= 1 && day <= 31;
}

// Every line within the width, whatever the names hold.
std::string Fit(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out += Cut(text.substr(start, nl - start)) + "\n";
    start = nl + 1;
  }
  return out;
}

void Write_All(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// tavbank AUDIT ACCEPT: the books as they stand are signed off. The
// records are read under the database's lock, the lines written after it
// (a save's lines still on their way are told from a change by the books).
int Accept(Run& r, Door_Io io) {
  const std::string& dir = r.b.Files.IgmDir;
  const std::string db = Find_NoCase(dir + "BANKPLAY.DAT");
  std::vector<BankPlayerRec> recs;
  if (File_Size(db) >= 0) {
    FileLock lock(r.c.clock, r.c.locks, db);
    recs = Read_Bank_Records(db);
  }
  if (r.c.log.Path.empty()) Open_Event_Log(r.c, dir);
  const int failures = r.c.log.Failures;
  const std::vector<std::string> lines = Checkpoint_Lines(recs);
  std::vector<std::string> batch{"accept user " + Log_Name(Run_User())};
  batch.insert(batch.end(), lines.begin(), lines.end());
  Log_Events(r.c, batch);
  if (r.c.log.Failures != failures || r.c.log.Unavailable) {
    r.c.Report("The sign-off could not be written whole to TLBLOG.TXT: run tavbank AUDIT ACCEPT again.");
    return kExitFailed;
  }
  Note_Vouched(r.c, db);  // every record has its checkpoint now
  Write_All(io.out_fd, "Signed off at " + Log_Stamp(r.c.clock.Now()) + " by " + Plain(Run_User()) + ": " +
                           std::to_string(lines.size()) + " records checkpointed.\n");
  return kExitOk;
}

}  // namespace

Books_Read Read_Books(Clock& clock, LockTable& locks, const std::string& dir, const std::string& players_path,
                      const LedgerOptions& opt) {
  Books_Read out;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    out = Books_Read();
    std::vector<Log_Taken> logs = Take_Logs(clock, locks, dir, out.Not_Read);
    const std::string db = Find_NoCase(dir + "BANKPLAY.DAT");
    {
      FileLock lock(clock, locks, db);
      out.Bank = Read_Bank_Records(db);
    }
    if (!players_path.empty() && File_Size(players_path) >= 0) {
      std::optional<Bytes> data;
      {
        FileLock lock(clock, locks, players_path);
        data = Read_File(players_path);
      }
      if (data) {
        out.Players_Read = true;
        for (size_t off = 0; off + kHostPlayerSize <= data->size(); off += kHostPlayerSize)
          out.Players.push_back(Decode_Host_Player(reinterpret_cast<const uint8_t*>(data->data() + off)));
      }
    }
    out.Now = Log_Stamp(clock.Now());
    Ledger books(opt);
    for (const Log_Taken& f : logs) {
      Stream_Log(f, books);
      out.Files.push_back(f.Name);
    }
    out.Res = books.Finish(out.Bank, out.Now);
    // A break only against the file as read may be a save whose lines
    // were on their way: look again a moment later.
    const bool only_now = std::any_of(out.Res.Breaks.begin(), out.Res.Breaks.end(),
                                      [](const LedgerBreak& b) { return b.AtNow; });
    if (!only_now) break;
    if (attempt + 1 < kTries) clock.Sleep_Ms(kRetryMs);
  }
  return out;
}

std::string Audit_Text(const Books_Read& books, const std::string* name) {
  if (name) {
    bool clean = false;
    return Fit(History_Text(books, *name, clean));
  }
  return Fit(Books_Text(books));
}

// LORD's PLAYER.DAT, named by the first line of the bank's configuration
// ("" when there is none).
std::string Players_Path(Run& r) {
  const std::string cfg = Find_NoCase(r.b.Files.IgmDir + "TAVBANK2.DAT");
  if (File_Size(cfg) < 0) return {};
  std::optional<Bytes> text;
  {
    FileLock lock(r.c.clock, r.c.locks, cfg);
    text = Read_File(cfg);
  }
  if (!text) return {};
  const IgmConfig c = Decode_Config(*text, kVisitFields);
  return c.LordPath.empty() ? std::string() : Find_NoCase(Player_Dat_Path(c.LordPath));
}

// The BBS name (the bank's key) of a player asked for by either name: a
// LORD name that is no player's BBS name is looked up in PLAYER.DAT.
std::string Bbs_Name(Run& r, const std::string& players_path, const std::string& name) {
  if (players_path.empty() || File_Size(players_path) < 0) return name;
  std::optional<Bytes> data;
  {
    FileLock lock(r.c.clock, r.c.locks, players_path);
    data = Read_File(players_path);
  }
  if (!data) return name;
  const std::string wanted = Up_Str(Ledger_Name(name));
  std::string by_lord;
  for (size_t off = 0; off + kHostPlayerSize <= data->size(); off += kHostPlayerSize) {
    const HostPlayerRec p = Decode_Host_Player(reinterpret_cast<const uint8_t*>(data->data() + off));
    if (p.RealName.empty()) continue;
    if (Up_Str(Ledger_Name(p.RealName)) == wanted) return name;
    if (by_lord.empty() && Up_Str(Strip_Codes(p.LordName)) == wanted) by_lord = Ledger_Name(p.RealName);
  }
  return by_lord.empty() ? name : by_lord;
}

int Audit_Mode(Run& r, int argc, const char* const* argv, Door_Io io) {
  r.v.NotAVisit = true;  // no closing waits, no node file
  Clock& clock = r.c.clock;
  const std::string& dir = r.b.Files.IgmDir;
  if (argc == 3 && argv[2] && Up_Str(argv[2]) == "ACCEPT") return Accept(r, io);
  // --since YYYY-MM-DD: the table of days from that date, not from the sign-off.
  std::string since;
  int first = 2;
  if (argc > 3 && argv[2] && argv[3] && std::string_view(argv[2]) == "--since") {
    since = argv[3];
    if (!Is_Date(since)) {
      r.c.Report("tavbank AUDIT --since: a date as YYYY-MM-DD, not " + Plain(since));
      return kExitFailed;
    }
    first = 4;
  }
  std::string name;  // the words after AUDIT, quoted or not ("--" first: a name, whatever it is)
  if (argc > first && argv[first] && std::string_view(argv[first]) == "--") ++first;
  int last = argc;  // a date after the name: that day's history only
  while (last > first && !argv[last - 1]) --last;
  std::string day;
  if (last - first >= 2 && Is_Date(argv[last - 1])) day = argv[--last];
  for (int i = first; i < last; ++i) name += (name.empty() ? "" : " ") + std::string(argv[i]);

  const std::string players_path = Players_Path(r);
  if (!name.empty()) name = Bbs_Name(r, players_path, name);
  LedgerOptions opt;
  opt.History = Ledger_Name(name);
  opt.Since = since;
  Books_Read books = Read_Books(clock, r.c.locks, dir, players_path, opt);
  books.Since = since;
  books.Day = day;
  if (!books.Not_Read.empty() && r.c.log.Path.empty()) Open_Event_Log(r.c, dir);
  for (const auto& [file, why] : books.Not_Read) Log_Not_Read(r.c, file, why);
  if (!name.empty()) {
    bool clean = false;
    Write_All(io.out_fd, Fit(History_Text(books, name, clean)));
    return clean ? kExitOk : kExitFailed;
  }
  Write_All(io.out_fd, Audit_Text(books, nullptr));
  const bool set_aside = !books.Res.Refused.empty() || books.Res.More_Refused > 0;
  if (books.Res.Failing() > 0 || !books.Res.Unvouched.empty() || set_aside) return kExitFailed;
  return books.Res.Incident_Count() > 0 ? kExitIncidents : kExitOk;
}

}  // namespace tlb
