#include "client/vfs/vfs_context.h"

#include <algorithm>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"

namespace zavu {
namespace {
thread_local std::uint64_t tReleases = 0;
}  // namespace

VfsContext::VfsContext(std::filesystem::path cacheDir, std::shared_ptr<ConnectionSettings> settings,
                       std::shared_ptr<FileServer> server)
    : cacheDir_(std::move(cacheDir)),
      settings_(std::move(settings)),
      server_(server ? std::move(server) : std::make_shared<ZavuFileServer>(settings_)) {}

VfsContext::~VfsContext() = default;

bool VfsContext::Unlocked(const std::function<bool()>& call) {
    ++tReleases;
    treeLock_.unlock();
    struct Relock {
        std::mutex& lock;
        ~Relock() { lock.lock(); }
    } relock{treeLock_};
    return call();
}

std::uint64_t VfsContext::ReleasesOfThisThread() { return tReleases; }

void VfsContext::AwaitTransferEnd() {
    ++tReleases;
    transferEnded_.wait(treeLock_);
}

void VfsContext::Retire(std::unique_ptr<TFileInfo> node) {
    if (!node) return;
    node->MarkRetired();
    if (node->Pins() > 0) retired_.push_back(std::move(node));
}

void VfsContext::Bury(TFileInfo* node) {
    auto it = std::find_if(retired_.begin(), retired_.end(),
                           [node](const auto& owned) { return owned.get() == node; });
    if (it != retired_.end()) retired_.erase(it);
}

}  // namespace zavu
