#include "server/console/core/folder_packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "server/console/core/compressibility.h"
#include "server/console/core/file_zip_source.h"
#include "server/console/core/pack_listing.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kProgressStep = 1 << 20;
constexpr zip_uint32_t kDeflateLevel = 6;  // zip's default; libzip's own is 9

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

PackResult Failed(const fs::path& archive, std::string message) {
    return {PackResult::Status::kFailed, archive, std::move(message), 0};
}

// Writes a ZIP with no members (only the end of central directory record),
// which libzip refuses to produce: it deletes an archive left empty.
std::string WriteEmptyArchive(const fs::path& archive) {
    static std::atomic<unsigned> counter{0};
    const unsigned char record[22] = {'P', 'K', 5, 6};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = archive;
        temp += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // 0666 so the umask decides, as for any new file.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        bool ok = write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
        int err = errno;
        ok = close(fd) == 0 && ok;
        if (ok && rename(temp.c_str(), archive.c_str()) == 0) return {};
        err = errno ? errno : err;
        unlink(temp.c_str());
        return "Cannot write archive " + Quoted(archive) + ". " + std::strerror(err);
    }
    return "Cannot create archive " + Quoted(archive) + ". " + std::strerror(errno);
}

// Tracks one pack's progress for the sources and forwards it.
class PackSink : public FileZipSourceSink {
  public:
    PackSink(const PackProgressFn& progress, std::stop_token stop, PackProgress start)
        : progress_(progress), stop_(std::move(stop)), state_(std::move(start)) {}

    void FileStarted(const std::string& member) override {
        state_.member = member;
        Report();
    }
    void BytesRead(uint64_t count) override {
        state_.bytesDone += count;
        if (state_.bytesDone - reported_ >= kProgressStep) Report();
    }
    void FileFinished() override {
        ++state_.filesDone;
        state_.member.clear();
        Report();
    }
    bool Cancelled() override { return stop_.stop_requested(); }
    void Failed(const std::string& message) override {
        if (message_.empty()) message_ = message;
    }

    const std::string& message() const { return message_; }
    uint64_t filesDone() const { return state_.filesDone; }

  private:
    void Report() {
        reported_ = state_.bytesDone;
        if (progress_) progress_(state_);
    }

    const PackProgressFn& progress_;
    const std::stop_token stop_;
    PackProgress state_;
    uint64_t reported_ = 0;
    std::string message_;  // the first failure
};

// Owns an open archive until it is closed; discards it otherwise, which
// removes libzip's temporary file and leaves the old archive alone.
struct ZipDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

}  // namespace

fs::path ArchivePathFor(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    if (p.empty() || p == p.root_path() || p.filename() == "..") return {};
    p += ".zip";
    return p;
}

PackResult PackFolder(const fs::path& chosen, const PackProgressFn& progress,
                      std::stop_token stop) {
    std::error_code error;
    const fs::path folder = fs::absolute(chosen, error).lexically_normal();
    const fs::path archive = ArchivePathFor(folder);
    if (error || archive.empty()) {
        return Failed(archive, "Cannot pack the folder " + Quoted(chosen) + ".");
    }
    if (!fs::is_directory(folder, error)) {
        return Failed(archive, "Folder not found: " + Quoted(chosen) + ".");
    }

    auto listing = ListFolderForPacking(folder);
    if (auto* message = std::get_if<std::string>(&listing)) return Failed(archive, *message);
    const auto& entries = std::get<std::vector<PackEntry>>(listing);

    PackProgress start;
    start.filesTotal = entries.size();
    for (const PackEntry& entry : entries) start.bytesTotal += entry.size;
    if (stop.stop_requested()) return {PackResult::Status::kCancelled, archive, {}, 0};

    if (entries.empty()) {
        if (std::string message = WriteEmptyArchive(archive); !message.empty()) {
            return Failed(archive, message);
        }
        if (progress) progress(start);
        return {PackResult::Status::kDone, archive, {}, 0};
    }

    // Declared before the archive: discarding it frees the libzip sources,
    // which call back into these objects.
    PackSink sink(progress, stop, start);
    std::vector<std::unique_ptr<FileZipSource>> sources;
    sources.reserve(entries.size());

    int zipError = 0;
    // Nothing is written until zip_close, which writes a temporary file beside
    // the archive and renames it over the old one.
    ZipPtr zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError));
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, zipError);
        std::string message =
            "Cannot create archive " + Quoted(archive) + ". " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return Failed(archive, message);
    }

    for (const PackEntry& entry : entries) {
        // Compressed media go in as stored deflate blocks: deflating them
        // costs as much time as text and gains nothing.
        const auto encoding = FileLooksIncompressible(entry.file)
                                  ? FileZipSource::Encoding::kStoredDeflate
                                  : FileZipSource::Encoding::kRaw;
        sources.push_back(
            std::make_unique<FileZipSource>(entry.file, entry.member, sink, encoding));
        zip_source_t* source = sources.back()->Create(zip.get());
        zip_int64_t index = -1;
        if (source != nullptr) {
            index = zip_file_add(zip.get(), entry.member.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
        }
        // Already-deflated data keeps the default method, which takes the
        // source's own and so copies it unchanged.
        if (index < 0 || (encoding == FileZipSource::Encoding::kRaw &&
                          zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index),
                                                   ZIP_CM_DEFLATE, kDeflateLevel) < 0)) {
            return Failed(archive, sink.message().empty()
                                       ? "Cannot add " + Quoted(entry.file) + " to the archive. " +
                                             zip_strerror(zip.get())
                                       : sink.message());
        }
    }

    if (zip_close(zip.get()) != 0) {
        if (stop.stop_requested() && sink.message().empty()) {
            return {PackResult::Status::kCancelled, archive, {}, 0};
        }
        return Failed(archive, sink.message().empty() ? "Cannot write archive " + Quoted(archive) +
                                                            ". " + zip_strerror(zip.get())
                                                      : sink.message());
    }
    zip.release();  // closed, and so freed, by zip_close
    return {PackResult::Status::kDone, archive, {}, sink.filesDone()};
}

std::string PackingStatusText(const std::string& member) { return "正在打包文件：" + member; }

std::string PackDoneText(const fs::path& archive) { return "打包完成：" + archive.string(); }

}  // namespace zavu
