// The work files of killed runs: a program killed between making a work
// file and renaming it (base/fileio.h) leaves `.<name>.<pid>-<n>-<hex>.tmp`
// beside its target, and one killed inside a lock take-over leaves
// `<lock>.<pid>-<n>-<hex>.stale`. Nothing else ever removes them, so each
// program removes those it finds at its start (see docs/departures.md,
// "Work files of killed runs are removed at the next start").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tlb {

struct StoreContext;

// A leftover is no longer written by anybody once it is unchanged for this
// long, by the file system's own clock: far beyond any rewrite, and beyond
// the limit for a live holder of the lock its writer held.
constexpr int64_t kLeftoverAgeS = 600;

// Whether a directory entry's name is one of this bank's work-file names
// (a work file or a lock moved aside).
bool Leftover_Name(const std::string& name);

// Removes from `dir` (with its trailing "/"; "" is the current directory)
// every regular file of those names unchanged for kLeftoverAgeS, measured
// against a probe file made there now, so this host's clock never judges a
// file another host wrote. A link of such a name is left alone; removal is
// an unlink of the name, never an open. Work files whose target's lock is
// held now are left for the next start. Returns the log's lines, one per
// file removed: note leftover removed "<name>" age <seconds>. Never throws.
std::vector<std::string> Remove_Leftovers(const std::string& dir);

// Remove_Leftovers for each directory (a directory named twice is swept
// once), the lines logged together.
void Sweep_Leftovers(StoreContext& c, std::initializer_list<std::string> dirs);

}  // namespace tlb
