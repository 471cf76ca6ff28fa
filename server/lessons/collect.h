// Collect: a frozen copy of one folder of every student of a class into
// DIR/CLASS/FOLDER-YYYYMMDD-HHMM/STUDENT/, with summary.csv beside the
// students' copies and, when asked, one archive of the whole collection.
// Made while uploads may arrive: every file is copied whole as it was at
// one moment, no student's file is held or changed, upload temporaries are
// left out. The collection is assembled under a temporary name of this
// process (server/net/temp_names.h) and takes its name only at the end,
// with summary.csv in it: a collection killed part-way never looks made
// (the next collection into the same class folder removes it). One that
// did not finish (a full disk stops the copying, a file could not be
// copied, summary.csv could not be written) is named with the suffix
// "-未完成", its summary.csv ends with a row saying why, it carries an
// INCOMPLETE.txt and the report says who is missing.
//
// Thread-safety: stateless; runs beside a live server.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/console/core/folder_packer.h"
#include "server/lessons/class_room.h"
#include "server/lessons/summary_csv.h"
#include "server/lessons/tree_copy.h"

namespace zavu {

struct CollectOptions {
    std::filesystem::path dir;            // DIR; the caller resolves the default
    std::optional<std::time_t> deadline;  // for the late column
    bool zip = false;
    std::time_t now = 0;  // names the collection (local time)
    SummaryWords words;   // texts of summary.csv
};

struct CollectReport {
    std::filesystem::path collection;  // DIR/CLASS/FOLDER-YYYYMMDD-HHMM[-n]
    std::vector<CollectedStudent> students;
    int summaryError = 0;               // errno when summary.csv could not be written
    int nameError = 0;                  // errno when it could not take its name
    std::optional<PackResult> archive;  // with zip
    bool Complete() const;
};

// Whether `folder` is a collection that was finished: its name is neither
// a temporary one nor ends in "-未完成", and it holds summary.csv and no
// INCOMPLETE.txt.
bool IsFinishedCollection(const std::filesystem::path& folder);

// "YYYY-MM-DD HH:MM" in local time, or "HH:MM" on the local day of `today`
// when given; nullopt for any other text or a date that does not exist.
std::optional<std::time_t> ParseDeadline(std::string_view text,
                                         std::optional<std::time_t> today = std::nullopt);

// The folder names in the students' folders of `room`, sorted, each once
// (upload temporaries left out).
std::vector<std::string> StudentFolderNames(const ClassRoom& room);

// Where collections go when no DIR is given and none is set: "collected"
// beside the student root.
std::filesystem::path DefaultCollectDir(const std::filesystem::path& root);

// Whether collections under `dir` would lie where students see them: in
// the resources folder, or (for any of `groups`) in the student root.
bool CollectDirSeenByStudents(const std::filesystem::path& dir, const std::filesystem::path& root,
                              const std::filesystem::path& publicPath,
                              const std::vector<std::string>& groups);

// Collects `folder` of every student of `room`. Throws LessonRefusal,
// having changed nothing, for a class without students, a folder name
// that is not one name, a folder no student has (its choices: the
// folders students do have), a DIR inside the student root or the resources
// folder, or a collection folder that cannot be made.
CollectReport Collect(const ClassRoom& room, const std::string& folder,
                      const CollectOptions& options);

}  // namespace zavu
