// Failures of the cache's own file system, and the server's quota refusal,
// reach a program through the real mount as the errno they were: not as
// EACCES or EIO. Each case breaks the cache while the drives run, lets a
// program (a child process, with limits of its own) write a file, then
// mends it and proves the drive takes the next file as usual.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/client/mount/mount_fixture.h"
#include "tests/support/small_disk.h"

namespace zavu::test {
namespace {

constexpr std::size_t kBig = 2 << 20;  // twice every limit set below
constexpr rlim_t kLimit = 1 << 20;

// Writes `size` bytes to a new file in a child process whose own limits
// are the hard ones; the errno of the first failing call (open, write or
// close), 0 when none failed.
int WriteInProgram(const fs::path& file, std::size_t size) {
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int resource : {RLIMIT_FSIZE, RLIMIT_NOFILE}) {
            struct rlimit limit {};
            ::getrlimit(resource, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(resource, &limit);
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(errno);
        static char chunk[64 << 10];
        std::memset(chunk, 'z', sizeof chunk);
        for (std::size_t done = 0; done < size;) {
            std::size_t want = std::min(sizeof chunk, size - done);
            ssize_t n = ::write(fd, chunk, want);
            if (n < 0) ::_exit(errno);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(::close(fd) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A soft limit of this process (the one that serves the drives), given
// back when the guard goes.
class SoftLimit {
  public:
    SoftLimit(int resource, rlim_t value) : resource_(resource) {
        ::getrlimit(resource_, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = value;
        set_ = ::setrlimit(resource_, &limit) == 0;
    }
    ~SoftLimit() { ::setrlimit(resource_, &saved_); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    bool set() const { return set_; }

  private:
    int resource_;
    struct rlimit saved_ {};
    bool set_ = false;
};

// The cache folder remounted read-only over itself.
class ReadOnlyBind {
  public:
    explicit ReadOnlyBind(const fs::path& at) : at_(at) {
        set_ = ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (set_) {
            ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        }
    }
    ~ReadOnlyBind() {
        if (set_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
    bool set() const { return set_; }

  private:
    fs::path at_;
    bool set_ = false;
};

// The lowest descriptor number free in this process: a soft limit of it
// leaves no descriptor to open.
rlim_t LowestFreeDescriptor() {
    int fd = ::dup(0);
    if (fd >= 0) ::close(fd);
    return static_cast<rlim_t>(fd);
}

// Runs its call when it goes.
struct Undo {
    explicit Undo(std::function<void()> call) : call_(std::move(call)) {}
    ~Undo() { call_(); }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    std::function<void()> call_;
};

class CacheErrors : public MountFixture {
  public:
    // For the table's lambdas, which break things from outside.
    fs::path CacheDir() const { return Options().cacheDir; }
    void SetQuota(std::optional<std::int64_t> bytes) {
        server_.store().SetStudentQuota(kGroup, kStudent, bytes);
    }
};

TEST_F(CacheErrors, EachFailureOfTheCacheReachesTheProgramUnchanged) {
    // The drives must live through a file-size limit, as zavuclient does.
    ::signal(SIGXFSZ, SIG_IGN);
    Mount();
    struct Case {
        const char* name;
        int err;
        // Breaks the cache (or the server's room) until the result goes.
        std::function<std::shared_ptr<void>(CacheErrors&)> breakIt;
    };
    const Case cases[] = {
        {"read-only cache", EROFS,
         [](CacheErrors& t) -> std::shared_ptr<void> {
             auto bind = std::make_shared<ReadOnlyBind>(t.CacheDir());
             return bind->set() ? bind : nullptr;
         }},
        {"full cache disk", ENOSPC,
         [](CacheErrors& t) -> std::shared_ptr<void> {
             auto disk = std::make_shared<zavu::testing::SmallDisk>(t.CacheDir(), "1m");
             return disk->mounted() ? disk : nullptr;
         }},
        {"file-size limit", EFBIG,
         [](CacheErrors&) -> std::shared_ptr<void> {
             auto limit = std::make_shared<SoftLimit>(RLIMIT_FSIZE, kLimit);
             return limit->set() ? limit : nullptr;
         }},
        {"no descriptor left", EMFILE,
         [](CacheErrors&) -> std::shared_ptr<void> {
             auto limit = std::make_shared<SoftLimit>(RLIMIT_NOFILE, LowestFreeDescriptor());
             return limit->set() ? limit : nullptr;
         }},
        {"server quota", EDQUOT,
         [](CacheErrors& t) -> std::shared_ptr<void> {
             t.SetQuota(kLimit);
             return std::make_shared<Undo>([&t] { t.SetQuota(std::nullopt); });
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = own_ / ("big" + std::to_string(round) + ".bin");
        const fs::path after = own_ / ("after" + std::to_string(round) + ".txt");
        ++round;
        int got = 0;
        {
            std::shared_ptr<void> broken = c.breakIt(*this);
            ASSERT_TRUE(broken) << "cannot set up the failure";
            got = WriteInProgram(file, kBig);
        }
        EXPECT_EQ(got, c.err) << "got " << std::strerror(got);
        // Nothing is lost for the next file once the cause is gone.
        EXPECT_EQ(WriteInProgram(after, 5), 0);
        EXPECT_EQ(fs::file_size(ServerOwn() / after.filename()), 5u);
    }
    Unmount();
}

}  // namespace
}  // namespace zavu::test
