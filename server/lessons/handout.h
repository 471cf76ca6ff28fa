// Hand-out and return: a copy into every student's own folder of a class,
// under a free name, never overwriting what a student has.
//
// Thread-safety: stateless; a call may run while the server serves the
// students (what a student sees appears whole).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/lessons/class_room.h"
#include "server/lessons/place_copy.h"

namespace zavu {

struct StudentPlacement {
    std::string student;
    PlaceOutcome outcome;
};

struct PlacementReport {
    std::string wanted;  // the name asked for
    std::vector<StudentPlacement> students;
    // Return only: students of the class with no folder in the collection,
    // and folders of the collection that are no student's of the class.
    std::vector<std::string> nothingToReturn, strangers;

    std::size_t Placed() const;
    bool Complete() const { return Placed() == students.size(); }
};

// Copies the file or folder `source` into every student's folder as `as`
// (default: its own name). A student the copy would take over the quota
// (server/net/quota.h) gets nothing: the failure EDQUOT. Throws LessonRefusal, having changed
// nothing, for a class without students, a missing source, a source that holds or lies in the
// student root, or a name students cannot use.
PlacementReport HandOut(const ClassRoom& room, const std::filesystem::path& source,
                        const std::optional<std::string>& as = std::nullopt);

// The default name of returned work: "批改-" and the collected folder.
std::string ReturnName(const std::filesystem::path& collection);

// Copies each student's folder of a collection (collection/student) back
// into that student's own folder as `as` (default ReturnName). Refuses as
// HandOut does, when `collection` is not a finished collection
// (IsFinishedCollection) and when no student of the class has a folder
// there.
PlacementReport ReturnWork(const ClassRoom& room, const std::filesystem::path& collection,
                           const std::optional<std::string>& as = std::nullopt);

}  // namespace zavu
