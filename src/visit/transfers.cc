#include "visit/transfers.h"

#include <algorithm>
#include <vector>

#include "bankdb/bank_db.h"
#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/wrap.h"
#include "console/console.h"
#include "store/event_log.h"
#include "store/fileops.h"
#include "host/host_player.h"
#include "visit/banking_menu.h"

namespace tlb {

namespace {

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
  FileLock lock(c.clock, path);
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
                           const HostState& h, Recipient& r, bool gold, int32_t amount,
                           int64_t visitor_pos) {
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
  int32_t& balance = gold ? rec.BankGold : rec.BankGems;
  const int32_t ceiling = gold ? MaxGold : MaxGems;
  const int32_t after = Add32(balance, amount);
  r.Rec = rec;
  if (after > ceiling || after < 0) return CreditResult::OverCeiling;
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
  // is held while the visitor thinks about an answer (see docs/departures.md).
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
  // never credits a stranger. See docs/departures.md.
  for (size_t i = 0; i < recs.size(); ++i)
    if (eligible(recs[i]) && Name_Key(recs[i].RealName) == want) return static_cast<int64_t>(i);
  for (size_t i = 0; i < recs.size(); ++i)
    if (eligible(recs[i]) && Recipients_Record(recs[i], want, play_num)) return static_cast<int64_t>(i);
  return -1;
}

bool Read_Bank_Record(Console& c, const HostState& h, const BankState& b, Recipient& r) {
  const std::string path = Transfer_Bank_Path(b);
  {
    FileLock lock(c.clock, path);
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
  // the adjacent writes. See docs/departures.md.
  const Transcript out = Save_Visit_Records(c, b, h, true, [&](Visit_Locked& v) {
    if (v.Bank_Path.empty()) return;
    res = Credit_Locked(v.Player_Path, v.Bank_Path, h, r, gold, amount, v.Visitor_Pos);
    if (res != CreditResult::Done) return;
    v.Also.emplace_back(r.Pos, r.Rec);
    BankPlayerRec& me = b.Rec;
    if (gold) {
      me.BankGold = Sub32(me.BankGold, amount);
      me.GoldTransCount = Wrap_U8(int64_t{me.GoldTransCount} + 1);
      me.GoldTransAmount = Add32(me.GoldTransAmount, amount);
    } else {
      me.BankGems = Sub32(me.BankGems, amount);
      me.GemsTransCount = Wrap_U8(int64_t{me.GemsTransCount} + 1);
      me.GemsTransAmount = Add32(me.GemsTransAmount, amount);
    }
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
  // the file has on disk (see docs/departures.md).
  FileLock lock(c.clock, nominal);
  lock.Confirm();
  Append_Bytes(Find_NoCase(nominal), text);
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

// The shared road of both transfers up to the amount: the name, the
// recipient and their bank record. False when the transfer ends there.
bool Choose_Recipient(Console& c, HostState& h, BankState& b, bool gold, Recipient& r) {
  const char* kind = gold ? "Gold" : "Gems";
  const std::string typed = Read_Line(c);
  if (Is_Blank(typed)) {
    New_Lines(c, 1);
    Write_Line(c, gold ? "  `@Oops! `!You forgot to type in a warrior's name.  Try again."
                       : "  `@Oops, you forgot to type in a warrior's name.  Try again.");
    New_Lines(c, 1);
    return false;
  }
  const RecipientResult found = Find_Recipient(c, h, b, typed, r.RealName, &r.PlayNum);
  if (found != RecipientResult::Found) {
    New_Lines(c, 1);
    Write_Line(c, std::string("  `@Aborting IGM Bank `!") + kind + " Transfer Session.");
    if (found == RecipientResult::OnLine)
      Write_Line(c, "  `!Reason:  That player is online, either in `@LORD `!or in an IGM.");
    if (found == RecipientResult::Self)
      Write_Line(c, "  `!Reason:  You can't transfer stuff to yourself! ");
    New_Lines(c, 1);
    return false;
  }
  if (gold) New_Lines(c, 1);
  if (!Read_Bank_Record(c, h, b, r)) {
    New_Lines(c, 1);
    Write_Line(c, "  `%Failed to find IGM database record for player you requested.");
    Write_Line(c, std::string("  `!**** Cancelling ") + kind + " Transfer request. ****");
    New_Lines(c, 1);
    return false;
  }
  return true;
}

// The recipient came on line between the question and the credit.
void Report_On_Line(Console& c, bool gold) {
  On_Line_Lines(c);
  New_Lines(c, 1);
  Write_Line(c, std::string("  `@Aborting IGM Bank `!") + (gold ? "Gold" : "Gems") + " Transfer Session.");
  Write_Line(c, "  `!Reason:  That player is online, either in `@LORD `!or in an IGM.");
}

void Report_Gone(Console& c, bool gold) {
  New_Lines(c, 1);
  Write_Line(c, "  `%Failed to find IGM database record for player you requested.");
  Write_Line(c, gold ? "  `!**** Cancelling Gold Transfer request. ****"
                     : "  `!**** Cancelling Gems Transfer request. ****");
}

}  // namespace

void Transfer_Gems(Console& c, HostState& h, BankState& b) {
  BankPlayerRec& me = b.Rec;
  if (me.BankGems == 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `@WHOA!!! `!Your `0Gems Bank `!account is `@EMPTY`%!!  `!You can't transfer ");
    Write_Line(c, "  `0Gems `!that you don't have!  Deposit some `0Gems `!in your account,");
    Write_Line(c, "  `!and then you may do `0Gems Transfers.  `#Request Aborted. ");
    New_Lines(c, 1);
    return;
  }
  New_Lines(c, 1);
  Write_Text(c, "  `!Who do you wish to `0Transfer IGM Bank Gems `!to?`#: `$");
  Recipient r;
  if (!Choose_Recipient(c, h, b, false, r)) return;

  New_Lines(c, 1);
  Write_Line(c, "  `%(`!Your IGM Gems Bank Balance`%: `$" + Comma_Str(me.BankGems) + "`%)");
  Write_Line(c, "    `0Total Gems Transfers `%(per Day) `0are limited to `$" + Comma_Str(kGemsPerDay) +
                    " `$Gems.");
  Write_Line(c, "    `0Max Gems Transfer `%(per session) `0allowed is:  `$" +
                    Comma_Str(kGemsPerTransfer) + " `%Gems.");
  Write_Line(c, "    `@WARNING:  `!Cheaters will be immediately punished`%!!");
  New_Lines(c, 1);
  Write_Text(c, "  `!Enter Amount of `0Bank Gems `!to Transfer`%: ");
  int32_t a = Read_Amount(c);

  if (a == 0) return;
  if (a > me.BankGems) {
    Punish_Cheater(c, h, b, "Gems");
    New_Lines(c, 1);
    return;
  }
  if (a > kGemsPerTransfer) {
    New_Lines(c, 1);
    Write_Line(c, "  `%Each `$Gems Transfer `%is limited to `$25,000 `0Gems.");
    Write_Line(c, "  `%So, your `!Gems Transfer `%amount is reset to `$25,000.");
    a = kGemsPerTransfer;
  }
  if (Add32(me.GemsTransAmount, a) > kGemsPerDay) {
    New_Lines(c, 1);
    Write_Line(c, "  `@Aborting IGM Bank `!Gems Transfer Session.  `#Reason:  `0Total Gems ");
    Write_Line(c, "  `0Transfers `%may not exceed `$" + Comma_Str(kGemsPerDay) + " `0Gems per day.");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have transferred `$" + Comma_Str(me.GemsTransAmount) + " `!Gems `0so far today.");
    New_Lines(c, 1);
    return;
  }
  if (a < 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `@Gems Transfer Aborted!");
    Write_Line(c, "  `%You either entered Zero or a negative amount.  Try again.");
    Save_And_End(c, h, b);
    return;
  }
  const CreditResult credit = Transfer_Credit(c, h, b, r, false, a);
  if (credit == CreditResult::Gone || credit == CreditResult::OnLine) {
    if (credit == CreditResult::Gone) Report_Gone(c, false);
    if (credit == CreditResult::OnLine) Report_On_Line(c, false);
    Save_And_End(c, h, b);
    return;
  }
  if (credit == CreditResult::OverCeiling) {
    New_Lines(c, 1);
    Write_Line(c, "  `!Sorry, that amount is not acceptable.");
    Write_Line(c, "    `!The other warrior's Gems would go over `%" + Comma_Str(MaxGems) + " `!or ");
    Write_Line(c, "    `!their `0Bank Gems `!would go negative.  `#Transfer Cancelled.");
    New_Lines(c, 1);
    Save_And_End(c, h, b);
    return;
  }
  Log_Transfer(c, "gems", a, h.Player.RealName, r.Rec.RealName);
  Send_Mail(c, b, r.Rec.PlayerNum,
            {" ", "        `$TAVRENA's LORD Bank `0Gems Transfer Notice:",
             "  `0" + h.Player.LordName + " `!has transferred `$" + Comma_Str(a) + " `0Gems ",
             "  `!to your `%IGM Gems Bank `!account today."});

  New_Lines(c, 1);
  Write_Line(c, "    `!You have transferred `$" + Comma_Str(a) + " `0Gems `%successfully");
  Write_Line(c, "    `!to the warrior `0" + r.Rec.LordName + ".");
  New_Lines(c, 1);
  Write_Line(c, "  `@DONE!  `%Your new `0Gems Bank `%balance is now `$" + Comma_Str(me.BankGems) + " `#Gems.");
  New_Lines(c, 1);
  Write_Line(c, "  `!You have transferred `$" + Comma_Str(me.GemsTransAmount) + " `0Gems `!so far today.");
  Write_Line(c, "  `!You have made `0" + Int_Str(me.GemsTransCount) + " `#Gems Transfers `!so far today.");
  Save_And_End(c, h, b);
}

void Transfer_Gold(Console& c, HostState& h, BankState& b) {
  BankPlayerRec& me = b.Rec;
  if (me.BankGold == 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `@WHOA!!  `!Your `$Gold Bank `!account is `@EMPTY`%!!  `!You can't transfer ");
    Write_Line(c, "  `$Gold `!that you don't have!  Deposit some `$Gold `!in your account");
    Write_Line(c, "  `!and then you may do `$Gold Transfers.  `#Request Aborted. ");
    New_Lines(c, 1);
    return;
  }
  Write_Line(c, "    `%Max Gold Transfer allowed is `0100 Million `$Gold.");
  New_Lines(c, 1);
  Write_Text(c, "  `!Who do you wish to Transfer `0IGM Bank Gold `!to?`#: `$");
  Recipient r;
  if (!Choose_Recipient(c, h, b, true, r)) return;

  Write_Line(c, "  `%(`!Your IGM Gold Bank Balance`%: `$" + Comma_Str(me.BankGold) + "`%)");
  Write_Line(c, "    `0Total Gold Transfers `%(per Day) `0are limited to `$" + Comma_Str(kGoldPerDay) +
                    " `$Gold.");
  Write_Line(c, "    `0Max Gold Transfer `%(per session) `0allowed is:  `$" +
                    Comma_Str(kGoldPerTransfer) + " `%Gold.");
  Write_Line(c, "  `@WARNING:  `!Cheaters will be immediately punished`%!!");
  New_Lines(c, 1);
  Write_Line(c, "  `!Enter Amount of `0Bank Gold `!to Transfer`%: ");
  Write_Text(c, "  `#> `%");
  int32_t a = Read_Amount(c);

  if (a == 0) return;
  if (a > me.BankGold) {
    Punish_Cheater(c, h, b, "Gold Coins");
    New_Lines(c, 1);
    return;
  }
  // The daily test comes before the cut here. A day's total that wrapped
  // below 0 has passed the limit too (the cut would then let it through;
  // see docs/departures.md).
  const int32_t today = Add32(me.GoldTransAmount, a);
  if (today > kGoldPerDay || (a > 0 && today < 0)) {
    New_Lines(c, 1);
    Write_Line(c, "  `@Aborting IGM Bank `!Gold Transfer Session. `#Reason:  `0Total Gold ");
    Write_Line(c, "  `0Transfers `%may not exceed `$500 Million `0Gold per day.");
    New_Lines(c, 1);
    Write_Line(c, "  `0You have transferred `$" + Comma_Str(me.GoldTransAmount) + " `!Gold `0so far today.");
    New_Lines(c, 1);
    return;
  }
  if (a > kGoldPerTransfer) {
    New_Lines(c, 1);
    Write_Line(c, "  `%Each `$Gold Transfer `%is limited to `$100 Million `0Gold.");
    Write_Line(c, "  `%So, your `!Gold Transfer `%amount is reset to `!100 Million.");
    a = kGoldPerTransfer;
  }
  if (a < 0) {
    New_Lines(c, 1);
    Write_Line(c, "  `@Gold Transfer Aborted!");
    Write_Line(c, "  `%You either entered Zero or a negative amount.  Try again.");
    Save_And_End(c, h, b);
    return;
  }
  const CreditResult credit = Transfer_Credit(c, h, b, r, true, a);
  if (credit == CreditResult::Gone || credit == CreditResult::OnLine) {
    if (credit == CreditResult::Gone) Report_Gone(c, true);
    if (credit == CreditResult::OnLine) Report_On_Line(c, true);
    Save_And_End(c, h, b);
    return;
  }
  if (credit == CreditResult::OverCeiling) {
    New_Lines(c, 1);
    Write_Line(c, "  `!Sorry, that amount is not acceptable.");
    Write_Line(c, "    `!The other warrior's IGM Bank Gold would go over `%2 Billion `!or ");
    Write_Line(c, "    `!their IGM Bank Gold account would go negative.  `#Transfer Cancelled.");
    Save_And_End(c, h, b);
    return;
  }
  Log_Transfer(c, "gold", a, h.Player.RealName, r.Rec.RealName);
  Send_Mail(c, b, r.Rec.PlayerNum,
            {" ", "        `$TAVRENA's LORD Bank `0Gold Transfer Notice:",
             "  `0" + h.Player.LordName + " `!has transferred `$" + Comma_Str(a) + " `0Gold ",
             "  `!to your `%IGM Gold Bank `!account today."});

  New_Lines(c, 1);
  Write_Line(c, "    `!You have transferred `$" + Comma_Str(a) + " `0Gold Coins");
  Write_Line(c, "    `%successfully `!to the warrior `0" + r.Rec.LordName + ".");
  New_Lines(c, 1);
  Write_Line(c, "  `@DONE!  `%Your new `0IGM Gold Bank `%balance is now `$" + Comma_Str(me.BankGold) +
                    " `#Gold.");
  New_Lines(c, 1);
  Write_Line(c, "  `!You have transferred `$" + Comma_Str(me.GoldTransAmount) + " `0Gold Coins `!so far today.");
  Write_Line(c, "  `!You have made `0" + Int_Str(me.GoldTransCount) + " `#Gold Transfers `!so far today.");
  Save_And_End(c, h, b);
}

}  // namespace tlb
