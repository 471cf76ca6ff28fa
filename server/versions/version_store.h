// The versions folder: old contents of students' files, kept when an upload
// replaces a file or DELETE or MOVE removes one. Outside every student's
// folder, so no file command reaches it. Layout, per student:
//   <root>/<class>/<student>/<id>        the content (a hard link where
//                                        possible, a reflink or copy else)
//   <root>/<class>/<student>/<id>.path   the file's path in the student's
//                                        folder, "/" separated
// where id = "<unix seconds, 12 digits>-<sequence, 20 digits>-<operation>",
// so the ids of one student sort oldest first.
//
// Each student's versions are indexed in memory (read from the folder once,
// and again only when the folder changed behind the index), so that a keep
// costs the same however many versions a student has.
//
// Thread-safe: any number of calls at once; the changes of one student's
// versions are serialised by that student's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/socket_io.h"
#include "server/db/clock.h"

namespace zavu {

enum class VersionOp { kPut, kDelete, kMove };
std::string_view OpName(VersionOp op);

// Whose folder: class and login id.
struct Owner {
    std::string group, name;
};

struct Version {
    std::string id;
    std::string path;       // in the student's folder, "/" separated
    std::string op;         // "put", "delete" or "move"
    std::int64_t time = 0;  // seconds since 1970
    std::int64_t size = 0;
};

struct KeepLimits {
    int days = 14;                      // older versions go
    std::int64_t budget = 100LL << 20;  // bytes per student, oldest out first
    bool thinning = true;               // fewer versions of a file as they age
    // Bytes that may still be used on the file system of a folder before
    // it keeps less free than its reserve (negative: below it already).
    // Empty: no reserve.
    std::function<std::int64_t(int folderFd)> spare = {};
};

// Which of one file's versions stay when thinned: all of the last hour at
// most one a minute, then one an hour for a day, then one a day. The
// oldest of each slot stays (what the file was before that minute's saves),
// and the newest version of all (its last content before the change).
// `times` oldest first; true: drop.
std::vector<bool> ThinOut(const std::vector<std::int64_t>& times, std::int64_t now);

class VersionStore {
  public:
    // linkat's form; tests make it fail to stand for another file system.
    using LinkFn = std::function<int(int fromDir, const char* from, int toDir, const char* to)>;

    VersionStore(std::string root, std::shared_ptr<const Clock> clock, LinkFn link = {});
    ~VersionStore();

    const std::string& Root() const { return root_; }

    // Keeps the regular file `name` of folder `dirFd` as a version of
    // `path`, then prunes the owner's versions. The id, or "" when nothing
    // was kept (not a regular file, an empty one, a bad owner, larger than
    // the budget, no room above the reserve).
    std::string Keep(const Owner& owner, const std::string& path, int dirFd,
                     const std::string& name, VersionOp op, const KeepLimits& limits);
    // Removes one version (a keep whose operation then failed).
    void Drop(const Owner& owner, const std::string& id);
    // The owner's versions, oldest first.
    std::vector<Version> List(const Owner& owner) const;
    // At most `most` of the owner's versions whose id sorts after `after`
    // ("": from the first), oldest first, with at most about `bytes` of
    // ids and paths.
    std::vector<Version> Page(const Owner& owner, const std::string& after, std::size_t most,
                              std::size_t bytes) const;
    // The owner's version of that id.
    std::optional<Version> Find(const Owner& owner, const std::string& id) const;
    // Removes versions older than limits.days, thins each file's versions,
    // then removes the oldest until the owner's versions fit limits.budget.
    void Prune(const Owner& owner, const KeepLimits& limits);
    // Prunes every student's versions: those who change nothing lose
    // theirs after limits.days too.
    void PruneAll(const std::function<KeepLimits(const Owner&)>& limitsOf);
    // The content of a version, for reading; empty on failure.
    net::UniqueFd OpenContent(const Owner& owner, const Version& version) const;

  private:
    struct Index;
    // The owner's folder, made when `make`; empty when missing or the
    // owner's names cannot be folder names.
    net::UniqueFd OwnerFolder(const Owner& owner, bool make) const;
    std::string NewId(VersionOp op) const;
    // The owner's index, read from the folder when it changed behind it;
    // its lock held by the caller.
    std::shared_ptr<Index> IndexOf(const Owner& owner) const;

    // Constant after construction.
    const std::string root_;
    const std::shared_ptr<const Clock> clock_;
    const LinkFn link_;

    mutable std::mutex mutex_;
    // Guarded by mutex_; key: class "/" student. Each index has its own lock.
    mutable std::map<std::string, std::shared_ptr<Index>> indexes_;
};

// Copies the whole content of one file into another: a reflink where the
// file system has one, else copy_file_range, else read and write.
bool CopyContent(int fromFd, int toFd);

}  // namespace zavu
