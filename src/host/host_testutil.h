// Test fixture: a LORD directory in a temporary directory with a PLAYER.DAT
// of given players, INFO.<node> files and the marriage files.
#pragma once

#include <cstdint>
#include <string>

#include "base/temp_dir_testutil.h"
#include "host/host_player.h"
#include "host/host_state.h"

namespace tlb::test {

// A plausible LORD player at level `level`: sane stats, names set,
// Spouse -1, On_Now 0, and Raw filled with a marker byte pattern so that a
// test can see unnamed bytes survive.
HostPlayerRec Sample_Player(const std::string& lord_name, const std::string& real_name,
                            int16_t level = 5);

// The 14 lines of an INFO.<node> file; defaults make a local caller with
// 30 minutes playing record 0.
struct InfoFile {
  std::string PlayNum = "0";
  std::string Line2 = "1";
  std::string Rip = "RIP NO";
  std::string Fairy = "FAIRY NO";
  std::string Minutes = "30";
  std::string Name = "Test Caller";
  std::string First = "Test";
  std::string Last = "Caller";
  std::string ComPort = "0";
  std::string Baud = "0";
  std::string PortSpeed = "0";
  std::string Line12 = "ANSI";
  std::string Line13 = "";
  std::string CleanMode = "CLEAN MODE ON";
  std::string Eol = "\r\n";

  std::string Bytes() const;  // the file's contents
};

class Lord_Fixture {
 public:
  // lower_case: PLAYER.DAT and INFO files are named player.dat, info.<n>,
  // as LORD's files often are on Linux.
  explicit Lord_Fixture(bool lower_case = false);

  // LORD's directory with a trailing "/".
  const std::string& Dir() const { return dir_.path(); }
  std::string Player_Path() const;
  std::string Info_Path(int node) const;
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Appends a player to PLAYER.DAT (created on first use); returns its number.
  int Add_Player(const HostPlayerRec& rec);
  // Overwrites record n (which must exist).
  void Set_Player(int n, const HostPlayerRec& rec);
  // Record n as stored now (a failed test and a blank record when absent).
  HostPlayerRec Read_Player(int n) const;
  int Player_Count() const;
  std::string Player_Bytes() const;

  void Write_Info(int node, const InfoFile& info = {});
  void Write_Info_Raw(int node, const std::string& bytes);
  std::string Read_Info(int node) const;

  // MARRAGE.DAT (Violet's husband) or MARBARD.DAT (Seth Able's wife), in
  // lower case for a lower-case fixture.
  void Write_Marriage(bool violet, const std::string& contents);

 private:
  TempDir dir_;
  bool lower_;
};

}  // namespace tlb::test
