/*
 * Tells on a stream which saved files the server still lacks while the drives are mounted, and
 * decides when the run ends. The loop takes a fresh unsent list at each look, compares it with the
 * last one told and prints when the two differ, then checks the login. A logout ends the loop at
 * once, while a finished lesson starts a grace period during which the list goes on being told.
 */
#include "client/console/core/unsent_watch.h"

#include <optional>

namespace zavu {
namespace {

constexpr std::chrono::milliseconds kLook{500};

}  // namespace

std::string ShownPath(const std::filesystem::path& ownDir, const std::string& drivePath) {
    std::string relative = drivePath;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    // The right side must be relative, since operator/ drops ownDir when it meets an absolute
    // path. With ownDir "/mnt/own", "\a\b.txt" becomes "/a/b.txt", then "a/b.txt", and gives
    // "/mnt/own/a/b.txt".
    return (ownDir / relative).string();
}

std::string UnsentReasonText(PutOutcome why) {
    switch (why) {
        case PutOutcome::kOverQuota:
            return "over the quota";
        case PutOutcome::kLoggedOut:
            return "logged out";
        case PutOutcome::kLessonOver:
            return "lesson over";
        case PutOutcome::kUnreachable:
            return "server unreachable";
        default:
            return "refused by the server";
    }
}

void TellUnsent(std::ostream& err, const std::filesystem::path& ownDir,
                const std::vector<UnsentFile>& unsent) {
    if (unsent.empty()) {
        err << "zavuclient mount: every saved file is on the server now\n";
    } else {
        err << "zavuclient mount: " << unsent.size()
            << " saved file(s) are not on the server yet (sent again automatically):\n";
        for (const UnsentFile& file : unsent) {
            err << "  " << ShownPath(ownDir, file.path) << ": " << UnsentReasonText(file.why)
                << "\n";
        }
    }
    err.flush();
}

WatchEnd WatchDisks(const MountedDisks& disks,
                    const std::function<bool(std::chrono::milliseconds)>& waitStop,
                    std::ostream& err, std::chrono::milliseconds lessonOverGrace) {
    // Starts empty, so a run with nothing unsent prints nothing; the line about every file being
    // stored follows an earlier list.
    std::vector<UnsentFile> told;
    std::optional<std::chrono::steady_clock::time_point> lessonOverAt;
    while (!waitStop(kLook)) {
        std::vector<UnsentFile> unsent = disks.Unsent();
        if (unsent != told) {
            TellUnsent(err, disks.OwnDiskDir(), unsent);
            told = std::move(unsent);
        }
        const std::optional<LoginEnd> ended = disks.LoginEnded();
        if (ended == LoginEnd::kLoggedOut) {
            err << "zavuclient mount: the teacher ended this login; log in again to go on\n";
            return WatchEnd::kLoggedOut;
        }
        // An empty optional equals no value, so a login still in force also goes on to the next
        // look here.
        if (ended != LoginEnd::kLessonOver) continue;
        const auto now = std::chrono::steady_clock::now();
        if (!lessonOverAt) {
            lessonOverAt = now;
            err << "zavuclient mount: the lesson is over: the drives stay readable, changes are "
                   "refused, and they are unmounted in "
                << std::chrono::duration_cast<std::chrono::minutes>(lessonOverGrace).count()
                << " minutes\n";
            err.flush();
        } else if (now - *lessonOverAt >= lessonOverGrace) {
            return WatchEnd::kLessonOver;
        }
    }
    return WatchEnd::kStopped;
}

}  // namespace zavu
