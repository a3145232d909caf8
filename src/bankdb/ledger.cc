#include "bankdb/ledger.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/text.h"

namespace tlb {

namespace {

// Nodes whose open visits are followed: every node a visit can have (/N
// takes 1 to 65535); a log of more is no bank's and costs no more memory.
constexpr size_t kMaxNodes = 65536;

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
      for (Coin f : kCoins) {
        const int64_t paid = At(after, f) - At(base, f);
        if (paid == 0) continue;
        HeldMove m;
        m.Text = std::string("interest ") + Coin_Word(f) + " " + std::to_string(paid) + " " + Log_Name(o.RealName);
        At(m.Change, f) = paid;
        interest.push_back(m);
      }
      checkpoints.push_back(Checkpoint_Words(n.RealName, after));
    }
    for (std::string& l : Move_Lines(interest, o.RealName, Of(o), after)) out.push_back(std::move(l));
  }
  for (std::string& l : checkpoints) out.push_back(std::move(l));
  return out;
}

std::vector<std::string> Checkpoint_Lines(const std::vector<BankPlayerRec>& recs) {
  std::vector<std::string> out;
  for (const BankPlayerRec& r : recs)
    if (!Is_Deleted_Record(r)) out.push_back(Checkpoint_Words(r.RealName, Of(r)));
  return out;
}

const char* Coin_Word(Coin c) { return c == Coin::Gold ? "gold" : "gems"; }

std::optional<Coin> Coin_Named(std::string_view word) {
  if (word == "gold") return Coin::Gold;
  if (word == "gems") return Coin::Gems;
  return std::nullopt;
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

// "YYYY-MM-DD" and "HH:MM:SS" make a stamp.
bool Is_Stamp(std::string_view date, std::string_view time) {
  if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' || time[2] != ':' || time[5] != ':')
    return false;
  auto n = [](std::string_view w) { return Number(w).value_or(-1); };
  const int64_t y = n(date.substr(0, 4)), mo = n(date.substr(5, 2)), d = n(date.substr(8, 2));
  const int64_t h = n(time.substr(0, 2)), mi = n(time.substr(3, 2)), s = n(time.substr(6, 2));
  return y >= 0 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 &&
         s <= 60;
}

// The word after `key` in a line's words ("user" "\"sysop\"").
std::string_view After_Word(const std::vector<std::string_view>& w, std::string_view key) {
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == key) return w[i + 1];
  return {};
}

// One balance of one customer along its lines: the balance the log
// explains so far, and the lines not yet agreed with (out of order, or a
// break once the window has passed them).
struct Track {
  bool Known = false;
  int64_t R = 0;
  std::string LastOk;
  int64_t LastOkLine = 0;
  std::vector<LedgerEntry> Pending;
  // The last break of this balance while no edit has come since, and what
  // the log explains without it: an edit back to that puts it right, with
  // or without lines (a rewrite's checkpoint) in between.
  size_t Open = SIZE_MAX;
  uint64_t OpenEpoch = 0;
  int64_t Explained = 0;
};

struct Customer {
  std::string Name;
  bool StartKnown = false;  // 0 before its first line: a complete checkpoint set went before
  bool Vouched = false;     // a checkpoint of it was read
  bool Mapped = true;       // its name still stands for it (not deleted or renamed away)
  bool Keep = false;        // its history is kept
  bool Crowd = false;       // stands for every name past kMaxCustomers: not followed
  Track Gold, Gems;
  std::vector<LedgerEntry> History;
  Track& T(Coin c) { return c == Coin::Gold ? Gold : Gems; }
};

// A break as found, by customer: its record is known at the end.
struct Found {
  size_t Id;
  LedgerBreak B;
};

// What a handler gets: the event's words, the entry so far, the node.
struct Event {
  const std::vector<std::string_view>& W;
  LedgerEntry& E;
  int Node;
  std::string_view Day;
};

}  // namespace

struct Ledger::Impl {
  explicit Impl(LedgerOptions o) : opt(std::move(o)) {}

  LedgerOptions opt;
  LedgerResult res;
  bool baseline = false;
  int64_t accept_line = 0;  // the last sign-off's line (0: none)
  std::vector<Customer> custs;
  std::unordered_map<std::string, size_t> id;
  std::map<int, std::set<size_t>> set;       // each node's checkpoints since its last whole-file line
  std::map<int, std::set<size_t>> restored;  // each node's restored balances since its last restore line
  std::map<int, std::set<size_t>> accepting; // a sign-off's checkpoints, by node, while they come
  // Each "note dropped": its line, its node and the customers it names
  // (Any: an older program's note, which named none).
  struct DropNote {
    int64_t Line = 0;
    int Node = 0;
    bool Any = false;
    std::vector<std::string> Names;
  };
  std::vector<DropNote> notes;
  std::vector<Found> found;
  uint64_t epoch = 0;  // of `found`: a sign-off empties it
  std::map<int, Incident> open_visits;  // each node's start without its end yet
  size_t crowd = SIZE_MAX;  // the customer of names past the limit, once there is one

  using Handler = bool (Impl::*)(const Event&);
  static const std::map<std::string_view, Handler>& Handlers() {
    static const std::map<std::string_view, Handler> table = {
        {"deposit", &Impl::On_Move},        {"withdraw", &Impl::On_Move},       {"interest", &Impl::On_Move},
        {"repair", &Impl::On_Move},         {"transfer", &Impl::On_Transfer},   {"balance", &Impl::On_Checkpoint},
        {"restored", &Impl::On_Checkpoint}, {"restore", &Impl::On_Restore},     {"rewrite", &Impl::On_Whole_File},
        {"remap", &Impl::On_Whole_File},    {"edit", &Impl::On_Edit},           {"delete", &Impl::On_Delete},
        {"accept", &Impl::On_Accept},       {"intent", &Impl::On_Intent},       {"note", &Impl::On_Note},
        {"lord-deposit", &Impl::On_Lord},   {"lord-withdraw", &Impl::On_Lord},  {"save-failed", &Impl::On_Lord},
        {"error", &Impl::On_Error},         {"start", &Impl::On_Start},         {"end", &Impl::On_End},
    };
    return table;
  }

  void Read(std::string_view line) {
    ++res.Lines;
    if (line.find('\0') != std::string_view::npos) {
      ++res.Junk;
      return;
    }
    const std::vector<std::string_view> w = Words(line);
    if (w.size() < 5 || w[2] != "node" || !Number(w[3]) || !Is_Stamp(w[0], w[1])) {
      ++res.Junk;
      return;
    }
    LedgerEntry e;
    e.Stamp = std::string(w[0]) + " " + std::string(w[1]);
    if (res.First.empty()) res.First = e.Stamp;
    e.Line = res.Lines;
    e.Text = std::string(line.substr(static_cast<size_t>(w[4].data() - line.data())));
    const int node = static_cast<int>(*Number(w[3]));
    e.Node = node;
    const std::vector<std::string_view> ev(w.begin() + 4, w.end());
    if (ev[0] != "balance") Close_Accept(node, e);
    const auto& table = Handlers();
    const auto h = table.find(ev[0]);
    if (h == table.end()) return;  // the other events move none of this bank's money
    if (!(this->*(h->second))(Event{ev, e, node, w[0]})) ++res.Junk;
  }

  // --- the handlers: false when a money line's words do not parse ---

  bool On_Move(const Event& v) {
    const auto& w = v.W;
    if (w.size() == 4) return Old_Line();
    if (w.size() != 8 || w[4] != "bank" || w[6] != "gems") return false;
    const auto f = Coin_Named(w[1]);
    const auto n = Number(w[2]);
    const auto name = Name(w[3]);
    const auto g = Number(w[5]), m = Number(w[7]);
    if (!f || !n || !name || !g || !m) return false;
    LedgerEntry& e = v.E;
    e.Moves = {true, true};
    At(e.Change, *f) = w[0] == "withdraw" ? -*n : *n;
    e.After = {*g, *m};
    ++res.Money;
    Add(Id(*name), e);
    if (DayMoney* d = Day(v.Day)) {
      if (w[0] == "deposit") At(d->Deposits, *f) += *n;
      if (w[0] == "withdraw") At(d->Withdrawals, *f) += *n;
      if (w[0] == "interest") At(d->Interest, *f) += *n;
    }
    return true;
  }

  bool On_Transfer(const Event& v) {
    const auto& w = v.W;
    if (w.size() == 6) return Old_Line();
    if (w.size() != 14 || w[4] != "to" || w[6] != "bank" || w[8] != "gems" || w[10] != "to-bank" ||
        w[12] != "to-gems")
      return false;
    const auto f = Coin_Named(w[1]);
    const auto n = Number(w[2]);
    const auto from = Name(w[3]), to = Name(w[5]);
    const auto g = Number(w[7]), m = Number(w[9]), tg = Number(w[11]), tm = Number(w[13]);
    if (!f || !n || !from || !to || !g || !m || !tg || !tm) return false;
    ++res.Money;
    LedgerEntry out = v.E, in = v.E;
    out.Moves = in.Moves = {true, true};
    At(out.Change, *f) = -*n;
    out.After = {*g, *m};
    At(in.Change, *f) = *n;
    in.After = {*tg, *tm};
    Add(Id(*from), out);
    Add(Id(*to), in);
    if (DayMoney* d = Day(v.Day)) At(d->Transfers, *f) += *n;
    return true;
  }

  // A checkpoint of the rewrite or the sign-off, or a balance the backup put back.
  bool On_Checkpoint(const Event& v) {
    const auto& w = v.W;
    if (w.size() != 6 || w[2] != "gold" || w[4] != "gems") return false;
    const auto name = Name(w[1]);
    const auto g = Number(w[3]), m = Number(w[5]);
    if (!name || !g || !m) return false;
    const bool is_restore = w[0] == "restored";
    return Checkpoint(v, *name, {*g, *m}, is_restore);
  }

  bool Checkpoint(const Event& v, const std::string& name, const Balances& b, bool sets) {
    ++res.Money;
    LedgerEntry& e = v.E;
    e.Moves = {true, true};
    e.Sets = sets;
    e.Checkpoint = true;
    e.After = b;
    const size_t i = Id(name);
    auto acc = accepting.find(v.Node);
    if (!sets && acc != accepting.end()) {
      e.Accept = true;
      acc->second.insert(i);
    }
    Add(i, e);
    (sets ? restored : set)[v.Node].insert(i);
    return true;
  }

  // The backup's balances replace everyone's: whoever it does not name has
  // nothing from now on, and says so.
  bool On_Restore(const Event& v) {
    std::set<size_t>& in = restored[v.Node];
    for (size_t i = 0; i < custs.size(); ++i) {
      if (in.count(i) || !custs[i].Mapped) continue;
      LedgerEntry gone = v.E;
      gone.Moves = {true, true};
      gone.Sets = true;
      Add(i, gone);
    }
    in.clear();
    baseline = true;
    return true;
  }

  // A whole new file: whoever has no checkpoint in it was dropped (had
  // nothing), and from now on a new name starts at 0.
  bool On_Whole_File(const Event& v) {
    if (v.W[0] == "remap" && v.W.back() == "unchanged") return true;
    std::set<size_t>& in = set[v.Node];
    for (size_t i = 0; i < custs.size(); ++i) {
      if (in.count(i) || !custs[i].Mapped) continue;
      LedgerEntry gone = v.E;
      gone.Moves = {true, true};
      Add(i, gone);
    }
    in.clear();
    baseline = true;
    return true;
  }

  bool On_Edit(const Event& v) {
    const auto& w = v.W;
    if (w.size() < 6 || w[4] != "->") return false;
    const auto name = Name(w[1]);
    if (!name) return false;
    if (w[2] == "RealName") {
      const auto to = Name(w[5]);
      if (!to) return false;
      Rename(*name, Ledger_Name(*to));
      return true;
    }
    const std::optional<Coin> f = w[2] == "BankGold" ? std::optional(Coin::Gold)
                                  : w[2] == "BankGems" ? std::optional(Coin::Gems)
                                                       : std::nullopt;
    if (!f) return true;
    const auto old = Number(w[3]), now = Number(w[5]);
    if (!old || !now) return false;
    ++res.Money;
    LedgerEntry& e = v.E;
    e.Moves[*f] = true;
    e.Edit = true;
    e.Who = Name(After_Word(w, "user")).value_or("?");
    At(e.Change, *f) = *now - *old;
    At(e.After, *f) = *now;
    Add(Id(*name), e);
    if (DayMoney* d = Day(v.Day)) {
      At(d->Sysop, *f) += *now - *old;
      Itemise(v.E, e.Who, *name, std::string(Coin_Word(*f)) + " " + Money(*old) + " -> " + Money(*now));
    }
    return true;
  }

  bool On_Delete(const Event& v) {
    const auto& w = v.W;
    if (w.size() < 6 || w[2] != "gold" || w[4] != "gems") return false;
    const auto name = Name(w[1]);
    const auto g = Number(w[3]), m = Number(w[5]);
    if (!name || !g || !m) return false;
    ++res.Money;
    LedgerEntry& e = v.E;
    e.Moves = {true, true};
    e.Change = {-*g, -*m};
    const size_t i = Id(*name);
    Add(i, e);
    custs[i].Mapped = false;
    id.erase(*name);
    if (DayMoney* d = Day(v.Day)) {
      d->Sysop.Gold -= *g;
      d->Sysop.Gems -= *m;
      Itemise(v.E, Name(After_Word(w, "user")).value_or("?"), *name,
              "deleted with gold " + Money(*g) + ", gems " + Money(*m));
    }
    return true;
  }

  // The day's money of a line, if the table counts that day.
  DayMoney* Day(std::string_view day) {
    if (!opt.Since.empty() && day < opt.Since) return nullptr;
    return &res.Days[std::string(day)];
  }

  void Itemise(const LedgerEntry& e, std::string who, const std::string& name, std::string what) {
    if (res.Sysop.size() >= kMaxIncidents) {
      ++res.More_Sysop;
      return;
    }
    res.Sysop.push_back({e.Stamp, e.Node, std::move(who), name, std::move(what)});
  }

  static std::string Money(int64_t v) { return std::to_string(v); }

  // A sign-off: what went before is taken as it stands; its checkpoints follow.
  bool On_Accept(const Event& v) {
    found.clear();
    res.More_Breaks = 0;
    res.Refused.clear();
    res.More_Refused = 0;
    for (IncidentList& l : res.Incidents) l = {};
    if (opt.Since.empty()) {  // the table of days starts again too
      res.Days.clear();
      res.Sysop.clear();
      res.More_Sysop = 0;
    }
    open_visits.clear();  // taken as they stood, like the rest
    ++epoch;
    accept_line = v.E.Line;
    accepting[v.Node].clear();
    res.Signed_At = v.E.Stamp;
    res.Signed_By = Name(After_Word(v.W, "user")).value_or("?");
    return true;
  }

  // Whoever the sign-off's checkpoints did not name is not in the file: nothing.
  void Close_Accept(int node, const LedgerEntry& at) {
    auto it = accepting.find(node);
    if (it == accepting.end()) return;
    for (size_t i = 0; i < custs.size(); ++i) {
      if (it->second.count(i) || !custs[i].Mapped) continue;
      LedgerEntry gone = at;
      gone.Text = "(not in the sign-off)";
      gone.Moves = {true, true};
      gone.Accept = true;
      Feed_All(i, gone);
    }
    accepting.erase(it);
    baseline = true;
  }

  // The recovery of a save cut in two: completed or rolled back is a
  // checkpoint; kept is money nobody can place yet.
  bool On_Intent(const Event& v) {
    const auto& w = v.W;
    if (w.size() > 1 && w[1] == "refused") return On_Refused(v);
    if (w.size() < 7 || !Name(w[2])) return false;
    const std::string name = *Name(w[2]);
    if (w[1] == "completed" || w[1] == "rolled-back") {
      if (w[3] != "bank" || w[5] != "gems") return false;
      const auto g = Number(w[4]), m = Number(w[6]);
      if (!g || !m) return false;
      const bool done = w[1] == "completed";
      Note_Incident(done ? IncidentKind::IntentCompleted : IncidentKind::IntentRolledBack, v,
                    "a save of " + std::string(w[2]) + " cut in two, " +
                        (done ? "finished from TLBPAIR.DAT" : "rolled back (none of it had landed)") + ": now gold " +
                        std::string(w[4]) + ", gems " + std::string(w[6]));
      return Checkpoint(v, name, {*g, *m}, false);
    }
    if (w[1] != "kept") return true;
    if (w[3] != "gold" || w[5] != "gems") return false;
    const auto g = Number(w[4]), m = Number(w[6]);
    if (!g || !m) return false;
    Note_Incident(IncidentKind::IntentKept, v,
                  "a save of " + std::string(w[2]) + " cut in two could not be settled and was kept aside (gold " +
                      std::string(w[4]) + ", gems " + std::string(w[6]) + "): see the breaks");
    const size_t i = Id(name);
    Keep_History(i, v.E);
    const Balances kept{*g, *m};
    for (Coin f : kCoins) {
      const int64_t d = At(kept, f);
      if (d == 0) continue;
      LedgerBreak b;
      b.What = f;
      b.Amount = d;
      b.From = b.To = v.E.Stamp;
      b.FromLine = b.ToLine = v.E.Line;
      b.Cause = BreakCause::IntentKept;
      b.Excerpt = v.E.Text;
      Found_Break(i, std::move(b));
    }
    return true;
  }

  // intent refused reason "<why>" aside "<file>": a save's intent nobody
  // applied, kept for the sysop.
  bool On_Refused(const Event& v) {
    const auto why = Name(After_Word(v.W, "reason"));
    if (!why) return false;
    const std::string aside = Name(After_Word(v.W, "aside")).value_or("");
    Note_Incident(IncidentKind::IntentRefused, v,
                  "a save's intent refused (" + *why + ")" + (aside.empty() ? "" : ", set aside as " + aside));
    if (res.Refused.size() >= kMaxBreaks) {
      ++res.More_Refused;
      return true;
    }
    res.Refused.push_back({v.E.Stamp, v.Node, *why, Name(After_Word(v.W, "aside")).value_or(""), v.E.Line});
    return true;
  }

  // note dropped <n> lines ["name" ... | none]: the lines a program lost,
  // and whose.
  bool On_Note(const Event& v) {
    if (v.W.size() >= 4 && v.W[1] != "dropped") return On_Other_Note(v);
    if (v.W.size() < 4 || v.W[3] != "lines") return true;
    const auto n = Number(v.W[2]);
    if (!n) return false;
    res.Dropped += *n;
    const std::string names = Rest(v, 4);
    const std::string whose = names.empty() ? "" : names == "none" ? " (about no customer)" : " (" + names + ")";
    Note_Incident(IncidentKind::Dropped, v,
                  std::string(v.W[2]) + (*n == 1 ? " line" : " lines") + " lost: the log could not take them" + whose);
    if (notes.size() >= kMaxBreaks * 10) return true;
    DropNote note{v.E.Line, v.Node, v.W.size() == 4, {}};
    for (size_t k = 4; k < v.W.size(); ++k)
      if (const auto name = Name(v.W[k])) note.Names.push_back(*name);
    notes.push_back(std::move(note));
    return true;
  }

  // The notes of things mended on their own: each an incident, in words.
  bool On_Other_Note(const Event& v) {
    const auto& w = v.W;
    if (w[1] == "rewrite" && w.size() >= 5 && w[3] == "day" && (w[2] == "settled" || w[2] == "rolled-back")) {
      const bool settled = w[2] == "settled";
      Note_Incident(settled ? IncidentKind::RewriteSettled : IncidentKind::RewriteRolledBack, v,
                    "the daily rewrite of " + std::string(w[4]) + " was cut before its stamp; " +
                        (settled ? "settled (the new file was in place)" : "rolled back and done again"));
    } else if (w[1] == "leftover" && w[2] == "removed") {
      const std::string age = std::string(After_Word(w, "age"));
      Note_Incident(IncidentKind::Leftover, v,
                    "a killed run's work file removed: " + std::string(w[3]) + (age.empty() ? "" : ", " + age + " s old"));
    } else if (w[1] == "clock-behind") {
      const std::string host = std::string(After_Word(w, "host"));
      Note_Incident(IncidentKind::ClockBehind, v,
                    "this host's date " + std::string(After_Word(w, "today")) + " is behind the day stamp " +
                        std::string(After_Word(w, "stamp")) + (host.empty() ? "" : " (host " + host + ")") +
                        ": no new day until it catches up");
    } else if (w[1] == "torn-tail") {
      const bool sealed = w.back() == "sealed";
      Note_Incident(IncidentKind::TornTail, v,
                    "a torn end of the log (" + std::string(w[2]) + " bytes, half a line a killed program or a "
                        "power cut left) " + (sealed ? "sealed as a junk line" : "cut back to the last whole line"));
    }
    return true;
  }

  // error "<message>": as the program said it.
  bool On_Error(const Event& v) {
    std::string text = v.W.size() > 1 ? Rest(v, 1) : "";
    if (const auto q = Name(text)) text = *q;
    Note_Incident(IncidentKind::Error, v, "error: " + text);
    return true;
  }

  // A visit's start and end on its node: a start with none before the
  // node's next start (or the log's end) is a visit killed or cut off.
  bool On_Start(const Event& v) {
    const std::string who = v.W.size() > 1 ? std::string(v.W[1]) : "?";
    Keep_Named(who, v.E);
    Unended(v.Node, "the next start on the node, at " + v.E.Stamp);
    if (open_visits.size() < kMaxNodes) open_visits[v.Node] = {v.E.Stamp, v.Node, v.E.Line, who};
    return true;
  }

  bool On_End(const Event& v) {
    open_visits.erase(v.Node);
    if (v.W.size() > 4) Keep_Named(v.W.back(), v.E);
    return true;
  }

  void Unended(int node, const std::string& until) {
    auto it = open_visits.find(node);
    if (it == open_visits.end()) return;
    Incident i = std::move(it->second);
    open_visits.erase(it);
    i.What = "a visit of " + i.What + " that never ended (killed or cut off?): no end line before " + until;
    Note_Incident(IncidentKind::Unended, std::move(i));
  }

  void Note_Incident(IncidentKind k, const Event& v, std::string what) {
    Note_Incident(k, Incident{v.E.Stamp, v.Node, v.E.Line, std::move(what)});
  }

  void Note_Incident(IncidentKind k, Incident i) {
    IncidentList& l = res.Incidents[static_cast<size_t>(k)];
    ++l.Count;
    if (l.Shown.size() < kMaxIncidents) l.Shown.push_back(std::move(i));
  }

  // The event's words from the k-th on, as the line has them.
  static std::string Rest(const Event& v, size_t k) {
    if (k >= v.W.size()) return {};
    return v.E.Text.substr(static_cast<size_t>(v.W[k].data() - v.W[0].data()));
  }

  // LORD's bank and a save given up move nothing of this bank: history only.
  bool On_Lord(const Event& v) {
    if (v.W[0] == "save-failed") On_Save_Failed(v);
    const std::string_view w = v.W[0] == "save-failed" ? (v.W.size() > 1 ? v.W[1] : "") : (v.W.size() > 3 ? v.W[3] : "");
    if (const auto name = Name(w)) Keep_History(Id(*name), v.E);
    return true;
  }

  void On_Save_Failed(const Event& v) {
    const std::string who = v.W.size() > 1 ? std::string(v.W[1]) : "?";
    const auto why = Name(After_Word(v.W, "reason"));
    std::string moves;
    for (size_t k = 2; k + 1 < v.W.size() && v.W[k] != "reason"; k += 2)
      moves += (moves.empty() ? "" : ", ") + std::string(v.W[k]) + " " + std::string(v.W[k + 1]);
    Note_Incident(IncidentKind::SaveFailed, v,
                  "a save of " + who + " given up" + (why ? " (" + *why + ")" : "") +
                      ": nothing of it was written" + (moves.empty() ? "" : "; its changes: " + moves));
  }

  bool Old_Line() {
    ++res.Unbalanced;
    return true;
  }

  // --- customers ---

  size_t Id(const std::string& name) {
    auto it = id.find(name);
    if (it != id.end()) return it->second;
    if (custs.size() >= kMaxCustomers) return Crowd();
    Customer c;
    c.Name = name;
    c.StartKnown = baseline;
    c.Keep = opt.HistoryAll || Up_Str(name) == Up_Str(opt.History);
    custs.push_back(std::move(c));
    return id[name] = custs.size() - 1;
  }

  // Memory stays bounded whatever the log holds: names past the limit
  // share one customer that is never reconciled.
  size_t Crowd() {
    if (crowd == SIZE_MAX) {
      Customer c;
      c.Name = "(names past the limit)";
      c.Crowd = true;
      c.Mapped = false;
      custs.push_back(std::move(c));
      crowd = custs.size() - 1;
    }
    ++res.Crowded;
    return crowd;
  }

  void Rename(const std::string& from, const std::string& to) {
    if (from == to) return;
    const size_t i = Id(from);
    id.erase(from);
    if (auto it = id.find(to); it != id.end()) custs[it->second].Mapped = false;
    id[to] = i;
    custs[i].Name = to;
    if (Up_Str(to) == Up_Str(opt.History)) custs[i].Keep = true;
  }

  // A line of a customer's visit, not of their money: kept in the history
  // asked for, never making a customer of a name that only visits.
  void Keep_Named(std::string_view quoted, const LedgerEntry& e) {
    const auto name = Name(quoted);
    if (!name) return;
    if (auto it = id.find(*name); it != id.end()) return Keep_History(it->second, e);
    if (opt.HistoryAll || (!opt.History.empty() && Up_Str(*name) == Up_Str(opt.History))) Keep_History(Id(*name), e);
  }

  void Keep_History(size_t i, const LedgerEntry& e) {
    if (custs[i].Keep && !custs[i].Crowd) custs[i].History.push_back(e);
  }

  void Add(size_t i, const LedgerEntry& e) {
    Keep_History(i, e);
    Feed_All(i, e);
  }

  void Feed_All(size_t i, const LedgerEntry& e) {
    if (custs[i].Crowd) return;
    if (e.Checkpoint || e.Sets) custs[i].Vouched = true;
    for (Coin f : kCoins)
      if (e.Moves[f]) Feed(i, f, e);
  }

  // --- one balance along its lines ---

  // A line that does not agree may only be out of order: it stands when the
  // lines that follow within the window bring the sum back to a balance
  // among them.
  void Feed(size_t i, Coin f, const LedgerEntry& x) {
    Track& t = custs[i].T(f);
    while (!t.Pending.empty() && (x.Sets || x.Line - t.Pending.front().Line > kLedgerWindowLines ||
                                  t.Pending.size() >= kLedgerWindowEntries))
      Expire_Front(i, f);
    if (t.Pending.empty()) return Step(i, f, x);
    t.Pending.push_back(x);
    Try_Resolve(t, f);
  }

  void Step(size_t i, Coin f, const LedgerEntry& x) {
    Track& t = custs[i].T(f);
    if (x.Sets) {
      DayMoney* d = t.Known ? Day(x.Stamp.substr(0, 10)) : nullptr;
      if (d && At(x.After, f) != t.R) {
        At(d->Sysop, f) += At(x.After, f) - t.R;
        Itemise(x, "", custs[i].Name,
                std::string(Coin_Word(f)) + " " + Money(t.R) + " -> " + Money(At(x.After, f)) +
                    " (restored from TLB-BACK.DAT)");
      }
      t.R = At(x.After, f);
      t.Known = true;
      t.Open = SIZE_MAX;  // a balance put there: no edit puts the break right now
      return Ok(t, x);
    }
    if (!t.Known) {
      t.R = custs[i].StartKnown ? 0 : At(x.After, f) - At(x.Change, f);  // the first line seen starts it
      t.Known = true;
    }
    if (t.R + At(x.Change, f) == At(x.After, f)) {
      t.R = At(x.After, f);
      Mend(t, f, x);
      return Ok(t, x);
    }
    t.Pending.push_back(x);
  }

  // An agreed line after a break: the log's own changes move what it
  // explains; the first edit after the break ends the watch, and puts the
  // break right when it sets the balance to that (see docs/departures.md,
  // "A break put right across a checkpoint").
  void Mend(Track& t, Coin f, const LedgerEntry& x) {
    if (t.Open == SIZE_MAX || t.OpenEpoch != epoch || t.Open >= found.size()) return;
    if (!x.Edit) {
      t.Explained += At(x.Change, f);
      return;
    }
    LedgerBreak& b = found[t.Open].B;
    if (At(x.After, f) == t.Explained && b.Cause == BreakCause::Unlogged) {
      b.Cause = BreakCause::PutRight;
      b.Mend = "edit at " + x.Stamp + " by " + x.Who;
    }
    t.Open = SIZE_MAX;
  }

  static void Ok(Track& t, const LedgerEntry& x) {
    t.LastOk = x.Stamp;
    t.LastOkLine = x.Line;
  }

  // The lines agree in some order when their sum is a balance among them
  // and every line that moves nothing of this coin (a checkpoint, the
  // other coin's move) saw the balance before them all or after them all.
  void Try_Resolve(Track& t, Coin f) {
    int64_t rr = t.R;
    for (const LedgerEntry& p : t.Pending) rr += At(p.Change, f);
    bool reached = false;
    for (const LedgerEntry& p : t.Pending) {
      const int64_t after = At(p.After, f);
      if (At(p.Change, f) == 0 && after != t.R && after != rr) return;
      reached = reached || after == rr;
    }
    if (!reached) return;
    t.R = rr;
    Ok(t, t.Pending.back());
    for (const LedgerEntry& p : t.Pending) Mend(t, f, p);
    t.Pending.clear();
  }

  // The first line not agreed with is past its window: a break there (none
  // for a sign-off's checkpoint: what it found is taken), and the lines
  // after it are looked at again from its balance.
  void Expire_Front(size_t i, Coin f) {
    Track& t = custs[i].T(f);
    LedgerEntry x = std::move(t.Pending.front());
    t.Pending.erase(t.Pending.begin());
    if (!x.Accept) {
      LedgerBreak b;
      b.What = f;
      b.Amount = At(x.After, f) - (t.R + At(x.Change, f));
      b.From = t.LastOk;
      b.FromLine = t.LastOkLine;
      b.To = x.Stamp;
      b.ToLine = x.Line;
      b.AtNow = x.Line > res.Lines;
      b.ToNode = b.AtNow ? -1 : x.Node;
      b.Excerpt = x.Text;
      const bool put_right = x.Edit && At(x.After, f) == t.R;
      if (put_right) {
        b.Cause = BreakCause::PutRight;
        b.Mend = "edit at " + x.Stamp + " by " + x.Who;
      }
      const int64_t explained = t.R + At(x.Change, f);
      const size_t at = Found_Break(i, std::move(b));
      t.Open = put_right ? SIZE_MAX : at;
      t.OpenEpoch = epoch;
      t.Explained = explained;
    } else {
      t.Open = SIZE_MAX;
    }
    t.R = At(x.After, f);
    Ok(t, x);
    std::vector<LedgerEntry> rest;
    rest.swap(t.Pending);
    for (const LedgerEntry& p : rest) {
      if (t.Pending.empty()) {
        Step(i, f, p);
      } else {
        t.Pending.push_back(p);
        Try_Resolve(t, f);
      }
    }
  }

  void Flush(size_t i, Coin f) {
    while (!custs[i].T(f).Pending.empty()) Expire_Front(i, f);
  }

  // Where it is kept in `found` (SIZE_MAX: not kept).
  size_t Found_Break(size_t i, LedgerBreak b) {
    if (b.ToLine < accept_line) return SIZE_MAX;  // before the sign-off: taken as it stood
    b.Name = custs[i].Name;
    if (found.size() >= kMaxBreaks) {
      ++res.More_Breaks;
      return SIZE_MAX;
    }
    found.push_back({i, std::move(b)});
    return found.size() - 1;
  }

  // --- the end: the file as read ---

  // The program that found the line missing said it dropped lines of this
  // customer there: a note of the node whose line did not agree (any
  // node's, against the file as read) between the last line that agreed
  // and that one, naming the customer; an older program's note, naming
  // nobody, excuses any (see docs/departures.md, "A dropped-line note names
  // its customers").
  bool Dropped_Within(const LedgerBreak& b) const {
    auto n = std::upper_bound(notes.begin(), notes.end(), b.FromLine,
                              [](int64_t line, const DropNote& d) { return line < d.Line; });
    for (; n != notes.end() && n->Line <= b.ToLine; ++n) {
      if (b.ToNode >= 0 && n->Node != b.ToNode) continue;
      if (n->Any || std::find(n->Names.begin(), n->Names.end(), b.Name) != n->Names.end()) return true;
    }
    return false;
  }

  void Finish(const std::vector<BankPlayerRec>& file, std::string_view now) {
    while (!open_visits.empty()) Unended(open_visits.begin()->first, "the end of the log (or still running)");
    for (auto it = accepting.begin(); it != accepting.end(); it = accepting.begin()) {
      LedgerEntry at;
      at.Stamp = std::string(now);
      at.Line = res.Lines;
      Close_Accept(it->first, at);
    }
    std::map<std::string, int64_t> where;
    for (size_t r = 0; r < file.size(); ++r) {
      if (Is_Deleted_Record(file[r])) continue;
      const std::string n = Ledger_Name(file[r].RealName);
      if (where.count(n)) continue;  // the visit and the editor use the first
      where[n] = static_cast<int64_t>(r);
      if (!id.count(n) && !baseline) {
        res.Unvouched.push_back(n);
        continue;
      }
      const Customer& c = custs[Id(n)];
      if (c.Crowd || (!c.Vouched && !c.StartKnown)) res.Unvouched.push_back(n);
    }
    std::vector<int64_t> record(custs.size(), -1);
    for (size_t i = 0; i < custs.size(); ++i) {
      Customer& c = custs[i];
      if (c.Crowd) continue;
      LedgerEntry last;
      last.Stamp = std::string(now);
      last.Line = res.Lines + 1;
      last.Text = "(BANKPLAY.DAT now)";
      last.Moves = {true, true};
      if (c.Mapped && where.count(c.Name)) {
        record[i] = where[c.Name];
        last.After = Of(file[static_cast<size_t>(record[i])]);
      }
      if (c.Keep && (c.Mapped || !res.History.count(c.Name))) res.History[c.Name] = c.History;
      for (Coin f : kCoins) {
        Feed(i, f, last);
        Flush(i, f);
      }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const DropNote& a, const DropNote& d) { return a.Line < d.Line; });
    for (Found& fb : found) {
      LedgerBreak& b = fb.B;
      b.Record = record[fb.Id];
      if (b.Cause == BreakCause::Unlogged) {
        if (b.Record < 0 && b.Amount < 0) b.Cause = BreakCause::Damaged;
        else if (Dropped_Within(b)) b.Cause = BreakCause::LostLine;
      }
      res.Breaks.push_back(std::move(b));
    }
  }
};

int64_t LedgerResult::Incident_Count() const {
  int64_t n = 0;
  for (const IncidentList& l : Incidents) n += l.Count;
  return n;
}

size_t LedgerResult::Failing() const {
  size_t n = static_cast<size_t>(More_Breaks);
  for (const LedgerBreak& b : Breaks) n += b.Cause != BreakCause::LostLine;
  return n;
}

Ledger::Ledger(LedgerOptions opt) : impl_(std::make_unique<Impl>(std::move(opt))) {}
Ledger::~Ledger() = default;

void Ledger::Line(std::string_view line) { impl_->Read(line); }

void Ledger::Junk_Line() {
  ++impl_->res.Lines;
  ++impl_->res.Junk;
}

LedgerResult Ledger::Finish(const std::vector<BankPlayerRec>& file, std::string_view now) {
  impl_->Finish(file, now);
  return std::move(impl_->res);
}

LedgerResult Reconcile_Ledger(const std::vector<std::string>& lines, const std::vector<BankPlayerRec>& file,
                              std::string_view now) {
  LedgerOptions opt;
  opt.HistoryAll = true;
  Ledger books(opt);
  for (const std::string& l : lines) books.Line(l);
  return books.Finish(file, now);
}

}  // namespace tlb
