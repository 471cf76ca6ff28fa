// The teacher's lesson commands from a shell: handout, collect and return,
// on the class and folders the store names. Exit codes: 0 done, 1 refused
// (nothing changed; a wrong command line too), 2 partly done (the output
// says what is missing).
//
// Thread-safety: one call at a time per process (it opens its own store).
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

bool IsLessonCommand(std::string_view word);

// `now` names a collection.
int RunLessonCommand(const std::string& dbPath, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err, ZavuDiskDbOptions options,
                     std::time_t now);

// The usage lines of the lesson commands.
std::string LessonUsage();

}  // namespace zavu
