/*
 * Turns the output of a test run into plain lines that tests can compare, and sets up the records,
 * dates and visitor they start from. Play_Transcript appends each operation to c.shown as terminal
 * bytes; Visible_Lines later reduces those bytes to readable lines, and Find_Line reduces the
 * wanted text by the same Plain before comparing. The fixture constructor must run first, since
 * the bank's file paths all derive from its temporary directory.
 */
#include "bankdb/bank_testutil.h"

#include "bankdb/maintenance.h"

namespace tlb::test {

namespace {

// Drops each backquote together with the character after it; a backquote at the very end has no
// partner and stays. Blanks are trimmed last, so those in front of a closing code go too: "Hi `2"
// gives "Hi".
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`' && i + 1 < s.size()) {
      ++i;
      continue;
    }
    out += s[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> Visible_Lines(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Steps over ESC and '[' together, because '[' (0x5b) itself lies in the range 0x40 to 0x7e
      // that ends a sequence.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      continue;
    }
    if (bytes[i] == '\b') {
      // A backspace takes back one character but stops at a line feed, so it cannot join two
      // lines.
      if (!text.empty() && text.back() != '\n') text.pop_back();
      continue;
    }
    text += bytes[i];
  }
  // The More prompt and the blanks that erase it.
  const std::string more = "  <MORE>" + std::string(12, ' ');
  for (size_t p; (p = text.find(more)) != std::string::npos;) text.erase(p, more.size());
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t cr = line.rfind('\r');  // a line drawn over itself: what stays
    if (cr != std::string::npos) line = line.substr(cr + 1);
    lines.push_back(Plain(line));
    // The text after the last line feed counts as a line, so output ending in CR LF yields a final
    // empty line and empty input yields one empty line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

int Find_Line(const std::vector<std::string>& lines, const std::string& line, int from) {
  std::string want = Plain(line);
  for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < lines.size(); ++i)
    if (lines[i] == want) return static_cast<int>(i);
  return -1;
}

bool Has_Line(const std::vector<std::string>& lines, const std::string& line) {
  return Find_Line(lines, line) >= 0;
}

BankPlayerRec Customer(const std::string& real, const std::string& lord, int32_t gold, int32_t gems) {
  BankPlayerRec r;
  r.RealName = real;
  r.LordName = lord;
  r.BankGold = gold;
  r.BankGems = gems;
  return r;
}

void Loaded(BankState& b, const BankPlayerRec& rec, int64_t pos) {
  b.Rec = rec;
  // With the baseline equal to Rec, a later save sees only what the test changes after this call.
  b.RecBase = rec;
  b.RecBaseSet = true;
  b.BankRecLoaded = true;
  b.BankRecPos = pos;
}

void Write_Database(const std::string& path, const std::vector<BankPlayerRec>& recs) {
  Write_Bytes(path, Encode_Bank_Records(recs));
}

void Play_Transcript(TestRun& c, const Transcript& t) {
  for (const Transcript::Op& op : t.Ops()) {
    switch (op.kind) {
      case Transcript::Kind::Line: c.shown.bytes += op.text + "\r\n"; break;
      case Transcript::Kind::Text: c.shown.bytes += op.text; break;
      case Transcript::Kind::Blank: c.shown.bytes += "\r\n"; break;
      case Transcript::Kind::More: ++c.shown.mores; break;
      case Transcript::Kind::Wait:
        if (op.ms > 0) c.clock.Sleep_Ms(op.ms);
        break;
      // Visible_Lines strips this sequence and the cursor move below, so neither starts a new
      // line: text that follows continues the current one.
      case Transcript::Kind::Clear: c.shown.bytes += "\x1b[2J\x1b[H"; break;
      case Transcript::Kind::At:
        c.shown.bytes += "\x1b[" + std::to_string(op.y) + ";" + std::to_string(op.x) + "f";
        break;
    }
  }
}

Show Show_On(TestRun& c) {
  // The returned function holds c by reference, so the run must outlive it.
  return [&c](const Transcript& t) { Play_Transcript(c, t); };
}

BankBase::BankBase() {
  b = Make_Bank_State(dir.path());
  h.Player.RealName = "John Smith";
  h.Player.LordName = "Sir John";
  h.PlayNum = 3;
  h.LordDir = dir.path() + "lord/";
}

void BankBase::Stamp(int year, int month, int day) {
  Write_Bytes(b.Files.DayStamp,
              Encode_Day_Stamp(BankDayStamp{static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                            static_cast<uint16_t>(day)}));
}

void BankBase::Today(int year, int month, int day) {
  clock.Set(LocalTime{year, month, day, 1, 10, 0, 0});
}

}  // namespace tlb::test
