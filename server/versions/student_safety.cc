/*
 * Connects the stored settings with the versions and restore code for the teacher's side.
 * SafetyPlacesOf finds the student root and the versions folder, and the listing and restore
 * functions work from that result. They build their own VersionStore for each call instead of
 * sharing the one SafetyNet holds. A student's folder is the root, then the group, then the name.
 */
#include "server/versions/student_safety.h"

#include <fcntl.h>

#include <filesystem>

#include "common/net/socket_io.h"
#include "server/versions/restore.h"
#include "server/versions/safety_net.h"

namespace zavu {

namespace fs = std::filesystem;

std::optional<SafetyPlaces> SafetyPlacesOf(TZavuDiskDb& db, std::optional<std::string> configured) {
    std::string root, publicPath;
    int groupList = 0, userList = 0, autoRun = 0;
    db.GetSetting(root, publicPath, groupList, userList, autoRun);
    // Only the versions path can be replaced by `configured`; it is checked against the stored
    // root and public folder.
    auto versions =
        VersionsFolder(configured.value_or(db.Safety().versionsPath), root, {publicPath});
    if (!versions) return std::nullopt;
    return SafetyPlaces{root, *versions};
}

std::vector<Version> StudentVersions(const SafetyPlaces& places, const Owner& owner,
                                     const std::string& onlyPath) {
    auto versions = VersionStore(places.versions, {}).List(owner);
    if (!onlyPath.empty())
        std::erase_if(versions, [&](const Version& v) { return v.path != onlyPath; });
    return versions;
}

std::optional<std::string> RestoreStudentVersion(const SafetyPlaces& places, const Owner& owner,
                                                 const Version& version,
                                                 const std::optional<std::string>& newName) {
    std::string target = version.path;
    if (newName) {
        auto slash = target.rfind('/');
        // The slash stays with the folder part: "a/b.txt" with the new name "c.txt" gives
        // "a/c.txt", and "b.txt" gives "c.txt". RestoreVersion still refuses a ".." in the result.
        target = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + *newName;
    }
    const std::string folder = (fs::path(places.root) / owner.group / owner.name).string();
    return RestoreVersion(VersionStore(places.versions, {}), owner, version, folder, target);
}

std::optional<FolderRestore> RestoreStudentFolder(const SafetyPlaces& places, const Owner& owner,
                                                  const std::string& folder,
                                                  std::optional<std::int64_t> atOrBefore,
                                                  const std::optional<std::string>& newName) {
    const VersionStore store(places.versions, {});
    const auto picked = PickFolderVersions(store.List(owner), folder, atOrBefore);
    const std::string own = (fs::path(places.root) / owner.group / owner.name).string();
    // When no version matches, `picked` is empty and a new, empty folder is still made.
    return RestoreFolder(store, owner, picked, own, folder, newName);
}

std::vector<StudentUse> ClassUsage(TZavuDiskDb& db, const std::string& group) {
    std::string root, publicPath;
    int groupList = 0, userList = 0, autoRun = 0;
    db.GetSetting(root, publicPath, groupList, userList, autoRun);
    std::vector<StudentUse> uses;
    for (UserRow& row : db.Users(group)) {
        StudentUse use;
        // Without a root the path would be relative and measure something below the working
        // directory.
        use.used = root.empty() ? 0 : FolderUsage((fs::path(root) / group / row.UserId).string());
        use.quota = db.QuotaOf(group, row.UserId);
        // Moved last, because the lines above still read row.UserId.
        use.row = std::move(row);
        uses.push_back(std::move(use));
    }
    return uses;
}

bool NearQuota(std::int64_t used, std::optional<std::int64_t> quota) {
    if (!quota) return false;
    // Multiplying avoids the rounding of an integer division: for a quota of 1000, 900 is near and
    // 899 is not.
    return static_cast<long double>(used) * 10 >= static_cast<long double>(*quota) * 9;
}

bool BelowReserve(TZavuDiskDb& db) {
    std::string root, publicPath;
    int groupList = 0, userList = 0, autoRun = 0;
    db.GetSetting(root, publicPath, groupList, userList, autoRun);
    if (root.empty()) return false;
    net::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A root that is unset or cannot be opened counts as not below the reserve, like space that
    // cannot be read.
    if (!fd) return false;
    return BelowReserve(StatvfsFreeSpace(fd.get()), db.Safety().freeSpacePercent);
}

}  // namespace zavu
