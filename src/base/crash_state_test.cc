// The crash-state model on tiny hand-made runs: the states it yields at
// each point are exactly the ones a power cut may leave, under each model.
#include "base/crash_state_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/paths.h"
#include "base/temp_dir_testutil.h"

namespace tlb::test {
namespace {

using Files = std::map<std::string, std::string>;
using StateSet = std::set<Files>;

std::string R(char c, size_t n) { return std::string(n, c); }

StateSet Set_Of(const std::vector<CrashState>& states) {
  StateSet out;
  for (const CrashState& s : states) {
    EXPECT_EQ(s.Dirs.size(), 1u);
    EXPECT_TRUE(out.insert(s.Dirs.at(0)).second) << "a state listed twice: " << s.How;
  }
  return out;
}

// One point of a run: what each model must yield there.
struct PointWant {
  StateSet prefix, blocks;
};

void Expect_Points(const CrashRecording& r, const std::vector<PointWant>& want) {
  ASSERT_EQ(r.Points(), static_cast<int>(want.size()));
  for (int k = 0; k < r.Points(); ++k) {
    SCOPED_TRACE(r.Point_Text(k));
    const std::vector<CrashState> prefix = States_At(r, k, CrashModel::Prefix);
    const std::vector<CrashState> blocks = States_At(r, k, CrashModel::Blocks);
    EXPECT_EQ(Set_Of(prefix), want[static_cast<size_t>(k)].prefix);
    EXPECT_EQ(Set_Of(blocks), want[static_cast<size_t>(k)].blocks);
    // The first is the point's newest state: everything as it stood.
    Files newest;
    for (const auto& [name, f] : r.Snaps[static_cast<size_t>(k)].Dirs[0]) newest[name] = f.Bytes;
    EXPECT_EQ(prefix.front().Dirs[0], newest);
    EXPECT_EQ(blocks.front().Dirs[0], newest);
    EXPECT_EQ(Snapshot_State(r, k).Dirs[0], newest);
  }
}

std::vector<std::string> Steps_Of(const CrashRecording& r) {
  std::vector<std::string> out;
  for (const CrashStep& s : r.Steps) {
    const std::string name = Name_Part(s.Path);
    out.push_back(s.What + (s.Path.empty() ? "" : name.empty() ? " (directory)" : " " + name));
  }
  return out;
}

// A replace (a write, a flush, a rename, the directory's flush), then an
// append without a flush.
TEST(CrashStateModel, AReplaceThenAnUnflushedAppend) {
  TempDir d;
  Write_Bytes(d / "A", "old");
  CrashRecorder rec({d.path()}, {"D"});
  Replace_File(d / "A", "new");
  Append_Bytes(d / "A", "+more");
  const CrashRecording r = rec.Finish();

  ASSERT_EQ(r.Steps.size(), 7u);
  const std::string tmp = Name_Part(r.Steps[1].Path);
  EXPECT_EQ(Steps_Of(r), (std::vector<std::string>{"start", "write " + tmp, "fsync " + tmp, "rename A",
                                                   "fsync (directory)", "write A", "end"}));
  EXPECT_EQ(r.Steps[2].Flushed_File, r.Snaps[2].Dirs[0].at(tmp).Id);
  EXPECT_EQ(r.Steps[4].Flushed_Dir, 0);
  EXPECT_EQ(r.Snaps[5].Dirs[0].at("A").Id, r.Snaps[2].Dirs[0].at(tmp).Id);

  const Files before = {{"A", "old"}};
  const Files made = {{"A", "old"}, {tmp, ""}};
  const Files written = {{"A", "old"}, {tmp, "new"}};
  const Files renamed = {{"A", "new"}};
  Expect_Points(r, {
                       {{before}, {before}},
                       // The work file's name is not flushed yet: it may be missing.
                       {{before, made}, {before, made}},
                       // Its bytes are not flushed yet: none of them, or (blocks) its size alone.
                       {{before, made, written}, {before, made, written, {{"A", "old"}, {tmp, R('\0', 3)}}}},
                       {{before, written}, {before, written}},
                       // The rename is not flushed: either name.
                       {{before, written, renamed}, {before, written, renamed}},
                       {{renamed}, {renamed}},
                       {{renamed, {{"A", "new+more"}}},
                        {renamed, {{"A", "new+more"}}, {{"A", "new" + R('\0', 5)}}}},
                   });
}

// A write across a block edge and an append of a whole block, neither
// flushed: under the blocks model any of the three blocks, with either
// size; a block kept past the old end leaves NULs before it.
TEST(CrashStateModel, BlocksAcrossAnEdgeAndAGrownFile) {
  TempDir d;
  const std::string old = R('a', 4096) + R('b', 100);
  Write_Bytes(d / "B", old);
  CrashRecorder rec({d.path()});
  Write_Block(d / "B", 4090, R('X', 12));
  Append_Bytes(d / "B", R('c', 4096));
  const CrashRecording r = rec.Finish();

  const std::string w0 = R('a', 4090) + R('X', 6) + R('b', 100);  // block 0 of the write
  const std::string w1 = R('a', 4096) + R('X', 6) + R('b', 94);   // block 1 of it
  const std::string both = R('a', 4090) + R('X', 12) + R('b', 94);
  const std::string nul = R('\0', 3996);
  const std::string c_1 = R('c', 3996);  // the appended block's part in block 1
  const std::string c_2 = R('c', 100);   // and in block 2
  auto one = [](const std::string& b) { return Files{{"B", b}}; };
  const StateSet at_write = {one(old), one(w0), one(w1), one(both)};
  Expect_Points(r, {
                       {{one(old)}, {one(old)}},
                       {{one(old)}, {one(old)}},
                       {{one(old), one(both)}, at_write},
                       {{one(old), one(both), one(both + R('c', 4096))},
                        {one(old), one(w0), one(w1), one(both),  // the old size
                         one(old + nul + R('\0', 100)), one(w0 + nul + R('\0', 100)), one(w1 + c_1 + R('\0', 100)),
                         one(old + nul + c_2), one(both + c_1 + R('\0', 100)), one(w0 + nul + c_2),
                         one(w1 + c_1 + c_2), one(both + c_1 + c_2)}},
                   });
}

// A file made and written, another removed and the directory flushed:
// before that flush the removal and the new name may each be lost.
TEST(CrashStateModel, ANewFileAndARemovalBeforeAndAfterTheDirectoryFlush) {
  TempDir d;
  Write_Bytes(d / "X", "x");
  CrashRecorder rec({d.path()});
  Append_Bytes(d / "Y", "y");
  ASSERT_TRUE(Remove_Durably(d / "X"));
  const CrashRecording r = rec.Finish();

  ASSERT_EQ(r.Points(), 5);
  EXPECT_EQ(Steps_Of(r)[2], "unlink X");
  const Files x = {{"X", "x"}};
  const Files xy0 = {{"X", "x"}, {"Y", ""}}, xy = {{"X", "x"}, {"Y", "y"}}, xyn = {{"X", "x"}, {"Y", R('\0', 1)}};
  const Files y0 = {{"Y", ""}}, y = {{"Y", "y"}}, yn = {{"Y", R('\0', 1)}};
  Expect_Points(r, {
                       {{x}, {x}},
                       {{x, xy0}, {x, xy0}},
                       {{x, xy0, xy}, {x, xy0, xy, xyn}},
                       {{x, xy0, xy, y0, y}, {x, xy0, xy, xyn, y0, y, yn}},
                       {{y0, y}, {y0, y, yn}},
                   });
}

// The cases run are states of the model at their points, each once; with
// room for all, every state of every point is among them; the same seed
// draws the same cases; the bounds hold.
TEST(CrashStateModel, CasesAreTheModelsStatesEachOnceWithinTheBounds) {
  TempDir d;
  Write_Bytes(d / "B", R('a', 4096) + R('b', 100));
  CrashRecorder rec({d.path()});
  Write_Block(d / "B", 4090, R('X', 12));
  Replace_File(d / "C", "new");
  Append_Bytes(d / "B", R('c', 4096));
  const CrashRecording r = rec.Finish();
  for (CrashModel m : {CrashModel::Prefix, CrashModel::Blocks}) {
    SCOPED_TRACE(Model_Name(m));
    StateSet all;
    for (int k = 0; k < r.Points(); ++k)
      for (const CrashState& s : States_At(r, k, m)) all.insert(s.Dirs[0]);
    const std::vector<CrashCase> wide = Crash_Cases(r, m, CrashBounds{7, 1000, 100000});
    StateSet got;
    for (const CrashCase& c : wide) {
      EXPECT_TRUE(got.insert(c.State.Dirs[0]).second) << "run twice: " << r.Point_Text(c.Point);
      const std::vector<CrashState> there = States_At(r, c.Point, m);
      EXPECT_NE(std::find(there.begin(), there.end(), c.State), there.end()) << r.Point_Text(c.Point);
    }
    EXPECT_EQ(got, all);
    std::map<int, int> per_point;
    for (const CrashCase& c : Crash_Cases(r, m, CrashBounds{7, 2, 100000})) ++per_point[c.Point];
    for (const auto& [k, n] : per_point) EXPECT_LE(n, 2) << r.Point_Text(k);
    const CrashBounds tight{7, 2, 4};
    const std::vector<CrashCase> few = Crash_Cases(r, m, tight);
    EXPECT_EQ(few.size(), 4u);
    EXPECT_TRUE(std::is_sorted(few.begin(), few.end(),
                               [](const CrashCase& a, const CrashCase& b) { return a.Point < b.Point; }));
    const std::vector<CrashCase> again = Crash_Cases(r, m, tight);
    ASSERT_EQ(again.size(), few.size());
    for (size_t i = 0; i < few.size(); ++i) EXPECT_EQ(again[i].State, few[i].State);
  }
}

// A run recorded in a child comes back whole: its steps, snapshots and
// flushes, and its note; what it wrote is on disk for the parent.
TEST(CrashStateModel, ARunInAChildComesBackWhole) {
  TempDir d;
  Write_Bytes(d / "A", "old");
  const CrashRecording r = Record_In_Child({d.path()}, {"D"}, [&] {
    Replace_File(d / "A", "new");
    Append_Bytes(d / "A", "+more");
    return std::string("done\0here", 9);
  });
  EXPECT_EQ(r.Note, std::string("done\0here", 9));
  ASSERT_EQ(r.Points(), 7);
  const std::string tmp = Name_Part(r.Steps[1].Path);
  EXPECT_EQ(Steps_Of(r), (std::vector<std::string>{"start", "write " + tmp, "fsync " + tmp, "rename A",
                                                   "fsync (directory)", "write A", "end"}));
  EXPECT_EQ(r.Labels, std::vector<std::string>{"D"});
  EXPECT_EQ(r.Steps[2].Flushed_File, r.Snaps[2].Dirs[0].at(tmp).Id);
  EXPECT_EQ(Set_Of(States_At(r, 6, CrashModel::Blocks)),
            (StateSet{{{"A", "new"}}, {{"A", "new+more"}}, {{"A", "new" + R('\0', 5)}}}));
  EXPECT_EQ(Read_Bytes(d / "A"), "new+more");
}

// A state is written into fresh directories, whatever they held.
TEST(CrashStateModel, MaterialiseReplacesWhatTheDirectoryHeld) {
  TempDir a, b;
  Write_Bytes(a / "stray", "left over");
  CrashState s;
  s.Dirs = {{{"ONE", "1"}, {"TWO", std::string("t\0o", 3)}}, {}};
  Materialise(s, {a.path(), b.path()});
  EXPECT_FALSE(Exists(a / "stray"));
  EXPECT_EQ(Read_Bytes(a / "ONE"), "1");
  EXPECT_EQ(Read_Bytes(a / "TWO"), std::string("t\0o", 3));
}

}  // namespace
}  // namespace tlb::test
