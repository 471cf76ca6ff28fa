// The teacher's lesson commands from a shell: handout, collect and return,
// on the class and folders the store names. Exit codes: 0 done, 1 refused
// (nothing changed; a wrong command line too), 2 partly done (the output
// says what is missing).
//
// Thread-safety: one call at a time per process (it opens its own store).
#pragma once

#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "server/lessons/class_room.h"
#include "server/lessons/collect.h"
#include "server/lessons/handout.h"
#include "server/lessons/summary_csv.h"

namespace zavu {

bool IsLessonCommand(std::string_view word);

// `now` names a collection.
int RunLessonCommand(const std::string& dbPath, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err, ZavuDiskDbOptions options,
                     std::time_t now);

// The usage lines of the lesson commands.
std::string LessonUsage();

// What the commands and the console share: the class from the store
// (std::runtime_error for a class that does not exist), where collections
// go by default, a deadline as typed ("HH:MM": the day of `now`;
// std::runtime_error saying the form),
// and the texts of refusals, results and the summary's columns.
ClassRoom ReadClassRoom(TZavuDiskDb& db, const std::string& group);
std::filesystem::path StoredCollectDir(TZavuDiskDb& db, const ClassRoom& room);
std::time_t ReadDeadline(const std::string& text, std::time_t now);
std::string LessonRefusalText(const LessonRefusal& e);
SummaryWords LessonSummaryWords();

// A hand-out's or return's result per student: the name given, or why not.
struct PlacementLine {
    enum class Kind { kPlaced, kFailed, kNotInCollection, kStranger };
    Kind kind;
    std::string student, text;
};
std::vector<PlacementLine> PlacementLines(const PlacementReport& report);
std::string PlacementTotal(const PlacementReport& report);
// "n students, m handed in", and every problem of a collection, one a line.
std::string CollectTotal(const CollectReport& report);
std::vector<std::string> CollectProblems(const CollectReport& report);

}  // namespace zavu
