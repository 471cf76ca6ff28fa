// Fuzzes archives shown as folders: the input is the content of "a.zip" on
// a server that lists that one file. The drive opens it as a folder, lists
// every level, stats every entry and reads every file to its end, the way a
// file manager and a copy would. Beyond crashes it checks that no listed
// name is one a file system cannot hold and that no read returns more than
// the size the entry shows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client/vfs/drive.h"
#include "client/vfs/file_server.h"
#include "client/vfs/file_system.h"
#include "common/wire/find_data.h"
#include "fuzz/fuzz_support.h"

namespace {

using zavu::fuzz::Fail;

// One folder on the server holding "a.zip" with the input as its content.
class ArchiveServer : public zavu::FileServer {
  public:
    explicit ArchiveServer(std::string archive) : archive_(std::move(archive)) {}
    bool List(const std::string&, std::vector<char>& records) override {
        zavu::wire::FindData entry;
        entry.dwFileAttributes = zavu::wire::FILE_ATTRIBUTE_ARCHIVE;
        entry.nFileSize = archive_.size();
        entry.cFileName = "a.zip";
        std::string listing = zavu::wire::EncodeListing({entry});
        records.assign(listing.begin() + 4, listing.end());
        return true;
    }
    bool Get(const std::string&, zavu::ByteStream& into, std::int64_t) override {
        return into.Seek(0) && into.SetSize(0) && into.Write(archive_.data(), archive_.size());
    }
    zavu::PutOutcome Put(const std::string&, zavu::ByteStream&) override {
        return zavu::PutOutcome::kFailed;
    }
    zavu::ChangeOutcome MkDir(const std::string&) override {
        return zavu::ChangeOutcome::kUnreachable;
    }
    zavu::ChangeOutcome Delete(const std::string&) override {
        return zavu::ChangeOutcome::kUnreachable;
    }
    zavu::ChangeOutcome Move(const std::string&, const std::string&) override {
        return zavu::ChangeOutcome::kUnreachable;
    }

  private:
    std::string archive_;
};

void ReadWhole(zavu::Drive& drive, const std::string& path, std::int64_t size) {
    auto open = drive.Open(path, zavu::OPEN_EXISTING);
    if (open.error != 0) return;
    static char buffer[1 << 16];
    std::int64_t offset = 0;
    for (std::int64_t n; (n = drive.ReadAt(open.handle, buffer, sizeof buffer, offset)) > 0;) {
        offset += n;
        if (offset > size) Fail("an entry reads longer than its shown size");
    }
    drive.Release(open.handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = zavu::fuzz::ScratchFolder("zavu-fuzz-zip");
    auto settings = std::make_shared<zavu::ConnectionSettings>();
    auto server =
        std::make_shared<ArchiveServer>(std::string(reinterpret_cast<const char*>(data), size));
    {
        zavu::TFileSystem files(
            "/srv/students\\c1\\s1", "",
            zavu::FileSystemOptions{dir / "cache", dir / "unsent", settings, server});
        zavu::Drive drive(files, 0);
        zavu::fuzz::Walk(drive, "/", 0, 8, ReadWhole);
    }
    zavu::fuzz::EmptyCache(dir);
    return 0;
}
