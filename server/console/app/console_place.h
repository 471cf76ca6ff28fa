// Where a running console shows its window. The first console writes its
// process id and display into a small file beside its single-instance lock;
// a second start reads it, so that a teacher who starts the console on
// another display (a second seat, a remote desktop) is told where the
// running one is instead of seeing nothing happen.
//
// Thread-safety: free functions without shared state.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "platform/environment.h"

namespace zavu {

struct ConsolePlace {
    std::int64_t pid = 0;
    // "Wayland wayland-0", "X11 :0", empty without a display; nullopt when
    // not known.
    std::optional<QString> display;
};

// This process's place: its id and the display it draws on.
ConsolePlace OwnPlace(const platform::EnvLookup& env = platform::ProcessEnvironment());

// The file beside the single-instance lock at `lockPath`.
QString PlacePath(const QString& lockPath);

// Replaces the file with `place`; false when it cannot be written.
bool WritePlace(const QString& path, const ConsolePlace& place);

// The place written there, when the file holds one for the process that
// now holds the lock (a file left by an earlier console says nothing).
std::optional<ConsolePlace> RunningPlace(const QString& lockPath);

// The line a second start prints before it ends: that a console runs,
// its process and display, and whether its window is on `own` display.
QString AlreadyRunningText(const std::optional<ConsolePlace>& running, const ConsolePlace& own);

}  // namespace zavu
