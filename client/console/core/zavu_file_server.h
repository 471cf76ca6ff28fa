// ZavuFileServer: the tree's FileServer over the real protocol. It carries
// each call out over its own connection with the connection settings of
// the moment, and reports success only on proof: with our server the
// orderly close of a command; with a basic server, which closes every
// command in order, a LIST of the uploaded file showing the size sent and
// a write time that changed. When the login may have been lost (the server
// was unreachable, a command was refused and WHOAMI says the address is
// not logged in as us, or a basic server's upload went unproven) it logs
// in again with the remembered credentials and retries once.
//
// Thread-safety: calls may come from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/console/core/server_session.h"
#include "client/vfs/file_server.h"
#include "client/vfs/vfs_context.h"
#include "common/byte_stream.h"
#include "common/mutex.h"
#include "common/wire/find_data.h"

namespace zavu {

class ZavuFileServer : public FileServer {
  public:
    // Without a session the server gets one of its own, without credentials.
    explicit ZavuFileServer(std::shared_ptr<const ConnectionSettings> settings,
                            std::shared_ptr<ServerSession> session = nullptr);

    // Through LISTL, else LISTX, when offered: each record's dwReserved1
    // then holds the entry's st_mode (0 unknown); any other listing leaves
    // it 0.
    bool List(const std::string& folder, std::vector<char>& records) override;
    bool Get(const std::string& path, ByteStream& into, std::int64_t limit) override;
    // A refused upload is not retried after a login when LASTERR says it
    // would not fit: another login does not make room.
    PutOutcome Put(const std::string& path, ByteStream& from) override;
    // PUTATTR when offered: proven by its orderly close, retried and
    // refused as Put.
    std::optional<PutOutcome> PutWithAttr(const std::string& path, ByteStream& from,
                                          std::optional<std::uint32_t> mode,
                                          std::optional<wire::FileTime> mtime) override;
    ChangeOutcome MkDir(const std::string& path) override;
    ChangeOutcome Delete(const std::string& path) override;
    ChangeOutcome Move(const std::string& from, const std::string& to) override;
    ChangeOutcome SetAttr(const std::string& path, std::optional<std::uint32_t> mode,
                          std::optional<wire::FileTime> mtime) override;
    // SYMLINK, READLINK and LISTL, all three offered.
    bool OffersLinks() override;
    ChangeOutcome MakeLink(const std::string& path, const std::string& text) override;
    std::optional<std::string> ReadLink(const std::string& path) override;
    // Answers from the last SPACE for a few seconds, so that `df` in a loop
    // costs the server one command now and then.
    std::optional<SpaceFigures> Space(int rootIndex) override;
    std::optional<std::vector<std::string>> VersionList() override;
    std::optional<std::vector<std::string>> VersionPage(const std::string& after) override;
    PutOutcome LoginEnded() const override;
    bool VersionGet(const std::string& id, ByteStream& into) override;

    static constexpr std::chrono::seconds kSpaceKeep{5};

  private:
    static constexpr std::size_t kModeOffset = 40;  // dwReserved1 in a find record
    // An upload with its logins, retry and reason for a refusal; `once`
    // sends it one time and says whether it was proven.
    PutOutcome PutRetried(const std::function<bool()>& once);
    // One upload, proven as the server allows; false when not proven.
    bool PutOnce(const std::string& path, ByteStream& from);
    ChangeOutcome Change(const std::string& line);
    // After a failed upload: whether the server says it would not fit.
    bool RefusedForSpace();
    // After a failure: whether logging in again could help, and if so
    // whether it worked. `asUs`: WHOAMI's answer when already asked.
    bool LoggedInAgain(std::optional<bool> asUs = std::nullopt);
    // Why an upload that was neither stored nor refused for space failed.
    PutOutcome WhyNotStored();

    // Constant after construction.
    const std::shared_ptr<const ConnectionSettings> settings_;
    const std::shared_ptr<ServerSession> session_;

    struct SpaceAnswer {
        std::chrono::steady_clock::time_point at;
        std::optional<SpaceFigures> disks[2];
    };
    Mutex spaceMutex_;
    std::optional<SpaceAnswer> space_ GUARDED_BY(spaceMutex_);
};

}  // namespace zavu
