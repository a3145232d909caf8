// The host interface's per-run state: the visitor's LORD record and what
// LORD's node file handed over.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_player.h"

namespace tlb {

struct HostState {
  HostPlayerRec Player;           // the visitor's record in memory
  bool HostPlayerLoaded = false;  // set once Load_Host_Player has read it

  // Derived from the door options (/G, /N) by Read_Node_Info.
  std::string LordDir;            // LORD's directory with a trailing "/" ("" = current)
  std::string InfoPath;           // INFO.<node> there, as found ("" until read)
  std::string DropFileName;       // "info." + node
  uint16_t NodeNumberCopy = 0;    // the visit start restores NodeNumber from it

  // Kept from INFO.<node> for the write-back.
  uint8_t PlayNum = 0;            // line 1: the visitor's record in PLAYER.DAT
  std::string InfoLine2;          // first 2 characters
  bool RipFlag = false;           // line 3
  bool FairyFlag = false;         // line 4
  std::string InfoName;           // line 6, first 50 characters
  std::string InfoLine12;         // first 8 characters
  std::string InfoLine13;
  bool CleanModeFlag = true;      // line 14
  bool NodeInfoRead = false;      // INFO.<node> was read in this run

  std::string SpouseName = " ";   // Find_Spouse's result; " " when none
};

}  // namespace tlb
