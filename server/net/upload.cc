#include "server/net/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/wire/frames.h"

namespace zavu {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::size_t kPipeSize = 1 << 20;
constexpr int kNameAttempts = 16;
constexpr std::string_view kTempPrefix = ".zavu-put-";
constexpr int kSweepDepth = 128;

// Marks the temporary names of this process, so that a sweep never takes
// an upload in progress (a process id alone may come back after a restart).
const std::string& OwnToken() {
    static const std::string token = [] {
        std::uint64_t value = 0;
        if (::getrandom(&value, sizeof value, 0) != sizeof value)
            value = static_cast<std::uint64_t>(::getpid()) << 32 ^
                    static_cast<std::uint64_t>(std::time(nullptr));
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return std::string(text);
    }();
    return token;
}

bool IsOwnTemp(std::string_view name) {
    name.remove_prefix(kTempPrefix.size());
    return name.size() > OwnToken().size() && name.starts_with(OwnToken()) &&
           name[OwnToken().size()] == '-';
}

void SweepFolder(int dirfd, int depth, const std::atomic<bool>& stop) {
    int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        if (stop) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && IsUploadTempName(name) && !IsOwnTemp(name)) {
            ::unlinkat(dirfd, e->d_name, 0);
        } else if (S_ISDIR(st.st_mode) && depth < kSweepDepth) {
            // One component at a time with O_NOFOLLOW: no link leads out.
            net::UniqueFd sub(
                ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) SweepFolder(sub.get(), depth + 1, stop);
        }
    }
    ::closedir(dir);
}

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

// Starts writing a received file to disk while the rest is still on its
// way, so that the sync before the reply waits for the last piece only
// rather than for the whole file.
class EarlyWriteback {
  public:
    explicit EarlyWriteback(int fd) : fd_(fd) {}
    void Wrote(std::size_t count) {
        pending_ += count;
        if (pending_ < kStep) return;
        // Only a hint: a file system without it syncs everything at the end.
        ::sync_file_range(fd_, start_, static_cast<off_t>(pending_), SYNC_FILE_RANGE_WRITE);
        start_ += static_cast<off_t>(pending_);
        pending_ = 0;
    }

  private:
    static constexpr std::size_t kStep = 8 << 20;
    const int fd_;
    off_t start_ = 0;
    std::size_t pending_ = 0;
};

enum class Moved { kDone, kBroken, kNoSplice };

// Moves the data from the socket into the file through a pipe, so that it
// never passes through user space. kNoSplice when the file system takes no
// splice: the data moved so far is in the file, `left` says what remains.
Moved SpliceToFile(int sock, int stallMs, int fileFd, bool untilClose, std::uint64_t& left,
                   EarlyWriteback& writeback) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Moved::kNoSplice;
    net::UniqueFd out(ends[0]), in(ends[1]);
    ::fcntl(in.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));  // a smaller pipe still works
    while (untilClose || left > 0) {
        std::size_t want = untilClose ? kPipeSize : std::min<std::uint64_t>(left, kPipeSize);
        // The pipe is empty here, so only the socket can make splice wait.
        if (!net::WaitReadable(sock, stallMs)) return Moved::kBroken;
        ssize_t n = ::splice(sock, nullptr, in.get(), nullptr, want, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Moved::kBroken;
        if (n == 0)
            return untilClose ? Moved::kDone : Moved::kBroken;  // early end breaks a counted frame
        if (!untilClose) left -= static_cast<std::uint64_t>(n);
        for (auto inPipe = static_cast<std::size_t>(n); inPipe > 0;) {
            ssize_t m = ::splice(out.get(), nullptr, fileFd, nullptr, inPipe, SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) continue;
            if (m < 0 && errno == EINVAL) {
                // No splice into this file: copy out what the pipe holds.
                auto buffer = std::make_unique<char[]>(inPipe);
                for (std::size_t got = 0; got < inPipe;) {
                    ssize_t r = ::read(out.get(), buffer.get() + got, inPipe - got);
                    if (r < 0 && errno == EINTR) continue;
                    if (r <= 0) return Moved::kBroken;
                    got += static_cast<std::size_t>(r);
                }
                if (!WriteFileAll(fileFd, buffer.get(), inPipe)) return Moved::kBroken;
                return Moved::kNoSplice;
            }
            if (m <= 0) return Moved::kBroken;
            inPipe -= static_cast<std::size_t>(m);
            writeback.Wrote(static_cast<std::size_t>(m));
        }
    }
    return Moved::kDone;
}

}  // namespace

bool ReceiveStreamFrame(int sock, int stallMs, std::string_view pending, int fileFd) {
    wire::LengthBytes header{};
    std::size_t have = std::min(pending.size(), header.size());
    std::memcpy(header.data(), pending.data(), have);
    pending.remove_prefix(have);
    if (have < header.size() &&
        !net::ReadExact(sock, header.data() + have, header.size() - have, stallMs))
        return false;
    std::int32_t length = wire::DecodeStreamFrameLength(header);
    bool untilClose = length < 0;
    std::uint64_t left = untilClose ? 0 : static_cast<std::uint64_t>(length);

    // Bytes beyond the frame are not part of the file.
    std::size_t first = untilClose ? pending.size() : std::min<std::uint64_t>(pending.size(), left);
    if (!WriteFileAll(fileFd, pending.data(), first)) return false;
    left -= untilClose ? 0 : first;
    EarlyWriteback writeback(fileFd);
    writeback.Wrote(first);

    switch (SpliceToFile(sock, stallMs, fileFd, untilClose, left, writeback)) {
        case Moved::kDone:
            return true;
        case Moved::kBroken:
            return false;
        case Moved::kNoSplice:
            break;
    }
    auto buffer = std::make_unique<char[]>(kCopyBuffer);
    while (untilClose || left > 0) {
        std::size_t want = untilClose ? kCopyBuffer : std::min<std::uint64_t>(left, kCopyBuffer);
        ssize_t n = net::ReadSome(sock, buffer.get(), want, stallMs);
        if (n < 0) return false;
        if (n == 0) return untilClose;  // early end breaks a counted frame
        if (!WriteFileAll(fileFd, buffer.get(), static_cast<std::size_t>(n))) return false;
        writeback.Wrote(static_cast<std::size_t>(n));
        if (!untilClose) left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool IsUploadTempName(std::string_view name) {
    if (!name.starts_with(kTempPrefix)) return false;
    name.remove_prefix(kTempPrefix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool digit = c >= '0' && c <= '9';
        bool hex = digit || (c >= 'a' && c <= 'f');
        if (i == dash) continue;
        if (i < dash ? !hex : !digit) return false;
    }
    return true;
}

void SweepUploadTemps(const std::string& root, const std::atomic<bool>& stop) {
    net::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top) SweepFolder(top.get(), 0, stop);
}

TempFile::TempFile(int folderFd) : folderFd_(folderFd) {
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

TempFile::~TempFile() {
    if (!name_.empty()) ::unlinkat(folderFd_, name_.c_str(), 0);
}

std::string TempFile::NewName() const {
    static std::atomic<unsigned long> counter{0};
    return std::string(kTempPrefix) + OwnToken() + "-" + std::to_string(++counter);
}

bool TempFile::Commit(const std::string& name) {
    if (!fd_) return false;
    // The data reaches the disk before the name does, and the folder's new
    // entry before the peer hears of it: after a power cut the target holds
    // the old content or the whole new one, and a finished upload stays.
    if (::fsync(fd_.get()) != 0) return false;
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
    // The folder may be held as an O_PATH descriptor, which cannot be synced.
    // Concurrent uploads each sync: the journal commits their syncs together,
    // and sharing them here only added waiting (bench/small_put_bench).
    net::UniqueFd folder(::openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && ::fsync(folder.get()) == 0;
}

}  // namespace zavu
