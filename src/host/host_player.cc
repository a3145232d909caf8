/*
 * Converts LORD's fixed-size player record between file bytes and a struct, and writes a visit's
 * changes back without undoing what others changed meanwhile. Decoding keeps the source bytes in
 * Raw, which later serve both as the template for encoding and as the baseline that shows what the
 * visit changed. A save locks the file, reads the record again, merges the visit's changes into
 * it, writes it if any byte differs, and then makes the result the new baseline. Money can be held
 * back from a save and stays pending in the struct. Named fields may therefore change freely
 * between load and save, but Raw must not.
 */
#include "host/host_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/wrap.h"
#include "host/host_state.h"
#include "store/context.h"
#include "store/commit.h"
#include "store/lock.h"

namespace tlb {
namespace {

// Field offsets (see the table in the header).
enum : size_t {
  // Offsets are written out because fields don't all adjoin: HitPoints ends at 74, yet
  // MaxHitPoints starts at 78.
  kLordName = 0, kRealName = 21, kHitPoints = 72, kMaxHitPoints = 78, kWeaponNum = 80,
  kWeaponName = 82, kForestFights = 105, kPlayerFights = 107, kGoldInHand = 109,
  kGoldInBank = 113, kDefense = 117, kStrength = 119, kCharm = 121, kLevel = 127,
  kArmourName = 131, kArmourNum = 152, kHpZeroMark = 154, kGems = 156, kExperience = 158,
  kSex = 162, kLays = 166, kOnNow = kHostOnNowOffset, kSkillClass = 179, kHasHorse = 180, kKids = 210,
  kGamesWon = 212, kDeathKnightSkill = 214, kMysticalSkill = 215, kThievingSkill = 216,
  kDeathKnightUses = 217, kMysticalUses = 218, kThievingUses = 219, kSpouse = 221,
  kPlayerKills = 227, kHappyFlag = 231,
};
// Longest texts (str20, str50 in the table).
constexpr size_t kNameMax = 20;
constexpr size_t kRealNameMax = 50;
// A text takes one length byte plus its maximum: 0 + 1 + 20 gives 21 for RealName, and 21 + 1 + 50
// gives 72 for HitPoints.
static_assert(kRealName == kLordName + 1 + kNameMax && kHitPoints == kRealName + 1 + kRealNameMax);
// LORD's 4 bytes after HappyFlag end the record.
static_assert(kHappyFlag + 1 + 4 == kHostPlayerSize);

// A text is rewritten only when it differs from what the bytes hold, and then
// like LORD does it: length and characters, the rest of the field untouched.
void Put_Text(uint8_t* p, size_t max, const std::string& s) {
  // Unchanged texts are left alone: LORD keeps data in the bytes after them
  // (see docs/departures.md, "Texts are written back only when changed").
  if (Get_PStr(p, max) == s) return;
  // Longer texts are cut so they can't run into the next field: 25 characters for a 20-character
  // field store length 20 and the first 20.
  size_t n = s.size() < max ? s.size() : max;
  p[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(s[i]);
}

// Opens PLAYER.DAT for reading and writing (LORD's record file is always
// opened so; a read-only file fails here, before anything is changed) and
// checks that record n is there in full: a short file is an error, never
// read partly nor grown (see docs/departures.md, "PLAYER.DAT fails early and is never grown").
UniqueFd Open_Record(const std::string& path, int n) {
  UniqueFd f(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!f) Throw_Io("open", path);
  struct stat st {};
  if (fstat(f.get(), &st) != 0) Throw_Io("stat", path);
  // Record n needs (n + 1) * 236 bytes, so record 2 needs a file of at least 708. The product is
  // taken in 64 bits so that a large n can't overflow, and a negative n is refused before it could
  // become a negative offset.
  if (n < 0 || static_cast<int64_t>(st.st_size) < (int64_t{n} + 1) * int64_t{kHostPlayerSize})
    Throw_Io("read record " + std::to_string(n) + " of", path, EINVAL);
  return f;
}

HostPlayerRec Read_Locked(const std::string& path, int n) {
  const UniqueFd f = Open_Record(path, n);
  char buf[kHostPlayerSize];
  const int64_t at = int64_t{n} * int64_t{kHostPlayerSize};
  // The size was checked on opening, but the read can still come back short if the file shrinks in
  // between; that raises the same error, so a partly filled buffer is never decoded.
  if (Read_At(f.get(), at, buf, kHostPlayerSize, path) < kHostPlayerSize)
    Throw_Io("read record " + std::to_string(n) + " of", path, EINVAL);
  return Decode_Host_Player(reinterpret_cast<const uint8_t*>(buf));
}

// Opens the file afresh, so the size check runs again right before the write. The length written
// is data.size(), so the caller must pass exactly one record or the bytes after it are
// overwritten.
void Write_Locked(const std::string& path, int n, const Bytes& data) {
  UniqueFd f = Open_Record(path, n);
  Write_At(f.get(), int64_t{n} * int64_t{kHostPlayerSize}, data.data(), data.size(), path);
  // Closed by hand because close can report a failed write, which has to reach the caller as an
  // error.
  if (!f.Close()) Throw_Io("close", path);
}

}  // namespace

// Needs 236 readable bytes at p. Numbers are taken as they stand, with no range check, so odd
// values survive a round trip.
HostPlayerRec Decode_Host_Player(const uint8_t* p) {
  HostPlayerRec r;
  for (size_t i = 0; i < kHostPlayerSize; ++i) r.Raw[i] = p[i];
  r.LordName = Get_PStr(p + kLordName, kNameMax);
  r.RealName = Get_PStr(p + kRealName, kRealNameMax);
  r.HitPoints = Get_I16(p + kHitPoints);
  r.MaxHitPoints = Get_I16(p + kMaxHitPoints);
  r.WeaponNum = Get_I16(p + kWeaponNum);
  r.WeaponName = Get_PStr(p + kWeaponName, kNameMax);
  r.ForestFights = Get_I16(p + kForestFights);
  r.PlayerFights = Get_I16(p + kPlayerFights);
  r.GoldInHand = Get_I32(p + kGoldInHand);
  r.GoldInBank = Get_I32(p + kGoldInBank);
  r.Defense = Get_I16(p + kDefense);
  r.Strength = Get_I16(p + kStrength);
  r.Charm = Get_I16(p + kCharm);
  r.Level = Get_I16(p + kLevel);
  r.ArmourName = Get_PStr(p + kArmourName, kNameMax);
  r.ArmourNum = Get_I16(p + kArmourNum);
  r.HpZeroMark = Get_I8(p + kHpZeroMark);
  r.Gems = Get_I16(p + kGems);
  r.Experience = Get_I32(p + kExperience);
  r.Sex = Get_I8(p + kSex);
  r.Lays = Get_I16(p + kLays);
  r.On_Now = Get_U8(p + kOnNow);
  r.SkillClass = Get_I8(p + kSkillClass);
  r.HasHorse = Get_I16(p + kHasHorse);
  r.Kids = Get_I16(p + kKids);
  r.GamesWon = Get_I16(p + kGamesWon);
  r.DeathKnightSkill = Get_I8(p + kDeathKnightSkill);
  r.MysticalSkill = Get_I8(p + kMysticalSkill);
  r.ThievingSkill = Get_I8(p + kThievingSkill);
  r.DeathKnightUses = Get_I8(p + kDeathKnightUses);
  r.MysticalUses = Get_I8(p + kMysticalUses);
  r.ThievingUses = Get_I8(p + kThievingUses);
  r.Spouse = Get_I16(p + kSpouse);
  r.PlayerKills = Get_I16(p + kPlayerKills);
  r.HappyFlag = Get_I8(p + kHappyFlag);
  return r;
}

// Put_Text compares each text with the bytes already in the buffer, so the buffer must start as a
// copy of Raw. On a zeroed Raw, an empty text leaves its field all zero.
Bytes Encode_Host_Player(const HostPlayerRec& r) {
  Bytes out(reinterpret_cast<const char*>(r.Raw.data()), kHostPlayerSize);
  uint8_t* p = U8p(out);
  Put_Text(p + kLordName, kNameMax, r.LordName);
  Put_Text(p + kRealName, kRealNameMax, r.RealName);
  Put_I16(p + kHitPoints, r.HitPoints);
  Put_I16(p + kMaxHitPoints, r.MaxHitPoints);
  Put_I16(p + kWeaponNum, r.WeaponNum);
  Put_Text(p + kWeaponName, kNameMax, r.WeaponName);
  Put_I16(p + kForestFights, r.ForestFights);
  Put_I16(p + kPlayerFights, r.PlayerFights);
  Put_I32(p + kGoldInHand, r.GoldInHand);
  Put_I32(p + kGoldInBank, r.GoldInBank);
  Put_I16(p + kDefense, r.Defense);
  Put_I16(p + kStrength, r.Strength);
  Put_I16(p + kCharm, r.Charm);
  Put_I16(p + kLevel, r.Level);
  Put_Text(p + kArmourName, kNameMax, r.ArmourName);
  Put_I16(p + kArmourNum, r.ArmourNum);
  Put_I8(p + kHpZeroMark, r.HpZeroMark);
  Put_I16(p + kGems, r.Gems);
  Put_I32(p + kExperience, r.Experience);
  Put_I8(p + kSex, r.Sex);
  Put_I16(p + kLays, r.Lays);
  Put_U8(p + kOnNow, r.On_Now);
  Put_I8(p + kSkillClass, r.SkillClass);
  Put_I16(p + kHasHorse, r.HasHorse);
  Put_I16(p + kKids, r.Kids);
  Put_I16(p + kGamesWon, r.GamesWon);
  Put_I8(p + kDeathKnightSkill, r.DeathKnightSkill);
  Put_I8(p + kMysticalSkill, r.MysticalSkill);
  Put_I8(p + kThievingSkill, r.ThievingSkill);
  Put_I8(p + kDeathKnightUses, r.DeathKnightUses);
  Put_I8(p + kMysticalUses, r.MysticalUses);
  Put_I8(p + kThievingUses, r.ThievingUses);
  Put_I16(p + kSpouse, r.Spouse);
  Put_I16(p + kPlayerKills, r.PlayerKills);
  Put_I8(p + kHappyFlag, r.HappyFlag);
  return out;
}

// The file name is appended directly, so lord_dir must already end in a separator.
std::string Player_Dat_Path(const std::string& lord_dir) {
  return Find_NoCase(lord_dir + "PLAYER.DAT");
}

// The lock ends with this call, so the returned copy may soon be out of date; saving therefore
// reads the record again.
HostPlayerRec Read_Player_Record(StoreContext& c, const std::string& path, int n) {
  FileLock lock(c, path);
  return Read_Locked(path, n);
}

// The caller's lock has to span this read and the write based on it, or a change made between the
// two is lost.
HostPlayerRec Read_Player_Record_Locked(const std::string& path, int n) { return Read_Locked(path, n); }

void Write_Player_Record_Locked(const std::string& path, int n, const Bytes& data) {
  Write_Locked(path, n, data);
}

// Decoding Raw again gives the old values, because changing a named field doesn't touch Raw.
HostPlayerRec Host_Baseline(const HostPlayerRec& r) { return Decode_Host_Player(r.Raw.data()); }

HostPlayerRec Merge_Host_Player(const HostPlayerRec& stored, const HostPlayerRec& base,
                                const HostPlayerRec& mine) {
  // Starting from stored also takes over its Raw, so the unnamed bytes are the current ones.
  HostPlayerRec out = stored;
  // Amounts the bank moves: by difference, so LORD's or another node's
  // change made meanwhile stays (see docs/departures.md, "LORD's record is written back merged").
  auto diff32 = [](int32_t s, int32_t b, int32_t m) {
    // With base 100, mine 150 and stored 130, the visit added 50 and the result is 180. The sum is
    // taken in 64 bits, then wrapped.
    return s == b ? m : Wrap32(int64_t{s} + (int64_t{m} - int64_t{b}));
  };
  auto diff16 = [](int16_t s, int16_t b, int16_t m) {
    // With stored 32767, base 0 and mine 1, the sum 32768 wraps to -32768.
    return s == b ? m : Wrap16(int64_t{s} + (int64_t{m} - int64_t{b}));
  };
  out.GoldInHand = diff32(stored.GoldInHand, base.GoldInHand, mine.GoldInHand);
  out.GoldInBank = diff32(stored.GoldInBank, base.GoldInBank, mine.GoldInBank);
  out.Experience = diff32(stored.Experience, base.Experience, mine.Experience);
  out.Gems = diff16(stored.Gems, base.Gems, mine.Gems);
  out.Charm = diff16(stored.Charm, base.Charm, mine.Charm);
  // Everything else: the visit's value only where the visit set one.
#define TLB_TAKE(f) \
  if (mine.f != base.f) out.f = mine.f
  // When both sides changed a field, the visit wins: hit points with base 20, stored 15 and mine
  // 30 become 30, but with mine still 20 they stay 15. A new field must be added here as well as
  // to decoding and encoding, or its changes are silently dropped.
  TLB_TAKE(LordName); TLB_TAKE(RealName); TLB_TAKE(HitPoints); TLB_TAKE(MaxHitPoints);
  TLB_TAKE(WeaponNum); TLB_TAKE(WeaponName); TLB_TAKE(ForestFights); TLB_TAKE(PlayerFights);
  TLB_TAKE(Defense); TLB_TAKE(Strength); TLB_TAKE(Level); TLB_TAKE(ArmourName);
  TLB_TAKE(ArmourNum); TLB_TAKE(HpZeroMark); TLB_TAKE(Sex); TLB_TAKE(Lays); TLB_TAKE(On_Now);
  TLB_TAKE(SkillClass); TLB_TAKE(HasHorse); TLB_TAKE(Kids); TLB_TAKE(GamesWon);
  TLB_TAKE(DeathKnightSkill); TLB_TAKE(MysticalSkill); TLB_TAKE(ThievingSkill);
  TLB_TAKE(DeathKnightUses); TLB_TAKE(MysticalUses); TLB_TAKE(ThievingUses); TLB_TAKE(Spouse);
  TLB_TAKE(PlayerKills); TLB_TAKE(HappyFlag);
#undef TLB_TAKE
  return out;
}

// A load replaces the whole of h.Player, including changes not yet saved. The flag is set last, so
// a failed read leaves both as they were.
void Load_Host_Player(StoreContext& c, HostState& h) {
  const std::string path = Player_Dat_Path(h.LordDir);
  h.Player = Read_Player_Record(c, path, h.PlayNum);
  h.HostPlayerLoaded = true;
}

// With money equal to base, the merge finds a difference of zero and keeps the stored amounts.
// Charm and experience also merge by difference but are not held back here.
HostPlayerRec Without_Money(const HostPlayerRec& mine, const HostPlayerRec& base) {
  HostPlayerRec out = mine;
  out.GoldInHand = base.GoldInHand;
  out.GoldInBank = base.GoldInBank;
  out.Gems = base.Gems;
  return out;
}

// With base 100, mine 150 and written 130, the field becomes 180 while Raw still says 130, so the
// next save again sees 50 to add.
HostPlayerRec With_Pending_Money(const HostPlayerRec& written, const HostPlayerRec& base,
                                 const HostPlayerRec& mine) {
  HostPlayerRec out = written;
  out.GoldInHand = Wrap32(int64_t{written.GoldInHand} + (int64_t{mine.GoldInHand} - base.GoldInHand));
  out.GoldInBank = Wrap32(int64_t{written.GoldInBank} + (int64_t{mine.GoldInBank} - base.GoldInBank));
  out.Gems = Wrap16(int64_t{written.Gems} + (int64_t{mine.Gems} - base.Gems));
  return out;
}

// Changes to the other fields stay and are still written by the next save.
void Give_Up_Money(HostPlayerRec& r) { r = Without_Money(r, Host_Baseline(r)); }

namespace {

// h.Player is assigned only at the end, so if reading or writing throws, it keeps the visit's
// changes and its old baseline. A full save passes base as the last argument there, which leaves
// nothing pending.
void Save_Host(StoreContext& c, HostState& h, bool money) {
  const std::string path = Player_Dat_Path(h.LordDir);
  const HostPlayerRec base = Host_Baseline(h.Player);
  const HostPlayerRec mine = money ? h.Player : Without_Money(h.Player, base);
  Bytes data;
  {
    // One lock covers reading, merging and writing, so no program honouring it can change the
    // record between the steps.
    FileLock lock(c, path);
    const HostPlayerRec stored = Read_Locked(path, h.PlayNum);
    data = Encode_Host_Player(Merge_Host_Player(stored, base, mine));
    // The record as it stands already: nothing to write. See docs/departures.md,
    // "A file already holding its bytes is not written again".
    if (data.size() != stored.Raw.size() || std::memcmp(data.data(), stored.Raw.data(), data.size()) != 0)
      Commit_Under({&lock}, [&] { Write_Locked(path, h.PlayNum, data); });
  }
  // What is in the file now is what the next save starts from.
  h.Player = With_Pending_Money(Decode_Host_Player(U8p(data)), base, money ? base : h.Player);
}

}  // namespace

void Save_Host_Player(StoreContext& c, HostState& h) { Save_Host(c, h, true); }

// May be called repeatedly: the pending money is carried over each time and is written once by the
// next full save.
void Save_Host_Fields(StoreContext& c, HostState& h) { Save_Host(c, h, false); }

// Loads only when needed, since a second load would discard the visit's changes. On_Now is set
// after the load, which would otherwise overwrite it.
void Store_Host_Player(StoreContext& c, HostState& h) {
  if (!h.HostPlayerLoaded) Load_Host_Player(c, h);
  h.Player.On_Now = 1;
  Save_Host_Player(c, h);
}

}  // namespace tlb
