/*
 * Builds and edits two text files of LORD's, the module list and the daily news. New files are
 * written whole from a header, under the file's lock, while news and entries are added by
 * Append_Lines. Remove_Entry copies the list first, then filters it in memory and replaces it; it
 * finds an entry by the program's path, the same text with which Entry_Command_Line starts a
 * command line.
 */
#include "setup/host_files.h"

#include "base/fileio.h"
#include "base/paths.h"
#include "setup/setup_config.h"
#include "store/commit.h"
#include "store/copy.h"
#include "store/files.h"
#include "store/lock.h"

namespace tlb {

namespace {

constexpr std::string_view kSeparator =
    "          `2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-  `2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-`0=`2-";

void Create_With_Header(Console& c, const std::string& path, const std::vector<std::string_view>& lines) {
  std::string text;
  for (auto line : lines) {
    text += line;
    // The last line gets its CR LF too, so that a line appended later starts on its own.
    text += "\r\n";
  }
  // Commit_Under is handed this lock, so it must be held until Replace_File has returned.
  FileLock lock(c, path);
  Replace_File(path, text, "", Commit_Under({&lock}));
}

}  // namespace

const std::vector<std::string_view> kThirdPartyHeader = {
    ";-=-=-=-= LORD'S INTERNAL 3RD PARTY SOFTWARE OPTION =-=-=-",
    ";EXAMPLE OF CORRECT USAGE:",
    ";C:\\LORD\\3RD\\PROGRAM.EXE <PARMS>  ---  WILL HAVE LORD.EXE INTERJECT NODE #)",
    ";`9NAME `3AS `3IT `2APPEARS `%TO `2USERS",
    ";(YES, TWO LINES ARE NEEDED FOR EACH APP)",
};

const std::vector<std::string_view> kNewsHeader = {
    "`2  The Daily Happenings....",
    "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
};

const std::vector<std::string_view> kOpeningNews = {
    " ",
    "  `%Someone runs into the `#Inn, `%and yells out that `!Peddler Jack's ",
    "  `%daughter, `$Samantha, `%has opened up `$Tavrena's LORD Bank.  `%It is ",
    "  `%located near the `!Gem Trader's `%camp-ground.  She is so hot and ",
    "  `%sexy, that every man who sees her loses control of themselves! ",
    "  `%Are `0YOU `%brave enough to go check out her charms, uhh, bank? ",
    kSeparator,
};

const std::vector<std::string_view> kClosingNews = {
    " ",
    "`0Sexy Samantha has closed down `$Tavrena's LORD Bank, `0and she went ",
    "`!back home to `0Peddler Jack `!and her mother.  `!The ladies are crying ",
    "`!because the handsome bank cashier, `0Gordon, `!disappeared!  And guys ",
    "`!are suddenly visiting her father's camp `%VERY `!often now.  They just ",
    "`!can't get enough of that hot lady's companionship apparently. ",
    kSeparator,
};

void Create_3rdParty_File(DialogDriver& d, const std::string& path) {
  Create_With_Header(d.console(), path, kThirdPartyHeader);
  Message_Box(d, " Notice:", "A new 3RDPARTY.DAT file has been created, using |this file:  " + path);
}

void Create_News_File(DialogDriver& d, const std::string& path) {
  Create_With_Header(d.console(), path, kNewsHeader);
  Message_Box(d, " Notice:", "A new LOGNOW.TXT file has been created, using |this file:  " + path + ".");
}

void Append_Lines(Console& c, const std::string& path, const std::vector<std::string_view>& lines) {
  for (auto line : lines) Append_Line(std::string(line), path, false, &c);
}

std::string Entry_Command_Line(std::string_view program_path, std::string_view lord_path) {
  // Takes off one slash at most: with "/bbs/lord/" the command line ends in "/G/bbs/lord".
  if (!lord_path.empty() && lord_path.back() == '/') lord_path.remove_suffix(1);
  return std::string(program_path) + " /N* /G" + std::string(lord_path);
}

bool Contains_NoCase(std::string_view text, std::string_view line) {
  // The size test saves the upper-casing of lines too short to match. An empty text is found in
  // every line, so Remove_Entry must not be given an empty program path.
  if (line.size() < text.size()) return false;
  return Upper_Ascii(line).find(Upper_Ascii(text)) != std::string::npos;
}

void Remove_Entry(Console& c, const std::string& lord_path, const std::string& list_path,
                  std::string_view program_path) {
  const std::string cwi = Find_NoCase(lord_path + "3RDPARTY.CWI");
  if (Can_Open(cwi)) Erase_File(cwi);
  {
    // Both copies are made before the filtering, so they hold the list as it was. The block ends
    // this lock before the same file is locked again below.
    FileLock lock(c, list_path);
    Copy_File_Checked(list_path, lord_path + "3RDPARTY.CWR", Commit_Under({&lock}));
    Copy_File_Checked(list_path, lord_path + "3RDPARTY.BAK", Commit_Under({&lock}));
  }
  const std::string temp = lord_path + "3RDPARTY.xyz";
  // A temp file left from an earlier run goes first, since Replace_File is given this name.
  if (Can_Open(temp)) Erase_File(temp);

  // Filtered and replaced under one lock: the list is never half-written and
  // an entry appended meanwhile by another command is not lost. Other
  // modules' lines are kept whole (see docs/departures.md, "REMOVE rewrites the module list in one
  // step", and "Other modules' lines are kept whole").
  FileLock lock(c, list_path);
  Bytes old = Read_File(list_path).value_or(Bytes());
  std::string kept;
  bool drop_next = false;
  for (const std::string& line : Split_Lines(old)) {
    // Tested before the match, so a name line is dropped unread, even if it holds the program
    // path. Of the lines A, a, ours, name, B, b there remain A, a, B, b.
    if (drop_next) {
      drop_next = false;  // the entry's name line
      continue;
    }
    if (Contains_NoCase(program_path, line)) {
      drop_next = true;
      continue;
    }
    kept += line;
    kept += "\r\n";
  }
  Replace_File(list_path, kept, temp, Commit_Under({&lock}));
}

}  // namespace tlb
