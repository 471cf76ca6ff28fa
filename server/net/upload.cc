#include "server/net/upload.h"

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

#include "common/folder_walk.h"
#include "common/net/transfer_pace.h"
#include "common/wire/frames.h"
#include "server/net/temp_names.h"

namespace zavu {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::size_t kPipeSize = 1 << 20;
constexpr int kNameAttempts = 16;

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
    name.remove_prefix(kServerTempPrefix.size());
    return name.size() > OwnToken().size() && name.starts_with(OwnToken()) &&
           name[OwnToken().size()] == '-';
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

// The data side of one frame: where it goes, how it is paced and checked.
struct Arrival {
    int sock;
    int fileFd;
    TransferPace pace;
    const ArrivalCheck& check;
    EarlyWriteback writeback;
    std::uint64_t received = 0;

    // Waits for data under the pace rule; false when the upload is to be
    // given up (silent too long, or too slow over a whole time-out).
    bool Await() {
        for (;;) {
            auto wait = pace.NextWait(TransferPace::Clock::now());
            if (!wait) return false;
            if (net::WaitReadable(sock, *wait)) return true;
            if (*wait < 0) return false;  // no time-out: an error
        }
    }
    // `count` more bytes are in the file; false when they may not stay.
    bool Landed(std::size_t count) {
        received += count;
        pace.Moved(count, TransferPace::Clock::now());
        writeback.Wrote(count);
        return !check || check(received);
    }
};

// Moves the data from the socket into the file through a pipe, so that it
// never passes through user space. kNoSplice when the file system takes no
// splice: the data moved so far is in the file, `left` says what remains.
Moved SpliceToFile(Arrival& arrival, bool untilClose, std::uint64_t& left) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Moved::kNoSplice;
    net::UniqueFd out(ends[0]), in(ends[1]);
    ::fcntl(in.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));  // a smaller pipe still works
    const int sock = arrival.sock, fileFd = arrival.fileFd;
    while (untilClose || left > 0) {
        std::size_t want = untilClose ? kPipeSize : std::min<std::uint64_t>(left, kPipeSize);
        // The pipe is empty here, so only the socket can make splice wait.
        if (!arrival.Await()) return Moved::kBroken;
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
                if (!WriteFileAll(fileFd, buffer.get(), inPipe) || !arrival.Landed(inPipe))
                    return Moved::kBroken;
                return Moved::kNoSplice;
            }
            if (m <= 0) return Moved::kBroken;
            inPipe -= static_cast<std::size_t>(m);
            if (!arrival.Landed(static_cast<std::size_t>(m))) return Moved::kBroken;
        }
    }
    return Moved::kDone;
}

}  // namespace

bool ReceiveStreamFrame(int sock, int stallMs, std::string_view pending, int fileFd,
                        const ArrivalCheck& check) {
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

    Arrival arrival{sock, fileFd, TransferPace(stallMs, TransferPace::Clock::now()), check,
                    EarlyWriteback(fileFd)};
    // Bytes beyond the frame are not part of the file.
    std::size_t first = untilClose ? pending.size() : std::min<std::uint64_t>(pending.size(), left);
    if (!WriteFileAll(fileFd, pending.data(), first) || !arrival.Landed(first)) return false;
    left -= untilClose ? 0 : first;

    switch (SpliceToFile(arrival, untilClose, left)) {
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
        if (!arrival.Await()) return false;
        ssize_t n = ::recv(sock, buffer.get(), want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return untilClose;  // early end breaks a counted frame
        if (!WriteFileAll(fileFd, buffer.get(), static_cast<std::size_t>(n)) ||
            !arrival.Landed(static_cast<std::size_t>(n)))
            return false;
        if (!untilClose) left -= static_cast<std::size_t>(n);
    }
    return true;
}

void SweepServerTemps(const std::string& root, const std::atomic<bool>& stop) {
    net::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return;
    WalkFolder(
        top.get(),
        [](int dir, const char* name, const struct stat& st) {
            if (S_ISREG(st.st_mode) && IsUploadTempName(name) && !IsOwnTemp(name)) {
                ::unlinkat(dir, name, 0);
                return WalkStep::kNext;
            }
            if (IsCommandTempName(name)) {
                if (!CommandTempIsLive(name)) RemoveTree(dir, name);
                return WalkStep::kNext;  // a running command's copy is its own
            }
            return WalkStep::kDescend;
        },
        &stop);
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
    return std::string(kServerTempPrefix) + OwnToken() + "-" + std::to_string(++counter);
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
