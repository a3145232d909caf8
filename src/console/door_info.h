// What the door layer knows about the caller and the node.
#pragma once

#include <cstdint>
#include <string>

namespace tlb {

struct Door_Info {
  uint16_t NodeNumber = 0;
  bool NodeOk = false;               // /N gave a node from 1 to 65535
  bool IgmMode = false;
  std::string GamePath = " ";        // 80: LORD's directory from /G
  std::string IgnoredGamePath;       // a /G value of 1 to 3 characters, not used
  bool LocalMode = false;
  bool MaintenanceMode = false;
  uint16_t ComPort = 0;              // 0 means local
  int32_t BaudRate = 0;
  int32_t PortSpeed = 0;
  std::string UserName = " ";        // 30
  std::string UserAlias = " ";       // 20
  std::string FirstName = " ";       // 20
  std::string LastName = " ";        // 20
  uint16_t EntryMinutes = 0;         // as handed over, for the write-back
  uint16_t MinutesLeft = 0;          // the allowance the count starts from
  int16_t TimeAdjust = 0;            // sysop's +5/-5
  int64_t StartMono = 0;             // monotonic ms at start (counts across midnight)
  int StartHour = 0, StartMinute = 0, StartSecond = 0;
  int InactivityLimit = 4;           // minutes
  std::string DoorName = " ";        // 30
  std::string DoorVersion = " ";     // 12
  int StatusStyle = 0;               // 0..3
  int StatusFore = 15, StatusBack = 4;
  // Connection options.
  int HandleFd = -1;                 // /H<fd>
  int InFd = 0, OutFd = 1;           // standard input and output (tests pass a pty)
  bool Telnet = false;               // /T
  int SecurityLevel = 0;
  int DebugLevel = 0;
  std::string ConfigFile = " ";      // /C
  int ZMinutes = -1;                 // /Z, -1 when not given
  // The layer's own caller facts (shown by F2/F4; the system does not use them).
  std::string Location = " ";
  std::string Email = " ";
  std::string Handle = " ";
  std::string BbsName = " ";
  std::string SysopName = " ";
  bool HelpOnStatus = false;         // F1
  int StatusInfo = 0;                // 2, 3, 4: F2/F3/F4 facts on the status line
  bool Chatting = false;
  bool Started = false;              // Door_Startup done
  bool Ended = false;                // End_Door reached
  int EndCode = 0;
  bool HungUp = false;               // the caller's connection ended or a hang-up signal came
  bool SysopEnd = false;             // the sysop's end key (F10, KICK) came during a lock wait
};

}  // namespace tlb
