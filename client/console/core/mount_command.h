// `zavuclient mount`: the scriptable client. Logs in as the login window
// does, mounts both drives through the shared mount step, and stays in the
// foreground until one of kEndSignals (end_signals.h).
//
//   zavuclient mount --server HOST[:PORT] --class CLASS --name NAME
//                    [--own DIR] [--resources DIR]
//
// The password is the first line of standard input, never an argument; a
// new one, when the server requires it first, the next line.
// Thread-safety: run once per process, from the main thread.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zavu {

inline constexpr int kDefaultServerPort = 18783;

struct MountCommandArgs {
    std::string host;
    int port = kDefaultServerPort;
    std::string className;
    std::string name;
    std::string ownDir;        // empty: the default folder
    std::string resourcesDir;  // empty: the default folder
    bool help = false;
};

// The arguments after "mount". False with a one-line reason.
bool ParseMountArgs(const std::vector<std::string>& args, MountCommandArgs& parsed,
                    std::string& error);

std::string MountUsage();

// Runs the command, its input lines read from `inputFd` (standard input);
// the exit status of the program.
int RunMountCommand(const std::vector<std::string>& args, int inputFd, std::ostream& out,
                    std::ostream& err);

}  // namespace zavu
