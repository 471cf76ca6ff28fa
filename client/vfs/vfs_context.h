// What every node of the trees of one file system shares: the cache folder,
// the connection settings of the server commands, the node-handle counter
// and the index from node handle to node.
//
// Thread-safety: TConnectionSettings is safe from any thread. TVfsContext's
// handle counter is atomic; its handle index is guarded by the file
// system's FileInfoListLock, like the nodes themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client/net/zavu_client.h"
#include "common/codepage.h"

namespace zavu {

class TFileInfo;

// Server address, port, time-out and code page of the class the student
// chose; the login window may change them while the drives run.
class TConnectionSettings {
public:
    struct Values {
        std::string host = "127.0.0.1";
        int port = 8783;
        int timeOutMs = 12000;
        int codePage = CodePage::kDefault;
    };

    TConnectionSettings() = default;
    explicit TConnectionSettings(Values values) : values_(std::move(values)) {}

    Values Get() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    void Set(Values values) {
        std::lock_guard lock(mutex_);
        values_ = std::move(values);
    }

    // A client for one command with the current values.
    TZavuClient MakeClient() const {
        Values v = Get();
        return TZavuClient(v.host, v.port, v.timeOutMs, CodePage(v.codePage));
    }

private:
    mutable std::mutex mutex_;
    Values values_;  // guarded by mutex_
};

class TVfsContext {
public:
    TVfsContext(std::filesystem::path cacheDir, std::shared_ptr<TConnectionSettings> settings)
        : cacheDir_(std::move(cacheDir)), settings_(std::move(settings)) {}
    TVfsContext(const TVfsContext&) = delete;
    TVfsContext& operator=(const TVfsContext&) = delete;

    const std::filesystem::path& CacheDir() const { return cacheDir_; }
    const TConnectionSettings& Settings() const { return *settings_; }

    // Node handles: 1001, 1002, ... never reused while this context lives
    // (one context per run, so cache file names stay unique in the run).
    std::uint32_t NextNodeHandle() { return ++nodeHandleCounter_; }

    // The live entry nodes by handle; nodes register and unregister themselves.
    void Register(std::uint32_t handle, TFileInfo* node) { handles_[handle] = node; }
    void Unregister(std::uint32_t handle) { handles_.erase(handle); }
    TFileInfo* Lookup(std::uint32_t handle) const {
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second;
    }
    const std::unordered_map<std::uint32_t, TFileInfo*>& Nodes() const { return handles_; }

private:
    // Constant after construction.
    const std::filesystem::path cacheDir_;
    const std::shared_ptr<TConnectionSettings> settings_;

    std::atomic<std::uint32_t> nodeHandleCounter_{1000};
    // Guarded by the file system's FileInfoListLock.
    std::unordered_map<std::uint32_t, TFileInfo*> handles_;
};

}  // namespace zavu
