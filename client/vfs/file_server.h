// FileServer: the six file commands through which the tree reaches the
// server, one interface so that tests can put faults between the two.
// ZavuFileServer carries each call out over its own connection with the
// connection settings of the moment.
//
// Thread-safety: calls may come from any number of threads at once; the
// tree never calls while holding its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/net/byte_stream.h"
#include "client/vfs/vfs_context.h"

namespace zavu {

class FileServer {
  public:
    virtual ~FileServer() = default;

    // The records of the folder's LIST reply (count excluded) replace `records`.
    virtual bool List(const std::string& folder, std::vector<char>& records) = 0;
    // The whole file into the stream from position 0. A reply of more than
    // `limit` bytes (GetLimitFor) fails and leaves the stream empty.
    virtual bool Get(const std::string& path, ByteStream& into, std::int64_t limit) = 0;
    // The whole stream as the file's new content.
    virtual bool Put(const std::string& path, ByteStream& from) = 0;
    virtual bool MkDir(const std::string& path) = 0;
    virtual bool Delete(const std::string& path) = 0;
    virtual bool Move(const std::string& from, const std::string& to) = 0;
};

class ZavuFileServer : public FileServer {
  public:
    explicit ZavuFileServer(std::shared_ptr<const ConnectionSettings> settings)
        : settings_(std::move(settings)) {}

    bool List(const std::string& folder, std::vector<char>& records) override;
    bool Get(const std::string& path, ByteStream& into, std::int64_t limit) override;
    bool Put(const std::string& path, ByteStream& from) override;
    bool MkDir(const std::string& path) override;
    bool Delete(const std::string& path) override;
    bool Move(const std::string& from, const std::string& to) override;

  private:
    const std::shared_ptr<const ConnectionSettings> settings_;
};

}  // namespace zavu
