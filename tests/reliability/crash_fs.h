// CrashFs: a small in-memory FUSE file system for tests that plays a disk
// losing power. Writes and folder changes are kept in memory as the page
// cache would keep them; fsync of a file makes its data durable, fsync of a
// folder its entries. Crash() throws away what was not made durable, as a
// power cut does, in one of two ways that POSIX allows:
//   kLoseAll:       unsynced data and unsynced folder changes are lost;
//   kKeepMetadata:  folder changes survive (a journal wrote them), unsynced
//                   file data is lost (the classic empty file after rename).
// Mounted on construction, served by a thread of its own, unmounted by the
// destructor (also when a test fails). No O_TMPFILE, like many FUSE file
// systems, so uploads use a named temporary file.
//
// Thread-safety: the FUSE threads and the test thread share one lock.
#pragma once

#include <memory>
#include <string>

#include "tests/support/fuse_mount.h"

namespace zavu::test {

class CrashFs {
  public:
    enum class Crash { kLoseAll, kKeepMetadata };

    // Throws std::runtime_error when the mount fails.
    explicit CrashFs(const std::string& mountPoint);
    ~CrashFs();
    CrashFs(const CrashFs&) = delete;
    CrashFs& operator=(const CrashFs&) = delete;

    // Makes everything durable, as a sync(1) does.
    void SyncAll();
    void PowerCut(Crash how);

    struct State;

  private:
    std::unique_ptr<State> state_;  // outlives the mount
    FuseMount mount_;
};

}  // namespace zavu::test
