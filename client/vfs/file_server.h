// FileServer: the file commands through which the tree reaches the server,
// one interface so that tests can put faults between the two. The tree
// never sees a protocol client: the program hands it the one that speaks
// to the real server (ZavuFileServer, client/console/core).
//
// Thread-safety: calls may come from any number of threads at once; the
// tree never calls while holding its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_stream.h"
#include "common/reply_caps.h"
#include "common/wire/find_data.h"

namespace zavu {

// How a command without a reply ended.
enum class ChangeOutcome {
    kDone,         // the orderly close (from a basic server: all it says)
    kRefused,      // a reset or no close: the server did not carry it out
    kUnreachable,  // the line did not go out
};

// How an upload ended.
enum class PutOutcome {
    kDone,
    kFailed,       // refused or not proven: the edit stays pending
    kOverQuota,    // the server said it would take the student over the quota or its disk
    kUnreachable,  // the server could not be reached
    kLoggedOut,    // the teacher ended the login: no upload goes out for it any more
    kLessonOver,   // another class's period ended the login: the same
};

// What a disk can still take, in bytes (SPACE).
struct SpaceFigures {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

class FileServer {
  public:
    virtual ~FileServer() = default;

    // The records of the folder's LIST reply (count excluded) replace `records`.
    virtual bool List(const std::string& folder, std::vector<char>& records) = 0;
    // The whole file into the stream from position 0. A reply of more than
    // `limit` bytes (GetLimitFor) fails and leaves the stream empty.
    virtual bool Get(const std::string& path, ByteStream& into, std::int64_t limit) = 0;
    // The whole stream as the file's new content.
    virtual PutOutcome Put(const std::string& path, ByteStream& from) = 0;
    virtual ChangeOutcome MkDir(const std::string& path) = 0;
    virtual ChangeOutcome Delete(const std::string& path) = 0;
    virtual ChangeOutcome Move(const std::string& from, const std::string& to) = 0;
    // Mode bits (of 0777) and/or modification time of a file or folder.
    // A server that cannot keep them takes this as done.
    virtual ChangeOutcome SetAttr(const std::string& /*path*/,
                                  std::optional<std::uint32_t> /*mode*/,
                                  std::optional<wire::FileTime> /*mtime*/) {
        return ChangeOutcome::kDone;
    }
    // An upload that sets mode bits (of 0777) and/or the modification
    // time in the same command. nullopt, with nothing sent, when the server
    // cannot take them with the content: the caller then uploads with Put
    // and sends them after it with SetAttr.
    virtual std::optional<PutOutcome> PutWithAttr(const std::string& /*path*/, ByteStream& /*from*/,
                                                  std::optional<std::uint32_t> /*mode*/,
                                                  std::optional<wire::FileTime> /*mtime*/) {
        return std::nullopt;
    }
    // Symbolic links: whether the server keeps them (lists them as links
    // and answers MakeLink and ReadLink); without that the drive refuses
    // to make one.
    virtual bool OffersLinks() { return false; }
    // A link at `path` holding `text`; never replaces an entry.
    virtual ChangeOutcome MakeLink(const std::string& /*path*/, const std::string& /*text*/) {
        return ChangeOutcome::kRefused;
    }
    // The text of the link at `path`; nullopt when it is none or the
    // server did not answer.
    virtual std::optional<std::string> ReadLink(const std::string& /*path*/) {
        return std::nullopt;
    }
    // Whether the login ended for good (kLoggedOut or kLessonOver, as
    // Put would say), so that the tree refuses changes before any is
    // made; kDone while it lasts. Asks nothing of the server.
    virtual PutOutcome LoginEnded() const { return PutOutcome::kDone; }
    // The figures of a disk (0 own, 1 resources); nullopt when the server
    // does not tell them.
    virtual std::optional<SpaceFigures> Space(int /*rootIndex*/) { return std::nullopt; }
    // The student's kept versions, VLIST's lines; nullopt when the server
    // does not offer them or did not answer.
    virtual std::optional<std::vector<std::string>> VersionList() { return std::nullopt; }
    // One page of them (VPAGE): the lines after the id `after` ("": from
    // the first); empty after the last. nullopt when the server does not
    // offer pages or did not answer.
    virtual std::optional<std::vector<std::string>> VersionPage(const std::string& /*after*/) {
        return std::nullopt;
    }
    // The content of one version (VGET) into the stream from position 0.
    virtual bool VersionGet(const std::string& /*id*/, ByteStream& /*into*/) { return false; }
};

}  // namespace zavu
