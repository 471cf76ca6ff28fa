// The six file commands LIST, GET, PUT, MKDIR, DELETE and MOVE on the
// server's own disk. Every path passes the access check first: it must lie
// inside a folder the peer may reach, and it is then opened below that
// folder so that no symbolic link leads out of it. A refused or failed
// command behaves the same: zero-count LIST, no GET reply, nothing stored.
//
// Thread-safe: any number of commands run at once; the only shared state is
// the table of files in use and the quota ledger, each with its own lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/find_data.h"
#include "server/net/files_in_use.h"
#include "server/net/quota.h"
#include "server/versions/safety_net.h"

namespace zavu {

// The folders one command may reach (Windows-form text, as the settings and
// the LOGIN reply hold them). An empty folder contains nothing.
struct Access {
    std::string ownRoot;     // the peer's FRootPath: read and write
    std::string publicPath;  // class resources: read only
    // Versions, quota and disk reserve for a logged-in student; none when
    // null.
    SafetyNet* safety = nullptr;
    ChangePlace place{};
    std::string peer{};  // the address, for LASTERR
};

// Ends the connection with a reset instead of the orderly close that
// follows every command: how a command without a reply says "not done".
void ResetPeer(int sock);

// What an upload may set on the stored file besides its content: the
// permission bits (0777 at most) and the modification time.
struct StoredAttr {
    std::optional<mode_t> mode;
    std::optional<wire::FileTime> mtime;
};

// One listed entry: its find record and its POSIX type and permission
// bits (S_IFREG or S_IFDIR and 0777; 0 for any other kind of entry).
struct ListedEntry {
    wire::FindData data;
    std::uint32_t mode = 0;
};

// Whether a listing shows a symbolic link of the own folder as itself
// (LISTL) or as the basic commands do.
enum class ShowLinks { kAsBefore, kAsLinks };

// The longest link text the server makes or reports (PATH_MAX less its NUL).
inline constexpr std::size_t kMaxLinkTarget = 4095;

// A link's text from SYMLINK's hex word; nullopt for text that is not hex,
// and for an empty text, one longer than kMaxLinkTarget or one holding NUL,
// CR or LF.
std::optional<std::string> DecodeLinkTarget(std::string_view hex);

// Sends a regular file's whole content as GET's stream frame; false (and
// nothing or part sent) for anything else or a failure.
bool SendWholeFile(int sock, int stallMs, int fd);

class FileCommands {
  public:
    // The entries a LIST of the pattern shows, in its order; empty when
    // refused or missing. Every entry can be encoded.
    std::vector<ListedEntry> Listing(std::string_view pattern, const Access& access,
                                     ShowLinks links = ShowLinks::kAsBefore) const;
    // The whole LIST reply (count and records) for a pattern.
    std::string ListReply(std::string_view pattern, const Access& access) const;

    // `stallMs`: how long the peer may take nothing (or send nothing)
    // before the transfer is given up.
    void List(int sock, int stallMs, std::string_view pattern, const Access& access) const;
    void Get(int sock, int stallMs, std::string_view path, const Access& access);
    // `pending`: the bytes that already followed the command line. Only a
    // stored file ends with the orderly close; anything else (refused,
    // in use, a missing folder, a failure) ends with a reset.
    // `attr`, when given, is set on the new file before it takes the name,
    // so that no listing ever shows the content without them.
    void Put(int sock, int stallMs, std::string_view pending, std::string_view path,
             const Access& access, const StoredAttr* attr = nullptr);
    // Each true when carried out: a folder that already exists counts as
    // made; a missing source, a non-empty folder or a target that could not
    // be removed is a failure.
    bool MKDir(std::string_view path, const Access& access) const;
    bool Delete(std::string_view path, const Access& access) const;
    bool Move(std::string_view param, const Access& access) const;
    // SYMLINK's "hex-text path": a symbolic link made in the own folder,
    // never replacing an entry; true when made.
    bool MakeLink(std::string_view param, const Access& access);
    // The text of a symbolic link of the own folder; nullopt for anything
    // else.
    std::optional<std::string> LinkTarget(std::string_view path, const Access& access) const;

    FilesInUse& InUse() { return inUse_; }

  private:
    bool Store(int sock, int stallMs, std::string_view pending, std::string_view path,
               const Access& access, const StoredAttr* attr);
    bool LinkAdmitted(const Access& access, int ownFd, int parentFd);

    FilesInUse inUse_;
    QuotaLedger ledger_;
};

}  // namespace zavu
