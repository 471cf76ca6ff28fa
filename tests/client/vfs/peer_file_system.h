// A file system of the tree logged in to an account of a ConformingPeer,
// the way the login flow hands one to the drives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/console/core/zavu_file_server.h"
#include "client/vfs/file_system.h"
#include "tests/client/vfs/conforming_peer.h"

namespace zavu::test {

template <typename FileSystem>
std::unique_ptr<FileSystem> LoggedInFileSystem(const ConformingPeer& peer, const std::string& group,
                                               const std::string& id, const std::string& password,
                                               const std::filesystem::path& cache) {
    ConnectionSettings::Values values;
    values.port = peer.port();
    values.timeOutMs = 2000;
    auto settings = std::make_shared<ConnectionSettings>(values);
    auto session = std::make_shared<ServerSession>(settings);
    session->Remember({group, id, password});
    EXPECT_TRUE(session->LogIn());
    return std::make_unique<FileSystem>(
        ConformingPeer::Folder(group, id), "",
        FileSystemOptions{cache, cache / "unsent", settings,
                          std::make_shared<ZavuFileServer>(settings, session)});
}

}  // namespace zavu::test
