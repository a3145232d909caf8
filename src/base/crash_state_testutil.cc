/*
 * Records a run of file operations as a snapshot of the watched directories before each step, then
 * works out which names and contents a power cut at any step could leave on disk. The recorder
 * hooks the write-step and fsync seams, so snapshot k and step k always belong together, and a
 * flush noted at step k covers what snapshot k holds. The model goes back from a point to the last
 * flush of each directory and file, treats each later change as a choice, and numbers the
 * combinations as mixed-radix digits. Those states are listed in full, or drawn with a seed within
 * bounds, and can be written out into real directories. A run can also be recorded in a forked
 * child, whose recording comes back through a file.
 */
#include "base/crash_state_testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "base/temp_dir_testutil.h"
#include "base/test_seams.h"

namespace tlb::test {

namespace {

// ---- the recorder's view of a file ------------------------------------------

// A file's identity: its inode and, where the file system keeps it, its
// birth time, so a number the file system hands out again is a new file.
struct FileKey {
  // The birth fields stay 0 where no birth time is given; device and inode alone then tell files
  // apart.
  uint64_t Dev = 0, Ino = 0;
  int64_t Born_Sec = 0;
  uint32_t Born_Nsec = 0;
  bool operator<(const FileKey& o) const {
    return std::tie(Dev, Ino, Born_Sec, Born_Nsec) < std::tie(o.Dev, o.Ino, o.Born_Sec, o.Born_Nsec);
  }
};

// Returns false with the outputs untouched when statx fails. With an empty name and AT_EMPTY_PATH
// it describes dirfd itself, which is how Fsync identifies an open descriptor.
bool Stat_Of(int dirfd, const char* name, int flags, FileKey& key, bool& regular, bool& dir) {
  struct statx sx {};
  if (statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
    return false;
  // The major number fills the high 32 bits and the minor the low ones, so device 8:1 becomes
  // 0x800000001 and two devices cannot share a value.
  key.Dev = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  key.Ino = sx.stx_ino;
  // The kernel sets this bit only when it filled in the birth time; without the test, unset fields
  // would pass for a real time.
  if (sx.stx_mask & STATX_BTIME) {
    key.Born_Sec = sx.stx_btime.tv_sec;
    key.Born_Nsec = sx.stx_btime.tv_nsec;
  }
  regular = S_ISREG(sx.stx_mode);
  dir = S_ISDIR(sx.stx_mode);
  return true;
}

// Appends to `out` rather than replacing it, so callers pass an empty string. O_NOFOLLOW refuses a
// symlink, and O_NONBLOCK keeps the open from waiting on a FIFO.
bool Read_All_At(int dirfd, const char* name, std::string& out) {
  const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// An empty name becomes "/". The slash lets callers append a file name directly and keeps a prefix
// match from stopping in the middle of a directory's name.
std::string With_Slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// ---- the recorder ---------------------------------------------------------------

struct CrashRecorder::Impl {
  CrashRecording rec;
  // Parallel to rec.Dirs: the index here is the number stored in Flushed_Dir.
  std::vector<FileKey> dir_keys;
  // The newest id given to each key. Entries are not erased when a file disappears, so Id_For must
  // also ask whether the id is still live.
  std::map<FileKey, int> ids;
  std::set<int> present;  // the files of the latest snapshot
  // Ids start at 1 because the model uses 0 for "no file", as in an unlink.
  int next_id = 1;
  bool hooked = false;

  // Keeps a file's id across renames, since the key does not depend on the name. `now` holds the
  // ids already met in the snapshot being built, so a new file with two names gets one id.
  int Id_For(const FileKey& key, const std::set<int>& now) {
    auto it = ids.find(key);
    // Gone from every watched directory and back: a new file with an old
    // number (nothing here links a file back in).
    if (it != ids.end() && (present.count(it->second) || now.count(it->second))) return it->second;
    const int id = next_id++;
    ids[key] = id;
    return id;
  }

  // Reads every watched directory afresh, keeping regular files only; "." and "..", subdirectories
  // and symlinks are left out. A directory that cannot be opened still adds an empty entry, so
  // indices stay in line with rec.Dirs.
  void Snap() {
    Snapshot s;
    std::set<int> now;
    for (const std::string& dir : rec.Dirs) {
      SeenDir seen;
      if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
          FileKey key;
          bool regular = false, is_dir = false;
          if (!Stat_Of(dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW, key, regular, is_dir) || !regular) continue;
          SeenFile f;
          if (!Read_All_At(dirfd(d), e->d_name, f.Bytes)) continue;
          f.Id = Id_For(key, now);
          now.insert(f.Id);
          seen[e->d_name] = std::move(f);
        }
        closedir(d);
      }
      s.Dirs.push_back(std::move(seen));
    }
    // Replaced only after all directories are read: a file moved from one watched directory to
    // another must still be found in the previous set to keep its id.
    present = std::move(now);
    rec.Snaps.push_back(std::move(s));
  }

  void Step(const char* what, const std::string& path) {
    // The snapshot comes first and each call adds one of each, so Snaps[k] shows the files before
    // Steps[k] takes effect.
    Snap();
    rec.Steps.push_back(CrashStep{what, path});
  }

  // Stands in for fsync while recording: it notes which file or directory is flushed, then
  // performs the real flush and returns its result.
  int Fsync(int fd, const std::string& path) {
    // If the newest step is already an fsync, its snapshot is used again, so a flush announced
    // through the step hook is not entered twice.
    if (rec.Steps.empty() || rec.Steps.back().What != "fsync") Step("fsync", path);
    FileKey key;
    bool regular = false, is_dir = false;
    if (Stat_Of(fd, "", AT_EMPTY_PATH, key, regular, is_dir)) {
      CrashStep& s = rec.Steps.back();
      if (is_dir) {
        // Directories are matched by device and inode only; one that is not watched leaves
        // Flushed_Dir as it was.
        for (size_t i = 0; i < dir_keys.size(); ++i)
          if (dir_keys[i].Dev == key.Dev && dir_keys[i].Ino == key.Ino) s.Flushed_Dir = static_cast<int>(i);
      } else if (auto it = ids.find(key); regular && it != ids.end() && present.count(it->second)) {
        // Only an id in the latest snapshot is noted, so File_At can rely on finding the file's
        // content in the snapshot of its flush.
        s.Flushed_File = it->second;
      }
    }
    return fsync(fd);
  }
};

// Must be built before the run starts, as its first snapshot is what the model takes as already on
// disk.
CrashRecorder::CrashRecorder(std::vector<std::string> dirs, std::vector<std::string> labels)
    : impl_(std::make_unique<Impl>()) {
  for (std::string& d : dirs) d = With_Slash(d);
  // Directories without a label get one from their index: two directories with the single label
  // "D" are called "D" and "dir1".
  for (size_t i = labels.size(); i < dirs.size(); ++i) labels.push_back("dir" + std::to_string(i));
  impl_->rec.Dirs = std::move(dirs);
  impl_->rec.Labels = std::move(labels);
  for (const std::string& d : impl_->rec.Dirs) {
    FileKey key;
    bool regular = false, is_dir = false;
    if (!Stat_Of(AT_FDCWD, d.c_str(), 0, key, regular, is_dir) || !is_dir) ADD_FAILURE() << "no directory " << d;
    // Added even after a failure, to keep dir_keys parallel to rec.Dirs.
    impl_->dir_keys.push_back(key);
  }
  impl_->Step("start", "");
  // The hooks hold this bare pointer, so they have to be cleared before impl_ is destroyed; Finish
  // or the destructor does that.
  Impl* impl = impl_.get();
  Set_Write_Step_For_Test([impl](const char* what, const std::string& path) { impl->Step(what, path); });
  Set_Fsync_For_Test([impl](int fd, const std::string& path) { return impl->Fsync(fd, path); });
  impl_->hooked = true;
}

CrashRecorder::~CrashRecorder() {
  // After Finish the hooks are no longer this recorder's, and clearing them here could remove ones
  // set since.
  if (impl_->hooked) {
    Set_Write_Step_For_Test(nullptr);
    Set_Fsync_For_Test(nullptr);
  }
}

// Unhooks first, then takes the closing snapshot. The recording is moved out, so a recorder can be
// finished only once.
CrashRecording CrashRecorder::Finish() {
  Set_Write_Step_For_Test(nullptr);
  Set_Fsync_For_Test(nullptr);
  impl_->hooked = false;
  impl_->Step("end", "");
  return std::move(impl_->rec);
}

std::string CrashRecording::Point_Text(int k) const {
  const std::string head = "point " + std::to_string(k) + " of " + std::to_string(Points() - 1);
  if (k <= 0) return head + ", before the run";
  if (k >= Points() - 1) return head + ", after the run";
  const CrashStep& s = Steps[static_cast<size_t>(k)];
  std::string where = s.Path;
  // Shows the label in place of the directory's path: with "/tmp/x/" labelled "D", "/tmp/x/A"
  // reads "D/A".
  for (size_t i = 0; i < Dirs.size(); ++i)
    if (where.rfind(Dirs[i], 0) == 0) where = Labels[i] + "/" + where.substr(Dirs[i].size());
  return head + ", before " + s.What + " " + where;
}

// ---- a run in a child ----------------------------------------------------------

namespace {

// Numbers travel as eight bytes in the machine's own order, which is enough because the reader is
// the process that forked the writer.
void Put(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
// The length goes first so that NULs survive: a 9-byte note with a NUL inside takes 8 + 9 bytes.
void Put(std::string& out, const std::string& s) {
  Put(out, uint64_t{s.size()});
  out += s;
}

struct Reader {
  const std::string& in;
  size_t at = 0;
  // Once false it stays false, so Decode can read several values and test it afterwards.
  bool ok = true;
  uint64_t Num() {
    uint64_t v = 0;
    if (at + sizeof v > in.size()) {
      ok = false;
      return 0;
    }
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + sizeof v),
              reinterpret_cast<char*>(&v));
    at += sizeof v;
    return v;
  }
  // Undoes Encode's widening through int64_t: -1 is sent as all ones and comes back as -1.
  int Int() { return static_cast<int>(static_cast<int64_t>(Num())); }
  std::string Str() {
    const uint64_t n = Num();
    // Compares with what is left instead of adding n to `at`, since a damaged length could make
    // that sum wrap.
    if (!ok || n > in.size() - at) {
      ok = false;
      return {};
    }
    std::string s = in.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return s;
  }
};

// The order of the fields is the format, and Decode must read them in the same order. The
// directory count is written once; each snapshot relies on it and stores only its file counts.
std::string Encode(const CrashRecording& r) {
  std::string out;
  Put(out, r.Note);
  Put(out, r.Dirs.size());
  for (size_t i = 0; i < r.Dirs.size(); ++i) {
    Put(out, r.Dirs[i]);
    Put(out, r.Labels[i]);
  }
  Put(out, r.Snaps.size());
  for (size_t k = 0; k < r.Snaps.size(); ++k) {
    const CrashStep& s = r.Steps[k];
    Put(out, s.What);
    Put(out, s.Path);
    Put(out, static_cast<uint64_t>(static_cast<int64_t>(s.Flushed_File)));
    Put(out, static_cast<uint64_t>(static_cast<int64_t>(s.Flushed_Dir)));
    for (const SeenDir& d : r.Snaps[k].Dirs) {
      Put(out, d.size());
      for (const auto& [name, f] : d) {
        Put(out, name);
        Put(out, static_cast<uint64_t>(f.Id));
        Put(out, f.Bytes);
      }
    }
  }
  return out;
}

bool Decode(const std::string& in, CrashRecording& r) {
  Reader rd{in};
  r.Note = rd.Str();
  const uint64_t dirs = rd.Num();
  // Every loop also tests rd.ok, so a damaged count stops at the first failed read instead of
  // running to its end.
  for (uint64_t i = 0; i < dirs && rd.ok; ++i) {
    r.Dirs.push_back(rd.Str());
    r.Labels.push_back(rd.Str());
  }
  const uint64_t snaps = rd.Num();
  for (uint64_t k = 0; k < snaps && rd.ok; ++k) {
    CrashStep s;
    s.What = rd.Str();
    s.Path = rd.Str();
    s.Flushed_File = rd.Int();
    s.Flushed_Dir = rd.Int();
    r.Steps.push_back(s);
    Snapshot snap;
    for (uint64_t d = 0; d < dirs && rd.ok; ++d) {
      SeenDir seen;
      const uint64_t files = rd.Num();
      for (uint64_t f = 0; f < files && rd.ok; ++f) {
        const std::string name = rd.Str();
        SeenFile file;
        file.Id = rd.Int();
        file.Bytes = rd.Str();
        seen[name] = std::move(file);
      }
      snap.Dirs.push_back(std::move(seen));
    }
    r.Snaps.push_back(std::move(snap));
  }
  // Bytes left over count as damage too. On failure `r` holds whatever was read before it.
  return rd.ok && rd.at == in.size();
}

}  // namespace

// Runs `run` under a recorder in a forked child, so changes to the process's memory stay there
// while its file writes remain visible to the parent. The string `run` returns becomes the
// recording's Note.
CrashRecording Record_In_Child(const std::vector<std::string>& dirs, const std::vector<std::string>& labels,
                               const std::function<std::string()>& run) {
  TempDir out;
  const std::string file = out / "recording";
  // Buffered output would otherwise be copied by the fork and printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::string note;
    CrashRecording r;
    {
      CrashRecorder rec(dirs, labels);
      note = run();
      r = rec.Finish();
    }
    r.Note = note;
    Write_Bytes(file, Encode(r));
    std::fflush(nullptr);
    // _exit skips destructors and exit handlers, so the child does not run the cleanup of `out` or
    // of the test program, which belongs to the parent.
    _exit(0);
  }
  int status = 0;
  CrashRecording r;
  // A failed fork, a signal or a non-zero exit fails the test and yields an empty recording; the
  // file is not read then.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the recorded run did not end normally (status " << status << ")";
    return r;
  }
  if (!Decode(Read_Bytes(file), r)) ADD_FAILURE() << "the recording came back damaged";
  return r;
}

FlushesSkipped::FlushesSkipped() {
  // Reports success without flushing. This is the same hook CrashRecorder uses, and the destructor
  // clears it, so the two should not overlap.
  Set_Fsync_For_Test([](int, const std::string&) { return 0; });
}
FlushesSkipped::~FlushesSkipped() { Set_Fsync_For_Test(nullptr); }

// ---- the model ----------------------------------------------------------------------

const char* Model_Name(CrashModel m) { return m == CrashModel::Prefix ? "prefix" : "blocks"; }

namespace {

// Searches by id, not name, so a renamed file is still found. Returns null if no watched directory
// holds it at point j; the pointer refers into `r`.
const std::string* Content_At(const CrashRecording& r, int j, int id) {
  for (const SeenDir& d : r.Snaps[static_cast<size_t>(j)].Dirs)
    for (const auto& [name, f] : d)
      if (f.Id == id) return &f.Bytes;
  return nullptr;
}

// What a cut at point k may leave of one file.
struct FileChoice {
  int Id = 0;
  CrashModel Model = CrashModel::Prefix;
  std::vector<std::string> Seq;  // Prefix: as flushed, then each later content in order
  std::string Old, New;          // Blocks: as flushed, and the newest up to k
  std::vector<int64_t> Blocks;   //   the blocks that differ within New
  bool Two_Sizes = false;

  uint64_t Count() const {
    if (Model == CrashModel::Prefix) return Seq.size();
    // Each differing block is kept or not, and a changed size doubles the choices: three blocks
    // and two sizes give 16. Some of these can be the same bytes, which the callers filter out.
    return (uint64_t{1} << Blocks.size()) * (Two_Sizes ? 2 : 1);
  }
  // 0 is the file as flushed, Count() - 1 its newest content.
  std::string Get(uint64_t i, std::string& how) const;
};

std::string FileChoice::Get(uint64_t i, std::string& how) const {
  if (Model == CrashModel::Prefix) {
    how = i == 0 ? "as flushed" : "content " + std::to_string(i) + " of " + std::to_string(Seq.size() - 1);
    return Seq[static_cast<size_t>(i)];
  }
  // The low bits pick the blocks and the bit above them the size. For "new" grown to "new+more"
  // there is one block: 0 and 1 both give "new", 2 gives "new" and five NULs, 3 gives "new+more".
  const uint64_t mask = i & ((uint64_t{1} << Blocks.size()) - 1);
  const bool new_size = Two_Sizes ? (i >> Blocks.size()) != 0 : true;
  const size_t size = new_size ? New.size() : Old.size();
  std::string out = Old, kept;
  for (size_t b = 0; b < Blocks.size(); ++b) {
    if (!(mask & (uint64_t{1} << b))) continue;
    const size_t from = static_cast<size_t>(Blocks[b] * kCrashBlock);
    const size_t to = std::min(from + static_cast<size_t>(kCrashBlock), New.size());
    // A block kept beyond the old end leaves a gap, which reads as NULs.
    if (out.size() < to) out.resize(to, '\0');
    out.replace(from, to - from, New, from, to - from);
    kept += (kept.empty() ? "" : ",") + std::to_string(Blocks[b]);
  }
  // With the old size this cuts off kept data past the old end; with the new size it fills what
  // was not kept with NULs.
  out.resize(size, '\0');
  std::string all;
  for (int64_t b : Blocks) all += (all.empty() ? "" : ",") + std::to_string(b);
  how = "blocks {" + kept + "} of {" + all + "}" + (Two_Sizes ? (new_size ? ", new size" : ", old size") : "");
  return out;
}

FileChoice File_At(const CrashRecording& r, int k, int id, CrashModel m) {
  int flushed = -1;
  // Stops before k: the cut comes before step k, so a flush recorded there has not happened yet.
  for (int j = 0; j < k; ++j)
    if (r.Steps[static_cast<size_t>(j)].Flushed_File == id) flushed = j;
  FileChoice c;
  c.Id = id;
  c.Model = m;
  // Never flushed: as it was before the run, or empty when made during it.
  const std::string* at0 = Content_At(r, 0, id);
  // The snapshot at `flushed` was taken just before that fsync, so its content is what the flush
  // made durable.
  c.Seq.push_back(flushed >= 0 ? *Content_At(r, flushed, id) : at0 ? *at0 : std::string());
  for (int j = std::max(flushed, 0); j <= k; ++j) {
    const std::string* now = Content_At(r, j, id);
    // Only a change from the previous content is added, so a step that leaves the file alone adds
    // no choice, while a return to an earlier content does.
    if (now && *now != c.Seq.back()) c.Seq.push_back(*now);
  }
  if (m == CrashModel::Prefix) return c;
  // The newest content is the last one seen up to k: the file may be gone
  // from S_k (renamed over, removed) and still be named in a state.
  c.Old = c.Seq.front();
  c.New = c.Seq.back();
  c.Seq.clear();
  // Walks New only; when a file shrinks, the blocks past its new end are covered by the choice of
  // size. A block that exists only in New is compared with an empty piece and so counts as
  // different.
  for (size_t from = 0; from < c.New.size(); from += static_cast<size_t>(kCrashBlock)) {
    auto piece = [from](const std::string& s) {
      return from < s.size() ? s.substr(from, static_cast<size_t>(kCrashBlock)) : std::string();
    };
    if (piece(c.Old) != piece(c.New)) c.Blocks.push_back(static_cast<int64_t>(from) / kCrashBlock);
  }
  c.Two_Sizes = c.Old.size() != c.New.size();
  return c;
}

// One change of a directory's names.
struct NameOp {
  enum Kind { Unlink, Rename, Create } What = Create;
  std::string Name, From;
  int Id = 0;
};

using Names = std::map<std::string, int>;

Names Names_Of(const SeenDir& d) {
  Names n;
  for (const auto& [name, f] : d) n[name] = f.Id;
  return n;
}

// The changes from one snapshot's names to the next's: a name that took
// over a file another name lost is a rename; the removals first, then the
// renames, then the creates (their order within one step is not seen).
std::vector<NameOp> Name_Changes(const Names& was, const Names& now) {
  // Names that are gone or now stand for another file. When a replace turns {A:1, tmp:2} into
  // {A:2}, both are lost; A now holds file 2, which tmp lost, so the result is one rename and no
  // unlink.
  std::vector<std::string> lost;
  for (const auto& [name, id] : was)
    if (auto it = now.find(name); it == now.end() || it->second != id) lost.push_back(name);
  std::set<std::string> consumed;
  std::vector<NameOp> renames, creates, unlinks;
  for (const auto& [name, id] : now) {
    if (auto it = was.find(name); it != was.end() && it->second == id) continue;
    auto from = std::find_if(lost.begin(), lost.end(),
                             [&](const std::string& l) { return was.at(l) == id && !consumed.count(l); });
    if (from != lost.end()) {
      consumed.insert(*from);
      // Without this the old A would also be unlinked first, giving a state with no A that a
      // rename does not leave.
      consumed.insert(name);  // replaced by the rename, not removed first
      renames.push_back(NameOp{NameOp::Rename, name, *from, id});
    } else {
      creates.push_back(NameOp{NameOp::Create, name, "", id});
    }
  }
  for (const std::string& l : lost)
    if (!consumed.count(l)) unlinks.push_back(NameOp{NameOp::Unlink, l, "", 0});
  unlinks.insert(unlinks.end(), renames.begin(), renames.end());
  unlinks.insert(unlinks.end(), creates.begin(), creates.end());
  return unlinks;
}

// A rename drops the old name and sets the new one in one change, so no state shows the file under
// both names or neither.
void Apply(Names& n, const NameOp& op) {
  if (op.What == NameOp::Rename) n.erase(op.From);
  if (op.What == NameOp::Unlink)
    n.erase(op.Name);
  else
    n[op.Name] = op.Id;
}

// What a cut at point k may leave of one directory's names.
struct DirChoice {
  Names Base;  // as last flushed
  std::vector<NameOp> Ops;
  // Keeps the first p changes in order: a later change to a directory does not survive without the
  // earlier ones. Separate directories choose their p independently.
  Names At(uint64_t p) const {
    Names n = Base;
    for (size_t i = 0; i < p && i < Ops.size(); ++i) Apply(n, Ops[i]);
    return n;
  }
};

DirChoice Dir_At(const CrashRecording& r, size_t d, int k) {
  // With no flush recorded, the names at the start of the run count as flushed.
  int flushed = 0;
  for (int j = 0; j < k; ++j)
    if (r.Steps[static_cast<size_t>(j)].Flushed_Dir == static_cast<int>(d)) flushed = j;
  DirChoice c;
  c.Base = Names_Of(r.Snaps[static_cast<size_t>(flushed)].Dirs[d]);
  // Compares neighbouring snapshots rather than just the two ends, so names that came and went
  // between them are kept as changes.
  for (int j = flushed + 1; j <= k; ++j) {
    std::vector<NameOp> ops = Name_Changes(Names_Of(r.Snaps[static_cast<size_t>(j - 1)].Dirs[d]),
                                           Names_Of(r.Snaps[static_cast<size_t>(j)].Dirs[d]));
    c.Ops.insert(c.Ops.end(), ops.begin(), ops.end());
  }
  return c;
}

// Every choice of a cut at one point: a digit per directory (how many of
// its changes are kept), then one per file; all zero is what was flushed,
// all at their top what stood at the point.
class PointChoices {
 public:
  PointChoices(const CrashRecording& r, int k, CrashModel m) : r_(r) {
    std::set<int> ids;
    for (size_t d = 0; d < r.Dirs.size(); ++d) {
      dirs_.push_back(Dir_At(r, d, k));
      radix_.push_back(dirs_.back().Ops.size() + 1);
      // Gathers files from the flushed names and from every change, so each name State can produce
      // has its FileChoice, even if the file is gone at point k.
      for (const auto& [name, id] : dirs_.back().Base) ids.insert(id);
      for (const NameOp& op : dirs_.back().Ops) ids.insert(op.Id);
    }
    // Unlinks carry id 0, which is no file.
    ids.erase(0);
    // The set gives ids in ascending order, which State's binary search in files_ depends on.
    for (int id : ids) {
      files_.push_back(File_At(r, k, id, m));
      radix_.push_back(files_.back().Count());
    }
  }
  // Saturates far above anything enumerated.
  uint64_t Count() const {
    uint64_t n = 1;
    // The test divides before multiplying, so the product cannot wrap; past 2^40 it stays there.
    for (uint64_t x : radix_) n = n > (uint64_t{1} << 40) / std::max<uint64_t>(x, 1) ? uint64_t{1} << 40 : n * x;
    return n;
  }
  // The first digit changes fastest. With radixes 3 and 2, index 5 gives digits 2 and 1, which is
  // also Top().
  std::vector<uint64_t> Digits(uint64_t index) const {
    std::vector<uint64_t> d;
    for (uint64_t x : radix_) {
      d.push_back(index % x);
      index /= x;
    }
    return d;
  }
  std::vector<uint64_t> Top() const {
    std::vector<uint64_t> d;
    for (uint64_t x : radix_) d.push_back(x - 1);
    return d;
  }
  std::vector<uint64_t> Drawn(std::mt19937_64& rng) const {
    std::vector<uint64_t> d;
    for (uint64_t x : radix_) d.push_back(rng() % x);
    return d;
  }
  CrashState State(const std::vector<uint64_t>& digits) const;

 private:
  const CrashRecording& r_;
  std::vector<DirChoice> dirs_;
  std::vector<FileChoice> files_;  // by Id, ascending
  std::vector<uint64_t> radix_;
};

// Builds the files for one set of digits and describes the choices in How. Names that share an id
// share a digit, so they get the same bytes.
CrashState PointChoices::State(const std::vector<uint64_t>& digits) const {
  CrashState s;
  std::string how;
  for (size_t d = 0; d < dirs_.size(); ++d) {
    const Names names = dirs_[d].At(digits[d]);
    if (!dirs_[d].Ops.empty())
      how += r_.Labels[d] + ": names as flushed + " + std::to_string(digits[d]) + " of " +
             std::to_string(dirs_[d].Ops.size()) + " changes; ";
    std::map<std::string, std::string> files;
    for (const auto& [name, id] : names) {
      auto f = std::lower_bound(files_.begin(), files_.end(), id,
                                [](const FileChoice& c, int want) { return c.Id < want; });
      // File digits come after those of the directories, in the order of files_.
      const uint64_t digit = digits[dirs_.size() + static_cast<size_t>(f - files_.begin())];
      std::string file_how;
      files[name] = f->Get(digit, file_how);
      if (f->Count() > 1) how += r_.Labels[d] + "/" + name + ": " + file_how + "; ";
    }
    s.Dirs.push_back(std::move(files));
  }
  s.How = how.empty() ? "everything as flushed" : how.substr(0, how.size() - 2);
  return s;
}

// Leaves out How, so different choices that end in the same files count as one state. The size in
// front of the bytes marks where content with NULs in it ends.
std::string Key_Of(const CrashState& s) {
  std::string k;
  for (const auto& d : s.Dirs) {
    for (const auto& [name, bytes] : d) k += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    k += '\1';
  }
  return k;
}

// Up to `want` different states of one point: the newest, the oldest, then
// the rest in a seeded order (all of them, where there are few).
std::vector<CrashState> Point_States(const PointChoices& pc, size_t want, std::mt19937_64& rng) {
  constexpr uint64_t kWalkAll = 1024;
  std::vector<CrashState> out;
  std::unordered_set<size_t> seen;
  auto take = [&](const std::vector<uint64_t>& digits) {
    CrashState s = pc.State(digits);
    if (seen.insert(std::hash<std::string>()(Key_Of(s))).second) out.push_back(std::move(s));
  };
  // The newest state goes first and the flushed one second, so even a small `want` favours the two
  // extremes.
  take(pc.Top());
  take(pc.Digits(0));
  const uint64_t n = pc.Count();
  if (n <= kWalkAll) {
    // Few enough combinations are all visited in shuffled order, so none is missed unless `want`
    // is reached.
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint64_t i : order) {
      if (out.size() >= want) break;
      take(pc.Digits(i));
    }
  } else {
    // Draws may repeat a state, so the number of tries is bounded; the result can hold fewer than
    // `want`.
    for (size_t tries = 0; tries < 16 * want && out.size() < want; ++tries) take(pc.Drawn(rng));
  }
  // The two states taken at the start are not checked against `want`, so a value below 2 is
  // applied here.
  if (out.size() > want) out.resize(want);
  return out;
}

}  // namespace

CrashState Snapshot_State(const CrashRecording& r, int k) {
  CrashState s;
  for (const SeenDir& d : r.Snaps[static_cast<size_t>(k)].Dirs) {
    std::map<std::string, std::string> files;
    for (const auto& [name, f] : d) files[name] = f.Bytes;
    s.Dirs.push_back(std::move(files));
  }
  s.How = "everything as it stood";
  return s;
}

// Lists every different state of the point, the newest in front. A point with more than 65536
// combinations fails the test and is listed only up to that number.
std::vector<CrashState> States_At(const CrashRecording& r, int k, CrashModel m) {
  const PointChoices pc(r, k, m);
  std::vector<CrashState> out;
  auto take = [&](const std::vector<uint64_t>& digits) {
    CrashState s = pc.State(digits);
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  take(pc.Top());
  const uint64_t n = pc.Count();
  EXPECT_LE(n, uint64_t{1} << 16) << "too many states at " << r.Point_Text(k) << " to list them all";
  for (uint64_t i = 0; i < n && i < (uint64_t{1} << 16); ++i) take(pc.Digits(i));
  return out;
}

std::vector<CrashCase> Crash_Cases(const CrashRecording& r, CrashModel m, const CrashBounds& b) {
  // One generator serves all points in turn, so the same recording, model and bounds give the same
  // cases.
  std::mt19937_64 rng(b.Seed);
  std::vector<std::vector<CrashState>> per_point;
  for (int k = 0; k < r.Points(); ++k)
    per_point.push_back(Point_States(PointChoices(r, k, m), static_cast<size_t>(b.Per_Point), rng));
  std::vector<CrashCase> out;
  std::unordered_set<size_t> seen;
  // Takes one state from each point per round, so a small Total is spread over the points instead
  // of being used up by the first ones.
  for (size_t round = 0; round < static_cast<size_t>(b.Per_Point); ++round) {
    for (size_t k = 0; k < per_point.size(); ++k) {
      if (out.size() >= static_cast<size_t>(b.Total)) break;
      if (round >= per_point[k].size()) continue;
      CrashState& s = per_point[k][round];
      // A state that several points share is run once, under the point where it is met first.
      if (seen.insert(std::hash<std::string>()(Key_Of(s))).second)
        out.push_back(CrashCase{static_cast<int>(k), std::move(s)});
    }
  }
  // Puts the cases back in the order of the run; being stable, it keeps each point's states in the
  // order they were taken.
  std::stable_sort(out.begin(), out.end(), [](const CrashCase& x, const CrashCase& y) { return x.Point < y.Point; });
  return out;
}

// Lets the environment override the given bounds. An unset or empty variable keeps the value
// passed in; others are read as decimal, and text without a leading number gives 0.
CrashBounds Crash_Bounds(CrashBounds b) {
  auto knob = [](const char* name, auto& value) {
    const char* v = std::getenv(name);
    if (v && *v) value = static_cast<std::remove_reference_t<decltype(value)>>(std::strtoull(v, nullptr, 10));
  };
  knob("TLB_CRASH_SEED", b.Seed);
  knob("TLB_CRASH_PER_POINT", b.Per_Point);
  knob("TLB_CRASH_TOTAL", b.Total);
  return b;
}

void Materialise(const CrashState& s, const std::vector<std::string>& dirs) {
  // On a mismatch this returns before any directory is touched.
  ASSERT_EQ(s.Dirs.size(), dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string dir = With_Slash(dirs[i]);
    if (DIR* d = opendir(dir.c_str())) {
      // Names are collected before anything is removed, so the directory does not change while it
      // is being read. Symlinks and other non-directories go too; subdirectories stay.
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        FileKey key;
        bool regular = false, is_dir = false;
        if (Stat_Of(dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW, key, regular, is_dir) && !is_dir)
          names.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string& n : names) unlink((dir + n).c_str());
    }
    for (const auto& [name, bytes] : s.Dirs[i]) Write_Bytes(dir + name, bytes);
  }
}

}  // namespace tlb::test
