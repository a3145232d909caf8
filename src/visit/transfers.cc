#include "visit/transfers.h"

#include <algorithm>
#include <vector>

#include "bankdb/bank_db.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/wrap.h"
#include "console/console.h"
#include "host/host_player.h"
#include "store/event_log.h"
#include "store/commit.h"
#include "store/lock.h"
#include "visit/banking_menu.h"
#include "visit/say.h"

namespace tlb {

namespace {

// The gold and gems transfers: one routine, these two rows.
struct Transfer_Rule {
  const char* Unit;  // in the log
  const char* Kind;  // in the abort lines
  const char* Cheat_Word;
  int32_t BankPlayerRec::*Account;
  int32_t BankPlayerRec::*Sent;
  uint8_t BankPlayerRec::*Count;
  int32_t Per_Transfer = 0, Per_Day = 0, Ceiling = 0;
  Lines Empty{}, Before_Name{};
  std::string_view Who{};
  Lines Oops{};
  bool Blank_Before_Lookup = false;  // else the terms start with the empty line
  Lines Terms{};
  std::string_view Ask{};
  bool Day_Before_Cut = false;
  bool Day_Wrap_Refused = false;
  Lines Cut{}, Day_Over{}, Not_Positive{}, Over_Ceiling{};
  std::array<std::string_view, 4> Mail{};
  Lines Done{};
};

// As the original: gems are cut to the per-transfer limit before the
// day's total is tested.
const Transfer_Rule kGemsTransfer{
    .Unit = "gems", .Kind = "Gems", .Cheat_Word = "Gems",
    .Account = &BankPlayerRec::BankGems, .Sent = &BankPlayerRec::GemsTransAmount,
    .Count = &BankPlayerRec::GemsTransCount,
    .Per_Transfer = kGemsPerTransfer, .Per_Day = kGemsPerDay, .Ceiling = MaxGems,
    .Empty = {"", "  `@WHOA!!! `!Your `0Gems Bank `!account is `@EMPTY`%!!  `!You can't transfer ",
              "  `0Gems `!that you don't have!  Deposit some `0Gems `!in your account,",
              "  `!and then you may do `0Gems Transfers.  `#Request Aborted. ", ""},
    .Before_Name = {""},
    .Who = "  `!Who do you wish to `0Transfer IGM Bank Gems `!to?`#: `$",
    .Oops = {"", "  `@Oops, you forgot to type in a warrior's name.  Try again.", ""},
    .Blank_Before_Lookup = false,
    .Terms = {"", "  `%(`!Your IGM Gems Bank Balance`%: `${bank}`%)",
              "    `0Total Gems Transfers `%(per Day) `0are limited to `${limit} `$Gems.",
              "    `0Max Gems Transfer `%(per session) `0allowed is:  `$25,000 `%Gems.",
              "    `@WARNING:  `!Cheaters will be immediately punished`%!!", ""},
    .Ask = "  `!Enter Amount of `0Bank Gems `!to Transfer`%: ",
    .Day_Before_Cut = false,
    .Day_Wrap_Refused = false,
    .Cut = {"", "  `%Each `$Gems Transfer `%is limited to `$25,000 `0Gems.",
            "  `%So, your `!Gems Transfer `%amount is reset to `$25,000."},
    .Day_Over = {"", "  `@Aborting IGM Bank `!Gems Transfer Session.  `#Reason:  `0Total Gems ",
                 "  `0Transfers `%may not exceed `${limit} `0Gems per day.", "",
                 "  `0You have transferred `${today} `!Gems `0so far today.", ""},
    .Not_Positive = {"", "  `@Gems Transfer Aborted!",
                     "  `%You either entered Zero or a negative amount.  Try again."},
    .Over_Ceiling = {"", "  `!Sorry, that amount is not acceptable.",
                     "    `!The other warrior's Gems would go over `%2,000,000 `!or ",
                     "    `!their `0Bank Gems `!would go negative.  `#Transfer Cancelled.", ""},
    .Mail = {" ", "        `$TAVRENA's LORD Bank `0Gems Transfer Notice:",
             "  `0{name} `!has transferred `${amount} `0Gems ", "  `!to your `%IGM Gems Bank `!account today."},
    .Done = {"", "    `!You have transferred `${amount} `0Gems `%successfully", "    `!to the warrior `0{to}.", "",
             "  `@DONE!  `%Your new `0Gems Bank `%balance is now `${bank} `#Gems.", "",
             "  `!You have transferred `${today} `0Gems `!so far today.",
             "  `!You have made `0{count} `#Gems Transfers `!so far today."},
};

// As the original: gold tests the day's total before the cut.
const Transfer_Rule kGoldTransfer{
    .Unit = "gold", .Kind = "Gold", .Cheat_Word = "Gold Coins",
    .Account = &BankPlayerRec::BankGold, .Sent = &BankPlayerRec::GoldTransAmount,
    .Count = &BankPlayerRec::GoldTransCount,
    .Per_Transfer = kGoldPerTransfer, .Per_Day = kGoldPerDay, .Ceiling = MaxGold,
    .Empty = {"", "  `@WHOA!!  `!Your `$Gold Bank `!account is `@EMPTY`%!!  `!You can't transfer ",
              "  `$Gold `!that you don't have!  Deposit some `$Gold `!in your account",
              "  `!and then you may do `$Gold Transfers.  `#Request Aborted. ", ""},
    .Before_Name = {"    `%Max Gold Transfer allowed is `0100 Million `$Gold.", ""},
    .Who = "  `!Who do you wish to Transfer `0IGM Bank Gold `!to?`#: `$",
    .Oops = {"", "  `@Oops! `!You forgot to type in a warrior's name.  Try again.", ""},
    .Blank_Before_Lookup = true,
    .Terms = {"  `%(`!Your IGM Gold Bank Balance`%: `${bank}`%)",
              "    `0Total Gold Transfers `%(per Day) `0are limited to `${limit} `$Gold.",
              "    `0Max Gold Transfer `%(per session) `0allowed is:  `$100,000,000 `%Gold.",
              "  `@WARNING:  `!Cheaters will be immediately punished`%!!", "",
              "  `!Enter Amount of `0Bank Gold `!to Transfer`%: "},
    .Ask = "  `#> `%",
    .Day_Before_Cut = true,
    // A day's total that wrapped below 0 has passed the limit too; the cut
    // would then let it through (see docs/departures.md, "A day's total
    // that wraps counts as over the limit").
    .Day_Wrap_Refused = true,
    .Cut = {"", "  `%Each `$Gold Transfer `%is limited to `$100 Million `0Gold.",
            "  `%So, your `!Gold Transfer `%amount is reset to `!100 Million."},
    .Day_Over = {"", "  `@Aborting IGM Bank `!Gold Transfer Session. `#Reason:  `0Total Gold ",
                 "  `0Transfers `%may not exceed `$500 Million `0Gold per day.", "",
                 "  `0You have transferred `${today} `!Gold `0so far today.", ""},
    .Not_Positive = {"", "  `@Gold Transfer Aborted!",
                     "  `%You either entered Zero or a negative amount.  Try again."},
    .Over_Ceiling = {"", "  `!Sorry, that amount is not acceptable.",
                     "    `!The other warrior's IGM Bank Gold would go over `%2 Billion `!or ",
                     "    `!their IGM Bank Gold account would go negative.  `#Transfer Cancelled."},
    .Mail = {" ", "        `$TAVRENA's LORD Bank `0Gold Transfer Notice:",
             "  `0{name} `!has transferred `${amount} `0Gold ", "  `!to your `%IGM Gold Bank `!account today."},
    .Done = {"", "    `!You have transferred `${amount} `0Gold Coins",
             "    `%successfully `!to the warrior `0{to}.", "",
             "  `@DONE!  `%Your new `0IGM Gold Bank `%balance is now `${bank} `#Gold.", "",
             "  `!You have transferred `${today} `0Gold Coins `!so far today.",
             "  `!You have made `0{count} `#Gold Transfers `!so far today."},
};

const Transfer_Rule& Rule(bool gold) { return gold ? kGoldTransfer : kGemsTransfer; }

// Names are compared upper-cased with their colour codes removed.
std::string Name_Key(std::string_view s) { return Up_Str(Strip_Codes(s)); }

bool Is_Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch == ' '; });
}

void Save_And_End(Console& c, HostState& h, BankState& b) {
  New_Lines(c, 1);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
}

// PLAYER.DAT as it is now: every whole record, read under its lock.
std::vector<HostPlayerRec> Read_All_Players(Console& c, const std::string& path) {
  std::vector<HostPlayerRec> out;
  FileLock lock(c, path);
  const std::optional<Bytes> data = Read_File(path);
  if (!data) Throw_Io("open", path);
  for (size_t off = 0; off + kHostPlayerSize <= data->size(); off += kHostPlayerSize)
    out.push_back(Decode_Host_Player(reinterpret_cast<const uint8_t*>(data->data() + off)));
  return out;
}

void Self_Transfer_Penalty(Console& c, HostState& h, BankState& b) {
  HostPlayerRec& p = h.Player;
  New_Lines(c, 1);
  Write_Line(c, "    `!\"Hey dummy!!  `%You cannot transfer stuff to yourself`@!`%\" ");
  int32_t penalty = Wrap32(Round_Even_To_I64(static_cast<double>(p.Experience) * 2.0 / 100.0));
  penalty = Cap_Amount(p.Experience, penalty, MaxGold, 0, CapMode::Taking);
  if (penalty > kSelfTransferPenaltyCap) penalty = kSelfTransferPenaltyCap;
  p.Experience = Sub32(p.Experience, penalty);
  b.Rec.WisdomPoints = Sub32(b.Rec.WisdomPoints, penalty);
  Log_Amount(c, "self-transfer", "experience", penalty, p.RealName);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  Write_Line(c, "    `#Someone sneaks up behind you, and gives you a huge wedgie! ");
  New_Lines(c, 1);
  Write_Line(c, "      `%\"The discomfort and embarassment are horriful to bear`%!!`%\" ");
  Write_Line(c, "      `%You just `@LOST `$" + Comma_Str(penalty) + " `#Experience Points`%!!");
  New_Lines(c, 1);
  Write_Line(c, "    `%You howl in frustration over your punishment for stupidity`%!!");
  Write_Line(c, "    `%You vow to avoid being a fool in public any more today!");
}

void On_Line_Lines(Console& c) {
  New_Lines(c, 1);
  Write_Line(c, "  `%\"Sorry, `0Gold/Gems Transfers `%can only be done if the ");
  Write_Line(c, "  `%other warrior is `!off-line.  `%This is to prevent possible ");
  Write_Line(c, "  `%complications with usage of the Transfer Events. ");
}

// A record that is the recipient's own: the name itself, or on the
// recipient's LORD player number a name that holds it or is a piece of it.
bool Recipients_Record(const BankPlayerRec& rec, const std::string& want, int play_num) {
  if (Is_Deleted_Record(rec)) return false;
  const std::string key = Name_Key(rec.RealName);
  if (key == want) return true;
  if (play_num < 0 || rec.PlayerNum != play_num || key.empty()) return false;
  return key.find(want) != std::string::npos || want.find(key) != std::string::npos;
}

// The credit itself, with PLAYER.DAT and BANKPLAY.DAT locked by the caller.
CreditResult Credit_Locked(const std::string& player_path, const std::string& bank_path,
                           const HostState& h, Recipient& r, const Transfer_Rule& t,
                           int32_t amount, int64_t visitor_pos) {
  if (r.PlayNum >= 0) {
    // On line by now (entered the game while the visitor typed the
    // amount): the recipient's own visit would hold the record in memory.
    const HostPlayerRec p = Read_Player_Record_Locked(player_path, r.PlayNum);
    if (Name_Key(p.RealName) != Name_Key(r.RealName)) return CreditResult::Gone;
    if (p.On_Now != 0) return CreditResult::OnLine;
  }
  const std::string want = Name_Key(r.RealName);
  const int64_t count = Bank_Record_Count(bank_path);
  BankPlayerRec rec;
  bool here = false;
  if (r.Pos >= 0 && r.Pos < count) {
    rec = Read_Bank_Record(bank_path, r.Pos);
    here = Recipients_Record(rec, want, r.PlayNum) && Name_Key(rec.RealName) != Name_Key(h.Player.RealName);
  }
  if (!here) {
    // Moved by another node's daily rewrite: look for it again.
    const std::vector<BankPlayerRec> recs = Read_Bank_Records(bank_path);
    r.Pos = Match_Recipient(recs, r.RealName, h.Player.RealName, r.PlayNum);
    if (r.Pos < 0) return CreditResult::Gone;
    rec = recs[static_cast<size_t>(r.Pos)];
  }
  if (r.Pos == visitor_pos) return CreditResult::Gone;
  int32_t& balance = rec.*t.Account;
  const int32_t after = Add32(balance, amount);
  r.Rec = rec;
  if (after > t.Ceiling || after < 0) return CreditResult::OverCeiling;
  balance = after;
  r.Rec = rec;
  return CreditResult::Done;
}

}  // namespace

std::string Transfer_Player_Path(const BankState& b) {
  return Player_Dat_Path(Add_Backslash(b.Config.LordPath));
}

std::string Transfer_Bank_Path(const BankState& b) {
  return Find_NoCase(Add_Backslash(b.Config.IgmPath) + "BANKPLAY.DAT");
}

std::string Mail_Path(const BankState& b, int player_num) {
  return Add_Backslash(b.Config.LordPath) + "Mail" + Int_Str(player_num) + ".DAT";
}

RecipientResult Find_Recipient(Console& c, HostState& h, BankState& b, std::string_view typed,
                               std::string& real_name, int* play_num) {
  const std::string path = Transfer_Player_Path(b);
  const std::string want = Name_Key(typed);
  // The players are offered one by one after the lock is released: no lock
  // is held while the visitor thinks about an answer (see docs/departures.md, "Find_Recipient asks
  // without holding PLAYER.DAT's lock").
  const std::vector<HostPlayerRec> players = Read_All_Players(c, path);
  int chosen = -1;
  for (size_t i = 0; i < players.size() && chosen < 0; ++i) {
    const std::string name = Name_Key(players[i].LordName);
    if (name == "X" || name.find(want) == std::string::npos) continue;
    New_Lines(c, 1);
    Write_Line(c, "  `0Response is `%YES `0if ENTER key is pressed. ");
    Write_Text(c, "    `!Do you mean `$" + players[i].LordName + "`6? `#[`!Y`#/`!n`#] `$");
    if (Get_YN_Default_Yes(c)) {
      Write_Line(c, "`%Yes!");
      chosen = static_cast<int>(i);
    } else {
      Write_Line(c, "`%No!");
    }
  }
  // The record as it is now: the player may have entered the game while
  // the visitor was answering.
  HostPlayerRec pick;
  if (chosen >= 0) {
    pick = Read_Player_Record(c, path, chosen);
    if (pick.LordName != players[static_cast<size_t>(chosen)].LordName) chosen = -1;
  }
  if (chosen < 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `!\"I am afraid that I don't know that warrior.\" ");
    return RecipientResult::NotFound;
  }
  if (Name_Key(pick.RealName) == Name_Key(h.Player.RealName)) {
    Self_Transfer_Penalty(c, h, b);
    return RecipientResult::Self;
  }
  if (pick.On_Now != 0) {
    On_Line_Lines(c);
    return RecipientResult::OnLine;
  }
  real_name = pick.RealName;
  if (play_num) *play_num = chosen;
  return RecipientResult::Found;
}

int64_t Match_Recipient(const std::vector<BankPlayerRec>& recs, std::string_view real_name,
                        std::string_view visitor_real_name, int play_num) {
  const std::string want = Name_Key(real_name);
  const std::string self = Name_Key(visitor_real_name);
  if (want.empty()) return -1;
  auto eligible = [&](const BankPlayerRec& r) {
    return !Is_Deleted_Record(r) && Name_Key(r.RealName) != self;
  };
  // The exact name first: a longer name that merely contains it ("Ann" in
  // "Joanne") must not take the money of the one meant. A name piece only
  // on the recipient's own player number: a player without an account here
  // never credits a stranger. See docs/departures.md, "The right recipient".
  for (size_t i = 0; i < recs.size(); ++i)
    if (eligible(recs[i]) && Name_Key(recs[i].RealName) == want) return static_cast<int64_t>(i);
  for (size_t i = 0; i < recs.size(); ++i)
    if (eligible(recs[i]) && Recipients_Record(recs[i], want, play_num)) return static_cast<int64_t>(i);
  return -1;
}

bool Read_Bank_Record(Console& c, const HostState& h, const BankState& b, Recipient& r) {
  const std::string path = Transfer_Bank_Path(b);
  {
    FileLock lock(c, path);
    const std::vector<BankPlayerRec> recs = Read_Bank_Records(path);
    r.Pos = Match_Recipient(recs, r.RealName, h.Player.RealName, r.PlayNum);
    if (r.Pos >= 0) r.Rec = recs[static_cast<size_t>(r.Pos)];
  }
  if (r.Pos >= 0) return true;
  New_Lines(c, 1);
  Write_Line(c, "    `@Read_Bank_Record ERROR`#: `0That warrior was `#Not Found.");
  New_Lines(c, 1);
  Write_Line(c, "    `0That warrior either does not have any accounts with this Bank, ");
  Write_Line(c, "    `0or the IGM could not locate their IGM player database record.");
  return false;
}

CreditResult Transfer_Credit(Console& c, HostState& h, BankState& b, Recipient& r, bool gold,
                             int32_t amount) {
  CreditResult res = CreditResult::Gone;
  // The credit and the debit in one locked step, beside the visitor's own
  // records: no moment holds the gold twice or nowhere but the gap between
  // the adjacent writes. See docs/departures.md, "A transfer is one locked step, to the recipient's
  // own account".
  const Transcript out = Save_Visit_Records(c, b, h, true, [&](Visit_Locked& v) {
    if (v.Bank_Path.empty()) return;
    const Transfer_Rule& t = Rule(gold);
    res = Credit_Locked(v.Player_Path, v.Bank_Path, h, r, t, amount, v.Visitor_Pos);
    if (res != CreditResult::Done) return;
    v.Also.emplace_back(r.Pos, r.Rec);
    // Logged with the save, beside the sender's balances as written.
    Hold_Transfer(c, t.Unit, amount, h.Player.RealName, r.Rec.RealName,
                  {r.Rec.BankGold, r.Rec.BankGems});
    BankPlayerRec& me = b.Rec;
    me.*t.Account = Sub32(me.*t.Account, amount);
    me.*t.Count = Wrap_U8(int64_t{me.*t.Count} + 1);
    me.*t.Sent = Add32(me.*t.Sent, amount);
  });
  Play_Transcript(c, out);
  return res;
}

void Send_Mail(Console& c, const BankState& b, int player_num,
               const std::array<std::string, 4>& lines) {
  const std::string nominal = Mail_Path(b, player_num);
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  // Sent after the credit, in one append. The lock goes by the name the
  // module gives the file, so every node takes the same lock whatever case
  // the file has on disk (see docs/departures.md, "The mail notice goes out after the credit").
  FileLock lock(c, nominal);
  Commit_Under({&lock}, [&] { Append_Bytes(Find_NoCase(nominal), text); });
}

void Punish_Cheater(Console& c, HostState& h, BankState& b, std::string_view word) {
  HostPlayerRec& p = h.Player;
  int32_t charm_penalty = 0;
  int32_t exp_penalty = 0;
  if (p.Charm > 0) {
    charm_penalty = Wrap32(Round_Even_To_I64(p.Charm * 10.0 / 100.0));
    p.Charm = Wrap16(int64_t{p.Charm} - charm_penalty);
    b.Rec.CharmGain = Wrap16(int64_t{b.Rec.CharmGain} - charm_penalty);
  }
  if (p.Experience > 0) {
    exp_penalty = Wrap32(Round_Even_To_I64(static_cast<double>(p.Experience) * 75.0 / 1000.0));
    p.Experience = Sub32(p.Experience, exp_penalty);
    b.Rec.WisdomPoints = Sub32(b.Rec.WisdomPoints, exp_penalty);
  }
  Log_Amount(c, "cheater", "charm", charm_penalty, p.RealName);
  Log_Amount(c, "cheater", "experience", exp_penalty, p.RealName);
  Play_Transcript(c, Save_Visit_Records(c, b, h));
  const std::string w(word);
  New_Lines(c, 1);
  Write_Line(c, "  `@\"" + w + " Transfer Request Denied!!  `!You do `@NOT `!have that many");
  Write_Line(c, "  `$" + w + " `!in your IGM Bank account`%!!  `0Either you failed to pay ");
  Write_Line(c, "  `0attention to your `!IGM Bank Stats, `0or you were trying to `@CHEAT");
  Write_Line(c, "  `0this Bank`%!!  `!You have been punished for bad behavior.`@\" ");
  New_Lines(c, 1);
  if (charm_penalty > 0)
    Write_Line(c, "    `!You just `@LOST `$" + Comma_Str(charm_penalty) + " `0Charm Points`%!!");
  if (exp_penalty > 0)
    Write_Line(c, "    `!You just `@LOST `$" + Comma_Str(exp_penalty) + " `0Experience Points`%!!");
}

namespace {

// The road of a transfer up to the amount: the name, the recipient and
// their bank record. False when the transfer ends there.
bool Choose_Recipient(Console& c, HostState& h, BankState& b, const Transfer_Rule& t, Recipient& r) {
  const std::string kind = t.Kind;
  const std::string typed = Read_Line(c);
  if (Is_Blank(typed)) {
    Say(c, t.Oops);
    return false;
  }
  const RecipientResult found = Find_Recipient(c, h, b, typed, r.RealName, &r.PlayNum);
  if (found != RecipientResult::Found) {
    New_Lines(c, 1);
    Write_Line(c, "  `@Aborting IGM Bank `!" + kind + " Transfer Session.");
    if (found == RecipientResult::OnLine)
      Write_Line(c, "  `!Reason:  That player is online, either in `@LORD `!or in an IGM.");
    if (found == RecipientResult::Self)
      Write_Line(c, "  `!Reason:  You can't transfer stuff to yourself! ");
    New_Lines(c, 1);
    return false;
  }
  if (t.Blank_Before_Lookup) New_Lines(c, 1);
  if (!Read_Bank_Record(c, h, b, r)) {
    New_Lines(c, 1);
    Write_Line(c, "  `%Failed to find IGM database record for player you requested.");
    Write_Line(c, "  `!**** Cancelling " + kind + " Transfer request. ****");
    New_Lines(c, 1);
    return false;
  }
  return true;
}

// The recipient came on line between the question and the credit.
void Report_On_Line(Console& c, const Transfer_Rule& t) {
  On_Line_Lines(c);
  New_Lines(c, 1);
  Write_Line(c, std::string("  `@Aborting IGM Bank `!") + t.Kind + " Transfer Session.");
  Write_Line(c, "  `!Reason:  That player is online, either in `@LORD `!or in an IGM.");
}

void Report_Gone(Console& c, const Transfer_Rule& t) {
  New_Lines(c, 1);
  Write_Line(c, "  `%Failed to find IGM database record for player you requested.");
  Write_Line(c, std::string("  `!**** Cancelling ") + t.Kind + " Transfer request. ****");
}

// The amount after the per-transfer cut and the day's test, in the
// rule's order; false when the day's total refuses it.
bool Within_Limits(Console& c, const Transfer_Rule& t, const BankPlayerRec& me, int32_t& a) {
  auto day_ok = [&] {
    const int32_t today = Add32(me.*t.Sent, a);
    if (today <= t.Per_Day && !(t.Day_Wrap_Refused && a > 0 && today < 0)) return true;
    Say(c, t.Day_Over, {.today = me.*t.Sent, .limit = t.Per_Day});
    return false;
  };
  if (t.Day_Before_Cut && !day_ok()) return false;
  if (a > t.Per_Transfer) {
    Say(c, t.Cut);
    a = t.Per_Transfer;
  }
  return t.Day_Before_Cut || day_ok();
}

void Transfer(Console& c, HostState& h, BankState& b, const Transfer_Rule& t) {
  BankPlayerRec& me = b.Rec;
  if (me.*t.Account == 0) return Say(c, t.Empty);
  Say(c, t.Before_Name);
  Write_Text(c, t.Who);
  Recipient r;
  if (!Choose_Recipient(c, h, b, t, r)) return;

  Say(c, t.Terms, {.bank = me.*t.Account, .limit = t.Per_Day});
  Write_Text(c, t.Ask);
  int32_t a = Read_Amount(c);
  if (a == 0) return;
  if (a > me.*t.Account) {
    Punish_Cheater(c, h, b, t.Cheat_Word);
    New_Lines(c, 1);
    return;
  }
  if (!Within_Limits(c, t, me, a)) return;
  if (a < 0) {
    Say(c, t.Not_Positive);
    return Save_And_End(c, h, b);
  }
  const CreditResult credit = Transfer_Credit(c, h, b, r, &t == &kGoldTransfer, a);
  if (credit == CreditResult::Gone) Report_Gone(c, t);
  if (credit == CreditResult::OnLine) Report_On_Line(c, t);
  if (credit == CreditResult::OverCeiling) Say(c, t.Over_Ceiling);
  if (credit != CreditResult::Done) return Save_And_End(c, h, b);
  const Vals v{.amount = a, .bank = me.*t.Account, .today = me.*t.Sent, .count = me.*t.Count,
               .name = h.Player.LordName, .to = r.Rec.LordName};
  std::array<std::string, 4> mail;
  for (size_t i = 0; i < mail.size(); ++i) mail[i] = Fill(t.Mail[i], v);
  Send_Mail(c, b, r.Rec.PlayerNum, mail);
  Say(c, t.Done, v);
  Save_And_End(c, h, b);
}

}  // namespace

void Transfer_Gems(Console& c, HostState& h, BankState& b) { Transfer(c, h, b, kGemsTransfer); }
void Transfer_Gold(Console& c, HostState& h, BankState& b) { Transfer(c, h, b, kGoldTransfer); }

}  // namespace tlb
