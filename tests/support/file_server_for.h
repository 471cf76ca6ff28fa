// The file server a run of the client hands its tree, for the tests and
// benchmarks that make a tree for a server on loopback (or a dead port).
// Targets that include this link zavu_client_server_link.
#pragma once

#include <memory>

#include "client/console/core/zavu_file_server.h"

namespace zavu::test {

inline std::shared_ptr<FileServer> FileServerFor(std::shared_ptr<ConnectionSettings> settings) {
    return std::make_shared<ZavuFileServer>(std::move(settings));
}

}  // namespace zavu::test
