#include "client/vfs/vfs_context.h"

#include <algorithm>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"

namespace zavu {
namespace {
thread_local std::uint64_t tReleases = 0;
}  // namespace

TVfsContext::TVfsContext(std::filesystem::path cacheDir,
                         std::shared_ptr<TConnectionSettings> settings,
                         std::shared_ptr<FileServer> server)
    : cacheDir_(std::move(cacheDir)),
      settings_(std::move(settings)),
      server_(server ? std::move(server) : std::make_shared<ZavuFileServer>(settings_)) {}

TVfsContext::~TVfsContext() = default;

bool TVfsContext::Unlocked(const std::function<bool()>& call) {
    ++tReleases;
    treeLock_.unlock();
    struct Relock {
        std::mutex& lock;
        ~Relock() { lock.lock(); }
    } relock{treeLock_};
    return call();
}

std::uint64_t TVfsContext::ReleasesOfThisThread() { return tReleases; }

void TVfsContext::AwaitTransferEnd() {
    ++tReleases;
    transferEnded_.wait(treeLock_);
}

void TVfsContext::Retire(std::unique_ptr<TFileInfo> node) {
    if (!node) return;
    node->MarkRetired();
    if (node->Pins() > 0) retired_.push_back(std::move(node));
}

void TVfsContext::Bury(TFileInfo* node) {
    auto it = std::find_if(retired_.begin(), retired_.end(),
                           [node](const auto& owned) { return owned.get() == node; });
    if (it != retired_.end()) retired_.erase(it);
}

}  // namespace zavu
