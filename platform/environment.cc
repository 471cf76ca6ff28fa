/*
 * Builds variable lookups that share one signature: one asks the process environment at each call,
 * the other answers from a map it owns.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <utility>

namespace zavu::platform {

EnvLookup ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // Only an unset variable gives nullopt; one set to nothing gives an empty string.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

EnvLookup MapEnvironment(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace zavu::platform
