// Hand-out, collect and return as the console's dialogs run them: the same
// code and texts as the zavuserver-headless commands, the result put into
// rows the dialogs show. A call may take long (whole folders are copied),
// so the dialogs run it off the window's thread.
//
// Thread-safety: any thread; the store takes its own lock.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "server/lessons/summary_csv.h"

namespace zavu {

// A hand-out or a return: per student the name given or why not.
struct PlacementView {
    std::string refusal;  // why nothing was done; "" when it ran
    struct Row {
        std::string student, result;
        bool ok = false;
    };
    std::vector<Row> rows;
    std::string total;
    bool complete = false;
};

// `as` "" for the default name.
PlacementView HandOutToClass(TZavuDiskDb& db, const std::string& group, const std::string& source,
                             const std::string& as);
PlacementView ReturnToClass(TZavuDiskDb& db, const std::string& group,
                            const std::string& collection, const std::string& as);

struct CollectView {
    std::string refusal;               // why nothing was done; "" when it ran
    std::vector<std::string> choices;  // with a folder no student has: those they have
    std::filesystem::path collection;
    SummaryRows rows;                   // the summary, header first
    std::vector<bool> missing;          // per student: not handed in whole
    std::vector<std::string> problems;  // what could not be collected
    std::string total;
    std::filesystem::path archive;  // with zip, when written
    bool complete = false;
};

// `deadline` as typed, "" for none; `now` names the collection.
CollectView CollectFromClass(TZavuDiskDb& db, const std::string& group, const std::string& folder,
                             const std::string& deadline, bool zip, std::time_t now);

}  // namespace zavu
