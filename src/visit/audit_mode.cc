/*
 * Checks the bank's balances against its log and prints the result as plain text. Audit_Mode reads
 * the two logs, the bank records and the player file under short locks, passes the lines and
 * records to Reconcile_Ledger, and reads everything again while a break might only be a save in
 * progress. Audit_Text then lays out the whole report, or hands over to History_Text when one
 * customer is asked for. The reading must come first, since both text builders work only from what
 * they are passed. The exit code comes from the breaks found.
 */
#include "visit/audit_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "bankdb/bank_record.h"
#include "base/config_file.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "console/console.h"
#include "store/event_log.h"
#include "store/fileops.h"
#include "base/text.h"
#include "host/host_player.h"
#include "visit/run.h"

namespace tlb {

namespace {

constexpr int kTopCustomers = 10;
constexpr int kTries = 3;          // a save caught between its write and its lines is read again
constexpr int kRetryMs = 500;

// Text from the files for the sysop's terminal: codes stay as typed, every
// control byte and every byte past ASCII becomes "?".
std::string Plain(std::string_view s) {
  // One byte in gives one byte out, so widths measured on the result are the columns seen on the
  // terminal.
  std::string out;
  for (unsigned char ch : U8s(s)) out.push_back(ch < 32 || ch >= 127 ? '?' : static_cast<char>(ch));
  return out;
}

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

std::string Stamp(const LocalTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return b;
}

// A log file: a plain file only (a FIFO or a device planted there is not
// read, so nothing can block the audit), never through a link.
std::string Read_Log(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return "";
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file that was checked is
  // the file that is read.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, and what was read so far is kept. A log that
    // cannot be opened counts as empty in the same way.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Appends to `out`, so calls for the old and then the current log build one sequence in time
// order. Empty lines are dropped, and one CR before the line end is removed.
void Split_Lines(const std::string& text, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();  // a half line at the end is read as it is (junk)
    std::string line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    i = j + 1;
  }
}

// Indexed like the two-element arrays of the ledger (Moves, After, Deposits and the others): 0 is
// gold, 1 is gems.
const char* kWhat[2] = {"gold", "gems"};

std::string Break_Line(const LedgerBreak& b) {
  std::string s = "  " + Plain(b.Name);
  s += b.Record >= 0 ? " (record " + std::to_string(b.Record) + ")" : " (no record in BANKPLAY.DAT)";
  // Money writes its own minus, so only the plus is added here: 1500 shows as +1,500 and -1500 as
  // -1,500.
  s += ": " + std::string(b.What) + " " + (b.Amount > 0 ? "+" : "") + Money(b.Amount) + " without a line, between ";
  s += (b.From.empty() ? std::string("the start of the log") : b.From) + " and " + b.To;
  return s + "\n";
}

// On return `found` is true only for a known customer without a break; a known customer with
// breaks gives false too. Audit_Mode makes its exit code from it.
std::string History_Text(const LedgerResult& res, const std::vector<BankPlayerRec>& bank, const std::string& name,
                         bool& found) {
  // The name is matched without regard to case, but `key` keeps the stored spelling, because
  // History.find and the comparison with each break's name below are exact.
  std::string key;
  for (const auto& [n, lines] : res.History)
    if (Up_Str(n) == Up_Str(Ledger_Name(name))) key = n;
  int64_t record = -1;
  for (size_t i = 0; i < bank.size() && record < 0; ++i)
    if (!Is_Deleted_Record(bank[i]) && Up_Str(Ledger_Name(bank[i].RealName)) == Up_Str(Ledger_Name(name))) {
      record = static_cast<int64_t>(i);
      // A customer with a record but no log lines yet is still known, under the name in the
      // record.
      if (key.empty()) key = Ledger_Name(bank[i].RealName);
    }
  found = !key.empty();
  if (!found) return "No customer " + Plain(Ledger_Name(name)) + " in BANKPLAY.DAT or the log.\n";
  std::string out = "History of " + Plain(key);
  if (record >= 0) {
    const BankPlayerRec& r = bank[static_cast<size_t>(record)];
    out += " (record " + std::to_string(record) + ", " + Plain(Strip_Codes(r.LordName)) + "): now " +
           Money(r.BankGold) + " gold, " + Money(r.BankGems) + " gems";
  } else {
    out += ": not in BANKPLAY.DAT now";
  }
  out += "\n\n";
  auto it = res.History.find(key);
  if (it != res.History.end()) {
    for (const LedgerEntry& e : it->second) {
      std::string after;
      // Only the balances this line touched are shown, so a line that moves gold alone has no gems
      // after the arrow.
      for (int f = 0; f < 2; ++f)
        if (e.Moves[f]) after += (after.empty() ? "" : ", ") + Money(e.After[f]) + " " + kWhat[f];
      out += e.Stamp + "  " + Left(Plain(e.Text), 60) + (after.empty() ? "" : "  -> " + after) + "\n";
    }
  }
  bool any = false;
  for (const LedgerBreak& b : res.Breaks)
    if (b.Name == key) {
      if (!any) out += "\nBreaks:\n";
      any = true;
      out += Break_Line(b);
    }
  out += any ? "" : "\nEvery balance of this customer follows from the log.\n";
  found = !any;
  return out;
}

}  // namespace

std::string Audit_Text(const LedgerResult& res, const std::vector<BankPlayerRec>& bank,
                       const std::vector<HostPlayerRec>& players, bool players_read, std::string_view now,
                       const std::string* name) {
  if (name) {
    bool clean = false;
    return History_Text(res, bank, *name, clean);
  }
  std::string out = "Tavrena's LORD Bank: the books at " + std::string(now) + "\n\n";
  int64_t bank_gold = 0, bank_gems = 0, customers = 0;
  for (const BankPlayerRec& r : bank) {
    if (Is_Deleted_Record(r)) continue;
    ++customers;
    bank_gold += r.BankGold;
    bank_gems += r.BankGems;
  }
  out += Left("Held now", 26) + Right("gold", 18) + Right("gems", 14) + "\n";
  out += Left("  in this bank", 26) + Right(Money(bank_gold), 18) + Right(Money(bank_gems), 14) + "   (" +
         std::to_string(customers) + " customers)\n";
  if (players_read) {
    int64_t lord = 0, hand = 0, gems = 0, n = 0;
    for (const HostPlayerRec& p : players) {
      // A slot with both names empty is an unused one: it adds nothing to the sums or to the count
      // of players.
      if (p.RealName.empty() && p.LordName.empty()) continue;
      ++n;
      lord += p.GoldInBank;
      hand += p.GoldInHand;
      gems += p.Gems;
    }
    out += Left("  in LORD's bank", 26) + Right(Money(lord), 18) + Right("", 14) + "   (" + std::to_string(n) +
           " players)\n";
    out += Left("  in hand", 26) + Right(Money(hand), 18) + Right(Money(gems), 14) + "\n";
    // This total is printed only when the player file was read; the bank's own sum under this
    // label would pass for the whole.
    out += Left("  together", 26) + Right(Money(bank_gold + lord + hand), 18) + Right(Money(bank_gems + gems), 14) +
           "\n";
  } else {
    out += "  LORD's PLAYER.DAT could not be read (see TAVBANK2.DAT's first line).\n";
  }

  // The headings are spaced by hand to match the rows: 14 + 6 for day and kind, then four columns
  // of 14, ending at 34, 48, 62 and 76. Change both together.
  out += "\nMoney per day             deposits   withdrawals     transfers      interest\n";
  // Each day takes two rows, gold and then gems, with the date on the gold row only.
  for (const auto& [day, d] : res.Days)
    for (int f = 0; f < 2; ++f)
      out += Left(f == 0 ? "  " + day : "", 14) + Left(kWhat[f], 6) + Right(Money(d.Deposits[f]), 14) +
             Right(Money(d.Withdrawals[f]), 14) + Right(Money(d.Transfers[f]), 14) + Right(Money(d.Interest[f]), 14) +
             "\n";
  if (res.Days.empty()) out += "  (no money lines in the log)\n";

  // Pointers into `bank`, which stays unchanged here, so sorting moves no records.
  std::vector<const BankPlayerRec*> top;
  for (const BankPlayerRec& r : bank)
    if (!Is_Deleted_Record(r)) top.push_back(&r);
  // More gold comes first, then more gems; on a full tie the stable sort keeps the order of the
  // records, so repeated audits list them alike.
  std::stable_sort(top.begin(), top.end(), [](const BankPlayerRec* a, const BankPlayerRec* b) {
    return a->BankGold != b->BankGold ? a->BankGold > b->BankGold : a->BankGems > b->BankGems;
  });
  if (top.size() > kTopCustomers) top.resize(kTopCustomers);
  // The heading and the rows from the same widths, cut to 77 columns so
  // that nothing wraps in an 80-column terminal.
  constexpr size_t kName = 43;
  out += "\n" + Left("Top customers", 6 + kName) + Right("gold", 14) + Right("gems", 14) + "\n";
  for (size_t i = 0; i < top.size(); ++i) {
    std::string who = Plain(Ledger_Name(top[i]->RealName)) + " (" + Plain(Strip_Codes(top[i]->LordName)) + ")";
    // Over 42 characters the name is cut to 39 plus "...", which leaves one blank of the 43 before
    // the gold column.
    if (who.size() > kName - 1) who = who.substr(0, kName - 4) + "...";
    out += Right(std::to_string(i + 1), 4) + "  " + Left(who, kName) + Right(Money(top[i]->BankGold), 14) +
           Right(Money(top[i]->BankGems), 14) + "\n";
  }

  out += "\nThe log: " + std::to_string(res.Lines) + " lines, " + std::to_string(res.Money) +
         " of them moving or setting balances.\n";
  if (res.Unbalanced > 0)
    out += "  skipped: " + std::to_string(res.Unbalanced) + " money lines from before balances were logged\n";
  if (res.Junk > 0) out += "  skipped: " + std::to_string(res.Junk) + " lines that are no log line\n";
  if (res.Unseen > 0)
    out += std::to_string(res.Unseen) + " customers are not in the log at all (no daily rewrite yet).\n";
  if (res.Breaks.empty()) {
    out += "\nNo breaks: every balance in BANKPLAY.DAT follows from the log.\n";
  } else {
    out += "\nBreaks (a balance changed without a line): " + std::to_string(res.Breaks.size()) + "\n";
    for (const LedgerBreak& b : res.Breaks) out += Break_Line(b);
  }
  return out;
}

int Audit_Mode(Run& r, int argc, const char* const* argv, Door_Io io) {
  r.v.NotAVisit = true;  // no closing waits, no node file
  Clock& clock = r.c.clock;
  const std::string& dir = r.b.Files.IgmDir;
  std::string name;  // the words after AUDIT, quoted or not
  for (int i = 2; i < argc && argv[i]; ++i) name += (name.empty() ? "" : " ") + std::string(argv[i]);

  // LORD's directory comes from the bank's configuration.
  std::string players_path;
  const std::string cfg = Find_NoCase(dir + "TAVBANK2.DAT");
  if (File_Size(cfg) >= 0) {
    std::optional<Bytes> text;
    {
      FileLock lock(clock, cfg);
      text = Read_File(cfg);
    }
    if (text) {
      const IgmConfig c = Decode_Config(*text, kVisitFields);
      // `players_path` stays empty when the configuration is missing, unreadable or names no
      // directory; the audit then goes on without the player totals.
      if (!c.LordPath.empty()) players_path = Find_NoCase(Player_Dat_Path(c.LordPath));
    }
  }

  LedgerResult res;
  std::vector<BankPlayerRec> bank;
  std::vector<HostPlayerRec> players;
  bool players_read = false;
  std::string now;
  // Every try starts over with fresh lines, records and players, since a mix of old and new reads
  // could show breaks of its own.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::vector<std::string> lines;
    {
      // One lock for both: a rotation moves TLBLOG.TXT under it.
      const std::string log = Find_NoCase(dir + kLogName);
      FileLock lock(clock, log);
      Split_Lines(Read_Log(Find_NoCase(dir + kOldLogName)), lines);
      Split_Lines(Read_Log(log), lines);
    }
    // The log's lock is already released here, so a save may fall between the two reads and leave
    // balances whose lines were not seen; the retry below is for that.
    const std::string db = Find_NoCase(dir + "BANKPLAY.DAT");
    {
      FileLock lock(clock, db);
      bank = Read_Bank_Records(db);
    }
    players.clear();
    players_read = false;
    if (!players_path.empty() && File_Size(players_path) >= 0) {
      std::optional<Bytes> data;
      {
        FileLock lock(clock, players_path);
        data = Read_File(players_path);
      }
      if (data) {
        players_read = true;
        // Whole records only: a tail shorter than kHostPlayerSize is left out, so the decoder is
        // not given a partial record.
        for (size_t off = 0; off + kHostPlayerSize <= data->size(); off += kHostPlayerSize)
          players.push_back(Decode_Host_Player(reinterpret_cast<const uint8_t*>(data->data() + off)));
      }
    }
    // Taken once per try and used twice: as the time in the heading and as the mark by which
    // breaks against the current records are recognised below.
    now = Stamp(clock.Now());
    res = Reconcile_Ledger(lines, bank, now);
    // A break only against the file as read now may be a save whose lines
    // were on their way: look again a moment later.
    const bool only_now = std::any_of(res.Breaks.begin(), res.Breaks.end(),
                                      [&](const LedgerBreak& b) { return b.To == now; });
    // A break between two log lines will not go away by waiting, so only those ending at `now`
    // cause another try.
    if (!only_now) break;
    // No wait after the last try, so at most two pauses, one second in all; breaks still there
    // then are reported.
    if (attempt + 1 < kTries) clock.Sleep_Ms(kRetryMs);
  }

  const std::string* who = name.empty() ? nullptr : &name;
  const std::string text = Audit_Text(res, bank, players, players_read, now, who);
  std::string_view rest(text);
  while (!rest.empty()) {
    // A write may take only part of the text, so the loop goes on with the rest; an error other
    // than EINTR ends the output but does not change the exit code.
    const ssize_t n = ::write(io.out_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (who) {
    bool clean = false;
    // Built a second time just for its verdict, which Audit_Text does not pass on; the text is
    // dropped.
    History_Text(res, bank, name, clean);
    return clean ? kExitOk : kExitFailed;
  }
  return res.Breaks.empty() ? kExitOk : kExitFailed;
}

}  // namespace tlb
