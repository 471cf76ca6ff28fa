// The teacher's lesson commands for a shell: `roster [CLASS]` (who of a
// class is logged in, from where, since when, last active) and
// `log [--since "YYYY-MM-DD HH:MM"] [--class C] [--csv]` (the login log).
//
// Thread-safety: one call at a time per store.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

bool IsRosterCommand(std::string_view word);

// Runs "roster ..." or "log ..." (args[0] is the word). `paused`: the
// time table's pause as stored for the running server. Returns 0 done,
// 1 refused (the message on err), 2 for a wrong command line.
int RunRosterCommand(TZavuDiskDb& db, bool paused, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);

}  // namespace zavu
