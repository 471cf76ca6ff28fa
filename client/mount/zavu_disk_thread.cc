/*
 * Runs one drive on its own thread, from the mount to the end of serving. The constructor starts
 * Execute, which blocks in ZavudiskMain, and the mount's outcome comes back through Report.
 * WaitMounted and Unmount learn of it through fields shared under one mutex and a condition
 * variable.
 */
#include "client/mount/zavu_disk_thread.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "client/mount/drive_ops.h"
#include "client/mount/fuse_drive.h"

namespace zavu {

TZavuDiskThread::TZavuDiskThread(TFileSystem& fileSystem, std::filesystem::path cacheDir,
                                 std::int32_t aZavuRootIndex, std::string aZavuRootDir,
                                 std::string aZavuMountPoint, std::string aZavuVolumeName,
                                 bool aWriteProtect)
    : WriteProtect(aWriteProtect),
      ZavuRootIndex(aZavuRootIndex),
      ZavuRootDir(std::move(aZavuRootDir)),
      ZavuMountPoint(std::move(aZavuMountPoint)),
      ZavuVolumeName(std::move(aZavuVolumeName)),
      fileSystem_(fileSystem),
      cacheDir_(std::move(cacheDir)),
      thread_([this] { Execute(); }) {}

TZavuDiskThread::~TZavuDiskThread() { Unmount(); }

void TZavuDiskThread::Execute() {
    std::int32_t result = ZavudiskMain();
    std::lock_guard lock(mutex_);
    // ZavudiskMain can return without Report having run, as it does for an empty mount point. The
    // outcome is filled in here, or WaitMounted would block forever. A result of 0 becomes -EIO,
    // so a mount that was never reported does not look like a success.
    if (!mountReported_) {
        mountReported_ = true;
        mountError_ = result != 0 ? result : -EIO;
        if (mountMessage_.empty()) mountMessage_ = "no mount folder given";
    }
    finished_ = true;
    reported_.notify_all();
}

void TZavuDiskThread::Report(int error, const std::string& message) {
    std::lock_guard lock(mutex_);
    mountReported_ = true;
    mountError_ = error;
    mountMessage_ = message;
    reported_.notify_all();
}

std::int32_t TZavuDiskThread::ZavudiskMain() {
    if (ZavuMountPoint.empty()) return 1;
    // The session gets only a raw pointer to this record. It stays valid because FuseMain returns
    // only after serving has ended.
    auto options = std::make_unique<DriveOptions>(fileSystem_, ZavuRootIndex);
    options->rootIndex = ZavuRootIndex;
    options->rootDirectory = ZavuRootDir;
    options->mountPoint = ZavuMountPoint;
    options->volumeName = ZavuVolumeName;
    options->writeProtect = WriteProtect;
    options->cacheDir = cacheDir_;
    options->uid = getuid();
    options->gid = getgid();

    FuseMountOptions mount;
    mount.mountPoint = ZavuMountPoint;
    mount.fsName = ZavuVolumeName;
    mount.readOnly = WriteProtect;
    return FuseMain(mount, DriveOperations(), options.get(),
                    [this](int error, const std::string& message) { Report(error, message); });
}

int TZavuDiskThread::WaitMounted(std::string* message) {
    std::unique_lock lock(mutex_);
    reported_.wait(lock, [this] { return mountReported_; });
    if (message != nullptr) *message = mountMessage_;
    return mountError_;
}

void TZavuDiskThread::Unmount() {
    // After the first call the thread is joined, so a second call, such as the destructor's, does
    // nothing.
    if (!thread_.joinable()) return;
    bool mounted = WaitMounted() == 0;
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        finished = finished_;
    }
    // When the session has already ended, for instance by an unmount from outside, the folder is
    // left alone: FuseUnmount could otherwise detach something else mounted there since.
    if (mounted && !finished) FuseUnmount(ZavuMountPoint);
    thread_.join();
}

}  // namespace zavu
