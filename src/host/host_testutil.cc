/*
 * Builds a throwaway LORD directory and reads it back for the tests. Players are changed by
 * reading the whole file, editing the bytes and writing it again. No copy is kept in memory, so a
 * test sees what is on disk at that moment. File names follow the case chosen for the fixture.
 */
#include "host/host_testutil.h"

#include <gtest/gtest.h>

namespace tlb::test {

HostPlayerRec Sample_Player(const std::string& lord_name, const std::string& real_name,
                            int16_t level) {
  HostPlayerRec r;
  // The markers run from 0xA0 to 0xC4. Encoding starts from Raw, so unnamed spans keep them, while
  // named fields left unset here, such as Sex, are written as 0.
  for (size_t i = 0; i < kHostPlayerSize; ++i) r.Raw[i] = static_cast<uint8_t>(0xA0 + i % 37);
  r.LordName = lord_name;
  r.RealName = real_name;
  r.Level = level;
  r.HitPoints = static_cast<int16_t>(level * 20);
  r.MaxHitPoints = r.HitPoints;
  r.WeaponNum = 3;
  r.WeaponName = "Short Sword";
  r.ArmourNum = 2;
  r.ArmourName = "Leather Vest";
  r.ForestFights = 15;
  r.PlayerFights = 3;
  r.GoldInHand = 1500;
  r.GoldInBank = 25000;
  r.Defense = 12;
  r.Strength = 30;
  r.Charm = 9;
  r.Gems = 4;
  r.Experience = 12345;
  r.SkillClass = 1;
  r.DeathKnightSkill = 4;
  r.DeathKnightUses = 1;
  r.Spouse = -1;
  return r;
}

std::string InfoFile::Bytes() const {
  std::string out;
  for (const std::string* l : {&PlayNum, &Line2, &Rip, &Fairy, &Minutes, &Name, &First, &Last,
                               &ComPort, &Baud, &PortSpeed, &Line12, &Line13, &CleanMode})
    out += *l + Eol;
  return out;
}

Lord_Fixture::Lord_Fixture(bool lower_case) : lower_(lower_case) {}

std::string Lord_Fixture::Player_Path() const { return dir_ / (lower_ ? "player.dat" : "PLAYER.DAT"); }

std::string Lord_Fixture::Info_Path(int node) const {
  return dir_ / ((lower_ ? "info." : "INFO.") + std::to_string(node));
}

int Lord_Fixture::Add_Player(const HostPlayerRec& rec) {
  // Counted before the append, so it is the new record's number, 0 for the first.
  const int n = Player_Count();
  Write_Bytes(Player_Path(), Player_Bytes() + Encode_Host_Player(rec));
  return n;
}

void Lord_Fixture::Set_Player(int n, const HostPlayerRec& rec) {
  std::string all = Player_Bytes();
  const size_t at = static_cast<size_t>(n) * kHostPlayerSize;
  // The test for n < 0 is needed: for -1 the offset plus 236 wraps to 0, and the size check alone
  // would pass.
  if (n < 0 || all.size() < at + kHostPlayerSize) {
    ADD_FAILURE() << "no player record " << n;
    return;
  }
  all.replace(at, kHostPlayerSize, Encode_Host_Player(rec));
  Write_Bytes(Player_Path(), all);
}

HostPlayerRec Lord_Fixture::Read_Player(int n) const {
  const std::string all = Player_Bytes();
  const size_t at = static_cast<size_t>(n) * kHostPlayerSize;
  if (n < 0 || all.size() < at + kHostPlayerSize) {
    ADD_FAILURE() << "no player record " << n;
    return HostPlayerRec{};
  }
  return Decode_Host_Player(reinterpret_cast<const uint8_t*>(all.data() + at));
}

int Lord_Fixture::Player_Count() const {
  // The division drops a torn tail: 808 bytes count as 3 records.
  return static_cast<int>(Player_Bytes().size() / kHostPlayerSize);
}

std::string Lord_Fixture::Player_Bytes() const { return Read_Bytes(Player_Path()); }

void Lord_Fixture::Write_Info(int node, const InfoFile& info) { Write_Info_Raw(node, info.Bytes()); }

void Lord_Fixture::Write_Info_Raw(int node, const std::string& bytes) {
  Write_Bytes(Info_Path(node), bytes);
}

std::string Lord_Fixture::Read_Info(int node) const { return Read_Bytes(Info_Path(node)); }

void Lord_Fixture::Write_Marriage(bool violet, const std::string& contents) {
  const std::string name = violet ? "MARRAGE.DAT" : "MARBARD.DAT";
  Write_Bytes(dir_ / (lower_ ? (violet ? "marrage.dat" : "marbard.dat") : name), contents);
}

}  // namespace tlb::test
