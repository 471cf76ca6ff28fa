/*
 * Keeps one node's content in a cache file and keeps the budget's charge in step with it. Create
 * opens the file and ties it to a handle and a budget; HoldLocal builds on Create and gives a new
 * file its size. Writes and resizes then adjust the charge, and Discard undoes what Create set up.
 * Discard leaves where_ alone, so Evict sets it afterwards.
 */
#include "client/vfs/content_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zavu {
namespace {

// errno of a call that failed, never 0: a failure always has a cause.
int LastErrno() { return errno != 0 ? errno : EIO; }

}  // namespace

std::filesystem::path ContentCache::FileFor(const std::filesystem::path& folder,
                                            std::uint32_t handle) {
    return folder / (std::to_string(handle) + ".cache");
}

// Ends the charge only; nothing is unlinked here. After Discard budget_ is null, so the handle is
// not forgotten twice.
ContentCache::~ContentCache() {
    if (budget_ != nullptr) budget_->Forget(handle_);
}

int ContentCache::Create(const std::filesystem::path& folder, std::uint32_t handle,
                         CacheBudget* budget) {
    if (file_) return 0;
    // A file left under the name (by an earlier run) is replaced, never
    // reused: a new file has our mode and is no link to a file elsewhere.
    const std::string path = FileFor(folder, handle).string();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LastErrno();
    // unlink leaves ENOENT in errno when there was no old file. Without the reset, an Open that
    // fails without setting errno would report that stale cause instead of EIO.
    errno = 0;
    file_ = FileStream::Open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!file_) return LastErrno();
    if (budget_ != nullptr && budget_ != budget) budget_->Forget(handle_);
    budget_ = budget;
    handle_ = handle;
    if (budget_ != nullptr) budget_->Charge(handle_, 0);
    return 0;
}

int ContentCache::Reserve(std::int64_t size) {
    if (budget_ == nullptr) return 0;
    return budget_->Reserve(handle_, size) ? 0 : ENOSPC;
}

int ContentCache::Settle() {
    if (budget_ == nullptr || !file_) return 0;
    // Asks with the size the file has now, which may differ from the size reserved before the
    // fetch.
    if (!budget_->Reserve(handle_, file_->Size())) return ENOSPC;
    budget_->Touch(handle_);
    return 0;
}

void ContentCache::Evict(const std::filesystem::path& folder) {
    Discard(folder);
    where_ = Where::kServer;
}

void ContentCache::Discard(const std::filesystem::path& folder) {
    file_.reset();
    // Handle 0 means no file was made. Close keeps the handle, so a file that was closed earlier
    // is still found and unlinked.
    if (handle_ == 0) return;
    ::unlink(FileFor(folder, handle_).c_str());
    if (budget_ != nullptr) budget_->Forget(handle_);
    budget_ = nullptr;
    handle_ = 0;
}

// Raises the charge, never lowers it: with 100 bytes charged, a write ending at 60 changes nothing
// and one ending at 105 charges 105.
void ContentCache::ChargeUpTo(std::int64_t size) {
    if (budget_ != nullptr && size > budget_->ChargeOf(handle_)) budget_->Charge(handle_, size);
}

ContentCache::Result ContentCache::HoldLocal(const std::filesystem::path& folder,
                                             std::uint32_t handle, std::int64_t size,
                                             CacheBudget* budget) {
    // Noted before Create, which sets file_. A file already open keeps its bytes: only a new or a
    // dropped one is resized below.
    bool fresh = !file_;
    if (const int error = Create(folder, handle, budget)) return {size, error};
    if (where_ == Where::kDropped) {
        where_ = Where::kLocal;
        size = 0;
        fresh = true;
    }
    if (fresh) return {size, Resize(size)};
    return {size, 0};
}

ContentCache::Result ContentCache::ReadAt(void* buffer, std::size_t size,
                                          std::int64_t offset) const {
    if (!file_) return {0, EBADF};
    if (offset < 0) return {0, EINVAL};
    if (budget_ != nullptr) budget_->Touch(handle_);
    auto* into = static_cast<char*>(buffer);
    std::size_t done = 0;
    // pread may return less than asked: when 60 of 100 bytes arrive, the next turn asks for 40 at
    // offset + 60.
    while (done < size) {
        const ssize_t n = ::pread(file_->Fd(), into + done, size - done,
                                  offset + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {static_cast<std::int64_t>(done), LastErrno()};
        if (n == 0) break;  // the end
        done += static_cast<std::size_t>(n);
    }
    return {static_cast<std::int64_t>(done), 0};
}

ContentCache::Result ContentCache::WriteAt(const void* buffer, std::size_t size,
                                           std::int64_t offset) {
    if (!file_) return {0, EBADF};
    if (offset < 0) return {0, EINVAL};
    const auto* from = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // A pwrite that returns 0 sets no errno; with errno cleared first, LastErrno then gives
        // EIO and not an older cause.
        errno = 0;
        const ssize_t n = ::pwrite(file_->Fd(), from + done, size - done,
                                   offset + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ChargeUpTo(offset + static_cast<std::int64_t>(done));
            return {static_cast<std::int64_t>(done), LastErrno()};
        }
        done += static_cast<std::size_t>(n);
    }
    ChargeUpTo(offset + static_cast<std::int64_t>(done));
    if (budget_ != nullptr) budget_->Touch(handle_);
    return {static_cast<std::int64_t>(done), 0};
}

int ContentCache::Resize(std::int64_t size) {
    if (!file_) return EBADF;
    if (size < 0) return EINVAL;
    // Through the stream, which keeps its position inside the file: a
    // fetch writes from there.
    errno = 0;
    if (!file_->SetSize(size)) return LastErrno();
    if (budget_ != nullptr) budget_->Charge(handle_, size);
    return 0;
}

int ContentCache::Clear() {
    if (file_) {
        if (const int error = Resize(0)) return error;
    }
    // Remembers that the content is empty though it was never fetched, so that HoldLocal starts it
    // at 0 bytes.
    if (where_ == Where::kServer) where_ = Where::kDropped;
    return 0;
}

void ContentCache::ServerChanged() {
    if (file_) Resize(0);
    where_ = Where::kServer;
}

}  // namespace zavu
