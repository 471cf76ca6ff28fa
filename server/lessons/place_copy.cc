/*
 * Copies an entry into the target folder under a temporary name, then renames it there, which
 * moves no data. The list of taken names merely proposes a name; RenameNoReplace decides, and
 * EEXIST leads to another round with a fresh list.
 */
#include "server/lessons/place_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "common/text.h"
#include "server/lessons/lesson_names.h"
#include "server/net/temp_names.h"

namespace zavu {

namespace {

// Tries before giving up on a student who keeps taking the next name.
constexpr int kRenameAttempts = 100;

std::unordered_set<std::string> TakenNames(int dir, int& error) {
    std::unordered_set<std::string> taken;
    for (const std::string& name : FolderNames(dir, error)) taken.insert(AsciiLower(name));
    return taken;
}

}  // namespace

// Renames without replacing; where the file system cannot promise that,
// checks first (a small window is left there).
int RenameNoReplace(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL is the answer of a file system that does not know RENAME_NOREPLACE; other errors are
    // final.
    if (errno != EINVAL) return errno;
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

PlaceOutcome PlaceCopy(int fromDir, const std::string& name, int toDir, const std::string& wanted) {
    PlaceOutcome outcome;
    struct stat st {};
    // The type is needed later too: FreeName puts the number before the extension for a regular
    // file only.
    if (::fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome.failure = {"", errno};
        return outcome;
    }
    const std::string staging = CommandTempName();
    CopyOutcome copy = CopyEntry(fromDir, name, toDir, staging);
    if (!copy.ok()) {
        // A failed copy may have left part of a tree behind.
        RemoveEntry(toDir, staging);
        outcome.failure = copy.failures.front();
        return outcome;
    }
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        int error = 0;
        // Listed anew in each round: if an upload takes "report.docx" after the listing, the next
        // round sees it and proposes "report (2).docx".
        auto taken = TakenNames(toDir, error);
        const std::string candidate = FreeName(wanted, S_ISREG(st.st_mode), taken);
        if (error == 0) error = RenameNoReplace(toDir, staging, candidate);
        if (error == 0) {
            outcome.name = candidate;
            return outcome;
        }
        if (error != EEXIST) {
            outcome.failure = {"", error};
            break;
        }
    }
    // Reached without an error set only when each attempt ended in EEXIST.
    if (outcome.failure.error == 0) outcome.failure = {"", EEXIST};
    RemoveEntry(toDir, staging);
    return outcome;
}

}  // namespace zavu
