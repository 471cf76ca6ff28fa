/*
 * Turns the server's version listing into an in-memory directory tree and answers read-only file
 * calls from it. Current() fetches lines through AllLines(), Build() parses each one and hangs it
 * under a minute folder, and the result is shared as a pointer to const, so a caller keeps its
 * snapshot while another thread replaces the tree. Open() copies one version into an unnamed
 * temporary file, which ReadAt() serves by handle until Release(). The mutex guards the cached
 * tree and the handle maps and is not held during server calls.
 */
#include "client/vfs/history_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "client/vfs/file_server.h"
#include "common/text.h"
#include "common/wire/find_data.h"

namespace zavu {
namespace {

constexpr std::uint32_t kFolderMode = 040555;
constexpr std::uint32_t kFileMode = 0100444;

// The whole text must be one non-negative number: "12x" stops before the end, "-5" fails the sign
// test, and empty or overflowing text sets ec.
bool Number(std::string_view text, std::int64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The words are views into `line`, which must outlive them. Two spaces in a row give an empty
// word, while one trailing space adds none: "a  b " is "a", "", "b".
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        auto space = line.find(' ');
        words.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    }
    return words;
}

// "2026-12-16 10-42", local time: a folder name a student reads as a date.
std::string MinuteName(std::int64_t unixTime) {
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Seconds are dropped, so versions of the same minute share a name and with it a folder. The
    // same happens to two times an hour apart when clocks go back.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M", &local);
    return text;
}

// "a.txt", 2 -> "a (2).txt"; "notes" -> "notes (2)".
std::string Numbered(const std::string& name, int number) {
    const std::string mark = " (" + std::to_string(number) + ")";
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" becomes ".profile (2)".
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

NodeAttr FolderAttr(wire::FileTime time) {
    NodeAttr attr;
    attr.isDir = true;
    attr.attributes = wire::FILE_ATTRIBUTE_DIRECTORY | wire::FILE_ATTRIBUTE_READONLY;
    attr.creationTime = attr.accessTime = attr.writeTime = time;
    attr.mode = kFolderMode;
    return attr;
}

}  // namespace

std::optional<VersionEntry> ParseVersionLine(std::string_view line) {
    auto words = Words(line);
    // Id, size, time and the hex path are used; the fourth word has to be there but is not read. A
    // line that starts with a space has an empty id.
    if (words.size() != 5 || words[0].empty()) return std::nullopt;
    // The id goes back on a command line: plain letters, digits and "-".
    for (char c : words[0])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) return std::nullopt;
    VersionEntry entry;
    entry.id = words[0];
    auto path = HexDecode(words[4]);
    if (!Number(words[1], entry.size) || !Number(words[2], entry.time) || !path || path->empty() ||
        !IsValidUtf8(*path))
        return std::nullopt;
    std::string_view rest = *path;
    // Each part becomes a name in the tree, whose keys are joined with "/". The empty-part test
    // also refuses a leading, trailing or doubled slash.
    while (true) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameBytes ||
            part.find_first_of("\\|") != std::string_view::npos)
            return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    // `rest` is a view of *path, so the move has to wait until the loop is done.
    entry.path = std::move(*path);
    return entry;
}

HistoryFolder::HistoryFolder(FileServer& server, std::function<bool()> realEntry,
                             std::string tempDir)
    : server_(server), realEntry_(std::move(realEntry)), tempDir_(std::move(tempDir)) {}

std::optional<std::string> HistoryFolder::Inner(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.substr(0, kName.size()) != kName) return std::nullopt;
    path.remove_prefix(kName.size());
    if (!path.empty() && path.front() != '/') return std::nullopt;  // "历史版本x"
    // Runs of slashes are folded and those at the ends dropped, so that the result matches a key
    // made by Build(): "//a//b/" gives "a/b", and "/" gives "", the key of the root.
    std::string inner;
    for (char c : path)
        if (c != '/' || (!inner.empty() && inner.back() != '/')) inner += c;
    if (!inner.empty() && inner.front() == '/') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == '/') inner.pop_back();
    return inner;
}

std::shared_ptr<HistoryFolder::Tree> HistoryFolder::Build(const std::vector<std::string>& lines) {
    auto tree = std::make_shared<Tree>();
    Tree& t = *tree;
    // The root node exists even if no line parses; Current() relies on that when it looks up "".
    t[""].attr = FolderAttr(0);
    // The folder `name` in `parent`, made when missing; nullptr when a file
    // holds that name.
    auto folderIn = [&t](const std::string& parent, const std::string& name,
                         wire::FileTime time) -> const std::string* {
        const std::string key = parent.empty() ? name : parent + "/" + name;
        // Inserting into a std::map does not move its nodes, so the returned pointer to the key
        // stays valid while deeper folders are added.
        auto [it, made] = t.try_emplace(key);
        if (made) {
            it->second.attr = FolderAttr(time);
            t[parent].names.push_back(name);
        }
        // With a file "a" already in the minute folder, a later "a/b.txt" has nowhere to go and
        // its line is skipped.
        return it->second.attr.isDir ? &it->first : nullptr;
    };
    for (const std::string& line : lines) {
        auto entry = ParseVersionLine(line);
        if (!entry) continue;  // a line we cannot show is left out
        const wire::FileTime time = wire::UnixToFileTime(entry->time, 0);
        t[""].attr.writeTime = std::max(t[""].attr.writeTime, time);
        const std::string* folder = folderIn("", MinuteName(entry->time), time);
        std::string_view rest = entry->path;
        for (auto slash = rest.find('/'); folder && slash != std::string_view::npos;
             slash = rest.find('/')) {
            folder = folderIn(*folder, std::string(rest.substr(0, slash)), time);
            rest.remove_prefix(slash + 1);
        }
        if (!folder) continue;
        // A second version of one path in one minute, or a folder of that
        // name: the next free number.
        const std::string name(rest);
        std::string file = name;
        // Each try numbers the original name, so a third version is "report (3).txt" and not
        // "report (2) (3).txt".
        for (int n = 2; t.count(*folder + "/" + file); ++n) file = Numbered(name, n);
        t[*folder].names.push_back(file);
        Node& node = t[*folder + "/" + file];
        node.id = entry->id;
        node.attr.attributes = wire::FILE_ATTRIBUTE_ARCHIVE | wire::FILE_ATTRIBUTE_READONLY;
        node.attr.size = entry->size;
        node.attr.creationTime = node.attr.accessTime = node.attr.writeTime = time;
        node.attr.mode = kFileMode;
    }
    return tree;
}

// No first page means falling back to the unpaged list, and an empty page is the end. If a later
// page fails, the whole listing counts as failed, so Current() keeps its old tree rather than
// showing half a new one.
std::optional<std::vector<std::string>> HistoryFolder::AllLines() {
    auto page = server_.VersionPage("");
    if (!page) return server_.VersionList();
    std::vector<std::string> lines;
    std::string after;
    while (!page->empty()) {
        for (std::string& line : *page) {
            // Ids only grow: a page that goes back ends the listing, so that
            // a lying server cannot keep the client asking.
            std::string id = line.substr(0, line.find(' '));
            // Ids are compared as strings, byte by byte: "10" comes before "9".
            if (id <= after) return lines;
            after = std::move(id);
            lines.push_back(std::move(line));
        }
        // Reaching the limit is a success: the lines read so far are shown.
        if (lines.size() >= kMostVersions) return lines;
        page = server_.VersionPage(after);
        if (!page) return std::nullopt;
    }
    return lines;
}

std::shared_ptr<const HistoryFolder::Tree> HistoryFolder::Current() {
    // Taken before the server is asked, so the time a listing needs counts towards its age: one
    // that took 3 of the 5 seconds is reused for 2 more.
    const auto now = std::chrono::steady_clock::now();
    {
        MutexLock lock(mutex_);
        // A null tree_ is a valid cached answer (no versions), so listed_ tells it from never
        // having asked.
        if (listed_ && now - listedAt_ < kListKeep) return tree_;
    }
    auto lines = AllLines();
    MutexLock lock(mutex_);
    // A listing that failed keeps the last one, so that a folder does
    // not vanish under a student for one lost answer.
    if (lines) {
        auto tree = Build(*lines);
        // An empty root is stored as null, which hides the folder.
        tree_ = tree->at("").names.empty() ? nullptr : std::move(tree);
    }
    // Set after a failure too, so that an unreachable server is not asked again by each call that
    // follows.
    listed_ = true;
    listedAt_ = now;
    return tree_;
}

bool HistoryFolder::Owns(std::string_view path) {
    // The path test comes first because it is cheap: paths elsewhere on the disk never cause a
    // listing.
    return Inner(path) && Current() && !realEntry_();
}

int HistoryFolder::Stat(std::string_view path, NodeAttr& attr) {
    auto tree = Current();
    auto inner = Inner(path);
    if (!tree || !inner) return -ENOENT;
    auto node = tree->find(*inner);
    if (node == tree->end()) return -ENOENT;
    attr = node->second.attr;
    return 0;
}

int HistoryFolder::List(std::string_view path, std::vector<DirEntry>& entries) {
    auto tree = Current();
    auto inner = Inner(path);
    if (!tree || !inner) return -ENOENT;
    auto node = tree->find(*inner);
    if (node == tree->end()) return -ENOENT;
    if (!node->second.attr.isDir) return -ENOTDIR;
    // Cleared only after the checks, so an error leaves the caller's entries as they were.
    entries.clear();
    for (const std::string& name : node->second.names) {
        // Joined as in Build(), which makes a node for each name it adds, so at() finds it.
        const std::string key = inner->empty() ? name : *inner + "/" + name;
        entries.push_back({name, tree->at(key).attr});
    }
    return 0;
}

void HistoryFolder::AddToRoot(std::vector<DirEntry>& entries) {
    for (const DirEntry& entry : entries)
        if (entry.name == kName) return;  // a real one wins
    auto tree = Current();
    if (tree) entries.push_back({std::string(kName), tree->at("").attr});
}

OpenResult HistoryFolder::Open(std::string_view path, OpenAccess access, bool changes) {
    OpenResult result;
    result.existed = true;
    // Refused before the path is looked up: writing to a missing name gives EROFS, not ENOENT.
    if (changes || access == OpenAccess::kWrite) {
        result.error = -EROFS;
        return result;
    }
    NodeAttr attr;
    if ((result.error = Stat(path, attr)) != 0) return result;
    if (access == OpenAccess::kFolder && !attr.isDir) {
        result.error = -ENOTDIR;
        return result;
    }
    std::shared_ptr<ByteStream> content;
    if (!attr.isDir) {
        auto tree = Current();
        const Node& node = tree->at(*Inner(path));
        // O_TMPFILE gives the file no name, so its space is freed once the last descriptor closes,
        // even after a crash.
        net::UniqueFd fd(::open(tempDir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd) {
            result.error = -errno;
            return result;
        }
        content = std::make_shared<FileStream>(std::move(fd));
        // The whole version is fetched before the open succeeds, so later reads need no server.
        if (!server_.VersionGet(node.id, *content)) {
            result.error = -EIO;
            return result;
        }
    }
    MutexLock lock(mutex_);
    // The counter stays in the low 31 bits: the first handle is 0x80000001, and 0xFFFFFFFF is
    // followed by 0x80000000, which still passes IsHandle().
    nextHandle_ = (nextHandle_ + 1) & ~kHandleBit;
    result.handle = kHandleBit | nextHandle_;
    result.isDir = attr.isDir;
    // A folder's handle is stored with a null stream, by which ReadAt() tells EISDIR from the
    // EBADF of an unknown handle.
    open_[result.handle] = std::move(content);
    paths_[result.handle] = std::string(path);
    return result;
}

std::optional<std::string> HistoryFolder::PathOf(std::uint32_t handle) {
    MutexLock lock(mutex_);
    auto it = paths_.find(handle);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

std::int64_t HistoryFolder::ReadAt(std::uint32_t handle, void* buffer, std::size_t size,
                                   std::int64_t offset) {
    std::shared_ptr<ByteStream> content;
    {
        MutexLock lock(mutex_);
        auto it = open_.find(handle);
        if (it == open_.end()) return -EBADF;
        // This copy keeps the stream alive if another thread releases the handle during the read,
        // which runs without the lock.
        content = it->second;
    }
    if (!content) return -EISDIR;
    ssize_t n;
    do {
        // pread leaves the file position alone, so parallel reads of one handle do not disturb
        // each other.
        n = ::pread(content->Fd(), buffer, size, offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

int HistoryFolder::Release(std::uint32_t handle) {
    MutexLock lock(mutex_);
    paths_.erase(handle);
    return open_.erase(handle) ? 0 : -EBADF;
}

}  // namespace zavu
