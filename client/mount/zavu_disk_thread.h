// TZavuDiskThread: the mount thread of one drive. It fills the drive's
// options record and serves the drive in ZavudiskMain, which blocks for as
// long as the drive is mounted.
//
// Thread-safety: construct, wait and unmount from one owning thread; the
// drive's requests run on the session's own workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "client/vfs/file_system.h"

namespace zavu {

class TZavuDiskThread {
  public:
    // Stores the values and starts the thread at once. The file system must
    // outlive the thread.
    TZavuDiskThread(TFileSystem& fileSystem, std::filesystem::path cacheDir,
                    std::int32_t aZavuRootIndex, std::string aZavuRootDir,
                    std::string aZavuMountPoint, std::string aZavuVolumeName, bool aWriteProtect);
    // Unmounts when still mounted and waits for the thread.
    ~TZavuDiskThread();
    TZavuDiskThread(const TZavuDiskThread&) = delete;
    TZavuDiskThread& operator=(const TZavuDiskThread&) = delete;

    // Waits until the drive is mounted or its mount failed: 0, or a negative
    // errno with a one-line reason in `message`.
    int WaitMounted(std::string* message = nullptr);
    // Unmounts the drive and waits until ZavudiskMain has returned.
    void Unmount();

    // The mount: 1 when it cannot start (no mount point), otherwise the
    // session's result (0 after serving, a negative errno when the mount
    // failed).
    std::int32_t ZavudiskMain();

    // Constant after construction.
    const bool WriteProtect;
    const std::int32_t ZavuRootIndex;
    const std::string ZavuRootDir;
    const std::string ZavuMountPoint;  // the mount folder
    const std::string ZavuVolumeName;

  private:
    void Execute();
    void Report(int error, const std::string& message);

    TFileSystem& fileSystem_;
    const std::filesystem::path cacheDir_;

    std::mutex mutex_;
    std::condition_variable reported_;
    bool mountReported_ = false;  // guarded by mutex_
    int mountError_ = 0;          // guarded by mutex_
    std::string mountMessage_;    // guarded by mutex_
    bool finished_ = false;       // guarded by mutex_

    std::thread thread_;  // last: started once every field is set
};

}  // namespace zavu
