// The start-up sequence the login window runs once: read setup.ini; on the
// first start check FUSE, record "SysInited", make the "Lumora" launcher and
// ask for the server address; at every start try to load the FUSE module,
// detach stale mounts of an earlier run, create the cache folder and start
// one class-list fetch per address of "ServerHost". Every outside effect is
// a replaceable service, so the decisions are tested without a desktop.
//
// Thread-safety: runs in the caller's thread (the window's).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/console/core/client_config.h"
#include "translations/noop.h"

namespace zavu {

inline constexpr const char* kAddressCaption =
    QT_TRANSLATE_NOOP("Client", "输入服务器IP地址，多个IP用 | 分隔。");
inline constexpr const char* kAddressPrompt = QT_TRANSLATE_NOOP("Client", "服务器IP地址：");
inline constexpr const char* kDriverInstallFailed =
    QT_TRANSLATE_NOOP("Client", "安装驱动时发生未知错误");
inline constexpr const char* kShortcutName = "Lumora";

struct StartupServices {
    std::filesystem::path configFile;  // setup.ini
    std::filesystem::path cacheDir;    // created at every start
    std::string executable;            // target of the desktop launcher
    // First-start driver installation; false shows kDriverInstallFailed.
    std::function<bool()> installDriver;
    // Loads the module when needed; failures are ignored.
    std::function<void()> startDriverService;
    std::function<bool(const std::string& target, const std::string& name)> createShortcut;
    // The input box: the answer, or nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& caption, const std::string& prompt,
                                             const std::string& preset)>
        askText;
    std::function<void(const std::string& text)> showMessage;
    // Detaches our mounts that a killed run left behind.
    std::function<void()> detachStaleMounts;
    // Makes the cache folder private and saves into the unsent folder the
    // edits a crashed run left in it; returns the copies. Throws when the
    // folder cannot be made. None: the folder is only created.
    std::function<std::vector<std::filesystem::path>()> takeCache;
    // Starts the class-list fetch of one server address.
    std::function<void(const std::string& host, const ClientConfig& config)> startClassList;
};

struct StartupOutcome {
    ClientConfig config;
    // Set when a step failed and the rest was skipped (setup.ini or the cache
    // folder could not be written): the text to show.
    std::optional<std::string> error;
    // Edits of a crashed earlier run, now in the unsent folder.
    std::vector<std::filesystem::path> rescued;
};

StartupOutcome RunStartupSequence(const StartupServices& services);

}  // namespace zavu
