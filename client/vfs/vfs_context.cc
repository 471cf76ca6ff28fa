/*
 * Keeps the bookkeeping that lets tree operations release the tree lock during slow work and still
 * find their nodes afterwards. A caller checks Clashes, holds a Command while its server call runs
 * through Unlocked, and compares the release count to learn whether its pointers may be stale.
 * Nodes removed meanwhile are parked by Retire and freed by Bury.
 */
#include "client/vfs/vfs_context.h"

#include <algorithm>
#include <stdexcept>

#include "client/vfs/file_info.h"
#include "common/text.h"

namespace zavu {
namespace {
thread_local std::uint64_t tReleases = 0;

// Empty paths are dropped because an empty string is a prefix of every path and would clash with
// them all.
std::vector<std::string> Folded(const std::vector<std::string>& paths) {
    std::vector<std::string> folded;
    for (const auto& path : paths) {
        if (!path.empty()) folded.push_back(AsciiLower(path));
    }
    return folded;
}

// One path is the other, or a folder above it.
bool Overlap(const std::string& a, const std::string& b) {
    // The character after the common part decides: \docs overlaps \docs\a.txt, where it is a
    // backslash, but not \docs2.
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '\\');
}
}  // namespace

VfsContext::VfsContext(std::filesystem::path cacheDir, std::shared_ptr<ConnectionSettings> settings,
                       std::shared_ptr<FileServer> server, std::int64_t cacheLimit)
    : cacheDir_(std::move(cacheDir)),
      settings_(std::move(settings)),
      server_(std::move(server)),
      budget_(cacheLimit) {
    if (!server_) throw std::invalid_argument("a file tree needs a server");
    // Runs inside a budget call, under the tree lock.
    budget_.SetEvictor([this](std::uint32_t handle) REQUIRES(gTreeLock) {
        TFileInfo* node = Lookup(handle);
        return node != nullptr && node->EvictContent();
    });
}

// Defined here because retired_ owns TFileInfo objects, and the header only declares that type.
VfsContext::~VfsContext() = default;

void VfsContext::ModifiedChanged(const TFileInfo& node, bool modified) {
    if (modifiedObserver_) {
        modifiedObserver_(node.Handle(), modified ? node.DrivePath() : std::string(), modified);
    }
}

bool VfsContext::Unlocked(const std::function<bool()>& call) {
    ++tReleases;
    MutexUnlock unlock(TreeLock());
    return call();
}

std::uint64_t VfsContext::ReleasesOfThisThread() { return tReleases; }

// Any ended transfer wakes all waiters, so the caller must check its own node again.
void VfsContext::AwaitTransferEnd() {
    ++tReleases;
    transferEnded_.Wait(TreeLock());
}

// Only looks and reserves nothing: the Command must be made before the lock is next released.
bool VfsContext::Clashes(const std::vector<std::string>& paths, bool reads) const {
    const std::vector<std::string> folded = Folded(paths);
    for (const Running& running : running_) {
        if (reads && running.reads) continue;
        for (const auto& a : running.paths) {
            for (const auto& b : folded) {
                if (Overlap(a, b)) return true;
            }
        }
    }
    return false;
}

VfsContext::Command::Command(VfsContext& context, const std::vector<std::string>& paths, bool reads)
    : context_(context),
      entry_(context.running_.insert(context.running_.end(), Running{Folded(paths), reads})) {}

VfsContext::Command::~Command() { context_.running_.erase(entry_); }

void VfsContext::Retire(std::unique_ptr<TFileInfo> node) {
    if (!node) return;
    node->MarkRetired();
    // Open handles keep using it (POSIX: a deleted open file lives on).
    if (node->Pins() > 0 || node->HeldOpen()) retired_.push_back(std::move(node));
}

// A node still in the tree is not in retired_ and is left alone. Otherwise the pointer is dead
// after this call.
void VfsContext::Bury(TFileInfo* node) {
    if (node->Pins() > 0 || node->HeldOpen()) return;
    auto it = std::find_if(retired_.begin(), retired_.end(),
                           [node](const auto& owned) { return owned.get() == node; });
    if (it != retired_.end()) retired_.erase(it);
}

}  // namespace zavu
