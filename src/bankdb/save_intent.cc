#include "bankdb/save_intent.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "bankdb/bank_record.h"
#include "base/config_file.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/test_seams.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "host/host_player.h"
#include "store/context.h"
#include "store/lock.h"

namespace tlb {

namespace {

constexpr std::string_view kHead = "TLB pair intent 2";

std::string Hex(std::string_view s) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char ch : U8s(s)) {
    out.push_back(digits[ch >> 4]);
    out.push_back(digits[ch & 15]);
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    auto ok = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); };
    if (!ok(s[i]) || !ok(s[i + 1])) return std::nullopt;
    out.push_back(static_cast<char>(Hex_Digit(s[i]) * 16 + Hex_Digit(s[i + 1])));
  }
  return out;
}

std::optional<int64_t> Number(std::string_view s) {
  // 18 digits at most: no value of a sound intent is longer, and the sums
  // below never leave int64_t.
  if (s.empty() || s.size() > 19 || (s[0] != '-' && s.size() > 18)) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= s.size()) {
    const size_t sp = s.find(' ', at);
    out.push_back(s.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at));
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  return out;
}

std::optional<IntentPiece> Decode_Piece(std::string_view value) {
  const std::vector<std::string_view> w = Words(value);
  if (w.size() != 4 || (w[0] != "player" && w[0] != "bank")) return std::nullopt;
  IntentPiece p;
  p.File = w[0] == "player" ? IntentFile::Player : IntentFile::Bank;
  std::optional<int64_t> at = Number(w[1]);
  std::optional<std::string> old_b = Unhex(w[2]), new_b = Unhex(w[3]);
  if (!at || !old_b || !new_b) return std::nullopt;
  p.At = *at;
  p.Old = std::move(*old_b);
  p.New = std::move(*new_b);
  return p;
}

std::optional<Balances> Decode_Pair(std::string_view value) {
  const std::vector<std::string_view> w = Words(value);
  if (w.size() != 2) return std::nullopt;
  std::optional<int64_t> a = Number(w[0]), b = Number(w[1]);
  if (!a || !b) return std::nullopt;
  return Balances{*a, *b};
}

// One "<key> <value>" line into the intent; false when it is none of ours.
bool Decode_Field(SaveIntent& i, const std::string& key, const std::string& value, std::set<std::string>& seen) {
  auto text = [&](std::string& into) {
    std::optional<std::string> v = Unhex(value);
    if (v) into = std::move(*v);
    return v.has_value();
  };
  if (key == "line") {
    i.Lines.emplace_back();
    return text(i.Lines.back());
  }
  if (key == "piece") {
    std::optional<IntentPiece> p = Decode_Piece(value);
    if (p) i.Pieces.push_back(std::move(*p));
    return p.has_value();
  }
  if (!seen.insert(key).second) return false;
  if (key == "run") return text(i.Run);
  if (key == "bank-lock") return text(i.Bank_Lock);
  if (key == "name") return text(i.Name);
  if (key == "visitor") {
    std::optional<int64_t> v = Number(value);
    if (v) i.Visitor = *v;
    return v.has_value();
  }
  if (key == "after" || key == "change") {
    std::optional<Balances> v = Decode_Pair(value);
    if (v) (key == "after" ? i.After : i.Change) = *v;
    return v.has_value();
  }
  return false;
}

// The intent file as found: nothing there, a regular file's bytes, or why
// it is not one to read (a link, a FIFO, a directory, too big). Opened
// without following a link and without blocking.
struct Found {
  bool There = false;
  std::optional<Bytes> Data;
  std::string Why;
};

Found Read_Found(const std::string& path, int64_t cap) {
  Found f;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return f;
    Throw_Io("stat", path);
  }
  f.There = true;
  if (!S_ISREG(st.st_mode)) {
    f.Why = S_ISLNK(st.st_mode) ? "a link" : S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
    return f;
  }
  // Opened as base opens every file found; the words are the intent's own.
  std::string why;
  int64_t size = 0;
  UniqueFd fd = Open_Found(path, &why, -1, &size);
  if (!fd) {
    if (why.empty()) return Found{};  // gone since the look
    f.Why = "not a regular file";
    return f;
  }
  if (size > cap) {
    f.Why = "too big (" + std::to_string(size) + " bytes)";
    return f;
  }
  Bytes data(static_cast<size_t>(size), '\0');
  data.resize(Read_At(fd.get(), 0, data.data(), data.size(), path));
  f.Data = std::move(data);
  return f;
}

// " run "host=... pid=... id=... n=..."": the writer's lock token, its one line.
std::string Run_Words(const SaveIntent& i) {
  std::string run = i.Run.substr(0, i.Run.find('\n'));
  if (run.starts_with(kLockTokenPrefix)) run.erase(0, kLockTokenPrefix.size());
  return " run " + Log_Name(run);
}

// Renamed aside, so the next save is not held up and the books report it
// once; a refused one's line says where it went.
void Set_Aside(StoreContext& c, const std::string& intent_path, const char* kind, Settle_Result& r,
               const std::string& line_head) {
  const std::string aside = Dir_Part(intent_path) + "TLBPAIR." + Unique_Suffix() + "." + kind;
  if (const WriteStepHook* step = Write_Step_Hook()) (*step)("rename", aside);
  if (rename(intent_path.c_str(), aside.c_str()) != 0) Throw_Io("rename", intent_path + " to " + aside);
  Sync_Dir_Of(aside);
  r.Lines.push_back(std::string(kind) == "BAD" ? line_head + " aside " + Log_Name(Name_Part(aside)) : line_head);
  Log_Event(c, r.Lines.back());
}

}  // namespace

std::string Intent_Path(const std::string& igm_dir) { return igm_dir + kIntentName; }

Bytes Encode_Intent(const SaveIntent& i) {
  Bytes out = std::string(kHead) + "\n";
  auto put = [&out](const char* key, const std::string& value) { out += std::string(key) + " " + value + "\n"; };
  put("run", Hex(i.Run));
  put("bank-lock", Hex(i.Bank_Lock));
  put("name", Hex(i.Name));
  put("visitor", std::to_string(i.Visitor));
  for (const IntentPiece& p : i.Pieces)
    put("piece", std::string(p.File == IntentFile::Player ? "player " : "bank ") + std::to_string(p.At) + " " +
                     Hex(p.Old) + " " + Hex(p.New));
  put("after", std::to_string(i.After.Gold) + " " + std::to_string(i.After.Gems));
  put("change", std::to_string(i.Change.Gold) + " " + std::to_string(i.Change.Gems));
  for (const std::string& l : i.Lines) put("line", Hex(l));
  out += "end\n";
  return out;
}

std::optional<SaveIntent> Decode_Intent(const Bytes& data) {
  std::vector<std::string> lines = Split_Lines(data);
  if (lines.empty() || lines.front() != kHead || lines.back() != "end") return std::nullopt;
  SaveIntent i;
  std::set<std::string> seen;
  for (size_t n = 1; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    const size_t sp = l.find(' ');
    if (sp == std::string::npos || !Decode_Field(i, l.substr(0, sp), l.substr(sp + 1), seen)) return std::nullopt;
  }
  if (seen.size() != 6 || i.Pieces.empty()) return std::nullopt;
  return i;
}

namespace {

int64_t At_Least_0(int64_t v) { return v < 0 ? 0 : v; }

// What a stamped line of the log says of the money: what it makes or
// takes in this bank (interest, repairs, the sysop's edits and deletes),
// what it moves from LORD's purses into this bank (deposits, less
// withdrawals), and the balances it leaves the customer it names first
// with. Transfers and LORD's own bank only move money between purses.
struct LineMoney {
  Balances Made, Into_Bank;
  std::optional<Balances> Left;
};

Balances Coin_Amount(std::string_view coin, std::string_view n) {
  const int64_t v = Number(n).value_or(0);
  return coin == "gold" ? Balances{v, 0} : coin == "gems" ? Balances{0, v} : Balances{};
}

LineMoney Line_Money(std::string_view stamped, const std::string& name) {
  LineMoney m;
  const std::vector<std::string_view> w = Words(stamped);
  if (w.size() < 7 || w[2] != "node") return m;
  const std::string_view event = w[4];
  if (event == "interest" || event == "repair") m.Made = Coin_Amount(w[5], w[6]);
  if (event == "deposit") m.Into_Bank = Coin_Amount(w[5], w[6]);
  if (event == "withdraw") m.Into_Bank = Coin_Amount(w[5], "-" + std::string(w[6]));
  // After the first quoted name (a name holds no '"'): the rest.
  const size_t open = stamped.find('"'), close = stamped.find('"', open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) return m;
  const std::string_view rest = stamped.substr(close + 1);
  const std::vector<std::string_view> r = Words(rest.substr(std::min<size_t>(1, rest.size())));
  if (event == "edit" && r.size() >= 4 && r[2] == "->") {
    const int64_t d = Number(r[3]).value_or(0) - Number(r[1]).value_or(0);
    if (r[0] == "BankGold") m.Made = {d, 0};
    if (r[0] == "BankGems") m.Made = {0, d};
  }
  if (event == "delete" && r.size() >= 4 && r[0] == "gold" && r[2] == "gems")
    m.Made = {-Number(r[1]).value_or(0), -Number(r[3]).value_or(0)};
  const size_t bank = rest.find(" bank ");
  if (stamped.substr(open, close + 1 - open) == Log_Name(name) && bank != std::string_view::npos) {
    const std::vector<std::string_view> b = Words(rest.substr(bank + 1));
    std::optional<int64_t> gold = b.size() >= 4 ? Number(b[1]) : std::nullopt;
    std::optional<int64_t> gems = b.size() >= 4 && b[2] == "gems" ? Number(b[3]) : std::nullopt;
    if (gold && gems) m.Left = Balances{*gold, *gems};
  }
  return m;
}

std::string Check_Player_Piece(const IntentPiece& p, const SaveIntent& i, const IntentFiles& f, Balances& moved) {
  const int64_t size = static_cast<int64_t>(kHostPlayerSize);
  if (p.At < 0 || p.At % size != 0 || p.Old.size() != kHostPlayerSize || p.New.size() != kHostPlayerSize)
    return "a LORD record that is not whole";
  if (p.At + size > File_Size(f.Player)) return "a LORD record past the end of PLAYER.DAT";
  const HostPlayerRec o = Decode_Host_Player(U8p(p.Old)), n = Decode_Host_Player(U8p(p.New));
  if (o.RealName.substr(0, kBankRealNameMax) != i.Name || n.RealName.substr(0, kBankRealNameMax) != i.Name)
    return "a LORD record of another player";
  // A negative purse the visit brought up to 0 makes nothing.
  moved.Gold += int64_t{n.GoldInHand} + n.GoldInBank - At_Least_0(o.GoldInHand) - At_Least_0(o.GoldInBank);
  moved.Gems += int64_t{n.Gems} - At_Least_0(o.Gems);
  return "";
}

std::string Check_Bank_Piece(const IntentPiece& p, bool first, const SaveIntent& i, int64_t count,
                             Balances& moved) {
  const int64_t size = static_cast<int64_t>(kBankRecSize);
  const bool append = p.Old.empty();
  if (p.At < 0 || p.At % size != 0 || p.New.size() != kBankRecSize || (!append && p.Old.size() != kBankRecSize))
    return "a bank record that is not whole";
  const int64_t rec = p.At / size;
  if (append ? rec != count : rec >= count) return "a bank record outside BANKPLAY.DAT";
  const BankPlayerRec n = Decode_Bank_Record(U8p(p.New));
  const BankPlayerRec o = append ? BankPlayerRec{} : Decode_Bank_Record(U8p(p.Old));
  // The customer's own record may change its name (a renamed BBS user, the
  // sysop's edit); another's never does.
  const bool named = n.RealName == i.Name || (!append && o.RealName == i.Name);
  if (first ? (rec != i.Visitor || !named) : (append || n.RealName.empty() || n.RealName != o.RealName))
    return "a bank record of another customer";
  moved.Gold += int64_t{n.BankGold} - o.BankGold;
  moved.Gems += int64_t{n.BankGems} - o.BankGems;
  return "";
}

}  // namespace

std::string Check_Intent(const SaveIntent& i, const IntentFiles& f) {
  if (i.Name.empty() || i.Name.size() > kBankRealNameMax) return "no customer named";
  Balances bank_moved, lord_moved, visitor_after;
  bool first_bank = true;
  int players = 0;
  std::set<std::pair<IntentFile, int64_t>> at;
  const int64_t count = File_Size(f.Bank) < 0 ? 0 : File_Size(f.Bank) / static_cast<int64_t>(kBankRecSize);
  for (const IntentPiece& p : i.Pieces) {
    if (!at.insert({p.File, p.At}).second) return "a record written twice";
    std::string why;
    if (p.File == IntentFile::Player) {
      why = ++players > 1 ? "two LORD records" : Check_Player_Piece(p, i, f, lord_moved);
    } else {
      why = Check_Bank_Piece(p, first_bank, i, count, bank_moved);
      if (first_bank && p.New.size() == kBankRecSize) {
        const BankPlayerRec n = Decode_Bank_Record(U8p(p.New));
        visitor_after = {n.BankGold, n.BankGems};
      }
      first_bank = false;
    }
    if (!why.empty()) return why;
  }
  // Money moves only as the lines say: this bank's records by what they
  // make and what comes in from LORD's purses, LORD's record by what went
  // out of it; the customer's balances are what its last line leaves.
  Balances made, into_bank;
  std::optional<Balances> left;
  for (const std::string& l : i.Lines) {
    const LineMoney m = Line_Money(l, i.Name);
    made.Gold += m.Made.Gold;
    made.Gems += m.Made.Gems;
    into_bank.Gold += m.Into_Bank.Gold;
    into_bank.Gems += m.Into_Bank.Gems;
    if (m.Left) left = m.Left;
  }
  const Balances bank_said{made.Gold + into_bank.Gold, made.Gems + into_bank.Gems};
  if (bank_moved != bank_said || (players > 0 && lord_moved != Balances{-into_bank.Gold, -into_bank.Gems}))
    return "its records move " + std::to_string(bank_moved.Gold + lord_moved.Gold - made.Gold) + " gold and " +
           std::to_string(bank_moved.Gems + lord_moved.Gems - made.Gems) + " gems its lines do not name";
  if (left && *left != visitor_after) return "its lines leave the customer other balances than its record";
  return "";
}

bool Needs_Intent(const std::vector<IntentPiece>& pieces) {
  std::set<std::pair<IntentFile, int64_t>> blocks;
  for (const IntentPiece& p : pieces)
    for (size_t k = 0; k < p.New.size(); ++k)
      if (k >= p.Old.size() || p.Old[k] != p.New[k])
        blocks.insert({p.File, (p.At + static_cast<int64_t>(k)) / kCommitBlock});
  return blocks.size() > 1;
}

namespace {

// `image` with LORD's On_Now byte as `now` has it.
Bytes With_On_Now(Bytes image, const Bytes& now) {
  if (image.size() > kHostOnNowOffset && now.size() > kHostOnNowOffset) image[kHostOnNowOffset] = now[kHostOnNowOffset];
  return image;
}

// What a piece's bytes hold now, 4 KiB block by block: a power cut keeps
// or loses each block of an unflushed write on its own.
struct Look {
  bool Old = false, New = false, Other = false;
  Bytes Now;
};

bool All_Nul(std::string_view s) { return std::all_of(s.begin(), s.end(), [](char ch) { return ch == '\0'; }); }

Look Look_At(const std::string& path, const IntentPiece& p) {
  Look r;
  r.Now = Read_Block(path, p.At, p.New.size());
  // LORD clears On_Now itself when the player comes back from the module:
  // that byte alone is no change of the record.
  const bool lord = p.File == IntentFile::Player;
  const Bytes old_b = lord ? With_On_Now(p.Old, r.Now) : p.Old;
  const Bytes new_b = lord ? With_On_Now(p.New, r.Now) : p.New;
  auto part = [](const Bytes& b, size_t s, size_t e) { return s < b.size() ? b.substr(s, std::min(e, b.size()) - s) : Bytes(); };
  for (size_t s = 0; s < new_b.size();) {
    const size_t e = std::min(new_b.size(), static_cast<size_t>(((p.At + static_cast<int64_t>(s)) / kCommitBlock + 1) *
                                                                     kCommitBlock - p.At));
    const Bytes now = part(r.Now, s, e), was = part(old_b, s, e), will = part(new_b, s, e);
    if (was == will) {
      // Nothing to tell here.
    } else if (now == will) {
      r.New = true;
    } else if (now == was || (was.empty() && All_Nul(now))) {
      r.Old = true;  // an append not yet there reads short, or as the NULs of a hole
    } else {
      r.Other = true;
    }
    s = e;
  }
  return r;
}

const std::string& Path_Of(const IntentFiles& f, IntentFile which) {
  return which == IntentFile::Player ? f.Player : f.Bank;
}

void Write_Piece(StoreContext& c, const IntentFiles& f, const IntentPiece& p, const Bytes& data) {
  const std::string& path = Path_Of(f, p.File);
  Confirm_Lock(c.locks, path);
  Write_Block(path, p.At, data);
  Sync_File(path);
}

enum class Way { Complete, Complete_Bank, Roll_Back, Keep };

// The settle table (docs/design.md, "One commit per save"). LORD's record
// is flushed before the bank's is written: LORD's still old (block by
// block) means nothing of the bank's landed.
Way Decide(const std::optional<Look>& lord, const Look& bank) {
  if ((!lord || !lord->Other) && !bank.Other) return Way::Complete;
  if (lord && lord->Other) {
    // LORD changed its record since: the bank's half goes through only
    // where it shows that LORD's write had landed.
    return !bank.Other && (bank.New || lord->New) ? Way::Complete_Bank : Way::Keep;
  }
  if (lord && !lord->New && !bank.New) return Way::Roll_Back;
  return Way::Keep;
}

// Writes what is still old of every piece (LORD's first, with On_Now as
// LORD set it since where it did).
bool Complete(StoreContext& c, const SaveIntent& i, const IntentFiles& f, const std::vector<Look>& looks,
              bool lord_too) {
  bool player = false;
  for (size_t k = 0; k < i.Pieces.size(); ++k) {
    const IntentPiece& p = i.Pieces[k];
    const Look& l = looks[k];
    if (!l.Old) continue;
    if (p.File == IntentFile::Player) {
      if (!lord_too) continue;
      const bool lord_set = l.Now.size() > kHostOnNowOffset && l.Now[kHostOnNowOffset] != p.Old[kHostOnNowOffset];
      Write_Piece(c, f, p, lord_set ? With_On_Now(p.New, l.Now) : p.New);
      player = true;
    } else {
      Write_Piece(c, f, p, p.New);
    }
  }
  return player;
}

// The save's own lines that the log does not hold yet, then the settle's.
void Log_Completed(StoreContext& c, const SaveIntent& i, Settle_Result& r) {
  const std::vector<bool> there = Stamped_In_Log(c.log.Path, i.Lines);
  std::vector<std::string> missing;
  for (size_t k = 0; k < i.Lines.size(); ++k)
    if (k >= there.size() || !there[k]) missing.push_back(i.Lines[k]);
  Log_Stamped(c, missing);
  r.Lines = i.Lines;
  r.Lines.push_back("intent completed " + Log_Name(i.Name) + Balance_Words(i.After) + Run_Words(i));
  Log_Event(c, r.Lines.back());
}

Balances Rolled_Back_Balances(const SaveIntent& i, const IntentFiles& f) {
  const int64_t pos = i.Visitor;
  if (pos >= 0 && pos < Bank_Record_Count(f.Bank)) {
    const BankPlayerRec there = Read_Bank_Record(f.Bank, pos);
    if (there.RealName == i.Name) return {there.BankGold, there.BankGems};
  }
  return {i.After.Gold - i.Change.Gold, i.After.Gems - i.Change.Gems};
}

Settle_Result Settle_Checked(StoreContext& c, const std::string& intent_path, const SaveIntent& i,
                             const IntentFiles& f) {
  Settle_Result r;
  std::vector<Look> looks;
  std::optional<Look> lord;
  Look bank;
  for (const IntentPiece& p : i.Pieces) {
    looks.push_back(Look_At(Path_Of(f, p.File), p));
    Look& into = p.File == IntentFile::Player ? lord.emplace() : bank;
    into.Old |= looks.back().Old;
    into.New |= looks.back().New;
    into.Other |= looks.back().Other;
  }
  switch (Decide(lord, bank)) {
    case Way::Complete:
    case Way::Complete_Bank:
      r.Player_Written = Complete(c, i, f, looks, !(lord && lord->Other));
      r.How = Settled::Completed;
      Log_Completed(c, i, r);
      break;
    case Way::Roll_Back:
      r.How = Settled::Rolled_Back;
      r.Lines.push_back("intent rolled-back " + Log_Name(i.Name) + Balance_Words(Rolled_Back_Balances(i, f)) +
                        Run_Words(i));
      Log_Event(c, r.Lines.back());
      break;
    case Way::Keep:
      // Which side holds the move cannot be told: kept aside for the books, once.
      r.How = Settled::Kept;
      Set_Aside(c, intent_path, "KEPT", r,
                "intent kept " + Log_Name(i.Name) + " gold " + std::to_string(i.Change.Gold) + " gems " +
                    std::to_string(i.Change.Gems) + Run_Words(i));
      return r;
  }
  Confirm_Lock(c.locks, f.Bank);
  Remove_Durably(intent_path);
  return r;
}

bool Has_Player_Piece(const SaveIntent& i) {
  return std::any_of(i.Pieces.begin(), i.Pieces.end(), [](const IntentPiece& p) { return p.File == IntentFile::Player; });
}

}  // namespace

Settle_Result Settle_Intent_Locked(StoreContext& c, const std::string& intent_path, const IntentFiles& files) {
  Settle_Result r;
  const Found found = Read_Found(intent_path, kIntentMaxBytes);
  if (!found.There) return r;
  std::optional<SaveIntent> i;
  std::string why = found.Why;
  if (found.Data) {
    i = Decode_Intent(*found.Data);
    // Not a whole intent (it is renamed into place whole): nothing of its
    // save was written after it.
    if (!i) why = "unreadable";
  }
  // A LORD record only a holder of PLAYER.DAT's lock may settle; a
  // database that is gone is restored before anything is judged by it.
  if (i && ((Has_Player_Piece(*i) && files.Player.empty()) || File_Size(files.Bank) < 0)) return r;
  if (i) why = Check_Intent(*i, files);
  if (!why.empty()) {
    r.How = Settled::Refused;
    Set_Aside(c, intent_path, "BAD", r, "intent refused reason " + Log_Name(why));
    return r;
  }
  return Settle_Checked(c, intent_path, *i, files);
}

std::string Configured_Player_Dat(const BankFiles& files) {
  const Found f = Read_Found(Find_NoCase(files.Config), 64 * 1024);
  if (!f.Data) return "";
  const IgmConfig cfg = Decode_Config(*f.Data, kVisitFields);
  if (cfg.LordPath.empty()) return "";
  const std::string path = Player_Dat_Path(Add_Backslash(cfg.LordPath));
  return File_Size(path) >= 0 ? path : "";
}

Settle_Result Settle_Save_Intent(StoreContext& c, const BankFiles& files, const std::string& own_player) {
  const std::string path = Intent_Path(files.IgmDir);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  // A visit's own PLAYER.DAT (LORD's /G) is the game its caller is in: it
  // corrects TAVBANK2.DAT to it right after; without one, the configured.
  IntentFiles f{own_player.empty() || File_Size(own_player) < 0 ? Configured_Player_Dat(files) : own_player,
                Find_NoCase(files.Database)};
  // A look without the locks, for whether LORD's lock is needed at all;
  // what is settled is read again under them.
  const Found found = Read_Found(path, kIntentMaxBytes);
  std::optional<SaveIntent> i = found.Data ? Decode_Intent(*found.Data) : std::nullopt;
  if (!i || !Has_Player_Piece(*i)) f.Player.clear();
  std::optional<FileLock> player;
  if (!f.Player.empty()) player.emplace(c, f.Player);
  FileLock bank(c, f.Bank);
  return Settle_Intent_Locked(c, path, f);
}

namespace {

void Put_Intent(const std::string& path, const SaveIntent& i, const std::function<void()>& confirm) {
  WorkFile work(path);
  work.Write(Encode_Intent(i));
  work.Sync();
  confirm();
  if (const WriteStepHook* step = Write_Step_Hook()) (*step)("rename", path);
  // Never over another run's intent: a save that finds one unsettled gives
  // its own up.
  const std::string busy = "a save cut in two is not settled yet; nothing written";
  if (renameat2(AT_FDCWD, work.Name().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw IoError("save", path, busy);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Throw_Io("rename", work.Name() + " to " + path);
    // No such rename on this file system (a network mount): a hard link
    // never replaces either; where there are none, the name is looked at.
    if (link(work.Name().c_str(), path.c_str()) == 0) {
      unlink(work.Name().c_str());
    } else if (errno == EEXIST || File_Size(path) >= 0) {
      throw IoError("save", path, busy);
    } else if (rename(work.Name().c_str(), path.c_str()) != 0) {
      Throw_Io("rename", work.Name() + " to " + path);
    }
  }
  Sync_Dir_Of(path);
}

struct Committer {
  StoreContext& c;
  const std::string& intent_path;
  const CommitPlan& plan;
  CommitCounts& counts;
  std::vector<IntentPiece> pieces;
  std::vector<const IntentPiece*> written;

  void Confirm(IntentFile f) const {
    const FileLock* lock = f == IntentFile::Player ? plan.Player_Lock : plan.Bank_Lock;
    if (!lock) throw std::logic_error("a record committed without its lock");
    lock->Confirm();
  }
  void Confirm_All() const {
    if (plan.Player_Lock) plan.Player_Lock->Confirm();
    if (plan.Bank_Lock) plan.Bank_Lock->Confirm();
  }
  void Flush(const std::string& path) {
    if (!plan.Sync) return;
    Sync_File(path);
    ++counts.Flushes;
  }
  // LORD's pieces written and flushed, then the bank's.
  void Write_All() {
    for (IntentFile f : {IntentFile::Player, IntentFile::Bank}) {
      bool any = false;
      for (const IntentPiece& p : pieces) {
        if (p.File != f) continue;
        Confirm(f);
        written.push_back(&p);
        Write_Block(Path_Of(plan.Files, f), p.At, p.New);
        any = true;
      }
      if (any) Flush(Path_Of(plan.Files, f));
    }
  }
  // What was written goes back, each write only while its lock is still
  // ours; false when a lock was gone (the settling is then its holder's).
  bool Put_Back() {
    try {
      for (auto k = written.rbegin(); k != written.rend(); ++k) {
        const IntentPiece& p = **k;
        const std::string& path = Path_Of(plan.Files, p.File);
        Confirm(p.File);
        if (!p.Old.empty()) {
          Write_Block(path, p.At, p.Old);
        } else if (truncate(path.c_str(), static_cast<off_t>(p.At)) != 0) {
          Throw_Io("truncate", path);  // an append is taken back to where the file ended
        }
        Sync_File(path);
      }
      return true;
    } catch (...) {
      return false;
    }
  }
};

SaveIntent Intent_Of(StoreContext& c, const CommitPlan& plan, const std::vector<IntentPiece>& pieces,
                     const std::vector<std::string>& stamped) {
  SaveIntent i;
  const std::string& first = plan.Player_Lock ? plan.Files.Player : plan.Files.Bank;
  i.Run = Held_Token(c.locks, first);
  i.Bank_Lock = plan.Bank_Lock ? Held_Token(c.locks, plan.Files.Bank) : "";
  i.Name = plan.Name;
  i.Visitor = plan.Visitor;
  i.Pieces = pieces;
  i.After = plan.After;
  i.Change = plan.Change;
  i.Lines = stamped;
  return i;
}

}  // namespace

void Commit_Pieces(StoreContext& c, const std::string& intent_path, const CommitPlan& plan, CommitCounts* counts) {
  CommitCounts none;
  Committer w{c, intent_path, plan, counts ? *counts : none, {}, {}};
  for (const IntentPiece& p : plan.Pieces)
    if (p.Old != p.New) w.pieces.push_back(p);
  std::vector<std::string> stamped;
  const LocalTime now = c.clock.Now();
  for (const std::string& t : plan.Texts) stamped.push_back(Event_Line(now, c.Node(), t));
  const bool with_intent = plan.Sync && plan.Intent && Needs_Intent(w.pieces);
  // A run whose lock was taken over meanwhile commits nothing at all.
  w.Confirm_All();
  if (with_intent) {
    Put_Intent(intent_path, Intent_Of(c, plan, w.pieces, stamped), [&w] { w.Confirm_All(); });
    w.counts.Intent_Flushes += 2;  // the work file, then the directory after the rename
  }
  try {
    w.Write_All();
  } catch (const LockLost& e) {
    // Nothing more under a lock that is gone: what was begun is the new
    // holder's to settle.
    if (with_intent || !w.written.empty()) throw LockLost(e.path(), "the save is left to it with its intent");
    throw;
  } catch (...) {
    if (w.Put_Back() && with_intent) {
      w.Confirm_All();
      Remove_Durably(intent_path);
    }
    throw;
  }
  // The log is part of the commit: its lines are in and flushed before the
  // intent that would write them again goes.
  Log_Stamped(c, stamped);
  if (!with_intent) return;
  w.Confirm_All();
  if (Remove_Durably(intent_path)) ++w.counts.Intent_Flushes;
}

}  // namespace tlb
