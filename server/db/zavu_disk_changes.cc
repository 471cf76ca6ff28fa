// Changes another connection made: noticed by data_version, the cached
// values reloaded, then the listeners told.
#include <condition_variable>
#include <exception>

#include "server/db/zavu_disk_db.h"

namespace zavu {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

void TZavuDiskDb::LoadConfig() {
    Guard lock(FLock);
    std::map<std::string, std::string> config;
    if (TableExists("Config")) {
        for (Select("Config"); !Query().Eof(); Query().Next())
            config[Query().FieldByName("Key").AsString()] = Query().FieldByName("Value").AsString();
        Query().Close();
    }
    FConfig = std::move(config);
}

std::uint64_t TZavuDiskDb::AddChangeListener(ChangeListener listener) {
    std::lock_guard lock(FListenerLock);
    const std::uint64_t id = FNextListener++;
    FListeners.emplace(id, std::move(listener));
    return id;
}

void TZavuDiskDb::RemoveChangeListener(std::uint64_t id) {
    std::lock_guard lock(FListenerLock);
    FListeners.erase(id);
}

bool TZavuDiskDb::TakeInChanges() {
    {
        Guard lock(FLock);
        const std::int64_t version = DataVersion();
        if (version == FDataVersion) return false;
        LoadConfig();  // a failure leaves the version to be taken in again
        FDataVersion = version;
        FNeedRefresh = true;
    }
    std::lock_guard lock(FListenerLock);
    for (auto& [id, listener] : FListeners) {
        try {
            listener();
        } catch (const std::exception&) {
            // One listener that cannot reload now keeps the others going.
        }
    }
    return true;
}

void TZavuDiskDb::WatchChanges(std::chrono::milliseconds interval) {
    StopWatching();
    FWatcher = std::jthread([this, interval](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, interval, [] { return false; });
            if (stop.stop_requested()) break;
            try {
                TakeInChanges();
            } catch (const std::exception&) {
                // A store busy with another writer: the next round.
            }
        }
    });
}

void TZavuDiskDb::StopWatching() {
    if (!FWatcher.joinable()) return;
    FWatcher.request_stop();
    FWatcher.join();
}

}  // namespace zavu
