// Fetches the class list (GLIST) of one server in the background. The
// entries, "class(address)" sorted case-insensitively in the user's
// locale, go to the caller's main thread through a caller-given "post"
// function, so this code needs no GUI toolkit. A server that cannot be
// reached adds nothing: the callbacks are then never called.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/codepage.h"

namespace zavu {

class TGroupListThread {
  public:
    // Runs a task on the main thread (for Qt: a queued invokeMethod).
    using PostToMain = std::function<void(std::function<void()>)>;
    // Called on the main thread with the entries of one server.
    using AddGroups = std::function<void(std::vector<std::string>)>;

    // Starts the fetch in a detached thread and returns at once.
    static void Start(std::string serverIP, int serverPort, int timeOutMs, CodePage codePage,
                      PostToMain postToMain, AddGroups addGroups);
    // The same, but hands the thread to the caller (tests join it).
    static std::thread Launch(std::string serverIP, int serverPort, int timeOutMs,
                              CodePage codePage, PostToMain postToMain, AddGroups addGroups);

    // The fetch itself, in the calling thread: the sorted entries, or
    // nullopt when the server could not be asked.
    static std::optional<std::vector<std::string>> Fetch(const std::string& serverIP,
                                                         int serverPort, int timeOutMs,
                                                         const CodePage& codePage);
};

}  // namespace zavu
