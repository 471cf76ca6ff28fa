// What `zavuclient mount` tells while the drives run: on standard error,
// each file the server does not hold and why, whenever that list changes;
// and when the login ends for good, why, before it unmounts. A teacher's
// logout ends the run at once; the end of the lesson leaves the drives
// readable for kLessonOverGrace first (changes fail meanwhile).
//
// Thread-safety: one call at a time, from the command's main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "client/console/core/mounted_disks.h"

namespace zavu {

inline constexpr std::chrono::minutes kLessonOverGrace{10};

// A drive path of the own disk ("\\a\\b.txt") as a path below its mount folder.
std::string ShownPath(const std::filesystem::path& ownDir, const std::string& drivePath);

// "over the quota", "logged out", "lesson over", "server unreachable",
// "refused by the server".
std::string UnsentReasonText(PutOutcome why);

// Writes the list (or that every file is on the server now) to `err`; the
// drive paths are shown below the own disk's mount folder.
void TellUnsent(std::ostream& err, const std::filesystem::path& ownDir,
                const std::vector<UnsentFile>& unsent);

enum class WatchEnd { kStopped, kLoggedOut, kLessonOver };

// Until `waitStop` (which waits up to the time given) says a signal came,
// or the login ended for good: tells each change of the unsent list and
// the login's end on `err`.
WatchEnd WatchDisks(const MountedDisks& disks,
                    const std::function<bool(std::chrono::milliseconds)>& waitStop,
                    std::ostream& err,
                    std::chrono::milliseconds lessonOverGrace = kLessonOverGrace);

}  // namespace zavu
