// Crash states: what a power cut may leave of a run's files. A recorder
// watches a few directories through base/test_seams.h: before every write,
// fsync, rename and removal of base/fileio.h it snapshots every regular
// file there (name, file identity, bytes), and it notes which file or
// directory each fsync flushed. From the snapshots S0..Sn a model then
// builds the states a cut at point k may leave (docs/design.md, "The
// crash-state model"):
//
//   a file keeps its bytes as of its last fsync before k (as of S0, when
//   it was there then and never flushed; empty, when made during the run)
//   and of what came after either
//     Prefix: one of its later contents, in order, up to Sk (ext4's
//             ordered mode, as the ALICE study models it), or
//     Blocks: any subset of the 4 KiB blocks that differ in its newest
//             content overlaid, the size either the old or the new one
//             (a block kept past the old end leaves NULs before it when
//             the blocks before it are not kept);
//   a directory keeps its names as of its last fsync before k, plus any
//   prefix of the later name changes (creates, renames, removals) up to
//   k; a file whose name is not there does not exist.
//
//   CrashRecorder rec({lord_dir, bank_dir}, {"LORD", "BANK"});
//   ... the run ...
//   const CrashRecording r = rec.Finish();
//   for (const CrashCase& c : Crash_Cases(r, CrashModel::Blocks, bounds))
//     Materialise(c.State, {fresh_lord, fresh_bank});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tlb::test {

// A power cut keeps or loses unflushed data in pieces of this size.
constexpr int64_t kCrashBlock = 4096;

// One regular file as a snapshot saw it: which file it is (its inode, told
// apart from a later file that reuses the number) and its bytes.
struct SeenFile {
  int Id = 0;
  std::string Bytes;
};
// A watched directory at one moment: name -> file.
using SeenDir = std::map<std::string, SeenFile>;
struct Snapshot {
  std::vector<SeenDir> Dirs;  // as CrashRecording::Dirs
};

// What followed snapshot k: the step the seam reported right after it
// ("start" after S0, "end" at the last one). An fsync at step j made the
// flushed file's or directory's state of Sj durable, for every cut after it.
struct CrashStep {
  std::string What;  // "write", "fsync", "rename", "unlink"; "start", "end"
  std::string Path;
  int Flushed_File = -1;  // the file an fsync flushed (SeenFile::Id)
  int Flushed_Dir = -1;   // the watched directory an fsync flushed
};

struct CrashRecording {
  std::vector<std::string> Dirs;    // watched, each with its trailing "/"
  std::vector<std::string> Labels;  // their names in messages
  std::vector<Snapshot> Snaps;      // S0 .. Sn
  std::vector<CrashStep> Steps;     // Steps[k] follows Snaps[k]
  std::string Note;                 // what the run handed back (Record_In_Child)
  // The points of a cut: 0 (before the run) .. n (after it).
  int Points() const { return static_cast<int>(Snaps.size()); }
  // "point 7 of 31, before fsync BANK/BANKPLAY.DAT", for a failure message.
  std::string Point_Text(int k) const;
};

// Records a run: S0 now, then a snapshot at every step of the seam; the
// fsyncs are done for real. Sets the write-step and fsync hooks of
// base/test_seams.h for its lifetime (one recorder at a time).
class CrashRecorder {
 public:
  explicit CrashRecorder(std::vector<std::string> dirs, std::vector<std::string> labels = {});
  ~CrashRecorder();
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;
  // The last snapshot, the hooks removed.
  CrashRecording Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Records `run` in a child process: after a power cut none of the run's
// processes is left, so what it left behind (its locks, its intents)
// names a process that is gone, as it would after the machine came back.
// `run` hands back a note (an exit code, the time it ended) in
// CrashRecording::Note; a check of its own would be lost with the child.
// A child that does not end normally is a failed test.
CrashRecording Record_In_Child(const std::vector<std::string>& dirs, const std::vector<std::string>& labels,
                               const std::function<std::string()>& run);

// For the runs on the states: their fsyncs are not done (a state is cut
// already; the real flushes would only cost time). Restores them after.
class FlushesSkipped {
 public:
  FlushesSkipped();
  ~FlushesSkipped();
  FlushesSkipped(const FlushesSkipped&) = delete;
  FlushesSkipped& operator=(const FlushesSkipped&) = delete;
};

enum class CrashModel { Prefix, Blocks };
const char* Model_Name(CrashModel m);

// A state a cut may leave: per watched directory, its files' names and
// bytes; `How` says which choices made it.
struct CrashState {
  std::vector<std::map<std::string, std::string>> Dirs;
  std::string How;
  bool operator==(const CrashState& o) const { return Dirs == o.Dirs; }
};

// The state as it stood at point k, every change kept (the newest of
// every model): S0 is the state before the run, the last one after it.
CrashState Snapshot_State(const CrashRecording& r, int k);
// Every state a cut at point k may leave under the model, each once, the
// newest (everything as it stood) first.
std::vector<CrashState> States_At(const CrashRecording& r, int k, CrashModel m);

struct CrashBounds {
  uint64_t Seed = 20260420;
  int Per_Point = 6;  // states run at one point at most
  int Total = 120;    // states run over all points at most
};
struct CrashCase {
  int Point = 0;
  CrashState State;
};
// The states to run: at every point all of them where they are few (at
// most Per_Point), else the newest, the oldest (only what was flushed)
// and others drawn with the seeded generator; a state met at an earlier
// point is not run again. Taken point by point in rounds (every point's
// first, then every point's second, ...) until Total, then in point order.
std::vector<CrashCase> Crash_Cases(const CrashRecording& r, CrashModel m, const CrashBounds& b);

// The bounds a test runs with: TLB_CRASH_SEED, TLB_CRASH_PER_POINT and
// TLB_CRASH_TOTAL, when set, replace the test's own (to replay another
// seed, or to look at more states than the suite can afford).
CrashBounds Crash_Bounds(CrashBounds b);

// Empties each directory of its files (as CrashRecording::Dirs, in order)
// and writes the state's files there.
void Materialise(const CrashState& s, const std::vector<std::string>& dirs);

}  // namespace tlb::test
