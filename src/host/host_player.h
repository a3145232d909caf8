// LORD's player record (PLAYER.DAT) and the three operations on the
// visitor's record. The file belongs to LORD: it is never created,
// truncated or grown, and only the visitor's 236 bytes are rewritten.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/coding.h"

namespace tlb {

struct StoreContext;
struct HostState;

// PLAYER.DAT: 236-byte records back to back, no header; record n at 236*n.
//
//  off size type   field              off size type   field
//    0  21  str20  LordName           156   2  i16    Gems
//   21  51  str50  RealName           158   4  i32    Experience
//   72   2  i16    HitPoints          162   1  i8     Sex (5 female)
//   74   4  -                         163   3  -
//   78   2  i16    MaxHitPoints       166   2  i16    Lays
//   80   2  i16    WeaponNum          168   2  -
//   82  21  str20  WeaponName         170   1  u8     On_Now
//  103   2  -                         171   8  -
//  105   2  i16    ForestFights       179   1  i8     SkillClass
//  107   2  i16    PlayerFights       180   2  i16    HasHorse
//  109   4  i32    GoldInHand         182  28  -
//  113   4  i32    GoldInBank         210   2  i16    Kids
//  117   2  i16    Defense            212   2  i16    GamesWon
//  119   2  i16    Strength           214   1  i8     DeathKnightSkill
//  121   2  i16    Charm              215   1  i8     MysticalSkill
//  123   4  -                         216   1  i8     ThievingSkill
//  127   2  i16    Level              217   1  i8     DeathKnightUses
//  129   2  -                         218   1  i8     MysticalUses
//  131  21  str20  ArmourName         219   1  i8     ThievingUses
//  152   2  i16    ArmourNum          220   1  -
//  154   1  i8     HpZeroMark         221   2  i16    Spouse (<0: none)
//  155   1  -                         223   4  -
//                                     227   2  i16    PlayerKills
//                                     229   2  -
//                                     231   1  i8     HappyFlag
//                                     232   4  -
//
// Integers are little-endian; strN is a length byte and N characters.
// "-" spans belong to LORD and are carried through from Raw untouched.
constexpr size_t kHostPlayerSize = 236;
// On_Now's byte: LORD sets it itself when the player comes back from a module.
constexpr size_t kHostOnNowOffset = 170;

struct HostPlayerRec {
  std::string LordName;    // 20
  std::string RealName;    // 50
  int16_t HitPoints = 0;
  int16_t MaxHitPoints = 0;
  int16_t WeaponNum = 0;
  std::string WeaponName;  // 20
  int16_t ForestFights = 0;
  int16_t PlayerFights = 0;
  int32_t GoldInHand = 0;
  int32_t GoldInBank = 0;
  int16_t Defense = 0;
  int16_t Strength = 0;
  int16_t Charm = 0;
  int16_t Level = 0;
  std::string ArmourName;  // 20
  int16_t ArmourNum = 0;
  int8_t HpZeroMark = 0;
  int16_t Gems = 0;
  int32_t Experience = 0;
  int8_t Sex = 0;
  int16_t Lays = 0;
  uint8_t On_Now = 0;
  int8_t SkillClass = 0;
  int16_t HasHorse = 0;
  int16_t Kids = 0;
  int16_t GamesWon = 0;
  int8_t DeathKnightSkill = 0;
  int8_t MysticalSkill = 0;
  int8_t ThievingSkill = 0;
  int8_t DeathKnightUses = 0;
  int8_t MysticalUses = 0;
  int8_t ThievingUses = 0;
  int16_t Spouse = -1;
  int16_t PlayerKills = 0;
  int8_t HappyFlag = 0;

  // The 236 bytes as last read (zero for a new record). Encoding starts
  // from these, so unnamed spans and the bytes after a text's length stay
  // as LORD left them.
  std::array<uint8_t, kHostPlayerSize> Raw{};

  bool operator==(const HostPlayerRec&) const = default;
};

// Decodes 236 bytes at p (Raw keeps a copy).
HostPlayerRec Decode_Host_Player(const uint8_t* p);
// Encodes the record: Raw with every named field written at its offset. A
// text field equal to what Raw holds is left byte for byte as it was.
Bytes Encode_Host_Player(const HostPlayerRec& r);

// PLAYER.DAT in LORD's directory, under whatever case its name has there.
std::string Player_Dat_Path(const std::string& lord_dir);

// Reads record `n` of the PLAYER.DAT at `path` under its lock. The file
// must hold the whole record; otherwise IoError naming the file.
HostPlayerRec Read_Player_Record(StoreContext& c, const std::string& path, int n);
// The same two steps for a caller that holds PLAYER.DAT's lock itself. The
// write never creates, truncates or grows the file and is not flushed.
HostPlayerRec Read_Player_Record_Locked(const std::string& path, int n);
void Write_Player_Record_Locked(const std::string& path, int n, const Bytes& data);

// What the record held when it was last read or written (its Raw bytes).
HostPlayerRec Host_Baseline(const HostPlayerRec& r);
// The visit's own changes since `base` laid onto the record as `stored`
// now: gold in hand, gold in LORD's bank, gems, charm and experience by
// their difference (wrapped at the field's width, as LORD stores them);
// every other field only where the visit changed it; unnamed bytes as
// stored. Another program's change made meanwhile survives.
HostPlayerRec Merge_Host_Player(const HostPlayerRec& stored, const HostPlayerRec& base,
                                const HostPlayerRec& mine);

// `mine` with gold in hand, LORD's bank and gems as in `base`: merged, it
// writes no money (the money of LORD's record is written only beside the
// bank's record; see docs/departures.md, "No money of LORD's record without
// the bank's record").
HostPlayerRec Without_Money(const HostPlayerRec& mine, const HostPlayerRec& base);
// `written` with the money `mine` holds beyond `base` still on it: a change
// not yet written stays pending for the next save.
HostPlayerRec With_Pending_Money(const HostPlayerRec& written, const HostPlayerRec& base,
                                 const HostPlayerRec& mine);
// Puts gold in hand, LORD's bank and gems back to what was last read or
// written: the visit gives up its money changes since its last save.
void Give_Up_Money(HostPlayerRec& r);

// Reads record PlayNum of PLAYER.DAT into h.Player; sets HostPlayerLoaded.
// PLAYER.DAT missing, read-only, or without a whole record PlayNum: IoError
// naming the file, HostPlayerLoaded stays as it was.
void Load_Host_Player(StoreContext& c, HostState& h);
// Writes h.Player over record PlayNum, merged (Merge_Host_Player) with the
// record as stored now; h.Player becomes what was written. The file must
// exist and already hold that record; it is never created, truncated or
// grown.
void Save_Host_Player(StoreContext& c, HostState& h);
// Save_Host_Player without the money: every other field the visit changed
// (On_Now, hit points, ...) is written; gold in hand, LORD's bank and gems
// stay as stored, and their change stays pending in h.Player.
void Save_Host_Fields(StoreContext& c, HostState& h);
// Loads first when nothing was loaded yet, then sets On_Now to 1 and saves.
// The save every change of the record goes through.
void Store_Host_Player(StoreContext& c, HostState& h);

}  // namespace tlb
