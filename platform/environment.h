// Read access to environment variables through a replaceable lookup, so the
// code that derives folders from HOME and XDG_* can be tested with a table.
// Thread-safety: ProcessEnvironment() reads getenv() and is as safe as the
// caller's use of setenv(); MapEnvironment() lookups are immutable.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zavu::platform {

// Returns the variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The running process's environment.
EnvLookup ProcessEnvironment();

// A fixed environment, for tests.
EnvLookup MapEnvironment(std::map<std::string, std::string> vars);

}  // namespace zavu::platform
