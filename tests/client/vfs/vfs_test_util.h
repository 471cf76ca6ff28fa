// Small helpers of the file-tree tests: temporary folders, a port where
// nothing listens, and find records.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/vfs/vfs_context.h"
#include "common/wire/find_data.h"
#include "support/file_server_for.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {

using TempDir = zavu::testing::TempDir;

// A loopback port that refuses connections.
inline int DeadPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A tree's context on a temporary cache folder, with a server that is not
// there: what a test does reaches no server (connections are refused at once).
class OfflineTreeTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::shared_ptr<ConnectionSettings> settings_ = std::make_shared<ConnectionSettings>(
        ConnectionSettings::Values{"127.0.0.1", DeadPort(), 500, 936});
    VfsContext context_{dir_.path(), settings_, FileServerFor(settings_)};
};

inline wire::FindData Record(const std::string& name, std::uint32_t attributes,
                             std::uint64_t size = 0) {
    wire::FindData data;
    data.cFileName = name;
    data.dwFileAttributes = attributes;
    data.nFileSize = size;
    data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = 133000000000000000ULL;
    return data;
}

// The records of a LIST reply (without the count), with `extra` bytes of
// remainder.
inline std::vector<char> ListingBytes(const std::vector<wire::FindData>& entries,
                                      std::size_t extra = 0) {
    std::string frame = wire::EncodeListing(entries);
    std::vector<char> bytes(frame.begin() + 4, frame.end());
    bytes.resize(bytes.size() + extra, 'x');
    return bytes;
}

}  // namespace zavu::test
