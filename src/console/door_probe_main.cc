// A small door program on the console layer: starts a door connection,
// shows a line, reads keys and ends in whichever way the connection ends.
// Words after the door options (the door ignores them):
//   remote       the node file would name a remote caller (else local)
//   min=N        minutes handed over
//   fast         time runs 600 times faster (limits in about a second)
//   chain=FILE   the exit chain writes "ended" to FILE
//   screen       paint a colour test screen and wait for a key
#include <time.h>

#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/errors.h"
#include "base/exit_chain.h"
#include "console/console.h"
#include "console/door.h"

namespace {

// The real clock with time running faster; sleeps shrink to match.
class FastClock : public tlb::Clock {
 public:
  explicit FastClock(int factor) : factor_(factor), base_(real_.Mono_Ms()) {}
  tlb::LocalTime Now() override { return real_.Now(); }
  int64_t Mono_Ms() override { return base_ + (real_.Mono_Ms() - base_) * factor_; }
  void Sleep_Ms(int64_t ms) override { real_.Sleep_Ms(ms / factor_); }

 private:
  tlb::RealClock real_;
  int factor_;
  int64_t base_;
};

void Colour_Screen(tlb::Console& c) {
  using namespace tlb;
  Clear_Screen(c);
  Center_Line(c, "`%Colour test of the door console");
  New_Lines(c, 1);
  for (int back = 0; back < 8; ++back) {
    for (int fore = 0; fore < 16; ++fore) {
      Set_Colors(c, fore, back);
      Send_Text(c, " \xfe ");
    }
    Set_Colors(c, LightGray, Black);
    Line_End(c);
  }
  New_Lines(c, 1);
  Write_Line(c, "`2Box: `0\xc9\xcd\xcd\xcd\xbb `$\xb0\xb1\xb2\xdb `!\x03\x04\x05\x06 `@\x9c\xe1\xe3");
  Write_Text(c, "`7Press a key: ");
}

}  // namespace

int main(int argc, char** argv) {
  bool remote = false, fast = false, screen = false;
  int minutes = 30;
  std::string chain_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "remote") remote = true;
    if (a == "fast") fast = true;
    if (a == "screen") screen = true;
    if (a.rfind("min=", 0) == 0) minutes = std::stoi(a.substr(4));
    if (a.rfind("chain=", 0) == 0) chain_file = a.substr(6);
  }
  FastClock fast_clock(600);
  tlb::Clock& clock = fast ? static_cast<tlb::Clock&>(fast_clock) : tlb::Real_Clock();
  tlb::Console c(tlb::Console::Edition::Door, clock);
  tlb::ExitChain chain;
  int code = 0;
  try {
    tlb::Door_Startup(c, argc, argv, [&](tlb::Console& con) {
      con.door.EntryMinutes = static_cast<uint16_t>(minutes);
      con.door.MinutesLeft = static_cast<uint16_t>(minutes);
      con.door.ComPort = remote ? 1 : 0;
      con.door.BaudRate = con.door.PortSpeed = remote ? 38400 : 0;
      con.door.UserName = "Probe Caller";
    });
    c.door.DoorName = "Door Probe";
    c.door.DoorVersion = " v1.0";
    if (c.door.LocalMode) c.door.InactivityLimit = 15;
    chain.Install([&] {
      if (!chain_file.empty()) {
        if (FILE* f = std::fopen(chain_file.c_str(), "w")) {
          std::fputs("ended\n", f);
          std::fclose(f);
        }
      }
      tlb::Write_Line(c, "`7Back to the game.");
    });
    if (screen) Colour_Screen(c);
    tlb::Write_Line(c, "`%Hello from node `0" + tlb::Int_Str(c.door.NodeNumber));
    tlb::Write_Text(c, "`7Press a key (q ends): ");
    for (;;) {
      int k = tlb::Read_Key(c);
      tlb::Write_Line(c, "key " + tlb::Int_Str(k));
      if (k == 'q') tlb::End_Door(c, 0);
    }
  } catch (const tlb::ProgramEnd& e) {
    code = e.code;
  }
  chain.Run();
  tlb::Door_Close(c);
  return code;
}
