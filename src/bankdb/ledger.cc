/*
 * Turns a rewrite's old and new records into log lines, and reads log lines back to check them
 * against the bank file. Reading goes through one Books object: Read checks a line's time and
 * node, then Event stores what it says as entries under the customer it names. After the last
 * line, Finish adds a closing entry with the file's balances and walks gold and gems separately,
 * reporting balances that do not follow from the sum so far. Lines must come in log order, because
 * renames, deletes and whole-file lines change what later names and starting balances mean.
 */
#include "bankdb/ledger.h"

#include <charconv>
#include <optional>
#include <set>

#include "base/clock.h"

namespace tlb {

namespace {

Balances Of(const BankPlayerRec& r) { return {r.BankGold, r.BankGems}; }

// The balances interest is measured from: a stored value outside 0 to the maximum is pulled to the
// nearer end, so that correction is not counted as interest.
Balances Clamped(const BankPlayerRec& r) {
  auto in = [](int64_t v, int64_t max) { return v < 0 ? 0 : v > max ? max : v; };
  if (Is_Deleted_Record(r)) return {in(r.BankGold, 0), in(r.BankGems, 0)};  // discarded, see the rewrite
  return {in(r.BankGold, MaxGold), in(r.BankGems, MaxGems)};
}

}  // namespace

std::vector<std::string> Rewrite_Log_Lines(const std::vector<BankPlayerRec>& old_recs,
                                           const std::vector<BankPlayerRec>& written,
                                           const std::vector<size_t>& from) {
  std::vector<std::string> out;
  // Old index to written index. -1 stays for a record that was dropped, whose balances after the
  // rewrite are then the default ones.
  std::vector<int64_t> made(old_recs.size(), -1);
  for (size_t j = 0; j < from.size() && j < written.size(); ++j)
    if (from[j] < made.size()) made[from[j]] = static_cast<int64_t>(j);
  std::vector<std::string> checkpoints;
  for (size_t i = 0; i < old_recs.size(); ++i) {
    const BankPlayerRec& o = old_recs[i];
    const Balances base = Clamped(o);
    Balances after;
    std::vector<HeldMove> interest;
    if (made[i] >= 0) {
      const BankPlayerRec& n = written[static_cast<size_t>(made[i])];
      after = Of(n);
      // What the written record has beyond the clamped old one is interest. Ann going from 1000
      // gold and 15 gems to 1100 and 17 gives one move of 100 gold and one of 2 gems.
      for (const auto& [what, paid] : {std::pair{"gold", after.Gold - base.Gold}, std::pair{"gems", after.Gems - base.Gems}}) {
        if (paid == 0) continue;
        HeldMove m;
        m.Text = std::string("interest ") + what + " " + std::to_string(paid) + " " + Log_Name(o.RealName);
        (std::string_view(what) == "gold" ? m.Change.Gold : m.Change.Gems) = paid;
        interest.push_back(m);
      }
      checkpoints.push_back(Checkpoint_Words(n.RealName, after));
    }
    // The stored balances go in here, not the clamped ones, so the part interest does not explain
    // can come out as a repair: Neg's -5 gold written as 0 gives "repair gold 5".
    for (std::string& l : Move_Lines(interest, o.RealName, Of(o), after)) out.push_back(std::move(l));
  }
  // Checkpoints follow the moves of all records, so a reader has already summed the interest and
  // repairs when it meets the balance they lead to.
  for (std::string& l : checkpoints) out.push_back(std::move(l));
  return out;
}

std::vector<std::string> Checkpoint_Lines(const std::vector<BankPlayerRec>& recs) {
  std::vector<std::string> out;
  for (const BankPlayerRec& r : recs) out.push_back(Checkpoint_Words(r.RealName, Of(r)));
  return out;
}

std::string Ledger_Name(std::string_view real_name) {
  const std::string q = Log_Name(real_name);
  // Log_Name's result is taken to be in quotes. Cutting them off gives the same key that Name()
  // gets from a quoted word in a log line.
  return q.substr(1, q.size() - 2);
}

namespace {

// Words of a line; a quoted name is one word, kept with its quotes.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    if (s[i] == '"') {
      j = s.find('"', i + 1);
      // A quote that is never closed takes the rest of the line as one word, which Name() then
      // turns down unless it happens to end in a quote.
      j = j == std::string_view::npos ? s.size() : j + 1;
    } else {
      while (j < s.size() && s[j] != ' ') ++j;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<int64_t> Number(std::string_view w) {
  int64_t v = 0;
  const char* end = w.data() + w.size();
  auto [p, ec] = std::from_chars(w.data(), end, v);
  // The whole word must be the number: "12x", an empty word and a value too large for 64 bits all
  // give nothing.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<std::string> Name(std::string_view w) {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return std::nullopt;
  return std::string(w.substr(1, w.size() - 2));
}

// "YYYY-MM-DD" and "HH:MM:SS" as seconds.
std::optional<int64_t> Stamp_Seconds(std::string_view date, std::string_view time) {
  if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' || time[2] != ':' || time[5] != ':')
    return std::nullopt;
  // A part that is no number becomes -1, which the range checks below turn down along with real
  // values out of range.
  auto n = [](std::string_view w) { return Number(w).value_or(-1); };
  const int64_t y = n(date.substr(0, 4)), mo = n(date.substr(5, 2)), d = n(date.substr(8, 2));
  const int64_t h = n(time.substr(0, 2)), mi = n(time.substr(3, 2)), s = n(time.substr(6, 2));
  // Second 60 is let through, as a leap second is written that way.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
    return std::nullopt;
  return Days_From_Civil(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d)) * 86400 + h * 3600 +
         mi * 60 + s;
}

// Index into the two-element arrays of an entry and a day, 0 for gold and 1 for gems. Callers must
// test for -1 before using it.
int Field(std::string_view what) { return what == "gold" ? 0 : what == "gems" ? 1 : -1; }

struct Customer {
  std::string Name;
  bool StartKnown = false;  // 0 before its first line: a complete checkpoint set went before
  std::vector<LedgerEntry> Entries;
  bool Mapped = true;       // its name still stands for it (not deleted or renamed away)
};

class Books {
 public:
  explicit Books(LedgerResult& res) : res_(res) {}

  void Read(const std::string& line) {
    ++res_.Lines;
    ++line_no_;
    const std::vector<std::string_view> w = Words(line);
    std::optional<int64_t> secs;
    if (w.size() >= 5 && w[2] == "node" && Number(w[3])) secs = Stamp_Seconds(w[0], w[1]);
    if (!secs) {
      ++res_.Junk;
      return;
    }
    LedgerEntry e;
    e.Stamp = std::string(w[0]) + " " + std::string(w[1]);
    e.Seconds = *secs;
    e.Line = line_no_;
    // The words are views into the line itself, so the distance between the pointers is the offset
    // where the event's text starts.
    const size_t text_at = static_cast<size_t>(w[4].data() - line.data());
    e.Text = line.substr(text_at);
    const int node = static_cast<int>(*Number(w[3]));
    const std::vector<std::string_view> ev(w.begin() + 4, w.end());
    if (!Event(ev, e, node, std::string(w[0]))) ++res_.Junk;
  }

  void Finish(const std::vector<BankPlayerRec>& file, std::string_view now) {
    const std::optional<int64_t> now_secs =
        now.size() == 19 ? Stamp_Seconds(now.substr(0, 10), now.substr(11)) : std::nullopt;
    std::map<std::string, int64_t> where;
    for (size_t i = 0; i < file.size(); ++i) {
      if (Is_Deleted_Record(file[i])) continue;
      const std::string n = Ledger_Name(file[i].RealName);
      if (where.count(n)) continue;  // the visit and the editor use the first
      where[n] = static_cast<int64_t>(i);
      if (!id_.count(n)) {
        // Before a whole-file line the log may simply not reach back to this customer, so he is
        // counted and not judged. After one, he is entered with a start of 0, and whatever he
        // holds shows up as a break.
        if (!baseline_) {
          ++res_.Unseen;
          continue;
        }
        Id(n);
      }
    }
    // The closing entry changes nothing and carries the file's balances, or 0 for a customer
    // without a record under his name. Bob at 600 by the log but gone from the file thus gives a
    // break of -600.
    for (Customer& c : custs_) {
      LedgerEntry last;
      last.Stamp = std::string(now);
      last.Seconds = now_secs.value_or(0);
      last.Text = "(BANKPLAY.DAT now)";
      last.Moves[0] = last.Moves[1] = true;
      int64_t record = -1;
      if (c.Mapped && where.count(c.Name)) {
        record = where[c.Name];
        last.After[0] = file[static_cast<size_t>(record)].BankGold;
        last.After[1] = file[static_cast<size_t>(record)].BankGems;
      }
      // Copied before the closing entry is added, so the history holds log lines only. When a
      // deleted customer and a later one share a name, the one the name still stands for wins.
      if (c.Mapped || !res_.History.count(c.Name)) res_.History[c.Name] = c.Entries;
      c.Entries.push_back(last);
      for (int f = 0; f < 2; ++f) Reconcile(c, f, record);
    }
  }

 private:
  // Finds the customer a name stands for now, or starts a new one. The result is a position in
  // custs_, which stays valid because customers are never removed from it, even when deleted.
  size_t Id(const std::string& name) {
    auto it = id_.find(name);
    if (it != id_.end()) return it->second;
    Customer c;
    c.Name = name;
    c.StartKnown = baseline_;
    custs_.push_back(c);
    return id_[name] = custs_.size() - 1;
  }

  void Add(size_t id, const LedgerEntry& e) { custs_[id].Entries.push_back(e); }

  // One event; false when it is a money event whose words do not parse.
  bool Event(const std::vector<std::string_view>& w, LedgerEntry& e, int node, const std::string& day) {
    const std::string_view ev = w[0];
    if (ev == "deposit" || ev == "withdraw" || ev == "interest" || ev == "repair") {
      // The short form has no balances after the name, so there is nothing to check it against.
      if (w.size() == 4) return Old_Line();
      if (w.size() != 8 || w[4] != "bank" || w[6] != "gems") return false;
      const int f = Field(w[1]);
      const auto n = Number(w[2]);
      const auto name = Name(w[3]);
      const auto g = Number(w[5]), m = Number(w[7]);
      if (f < 0 || !n || !name || !g || !m) return false;
      // Both balances are checked though one moved: "deposit gold 400 "Ann" bank 1500 gems 10"
      // changes gold by 400 and gems by 0, and still says that gems must be 10.
      e.Moves[0] = e.Moves[1] = true;
      e.Change[f] = ev == "withdraw" ? -*n : *n;
      e.After[0] = *g;
      e.After[1] = *m;
      ++res_.Money;
      Add(Id(*name), e);
      DayMoney& d = res_.Days[day];
      if (ev == "deposit") d.Deposits[f] += *n;
      if (ev == "withdraw") d.Withdrawals[f] += *n;
      if (ev == "interest") d.Interest[f] += *n;
      return true;
    }
    if (ev == "transfer") {
      if (w.size() == 6) return Old_Line();
      if (w.size() != 14 || w[4] != "to" || w[6] != "bank" || w[8] != "gems" || w[10] != "to-bank" ||
          w[12] != "to-gems")
        return false;
      const int f = Field(w[1]);
      const auto n = Number(w[2]);
      const auto from = Name(w[3]), to = Name(w[5]);
      const auto g = Number(w[7]), m = Number(w[9]), tg = Number(w[11]), tm = Number(w[13]);
      if (f < 0 || !n || !from || !to || !g || !m || !tg || !tm) return false;
      ++res_.Money;
      // One line becomes an entry for each side with the same stamp and text: 500 gold from Ann to
      // Bob is -500 for her and +500 for him, each with its own balances after.
      LedgerEntry out = e, in = e;
      out.Moves[0] = out.Moves[1] = in.Moves[0] = in.Moves[1] = true;
      out.Change[f] = -*n;
      out.After[0] = *g;
      out.After[1] = *m;
      in.Change[f] = *n;
      in.After[0] = *tg;
      in.After[1] = *tm;
      Add(Id(*from), out);
      Add(Id(*to), in);
      res_.Days[day].Transfers[f] += *n;
      return true;
    }
    if (ev == "balance" || ev == "restored") {
      // A checkpoint of the rewrite, or a balance the backup put back.
      if (w.size() != 6 || w[2] != "gold" || w[4] != "gems") return false;
      const auto name = Name(w[1]);
      const auto g = Number(w[3]), m = Number(w[5]);
      if (!name || !g || !m) return false;
      ++res_.Money;
      const bool restored = ev == "restored";
      e.Moves[0] = e.Moves[1] = true;
      // A plain checkpoint is still held against the running sum and can be a break. A restored
      // balance replaces the sum.
      e.Sets = restored;
      e.After[0] = *g;
      e.After[1] = *m;
      const size_t id = Id(*name);
      Add(id, e);
      (restored ? restored_ : set_)[node].insert(id);
      return true;
    }
    if (ev == "restore") {
      // The backup's balances replace everyone's: whoever it does not name
      // has nothing from now on, and says so.
      std::set<size_t>& in = restored_[node];
      for (size_t id = 0; id < custs_.size(); ++id) {
        if (in.count(id) || !custs_[id].Mapped) continue;
        LedgerEntry gone = e;
        gone.Moves[0] = gone.Moves[1] = true;
        gone.Sets = true;
        Add(id, gone);
      }
      in.clear();
      baseline_ = true;
      return true;
    }
    // Must come before the next test, which would otherwise set everyone without a checkpoint to
    // 0.
    if (ev == "remap" && w.back() == "unchanged") return true;
    if (ev == "rewrite" || ev == "remap") {
      // A whole new file: whoever has no checkpoint in it was dropped (had
      // nothing), and from now on a new name starts at 0.
      std::set<size_t>& in = set_[node];
      for (size_t id = 0; id < custs_.size(); ++id) {
        if (in.count(id) || !custs_[id].Mapped) continue;
        // Unlike after a restore, this 0 is not marked as set, so a customer dropped while he
        // still had 600 gold shows as a break of -600.
        LedgerEntry gone = e;
        gone.Moves[0] = gone.Moves[1] = true;
        Add(id, gone);
      }
      in.clear();
      baseline_ = true;
      return true;
    }
    if (ev == "edit") {
      if (w.size() < 6 || w[4] != "->") return false;
      const auto name = Name(w[1]);
      if (!name) return false;
      if (w[2] == "RealName") {
        const auto to = Name(w[5]);
        if (!to) return false;
        Rename(*name, Ledger_Name(*to));
        return true;
      }
      const int f = w[2] == "BankGold" ? 0 : w[2] == "BankGems" ? 1 : -1;
      if (f < 0) return true;
      const auto old = Number(w[3]), now = Number(w[5]);
      if (!old || !now) return false;
      ++res_.Money;
      // An edit names one balance, so the other stays unmarked and Reconcile passes over this line
      // for it.
      e.Moves[f] = true;
      e.Change[f] = *now - *old;
      e.After[f] = *now;
      Add(Id(*name), e);
      return true;
    }
    if (ev == "delete") {
      if (w.size() < 6 || w[2] != "gold" || w[4] != "gems") return false;
      const auto name = Name(w[1]);
      const auto g = Number(w[3]), m = Number(w[5]);
      if (!name || !g || !m) return false;
      ++res_.Money;
      e.Moves[0] = e.Moves[1] = true;
      // Takes away what the editor discarded and expects 0. If the lines gave Zed 5 gold and the
      // delete says 9, the sum is -4 and the break is 4.
      e.Change[0] = -*g;
      e.Change[1] = -*m;
      const size_t id = Id(*name);
      Add(id, e);
      custs_[id].Mapped = false;
      // Frees the name, so a later customer called the same starts an account of his own.
      id_.erase(*name);
      return true;
    }
    return true;  // the other events move none of this bank's money
  }

  bool Old_Line() {
    ++res_.Unbalanced;
    return true;
  }

  void Rename(const std::string& from, const std::string& to) {
    if (from == to) return;
    const size_t id = Id(from);
    id_.erase(from);
    // A customer who already had the new name loses it to the renamed one, but his entries stay
    // and are still reconciled.
    if (auto it = id_.find(to); it != id_.end()) custs_[it->second].Mapped = false;
    id_[to] = id;
    custs_[id].Name = to;
  }

  // One balance of one customer along its lines. A line that does not
  // agree may only be out of order (the lines of one save go out after the
  // database's lock is released, so another node's may come first): it
  // stands when the lines that follow within the window bring the sum back
  // to a balance among them.
  void Reconcile(const Customer& c, int f, int64_t record) {
    std::vector<const LedgerEntry*> e;
    for (const LedgerEntry& x : c.Entries)
      if (x.Moves[f]) e.push_back(&x);
    bool known = c.StartKnown;
    int64_t r = 0;
    std::string last_ok;
    for (size_t i = 0; i < e.size();) {
      const LedgerEntry& x = *e[i];
      if (x.Sets) {
        r = x.After[f];
        known = true;
        last_ok = x.Stamp;
        ++i;
        continue;
      }
      if (!known) {
        // With no known start, the balance before the first line is worked out from it: a deposit
        // of 10 that leaves 110 means 100 before. That line therefore always agrees.
        r = x.After[f] - x.Change[f];
        known = true;
      }
      r += x.Change[f];
      if (r == x.After[f]) {
        last_ok = x.Stamp;
        ++i;
        continue;
      }
      int64_t rr = r;
      std::set<int64_t> afters{x.After[f]};
      bool resolved = false;
      // From 100, "+20 leaves 170" gives 120 and does not agree. The next line, "+50 leaves 150",
      // brings the sum to 170, a balance already seen, so both stand and the walk goes on after
      // them.
      for (size_t j = i + 1; j < e.size() && e[j]->Seconds - x.Seconds <= kLedgerWindowSeconds; ++j) {
        rr += e[j]->Change[f];
        afters.insert(e[j]->After[f]);
        if (afters.count(rr)) {
          r = rr;
          last_ok = e[j]->Stamp;
          i = j + 1;
          resolved = true;
          break;
        }
      }
      if (resolved) continue;
      res_.Breaks.push_back({c.Name, f == 0 ? "gold" : "gems", x.After[f] - r, last_ok, x.Stamp, record});
      // Going on from the logged balance keeps one unlogged change from being reported again at
      // each later line.
      r = x.After[f];
      last_ok = x.Stamp;
      ++i;
    }
  }

  LedgerResult& res_;
  size_t line_no_ = 0;
  bool baseline_ = false;
  // A customer's position here is his id in id_, set_ and restored_, so the order must not change.
  std::vector<Customer> custs_;
  std::map<std::string, size_t> id_;
  std::map<int, std::set<size_t>> set_;  // each node's checkpoints since its last whole-file line
  std::map<int, std::set<size_t>> restored_;  // each node's restored balances since its last restore line
};

}  // namespace

LedgerResult Reconcile_Ledger(const std::vector<std::string>& lines, const std::vector<BankPlayerRec>& file,
                              std::string_view now) {
  LedgerResult res;
  Books books(res);
  for (const std::string& l : lines) books.Read(l);
  // Finish adds the closing entries, so it is called once, after the last line.
  books.Finish(file, now);
  return res;
}

}  // namespace tlb
