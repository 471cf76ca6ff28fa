#include "server/net/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "common/net/socket_io.h"
#include "common/text.h"
#include "common/wire/command_line.h"
#include "common/wire/frames.h"
#include "server/net/beneath.h"
#include "server/net/find_records.h"
#include "server/net/quota.h"
#include "server/net/upload.h"
#include "server/net/wire_name.h"

namespace zavu {
namespace {

// The owner keeps reading the file whatever the bits say, as SETATTR does.
bool SetStoredAttr(int fd, const StoredAttr& attr) {
    if (attr.mode && ::fchmod(fd, (*attr.mode & 0777) | S_IRUSR) != 0) return false;
    if (attr.mtime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, wire::FileTimeToTimespec(*attr.mtime)};
        if (::futimens(fd, times) != 0) return false;
    }
    return true;
}

constexpr std::size_t kSendBuffer = 256 * 1024;

// A path that passed the access check: its folder, opened, and the
// components below it.
struct Target {
    Area area;
    PathParts rel;
};

std::optional<Target> Locate(std::string_view path, std::string_view folder, Links links) {
    auto rel = PathInside(path, folder);
    if (!rel) return std::nullopt;
    Target target{Area(*SplitWindowsPath(folder), links), std::move(*rel)};
    if (!target.area.ok()) return std::nullopt;
    return target;
}

// The student's own folder: links there are the student's, never followed.
std::optional<Target> LocateOwn(std::string_view path, const Access& access) {
    return Locate(path, access.ownRoot, Links::kNever);
}

std::optional<Target> LocateReadable(std::string_view path, const Access& access) {
    if (auto own = LocateOwn(path, access)) return own;
    return Locate(path, access.publicPath, Links::kFollowInside);
}

// An entry below the own folder; nullopt for the folder itself.
std::optional<Target> LocateEntry(std::string_view path, const Access& access) {
    auto target = LocateOwn(path, access);
    if (!target || target->rel.empty()) return std::nullopt;
    return target;
}

// A path the commands may create: every component can be listed again and
// none takes the server's own temporary names.
bool Creatable(const Target& target) {
    for (const auto& part : target.rel)
        if (!FitsListing(part) || HasServerTempPrefix(part)) return false;
    return true;
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// The find record of `name` in the listed folder. A symbolic link of the
// own folder shows as itself when `links` asks for it (size: its text's);
// otherwise a link shows as what it leads to, and is left out when that
// lies outside the area or the area follows no links. So is a name the
// listing cannot carry.
std::optional<ListedEntry> EntryAt(const Target& folder, int dirfd, const std::string& name,
                                   ShowLinks links) {
    if (!FitsListing(name)) return std::nullopt;
    auto st = StatxAt(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::nullopt;
    if (S_ISLNK(st->stx_mode) && links == ShowLinks::kAsLinks &&
        folder.area.links() == Links::kNever) {
        return ListedEntry{MakeFindData(*st, name), S_IFLNK | 0777};
    }
    if (S_ISLNK(st->stx_mode)) {
        PathParts rel = folder.rel;
        rel.push_back(name);
        auto fd = folder.area.Open(rel, O_PATH);
        if (!fd) return std::nullopt;
        st = StatxAt(fd.get(), "", AT_EMPTY_PATH);
        if (!st) return std::nullopt;
    }
    bool shown = S_ISREG(st->stx_mode) || S_ISDIR(st->stx_mode);
    std::uint32_t mode = shown ? st->stx_mode & (S_IFMT | 0777) : 0;
    return ListedEntry{MakeFindData(*st, name), mode};
}

std::vector<ListedEntry> ReadFolder(const Target& folder, int dirfd, const std::string& pattern,
                                    ShowLinks links) {
    std::vector<ListedEntry> entries;
    bool all = pattern == "*" || pattern == "*.*";
    int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return entries;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return entries;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || IsServerTempName(name)) continue;
        if (!all && ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) != 0) continue;
        if (auto entry = EntryAt(folder, dirfd, name, links)) entries.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return entries;
}

// Copies through one buffer the size socat uses: on loopback this beats
// sendfile, whose page-by-page segments cost the receiver more, and on a
// school network the wire is the limit either way. MSG_NOSIGNAL: a peer
// gone away ends only this connection.
bool SendFileBody(int sock, int stallMs, int fd, std::uint64_t size) {
    auto buffer = std::make_unique<char[]>(kSendBuffer);
    off_t offset = 0;
    while (size > 0) {
        ssize_t n = ::pread(fd, buffer.get(), std::min<std::uint64_t>(size, kSendBuffer), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file shrank
        if (!net::WriteAll(sock, buffer.get(), static_cast<std::size_t>(n), stallMs)) return false;
        offset += n;
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Keeps the file a change is about to replace or remove; the version's id.
std::string KeepOld(const Access& access, const Target& target, int parentFd, VersionOp op) {
    if (!access.safety) return {};
    std::string path;
    for (const auto& part : target.rel) path += (path.empty() ? "" : "/") + part;
    return access.safety->Keep(access.place, path, parentFd, target.rel.back(), op);
}

}  // namespace

// connect(AF_UNSPEC) disconnects a TCP socket with a reset at once; later
// calls on it just fail.
void ResetPeer(int sock) {
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(sock, &none, sizeof none);
}

std::vector<ListedEntry> FileCommands::Listing(std::string_view param, const Access& access,
                                               ShowLinks links) const {
    auto pattern = SplitPattern(param);
    if (param.empty() || !pattern || pattern->last.empty() ||
        pattern->last.find('\0') != std::string::npos)
        return {};
    auto folder = LocateReadable(pattern->folder, access);
    if (!folder) return {};
    auto dir = folder->area.Open(folder->rel, O_RDONLY | O_DIRECTORY);
    if (!dir) return {};
    std::vector<ListedEntry> entries;
    if (HasWildcard(pattern->last)) {
        entries = ReadFolder(*folder, dir.get(), pattern->last, links);
    } else if (pattern->last != "." && pattern->last != ".." && !IsServerTempName(pattern->last)) {
        if (auto entry = EntryAt(*folder, dir.get(), pattern->last, links))
            entries.push_back(*entry);
    }
    return entries;
}

std::string FileCommands::ListReply(std::string_view param, const Access& access) const {
    std::vector<wire::FindData> records;
    for (auto& entry : Listing(param, access)) records.push_back(std::move(entry.data));
    return wire::EncodeListing(records);
}

void FileCommands::List(int sock, int stallMs, std::string_view pattern,
                        const Access& access) const {
    // Raw bytes, as WriteRawBytes sends them, but never waiting for ever.
    std::string reply = ListReply(pattern, access);
    net::WriteAll(sock, reply.data(), reply.size(), stallMs);
}

void FileCommands::Get(int sock, int stallMs, std::string_view path, const Access& access) {
    auto target = LocateReadable(path, access);
    if (!target || target->rel.empty()) return;
    auto parent = target->area.OpenParent(target->rel);
    if (!parent) return;
    auto hold = inUse_.TryAcquireAt(parent.get(), target->rel.back(), FilesInUse::Mode::kRead);
    if (!hold) return;
    // O_NONBLOCK: a FIFO must not stall the open; it is refused below.
    auto file = target->area.Open(target->rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (file) SendWholeFile(sock, stallMs, file.get());
}

bool SendWholeFile(int sock, int stallMs, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto size = static_cast<std::uint64_t>(st.st_size);
    auto length = wire::EncodeStreamFrameLength(size);
    if (!length) return false;  // 2 GiB and more cannot travel in a frame
    if (!net::WriteAll(sock, length->data(), length->size(), stallMs)) return false;
    return SendFileBody(sock, stallMs, fd, size);
}

void FileCommands::Put(int sock, int stallMs, std::string_view pending, std::string_view path,
                       const Access& access, const StoredAttr* attr) {
    // The orderly close is the only "stored" the client hears, so every
    // other end must differ from it. The temporary file and the hold are
    // gone by now: a retry finds the file free and the space back.
    if (access.safety) access.safety->NoteRefusal(access.peer, Refusal::kNone);
    if (!Store(sock, stallMs, pending, path, access, attr)) ResetPeer(sock);
}

bool FileCommands::Store(int sock, int stallMs, std::string_view pending, std::string_view path,
                         const Access& access, const StoredAttr* attr) {
    auto target = LocateEntry(path, access);
    if (!target || !Creatable(*target)) return false;
    auto parent = target->area.OpenParent(target->rel);
    if (!parent) return false;  // a missing folder: the data is not read
    const std::string& name = target->rel.back();
    auto existing = StatxAt(parent.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (existing && S_ISDIR(existing->stx_mode)) return false;
    auto hold = inUse_.TryAcquireAt(parent.get(), name, FilesInUse::Mode::kWrite);
    if (!hold) return false;
    TempFile temp(parent.get());
    if (!temp.ok()) return false;
    const bool replacing = existing && S_ISREG(existing->stx_mode);
    if (replacing) ::fchmod(temp.fd(), existing->stx_mode & 07777);
    // A link replaced by a file frees its text.
    const std::int64_t oldSize =
        existing && (S_ISREG(existing->stx_mode) || S_ISLNK(existing->stx_mode))
            ? static_cast<std::int64_t>(existing->stx_size)
            : 0;
    std::optional<UploadGate> gate;
    if (access.safety) {
        std::optional<SafetyNet::UploadLimits> limits;
        try {
            limits = access.safety->LimitsFor(access.place.owner);
        } catch (const std::exception&) {
            return false;  // unread limits: refused, never let through unchecked
        }
        gate.emplace(ledger_, access.place.owner, std::move(limits), target->area.fd(),
                     parent.get(), oldSize);
    }
    Refusal refused = Refusal::kNone;
    auto check = [&](std::uint64_t received) {
        refused = gate ? gate->Check(received) : Refusal::kNone;
        return refused == Refusal::kNone;
    };
    if (!ReceiveStreamFrame(sock, stallMs, pending, temp.fd(), check)) {
        if (access.safety) access.safety->NoteRefusal(access.peer, refused);
        return false;
    }
    if (attr && !SetStoredAttr(temp.fd(), *attr)) return false;
    KeepOld(access, *target, parent.get(), VersionOp::kPut);
    if (!temp.Commit(name)) return false;
    if (gate) gate->Stored();
    return true;
}

bool FileCommands::MKDir(std::string_view path, const Access& access) const {
    auto target = LocateOwn(path, access);
    if (!target || !Creatable(*target)) return false;
    auto folder = target->area.OpenPrefix(target->rel, 0, O_PATH | O_DIRECTORY);
    for (std::size_t i = 0; i < target->rel.size() && folder; ++i) {
        ::mkdirat(folder.get(), target->rel[i].c_str(), 0777);
        folder = target->area.OpenPrefix(target->rel, i + 1, O_PATH | O_DIRECTORY);
    }
    // Made now or there before: either way the folder is there.
    return static_cast<bool>(folder);
}

bool FileCommands::Delete(std::string_view path, const Access& access) const {
    auto target = LocateEntry(path, access);
    if (!target) return false;
    auto parent = target->area.OpenParent(target->rel);
    if (!parent) return false;
    const char* name = target->rel.back().c_str();
    std::string kept = KeepOld(access, *target, parent.get(), VersionOp::kDelete);
    if (::unlinkat(parent.get(), name, 0) == 0) return true;
    if (access.safety) access.safety->Drop(access.place, kept);
    return ::unlinkat(parent.get(), name, AT_REMOVEDIR) == 0;
}

bool FileCommands::Move(std::string_view param, const Access& access) const {
    auto paths = wire::SplitMoveParam(param);
    auto from = LocateEntry(paths.oldPath, access);
    auto to = LocateEntry(paths.newPath, access);
    if (!from || !to || !Creatable(*to)) return false;
    auto fromParent = from->area.OpenParent(from->rel);
    auto toParent = to->area.OpenParent(to->rel);
    if (!fromParent || !toParent) return false;
    const char* fromName = from->rel.back().c_str();
    const char* toName = to->rel.back().c_str();
    auto source = StatxAt(fromParent.get(), fromName, AT_SYMLINK_NOFOLLOW);
    if (!source) return false;
    auto existing = StatxAt(toParent.get(), toName, AT_SYMLINK_NOFOLLOW);
    bool sameEntry = existing && existing->stx_dev_major == source->stx_dev_major &&
                     existing->stx_dev_minor == source->stx_dev_minor &&
                     existing->stx_ino == source->stx_ino;
    if (existing && !sameEntry) KeepOld(access, *to, toParent.get(), VersionOp::kMove);
    if (existing && !sameEntry)
        ::unlinkat(toParent.get(), toName, S_ISDIR(existing->stx_mode) ? AT_REMOVEDIR : 0);
    // Never replace: a target that could not be removed stays as it was.
    int flags = sameEntry ? 0 : RENAME_NOREPLACE;
    if (::renameat2(fromParent.get(), fromName, toParent.get(), toName,
                    static_cast<unsigned>(flags)) == 0)
        return true;
    if (errno != EINVAL || sameEntry) return false;
    // A file system without RENAME_NOREPLACE: check, then rename.
    return !StatxAt(toParent.get(), toName, AT_SYMLINK_NOFOLLOW) &&
           ::renameat(fromParent.get(), fromName, toParent.get(), toName) == 0;
}

// Whether the student's use, a link just made included, stays within the
// quota and above the disk's reserve; notes a refusal for LASTERR.
bool FileCommands::LinkAdmitted(const Access& access, int ownFd, int parentFd) {
    if (!access.safety) return true;
    std::optional<SafetyNet::UploadLimits> limits;
    try {
        limits = access.safety->LimitsFor(access.place.owner);
    } catch (const std::exception&) {
        return false;
    }
    UploadGate gate(ledger_, access.place.owner, std::move(limits), ownFd, parentFd, 0);
    const Refusal why = gate.Check(0);
    access.safety->NoteRefusal(access.peer, why);
    return why == Refusal::kNone;
}

bool FileCommands::MakeLink(std::string_view param, const Access& access) {
    if (access.safety) access.safety->NoteRefusal(access.peer, Refusal::kNone);
    const auto space = param.find(' ');
    if (space == std::string_view::npos) return false;
    auto text = DecodeLinkTarget(param.substr(0, space));
    auto entry = LocateEntry(param.substr(space + 1), access);
    if (!text || !entry || !Creatable(*entry)) return false;
    auto parent = entry->area.OpenParent(entry->rel);
    if (!parent) return false;
    const std::string& name = entry->rel.back();
    // No upload may put its file in place of the link while it is checked.
    auto hold = inUse_.TryAcquireAt(parent.get(), name, FilesInUse::Mode::kWrite);
    if (!hold) return false;
    // As symlink(2): an entry of that name stays as it is.
    if (::symlinkat(text->c_str(), parent.get(), name.c_str()) != 0) return false;
    // The link's text counts against the quota like a file's content; the
    // link is on the disk now, so it is counted in place of an old size.
    net::UniqueFd link(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    auto st = link ? StatxAt(link.get(), "", AT_EMPTY_PATH) : std::nullopt;
    if (st && S_ISLNK(st->stx_mode) && LinkAdmitted(access, entry->area.fd(), parent.get()))
        return true;
    ::unlinkat(parent.get(), name.c_str(), 0);
    return false;
}

std::optional<std::string> FileCommands::LinkTarget(std::string_view path,
                                                    const Access& access) const {
    auto entry = LocateEntry(path, access);
    if (!entry) return std::nullopt;
    auto parent = entry->area.OpenParent(entry->rel);
    if (!parent) return std::nullopt;
    std::string text(kMaxLinkTarget + 1, '\0');
    ssize_t n = ::readlinkat(parent.get(), entry->rel.back().c_str(), text.data(), text.size());
    // A text longer than a link made here may hold was put there otherwise.
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxLinkTarget) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::optional<std::string> DecodeLinkTarget(std::string_view hex) {
    auto text = HexDecode(hex);
    if (!text || text->empty() || text->size() > kMaxLinkTarget ||
        text->find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return std::nullopt;
    return text;
}

}  // namespace zavu
