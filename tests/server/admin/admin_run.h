// One admin command line run in-process, as zavuserver-headless runs it,
// with its exit code and both outputs kept for the test.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "server/admin/admin_cli.h"
#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"

namespace zavu::test {

struct Outcome {
    int code = -1;
    std::string out, err;
};

// The store's options for tests: the cheapest password hashing.
inline ZavuDiskDbOptions QuickStoreOptions() {
    ZavuDiskDbOptions options;
    options.passwordCost = PasswordCost::Minimal();
    return options;
}

inline Outcome RunAdmin(const std::string& db, const std::vector<std::string>& args,
                        ZavuDiskDbOptions options = QuickStoreOptions()) {
    std::ostringstream out, err;
    Outcome o;
    o.code = RunAdminCommand(db, args, out, err, std::move(options));
    o.out = out.str();
    o.err = err.str();
    return o;
}

}  // namespace zavu::test
