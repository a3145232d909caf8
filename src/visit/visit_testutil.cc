/*
 * Drives whole bank visits in process against temporary LORD and bank directories, a fake clock
 * and scripted keys. Each visit begins in Fresh_Run, which rebuilds the console and run and
 * rewrites the config and node files; Start_Door then opens the door on them. Visit carries on
 * through the exit chain, while Prepare stops after maintenance. The directories and clock outlive
 * a run, so a later visit finds the records the earlier one left.
 */
#include "visit/visit_testutil.h"

#include <gtest/gtest.h>

#include "bankdb/maintenance.h"
#include "base/errors.h"
#include "console/door.h"
#include "host/host_player.h"
#include "hostdoor/node_info.h"
#include "hostdoor/node_testutil.h"
#include "store/event_log.h"
#include "visit/tavbank.h"
#include "visit/visit.h"

namespace tlb::test {

bool PromptedKeys::Wait_Key(int timeout_ms, Key& out, bool& eof) {
  eof = false;
  if (!queue_.empty()) {
    out = queue_.front();
    queue_.pop_front();
    ++taken_;
    return true;
  }
  if (hang_up_ || timeout_ms < 0) {
    eof = true;
    return false;
  }
  // Moving the clock by the full wait lets the caller's time limits run out without real delay;
  // eof stays false, so this reads as a timeout, not a hang-up.
  clock_.Sleep_Ms(timeout_ms);
  return false;
}

VisitFixture::VisitFixture(const HostPlayerRec& visitor) {
  lord.Add_Player(visitor);
  config.LordPath = lord.Dir();
  config.IgmPath = bank.path();
  config.SysopName = "Sysop Person";
  config.SysopLordName = "Sysop";
  config.BbsName = "Test BBS";
  config.MaxVisitsPerDay = 10;
  config.GoldTransfersPerDay = 5;
  config.GemsTransfersPerDay = 4;
}

void VisitFixture::Fresh_Run(std::string_view keys) {
  // The run is built on the console, and the console points at the keys and sink, so the
  // dependants go first, before what they refer to is replaced.
  run_.reset();
  con_.reset();
  sink_ = std::make_unique<RecordingSink>();
  keys_ = std::make_unique<PromptedKeys>(clock, keys);
  caller_keys_ = std::make_unique<CallerKeys>(*keys_);
  con_ = std::make_unique<Console>(Console::Edition::Door, clock);
  con_->keys = caller_keys_.get();
  con_->remote = sink_.get();
  run_ = std::make_unique<Run>(*con_, random);
  run_->b = Make_Bank_State(bank.path());
  Open_Event_Log(*con_, bank.path());
  run_->v.ProgramPath = bank / "tavbank";
  Write_Bytes(bank / "TAVBANK2.DAT", Encode_Config(config));
  lord.Write_Info(node, info);
}

// What Door_Startup does for a visit, with the caller on the scripted keys
// and the recording sink instead of a connection.
void VisitFixture::Start_Door() {
  Run& r = *run_;
  r.v.IgmMode = true;
  Point_Door(r.c, lord, node);
  Read_Node_Info(r.c, r.h);
  if (r.c.door.ComPort == 0) r.c.door.LocalMode = true;
  if (r.c.door.MinutesLeft > 180) r.c.door.MinutesLeft = 180;
  Door_Begin(r.c);
  Start_Igm(r);
}

int VisitFixture::Visit(std::string_view keys, const std::function<void(VisitFixture&)>& before) {
  Fresh_Run(keys);
  // Runs after the config and node files are written, so a test can still remove one of them here.
  if (before) before(*this);
  Install_Exit_Handlers(*run_);
  return Run_Guarded(*run_, [this] {
    Start_Door();
    Run_Visit(*run_);
    return 0;
  });
}

Run& VisitFixture::Prepare() {
  Fresh_Run(std::string(20, ' '));  // the maintenance's own prompts
  Start_Door();
  Run& r = *run_;
  Load_Host_Player(r.c, r.h);
  if (Read_Config(r.c, r.b, r.h, Show_On(r.c))) ADD_FAILURE() << "no TAVBANK2.DAT";
  Visit_Maintenance(r.c, r.b, r.h, Show_On(r.c));
  r.v.FemaleVisitor = r.h.Player.Sex == 5;
  // Drops the blanks maintenance did not use; otherwise they would answer the prompts of the
  // screen under test.
  keys_->Clear();
  sink_->Clear();
  return r;
}

bool VisitFixture::Has_In_Order(const std::vector<std::string>& want) const {
  const std::vector<std::string> lines = Lines();
  int at = 0;
  for (const std::string& w : want) {
    const int found = Find_Line(lines, w, at);
    if (found < 0) {
      ADD_FAILURE() << "line not found (in order): \"" << w << "\"";
      return false;
    }
    // The next search starts past this match, so a text listed twice needs two separate lines.
    at = found + 1;
  }
  return true;
}

std::vector<BankPlayerRec> VisitFixture::Bank_Records() const {
  return Read_Bank_Records(bank / "BANKPLAY.DAT");
}

BankPlayerRec VisitFixture::Bank_Record(const std::string& real_name) const {
  for (const BankPlayerRec& rec : Bank_Records())
    if (rec.RealName == real_name) return rec;
  ADD_FAILURE() << "no customer " << real_name;
  return {};
}

void John_And_Jane(VisitFixture& f, const std::function<void(BankPlayerRec&)>& tweak) {
  HostPlayerRec me = f.Host_Record(0);
  me.GoldInHand = 5000;
  me.GoldInBank = 20000;
  f.lord.Set_Player(0, me);
  HostPlayerRec jane = Sample_Player("Legolas", "Jane Roe");
  jane.Sex = 5;
  f.Add_Player(jane);
  BankPlayerRec john = Customer("John Doe", "Aragorn", 10000, 50);
  BankPlayerRec jane_rec = Customer("Jane Roe", "Legolas", 7, 1);
  jane_rec.PlayerNum = 1;
  // The same function gets both records, after their defaults are set; it can tell them apart by
  // RealName.
  if (tweak) {
    tweak(john);
    tweak(jane_rec);
  }
  Write_Database(f.Bank_Path("BANKPLAY.DAT"), {john, jane_rec});
}

}  // namespace tlb::test
