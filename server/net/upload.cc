#include "server/net/upload.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/wire/frames.h"

namespace zavu {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr int kNameAttempts = 16;

bool WriteFileAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReceiveStreamFrame(int sock, std::string_view pending, int fileFd) {
    wire::LengthBytes header{};
    std::size_t have = std::min(pending.size(), header.size());
    std::memcpy(header.data(), pending.data(), have);
    pending.remove_prefix(have);
    if (have < header.size() && !net::ReadExact(sock, header.data() + have, header.size() - have))
        return false;
    std::int32_t length = wire::DecodeStreamFrameLength(header);
    bool untilClose = length < 0;
    std::uint64_t left = untilClose ? 0 : static_cast<std::uint64_t>(length);

    // Bytes beyond the frame are not part of the file.
    std::size_t first = untilClose ? pending.size() : std::min<std::uint64_t>(pending.size(), left);
    if (!WriteFileAll(fileFd, pending.data(), first)) return false;
    left -= untilClose ? 0 : first;

    auto buffer = std::make_unique<char[]>(kCopyBuffer);
    while (untilClose || left > 0) {
        std::size_t want = untilClose ? kCopyBuffer : std::min<std::uint64_t>(left, kCopyBuffer);
        ssize_t n = net::ReadSome(sock, buffer.get(), want);
        if (n < 0) return false;
        if (n == 0) return untilClose;  // early end breaks a counted frame
        if (!WriteFileAll(fileFd, buffer.get(), static_cast<std::size_t>(n))) return false;
        if (!untilClose) left -= static_cast<std::size_t>(n);
    }
    return true;
}

TTempFile::TTempFile(int folderFd) : folderFd_(folderFd) {
    fd_.reset(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd_) return;
    // No O_TMPFILE on this file system: a hidden name instead.
    for (int i = 0; i < kNameAttempts && !fd_; ++i) {
        name_ = NewName();
        fd_.reset(::openat(folderFd, name_.c_str(),
                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!fd_) name_.clear();
}

TTempFile::~TTempFile() {
    if (!name_.empty()) ::unlinkat(folderFd_, name_.c_str(), 0);
}

std::string TTempFile::NewName() const {
    static std::atomic<unsigned long> counter{0};
    return ".zavu-put-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool TTempFile::Commit(const std::string& name) {
    if (!fd_) return false;
    if (name_.empty()) {
        // Give the unnamed file a name first: rename, unlike linkat, replaces.
        std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int i = 0; i < kNameAttempts && name_.empty(); ++i) {
            std::string candidate = NewName();
            if (::linkat(fd_.get(), "", folderFd_, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
                ::linkat(AT_FDCWD, proc.c_str(), folderFd_, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                name_ = candidate;
            else if (errno != EEXIST)
                return false;
        }
        if (name_.empty()) return false;
    }
    if (::renameat(folderFd_, name_.c_str(), folderFd_, name.c_str()) != 0) return false;
    name_.clear();
    return true;
}

}  // namespace zavu
