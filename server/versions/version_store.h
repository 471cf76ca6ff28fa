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
// Thread-safe: any number of calls at once; pruning of one store is
// serialised by its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    int days = 14;                    // older versions go
    std::int64_t budget = 1LL << 30;  // bytes per student, oldest out first
};

class VersionStore {
  public:
    // linkat's form; tests make it fail to stand for another file system.
    using LinkFn = std::function<int(int fromDir, const char* from, int toDir, const char* to)>;

    VersionStore(std::string root, std::shared_ptr<const Clock> clock, LinkFn link = {});

    const std::string& Root() const { return root_; }

    // Keeps the regular file `name` of folder `dirFd` as a version of
    // `path`, then prunes the owner's versions. The id, or "" when nothing
    // was kept (not a regular file, an empty one, a bad owner, no room).
    std::string Keep(const Owner& owner, const std::string& path, int dirFd,
                     const std::string& name, VersionOp op, const KeepLimits& limits);
    // Removes one version (a keep whose operation then failed).
    void Drop(const Owner& owner, const std::string& id);
    // The owner's versions, oldest first.
    std::vector<Version> List(const Owner& owner) const;
    // Removes versions older than limits.days, then the oldest until the
    // owner's versions fit limits.budget; the newest version of a path
    // never goes for the budget.
    void Prune(const Owner& owner, const KeepLimits& limits);
    // Prunes every student's versions: those who change nothing lose
    // theirs after limits.days too.
    void PruneAll(const KeepLimits& limits);
    // The content of a version, for reading; empty on failure.
    net::UniqueFd OpenContent(const Owner& owner, const Version& version) const;

  private:
    // The owner's folder, made when `make`; empty when missing or the
    // owner's names cannot be folder names.
    net::UniqueFd OwnerFolder(const Owner& owner, bool make) const;
    std::string NewId(VersionOp op) const;
    // What the owner's folder held after its last prune, so that a keep
    // prunes (reads the whole folder) only when something has to go.
    struct Tally {
        std::int64_t total = 0;
        std::int64_t oldest = 0;  // time of the oldest version; 0: none
    };
    void Counted(const Owner& owner, std::int64_t size, std::int64_t time,
                 const KeepLimits& limits);
    void PruneLocked(const Owner& owner, const KeepLimits& limits);

    // Constant after construction.
    const std::string root_;
    const std::shared_ptr<const Clock> clock_;
    const LinkFn link_;

    std::mutex pruneMutex_;  // one prune at a time
    // Guarded by pruneMutex_; key: class "/" student.
    std::map<std::string, Tally> tallies_;
};

// Copies the whole content of one file into another: a reflink where the
// file system has one, else copy_file_range, else read and write.
bool CopyContent(int fromFd, int toFd);

}  // namespace zavu
