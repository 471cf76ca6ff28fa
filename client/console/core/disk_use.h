// What the student's window says about the own disk's space, from SPACE:
// how much is used of how much (the quota when the teacher set one, else
// the server's disk), and whether 90 % is reached.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "client/vfs/file_server.h"

namespace zavu {

struct DiskUse {
    std::uint64_t used = 0, total = 0;
    int percent = 0;          // of total, rounded down; 100 when nothing is left
    bool nearlyFull = false;  // 90 % or more used
};

// nullopt when the server does not tell (a basic server).
std::optional<DiskUse> DiskUseOf(const std::optional<SpaceFigures>& space);

}  // namespace zavu
