/*
 * Takes the window from reading its settings to fetching the class lists. The driver, mount and
 * cache steps run in a fixed order inside one try block, and the first exception there ends the
 * sequence with its text in the outcome. Class lists start only after the cache folder is known to
 * exist. Services left unset are skipped, except that the cache folder is then created here.
 */
#include "client/console/core/startup_sequence.h"

#include <stdexcept>
#include <system_error>

namespace zavu {

namespace {

void FirstStart(const StartupServices& s, ClientConfig& config) {
    if (s.installDriver && !s.installDriver()) {
        if (s.showMessage) s.showMessage(kDriverInstallFailed);
    }
    // Recorded whatever the driver installation gave, and before the address is asked, so a
    // cancelled prompt does not bring the first start back.
    SaveClientConfigValue(s.configFile, "SysInited", "1");
    config.SysInited = true;
    if (s.createShortcut) s.createShortcut(s.executable, kShortcutName);
    if (!s.askText) return;
    // Cancelling gives nothing back, confirming unchanged gives the preset:
    // neither writes the key.
    auto answer = s.askText(kAddressCaption, kAddressPrompt, config.ServerHost);
    if (answer && !answer->empty() && *answer != config.ServerHost) {
        SaveClientConfigValue(s.configFile, "ServerHost", *answer);
        // The copy in memory is changed as well, because this same run starts its class lists from
        // it.
        config.ServerHost = *answer;
    }
}

}  // namespace

StartupOutcome RunStartupSequence(const StartupServices& s) {
    StartupOutcome outcome;
    outcome.config = LoadClientConfig(s.configFile);
    try {
        if (!outcome.config.SysInited) FirstStart(s, outcome.config);
        if (s.startDriverService) s.startDriverService();
        if (s.detachStaleMounts) s.detachStaleMounts();
        std::error_code error;
        if (s.takeCache) {
            outcome.rescued = s.takeCache();
        } else {
            std::filesystem::create_directories(s.cacheDir, error);
        }
        // The error code is set only by create_directories; the folder test also covers takeCache
        // and a plain file lying at that path.
        if (error || !std::filesystem::is_directory(s.cacheDir)) {
            throw std::runtime_error("Cannot create " + s.cacheDir.string() + ": " +
                                     (error ? error.message() : "not a folder"));
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
        return outcome;
    }
    // With "a|b|" the fetches start for a and b only.
    for (const std::string& host : SplitServerHosts(outcome.config.ServerHost)) {
        // An empty piece (a trailing "|") names no server.
        if (!host.empty() && s.startClassList) s.startClassList(host, outcome.config);
    }
    return outcome;
}

}  // namespace zavu
