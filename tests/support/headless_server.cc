/*
 * Starts the headless server on a port the kernel picks and learns the number from its first
 * output line. The options become the command line and the child's settings. The constructor then
 * waits up to 10 s for "port N", and kills the child and throws when anything else comes.
 */
#include "tests/support/headless_server.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zavu::test {
namespace {

std::vector<std::string> Arguments(const HeadlessOptions& options) {
    std::vector<std::string> args{options.program,    "--root", options.root, "--public",
                                  options.publicPath, "--port", "0",          "--bind",
                                  options.bindAddress};
    if (!options.db.empty()) {
        args.insert(args.end(), {"--db", options.db});
        if (options.pauseTimeTable) args.push_back("--pause-timetable");
    }
    return args;
}

ChildOptions ChildFor(const HeadlessOptions& options) {
    ChildOptions child;
    child.captureStderr = false;
    child.openFiles = options.openFiles;
    return child;
}

}  // namespace

HeadlessServer::HeadlessServer(HeadlessOptions options)
    : child_(Arguments(options), ChildFor(options)) {
    // "port N" once it listens.
    std::string line = child_.ReadLine(10000);
    if (line.rfind("port ", 0) != 0) {
        child_.Kill();
        throw std::runtime_error("zavuserver-headless did not start: " + line + " (" +
                                 child_.State() + ")");
    }
    // The number starts after the five characters of "port ".
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
}

}  // namespace zavu::test
