/*
 * Gives one run sole use of a cache folder and carries unsent edits over a crash. Take locks the
 * folder, replays the earlier run's journal, copies the edits it still names to the unsent folder,
 * and only then empties the cache and starts a new journal. During the run Note appends to that
 * journal through journal_, which Empty closes and reopens under the same mutex. The order lock,
 * rescue, empty must hold, because emptying deletes both the cached edits and the journal that
 * names them.
 */
#include "client/console/core/cache_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "client/vfs/unsent_copy.h"
#include "common/byte_stream.h"
#include "common/text.h"

namespace zavu {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournal = "modified.journal";

// The edits a journal names: cache file handle -> drive path. Lines that
// do not parse (a torn last line) are skipped.
std::map<std::uint32_t, std::string> ReadJournal(const fs::path& file) {
    std::map<std::uint32_t, std::string> edits;
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::size_t start = 0;
    // Only text ended by a newline is parsed: "M 7 2f61\nM 8 2f" yields 7 -> "/a", and the
    // unfinished second line is dropped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(text.substr(start, end - start));
        std::string kind, hex;
        std::uint32_t handle = 0;
        if (!(line >> kind >> handle)) continue;
        if (kind == "D") {
            // The last line for a handle wins, so a D after an M leaves nothing to rescue.
            edits.erase(handle);
        } else if (kind == "M" && line >> hex) {
            if (auto path = HexDecode(hex)) edits[handle] = *path;
        }
    }
    return edits;
}

}  // namespace

std::unique_ptr<CacheFolder> CacheFolder::Take(const fs::path& cacheDir, const fs::path& unsentDir,
                                               std::vector<fs::path>& rescued, std::string& error) {
    if (!MakePrivateFolder(cacheDir)) {
        error = "cannot create the cache folder " + cacheDir.string();
        return nullptr;
    }
    // Cache files are named by node handles, which restart at every run:
    // two runs on one cache folder would overwrite each other's files.
    const int lock = ::open(cacheDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        error = "the cache folder " + cacheDir.string() + " is in use by another zavuclient";
        return nullptr;
    }
    // From here the object owns the descriptor, so the failure return below also releases the lock
    // while the files and the journal stay in place.
    std::unique_ptr<CacheFolder> folder(new CacheFolder(cacheDir, lock));
    if (!folder->Rescue(unsentDir, rescued)) {
        // Emptying now would lose them; a new run would overwrite them.
        error = "edits left in " + cacheDir.string() + " by an earlier run cannot be saved to " +
                unsentDir.string();
        return nullptr;
    }
    folder->Empty();
    return folder;
}

CacheFolder::CacheFolder(fs::path dir, int lock) : dir_(std::move(dir)), lock_(lock) {}

CacheFolder::~CacheFolder() {
    if (journal_ >= 0) ::close(journal_);
    ::close(lock_);
}

bool CacheFolder::Rescue(const fs::path& unsentDir, std::vector<fs::path>& rescued) {
    for (const auto& [handle, drivePath] : ReadJournal(dir_ / kJournal)) {
        const fs::path file = dir_ / (std::to_string(handle) + ".cache");
        std::unique_ptr<FileStream> content =
            FileStream::Open(file.string(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (!content) {
            if (errno == ENOENT) continue;  // nothing of it reached the cache
            return false;
        }
        fs::path copy = SaveUnsentCopy(unsentDir, drivePath, *content);
        // Stopping here makes Take return before Empty, so the cache files not yet copied are
        // kept.
        if (copy.empty()) return false;
        rescued.push_back(std::move(copy));
    }
    return true;
}

// O_TRUNC discards an existing journal, so this must not run before Rescue has read it. That is
// why the constructor leaves journal_ at -1 and Empty does the opening.
void CacheFolder::OpenJournal() {
    journal_ = ::open((dir_ / kJournal).c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void CacheFolder::Note(std::uint32_t handle, const std::string& drivePath, bool modified) {
    const std::string line = modified
                                 ? "M " + std::to_string(handle) + " " + HexEncode(drivePath) + "\n"
                                 : "D " + std::to_string(handle) + "\n";
    // Keeps Empty from closing or replacing journal_ between the test and the write.
    std::lock_guard lock(mutex_);
    // One write per line: a crash tears at most the last one.
    if (journal_ >= 0) [[maybe_unused]]
        auto n = ::write(journal_, line.data(), line.size());
}

void CacheFolder::Empty() {
    std::lock_guard lock(mutex_);
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    std::error_code ec;
    // The old journal is removed along with the cache files. An entry that cannot be removed is
    // passed over and the rest still go.
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    OpenJournal();
}

}  // namespace zavu
