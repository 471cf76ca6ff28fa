// The admin commands for kept versions and quotas:
//   versions CLASS NAME [PATH]
//   restore CLASS NAME PATH [--id ID | --time "YYYY-MM-DD HH:MM[:SS]"] [--as NEWNAME]
//   class quota CLASS SIZE|none, student quota CLASS NAME SIZE|none
//   student usage CLASS
//   settings set versions-path|keep-days|keep-budget|free-space-percent VALUE
//
// Thread-safety: one call at a time per store.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

// A wrong command line (exit 2) and a refused request (exit 1), as the
// admin tool reports them.
struct AdminUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct AdminRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether `args` name one of the commands above.
bool IsSafetyCommand(const std::vector<std::string>& args);
// The help lines of these commands.
std::string SafetyUsage();
// Runs one; 0 when done. Throws AdminUsageError or AdminRefusal.
int RunSafetyCommand(TZavuDiskDb& db, const std::vector<std::string>& args, std::ostream& out);

}  // namespace zavu
