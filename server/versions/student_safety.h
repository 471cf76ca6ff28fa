// A student's kept versions, their restore and every student's use of the
// quota, as the teacher sees them: one code for the admin commands and the
// console. Reads the settings from the store at every call.
// Thread-safe as the store is: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/db/roster.h"  // LocalTimeText
#include "server/db/zavu_disk_db.h"
#include "server/versions/restore.h"
#include "server/versions/version_store.h"

namespace zavu {

// The store's student root and the versions folder for its settings.
struct SafetyPlaces {
    std::string root, versions;
};
// `configured`: a VersionsPath to check instead of the stored one; nullopt
// when the versions folder is not usable (no root, inside a reachable one).
std::optional<SafetyPlaces> SafetyPlacesOf(TZavuDiskDb& db,
                                           std::optional<std::string> configured = std::nullopt);

// The owner's versions oldest first; only those of `onlyPath` when it is
// not empty.
std::vector<Version> StudentVersions(const SafetyPlaces& places, const Owner& owner,
                                     const std::string& onlyPath = {});

// Puts `version` back at its path, or at `newName` beside it, never over
// anything. The path written ("/" separated), or nullopt with errno set.
std::optional<std::string> RestoreStudentVersion(const SafetyPlaces& places, const Owner& owner,
                                                 const Version& version,
                                                 const std::optional<std::string>& newName = {});

// Puts the files below `folder` back as they were at `atOrBefore` (nullopt:
// their newest versions) into a new folder beside the student's own
// (`newName` or the folder's name, numbered when taken). nullopt with errno
// set when the folder could not be made.
std::optional<FolderRestore> RestoreStudentFolder(const SafetyPlaces& places, const Owner& owner,
                                                  const std::string& folder,
                                                  std::optional<std::int64_t> atOrBefore,
                                                  const std::optional<std::string>& newName = {});

struct StudentUse {
    UserRow row;
    std::int64_t used = 0;              // bytes below the student's folder
    std::optional<std::int64_t> quota;  // nullopt: none
};
std::vector<StudentUse> ClassUsage(TZavuDiskDb& db, const std::string& group);
// Whether `used` reaches 90 % of a quota (a quota of 0 counts as full).
bool NearQuota(std::int64_t used, std::optional<std::int64_t> quota);

// Whether the disk holding the student root keeps less free than the
// reserve (FreeSpacePercent): uploads are then refused.
bool BelowReserve(TZavuDiskDb& db);

}  // namespace zavu
