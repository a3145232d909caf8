// The bank's own files, all in IgmDir (the program's directory, with "/"),
// never from the configured IgmPath, whose case may differ (see
// docs/departures.md, "All bank files come from IgmDir").
#pragma once

#include <string>

namespace tlb {

struct BankFiles {
  std::string IgmDir;     // with a trailing "/"
  std::string Database;   // BANKPLAY.DAT
  std::string Config;     // TAVBANK2.DAT
  std::string DayStamp;   // BANKTIME.DAT
  std::string Backup;     // TLB-BACK.DAT
  std::string Report;     // BANK-USE.TXT
};

// Builds the five paths, in this order, from a directory with its "/".
inline BankFiles Make_Bank_Files(const std::string& igm_dir) {
  BankFiles f;
  f.IgmDir = igm_dir;
  f.Database = igm_dir + "BANKPLAY.DAT";
  f.Config = igm_dir + "TAVBANK2.DAT";
  f.DayStamp = igm_dir + "BANKTIME.DAT";
  f.Backup = igm_dir + "TLB-BACK.DAT";
  f.Report = igm_dir + "BANK-USE.TXT";
  return f;
}

}  // namespace tlb
