// The client's configuration file setup.ini: a Windows-style INI text with
// one section "[Setup]" in $XDG_CONFIG_HOME/zavudisk/. Reading never fails:
// a missing file, a missing key or a value that is not a whole number reads
// as the key's default. Writing replaces or adds one key and keeps every
// other line of the file as it was.
//
// Thread-safety: stateless functions; concurrent writers of one file are
// last-wins (each write replaces the file atomically).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace zavu {

struct ClientConfig {
    std::string ServerHost = "127.0.0.1";  // one address, or several separated by "|"
    int ServerPort = 18783;                // the port the server listens on
    int ClientTimeOut = 12000;             // milliseconds, connect and each read
    bool SysInited = false;                // the first-start actions are done
    int CodePage = 936;                    // code page of line lists
    bool SetClock = true;                  // set the clock from the login reply
    std::string ZMount;                    // own disk's mount folder; empty: default
    std::string YMount;                    // resources' mount folder; empty: default
    // What the cache of both disks may hold, in MiB; 0 (or less): a quarter
    // of the cache's file system free at the start.
    int CacheLimitMB = 0;
};

// $XDG_CONFIG_HOME/zavudisk/setup.ini.
std::filesystem::path ClientConfigPath(
    const platform::EnvLookup& env = platform::ProcessEnvironment());

// The value of `key` in `section` of an INI text, as the Windows profile
// functions find it: names compared without letter case, blanks around
// names and values dropped, one pair of enclosing quotes removed, the first
// occurrence wins. nullopt when the key is not there.
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key);

// A whole decimal number (optional sign); nullopt for anything else.
std::optional<int> IniInteger(std::string_view value);

// The configuration in an INI text, and in a file (defaults when missing
// or unreadable).
ClientConfig ParseClientConfig(std::string_view text);
ClientConfig LoadClientConfig(const std::filesystem::path& file);
ClientConfig LoadClientConfig();

// `text` with `key` of `section` set to `value`: the key's line replaced, or
// added at the end of the section, or a new section appended.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// Writes one key of "[Setup]" into the file, creating the file and its
// folder when missing. Throws std::runtime_error naming the file and the
// reason when it cannot be written.
void SaveClientConfigValue(const std::filesystem::path& file, std::string_view key,
                           std::string_view value);

// The server addresses of "ServerHost": every piece between two "|", blanks
// kept. An empty piece stays in the list (its class-list fetch finds nothing).
std::vector<std::string> SplitServerHosts(std::string_view serverHost);

}  // namespace zavu
