#include "bankdb/save_intent.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bankdb/bank_record.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "host/host_player.h"
#include "store/context.h"
#include "store/lock.h"

namespace tlb {

namespace {

constexpr std::string_view kHead = "TLB pair intent 1";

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
  // 18 digits at most: no value of a sound intent is longer, and the sum
  // below never leaves int64_t.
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

// "host=H pid=P ..." of a lock token: the host and the process.
bool Writer_Of(const std::string& token, std::string& host, long& pid) {
  const size_t h = token.find("host="), p = token.find(" pid=");
  if (h == std::string::npos || p == std::string::npos || p < h) return false;
  host = token.substr(h + 5, p - h - 5);
  pid = std::atol(token.c_str() + p + 5);
  return pid > 0;
}

// A writer on this host whose process still runs (not this one): it
// stalled and lost its locks, and may yet go on; its pair is not ours.
bool Writer_Lives(const std::string& token) {
  std::string host;
  long pid = 0;
  if (!Writer_Of(token, host, pid)) return false;
  if (host != Run_Host()) return false;
  if (pid == static_cast<long>(getpid())) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

enum class Holds { Old, New, Other };

Holds What_Is_There(const std::string& path, int64_t at, const Bytes& old_bytes, const Bytes& new_bytes) {
  const Bytes now = Read_Block(path, at, new_bytes.size());
  if (now == new_bytes) return Holds::New;
  if (now == old_bytes) return Holds::Old;
  return Holds::Other;
}

void Put(const std::string& path, int64_t at, const Bytes& data) {
  Write_Block(path, at, data);
  Sync_File(path);
}

// `image` with LORD's On_Now byte as `now` has it.
Bytes With_On_Now(Bytes image, const Bytes& now) {
  if (image.size() > kHostOnNowOffset && now.size() > kHostOnNowOffset) image[kHostOnNowOffset] = now[kHostOnNowOffset];
  return image;
}

// LORD's record as the pair left it. LORD clears On_Now itself when the
// player comes back from the module: that byte alone is no change of the
// record, and a completion keeps what LORD put there.
Holds What_LORD_Has(const std::string& path, const SaveIntent& i, Bytes& now) {
  now = Read_Block(path, i.Player_At, i.Player_New.size());
  if (now == With_On_Now(i.Player_New, now)) return Holds::New;
  if (now == With_On_Now(i.Player_Old, now)) return Holds::Old;
  return Holds::Other;
}

// " run "host=... pid=... id=... n=..."": the writer's lock token, its one line.
std::string Tail(const SaveIntent& i) {
  std::string run = i.Run.substr(0, i.Run.find('\n'));
  if (run.starts_with(kLockTokenPrefix)) run.erase(0, kLockTokenPrefix.size());
  return " run " + Log_Name(run);
}

}  // namespace

std::string Intent_Path(const std::string& igm_dir) { return igm_dir + kIntentName; }

Bytes Encode_Intent(const SaveIntent& i) {
  Bytes out = std::string(kHead) + "\n";
  auto put = [&out](const char* key, const std::string& value) { out += std::string(key) + " " + value + "\n"; };
  put("run", Hex(i.Run));
  put("bank-lock", Hex(i.Bank_Lock));
  put("name", Hex(i.Name));
  put("player", Hex(i.Player_Path));
  put("player-at", std::to_string(i.Player_At));
  put("player-old", Hex(i.Player_Old));
  put("player-new", Hex(i.Player_New));
  put("bank", Hex(i.Bank_Path));
  put("bank-at", std::to_string(i.Bank_At));
  put("visitor", std::to_string(i.Visitor));
  put("bank-old", Hex(i.Bank_Old));
  put("bank-new", Hex(i.Bank_New));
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
  int seen = 0;
  for (size_t n = 1; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    const size_t sp = l.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    const std::string key = l.substr(0, sp), value = l.substr(sp + 1);
    auto text = [&](std::string& into) {
      std::optional<std::string> v = Unhex(value);
      if (!v) return false;
      into = std::move(*v);
      return true;
    };
    auto number = [&](int64_t& into) {
      std::optional<int64_t> v = Number(value);
      if (v) into = *v;
      return v.has_value();
    };
    auto pair = [&](Balances& into) {
      const size_t s2 = value.find(' ');
      if (s2 == std::string::npos) return false;
      std::optional<int64_t> a = Number(value.substr(0, s2)), b = Number(value.substr(s2 + 1));
      if (!a || !b) return false;
      into = {*a, *b};
      return true;
    };
    bool ok = true;
    if (key == "run") ok = text(i.Run);
    else if (key == "bank-lock") ok = text(i.Bank_Lock);
    else if (key == "name") ok = text(i.Name);
    else if (key == "player") ok = text(i.Player_Path);
    else if (key == "player-at") ok = number(i.Player_At);
    else if (key == "player-old") ok = text(i.Player_Old);
    else if (key == "player-new") ok = text(i.Player_New);
    else if (key == "bank") ok = text(i.Bank_Path);
    else if (key == "bank-at") ok = number(i.Bank_At);
    else if (key == "visitor") ok = number(i.Visitor);
    else if (key == "bank-old") ok = text(i.Bank_Old);
    else if (key == "bank-new") ok = text(i.Bank_New);
    else if (key == "after") ok = pair(i.After);
    else if (key == "change") ok = pair(i.Change);
    else if (key == "line") {
      i.Lines.emplace_back();
      ok = text(i.Lines.back());
      --seen;  // not one of the fixed keys
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
    ++seen;
  }
  if (seen != 14 || i.Player_Path.empty() || i.Bank_Path.empty() || i.Player_New.empty() || i.Bank_New.empty())
    return std::nullopt;
  return i;
}

void Write_Intent(const std::string& path, const SaveIntent& i, int64_t* flushes) {
  Replace_File(path, Encode_Intent(i));
  if (flushes) *flushes += 2;  // the work file, then the directory after the rename
}

void Remove_Intent(const std::string& path, int64_t* flushes) {
  if (Remove_Durably(path) && flushes) ++*flushes;
}

Settle_Result Settle_Intent_Locked(const std::string& intent_path, const std::string& player_path,
                                   const std::string& bank_path) {
  Settle_Result r;
  std::optional<Bytes> data = Read_File(intent_path);
  if (!data) return r;
  std::optional<SaveIntent> i = Decode_Intent(*data);
  if (!i) {
    // Not a whole intent (it is renamed into place whole): nothing of its
    // pair was written after it. Set aside for the sysop.
    const std::string aside = Dir_Part(intent_path) + "TLBPAIR." + Unique_Suffix() + ".BAD";
    if (rename(intent_path.c_str(), aside.c_str()) == 0) Sync_Dir_Of(aside);
    r.Lines.push_back("error " + Log_Name("unreadable " + std::string(kIntentName) + " set aside as " + Name_Part(aside)));
    return r;
  }
  if (i->Player_Path != player_path || i->Bank_Path != bank_path || Writer_Lives(i->Run)) return r;

  Bytes lord_now;
  const Holds lord = What_LORD_Has(player_path, *i, lord_now);
  const Holds bank = What_Is_There(bank_path, i->Bank_At, i->Bank_Old, i->Bank_New);
  const std::string name = Log_Name(i->Name);
  if (bank == Holds::New || (bank == Holds::Old && lord != Holds::Other)) {
    // The pair goes through: what is still old gets its new image, LORD's
    // record first, as the save writes them.
    if (lord == Holds::Old) {
      // On_Now as LORD set it since, else as the save meant it.
      const bool lord_set = lord_now != i->Player_Old;
      Put(player_path, i->Player_At, lord_set ? With_On_Now(i->Player_New, lord_now) : i->Player_New);
      r.Player_Written = true;
    }
    if (bank == Holds::Old) Put(bank_path, i->Bank_At, i->Bank_New);
    r.How = Settled::Completed;
    r.Lines = i->Lines;
    r.Lines.push_back("intent completed " + name + Balance_Words(i->After) + Tail(*i));
  } else if (lord == Holds::Old) {
    // LORD's record is flushed before the bank's is written: with it still
    // old nothing of the pair landed, and the bank's record changed since
    // by another program is theirs.
    r.How = Settled::Rolled_Back;
    const BankPlayerRec there =
        i->Visitor < Bank_Record_Count(bank_path) ? Read_Bank_Record(bank_path, i->Visitor) : BankPlayerRec{};
    const Balances now = there.RealName == i->Name
                             ? Balances{there.BankGold, there.BankGems}
                             : Balances{i->After.Gold - i->Change.Gold, i->After.Gems - i->Change.Gems};
    r.Lines.push_back("intent rolled-back " + name + Balance_Words(now) + Tail(*i));
  } else {
    // LORD (or someone) changed what the pair wrote or would write: which
    // side holds the move cannot be told. Kept aside for the books, once.
    const std::string aside = Dir_Part(intent_path) + "TLBPAIR." + Unique_Suffix() + ".KEPT";
    if (rename(intent_path.c_str(), aside.c_str()) != 0) Throw_Io("rename", intent_path + " to " + aside);
    Sync_Dir_Of(aside);
    r.How = Settled::Kept;
    r.Lines.push_back("intent kept " + name + " gold " + std::to_string(i->Change.Gold) + " gems " +
                      std::to_string(i->Change.Gems) + Tail(*i));
    return r;
  }
  Remove_Intent(intent_path);
  return r;
}

Settle_Result Settle_Save_Intent(StoreContext& c, const BankFiles& files) {
  const std::string path = Intent_Path(files.IgmDir);
  const std::string bank_path = Find_NoCase(files.Database);
  std::optional<Bytes> data = Read_File(path);
  if (!data) return {};
  std::optional<SaveIntent> i = Decode_Intent(*data);
  Settle_Result r;
  {
    // The intent names the PLAYER.DAT its writer held: that lock first.
    std::optional<FileLock> player;
    if (i) player.emplace(c, i->Player_Path);
    FileLock bank(c, bank_path);
    r = Settle_Intent_Locked(path, i ? i->Player_Path : "", bank_path);
  }
  Log_Settled(c, r);
  return r;
}

void Log_Settled(StoreContext& c, const Settle_Result& r) { Log_Events(c, r.Lines); }

}  // namespace tlb
