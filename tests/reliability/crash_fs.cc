// Keeps a tree of nodes that each hold two versions of their content: the live one, which the file
// calls read and change, and the durable one, which a power cut falls back to. Each FUSE callback
// that touches the tree takes the one lock, finds its node by path from the root and returns 0, a
// byte count or a negative errno. FSync, FSyncDir and SyncAll copy live to durable; PowerCut
// copies durable back to live. The callbacks reach the shared State through FUSE's private data,
// the test's own calls through state_.
#define FUSE_USE_VERSION 31
#include "tests/reliability/crash_fs.h"

#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace zavu::test {

namespace {

// A new node has empty durable parts, so a file never synced comes back empty if its name
// survives. The mode has no durable copy and outlasts a cut. Shared pointers keep a node alive
// while either map of a folder still lists it, for example after an unsynced unlink.
struct Node {
    bool dir = false;
    mode_t mode = 0644;
    std::string data, durableData;                                  // files
    std::map<std::string, std::shared_ptr<Node>> entries, durable;  // folders
};

using NodePtr = std::shared_ptr<Node>;

// Empty parts are dropped: "/a//b/" gives a and b, and "/" gives an empty list, which Find takes
// as the root and Parent answers with null.
std::vector<std::string> Split(const char* path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is emptied before the next part.
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

}  // namespace

struct CrashFs::State {
    std::mutex mutex;
    NodePtr root = std::make_shared<Node>(Node{true, 0755, {}, {}, {}, {}});

    // The caller must hold the mutex, here and in Parent; locking inside would lock it twice on
    // one thread.
    NodePtr Find(const char* path) {
        NodePtr node = root;
        for (const auto& part : Split(path)) {
            if (!node->dir) return nullptr;
            auto it = node->entries.find(part);
            if (it == node->entries.end()) return nullptr;
            node = it->second;
        }
        return node;
    }
    // The folder that holds `path`, and the last name.
    NodePtr Parent(const char* path, std::string& name) {
        // For "/a/b/c" the result is the node of /a/b with name set to "c"; c itself need not
        // exist.
        auto parts = Split(path);
        if (parts.empty()) return nullptr;
        name = parts.back();
        NodePtr node = root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = node->entries.find(parts[i]);
            if (it == node->entries.end() || !it->second->dir) return nullptr;
            node = it->second;
        }
        return node->dir ? node : nullptr;
    }
    // Every node reachable now or after a crash.
    void Visit(const NodePtr& node, std::set<Node*>& seen, const auto& visit) {
        // Live and durable maps together can form a loop. Move /a/b to /b and then /a into /b,
        // unsynced: b lists a in entries while a still lists b in durable. Without this check the
        // recursion would not end.
        if (!seen.insert(node.get()).second) return;
        // The visit comes before the children on purpose: it may replace the maps, and the loop
        // then follows what is left.
        visit(*node);
        for (auto* list : {&node->entries, &node->durable})
            for (auto& [name, child] : *list) Visit(child, seen, visit);
    }
};

namespace {

// FUSE's context is valid only inside a callback, so SyncAll and PowerCut must not use this.
CrashFs::State& S() { return *static_cast<CrashFs::State*>(fuse_get_context()->private_data); }

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // No caching in the kernel: after a crash every read sees what is left.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    // FUSE takes the value returned here as the private data of later callbacks, so it has to stay
    // the State.
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_mode = (node->dir ? S_IFDIR : S_IFREG) | node->mode;
    st->st_nlink = node->dir ? 2 : 1;
    st->st_size = static_cast<off_t>(node->data.size());
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node || !node->dir) return -ENOENT;
    // Offset 0 with each name tells FUSE that the whole listing comes in one call, which is why
    // the offset argument is ignored.
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, child] : node->entries)
        fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Add(const char* path, mode_t mode, bool dir) {
    std::string name;
    NodePtr parent = S().Parent(path, name);
    if (!parent) return -ENOENT;
    if (parent->entries.count(name)) return -EEXIST;
    auto node = std::make_shared<Node>();
    node->dir = dir;
    // Keeps the permission bits and drops the file type, 0100644 becoming 0644; GetAttr adds the
    // type back from dir.
    node->mode = mode & 07777;
    parent->entries[name] = node;
    return 0;
}

int MkDir(const char* path, mode_t mode) {
    std::lock_guard lock(S().mutex);
    return Add(path, mode, true);
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    std::lock_guard lock(S().mutex);
    if (NodePtr node = S().Find(path)) {
        if (fi->flags & O_EXCL) return -EEXIST;
        if (fi->flags & O_TRUNC) node->data.clear();
        return 0;
    }
    return Add(path, mode, false);
}

int Open(const char* path, fuse_file_info* fi) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    if (node->dir) return -EISDIR;
    // Only the live data is emptied. A cut before the next fsync brings the old durable content
    // back.
    if (fi->flags & O_TRUNC) node->data.clear();
    return 0;
}

int Read(const char* path, char* buf, size_t size, off_t off, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    // Besides reporting the end of the file, this keeps the subtraction below from wrapping. With
    // 10 bytes, offset 8 and size 4096, n is 2.
    if (static_cast<std::size_t>(off) >= node->data.size()) return 0;
    std::size_t n = std::min(size, node->data.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, node->data.data() + off, n);
    return static_cast<int>(n);
}

int Write(const char* path, const char* buf, size_t size, off_t off, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    auto end = static_cast<std::size_t>(off) + size;
    // Writing past the end fills the gap with zero bytes: 4 bytes at offset 10 of a 3-byte file
    // make it 14 long, bytes 3 to 9 being zero.
    if (node->data.size() < end) node->data.resize(end);
    std::memcpy(node->data.data() + off, buf, size);
    return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    node->data.resize(static_cast<std::size_t>(size));
    return 0;
}

int Remove(const char* path, bool dir) {
    std::lock_guard lock(S().mutex);
    std::string name;
    NodePtr parent = S().Parent(path, name);
    // Without a parent there is no map to search, so the iterator is a default one; the next line
    // tests parent first and never compares it.
    auto it = parent ? parent->entries.find(name) : decltype(parent->entries.end()){};
    if (!parent || it == parent->entries.end()) return -ENOENT;
    if (it->second->dir != dir) return dir ? -ENOTDIR : -EISDIR;
    if (dir && !it->second->entries.empty()) return -ENOTEMPTY;
    // The folder's durable map may still list the node, so kLoseAll brings the file back unless
    // the folder was synced after the removal.
    parent->entries.erase(it);
    return 0;
}

int Unlink(const char* path) { return Remove(path, false); }
int RmDir(const char* path) { return Remove(path, true); }

int Rename(const char* from, const char* to, unsigned int flags) {
    std::lock_guard lock(S().mutex);
    if (flags & ~RENAME_NOREPLACE) return -EINVAL;
    std::string fromName, toName;
    NodePtr fromParent = S().Parent(from, fromName), toParent = S().Parent(to, toName);
    if (!fromParent || !toParent || !fromParent->entries.count(fromName)) return -ENOENT;
    if ((flags & RENAME_NOREPLACE) && toParent->entries.count(toName)) return -EEXIST;
    NodePtr node = fromParent->entries[fromName];
    // Erasing before inserting keeps the file when both names are the same. A move between folders
    // changes two live maps, and each folder needs its own fsync.
    fromParent->entries.erase(fromName);
    toParent->entries[toName] = node;
    return 0;
}

int ChMod(const char* path, mode_t mode, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    node->mode = mode & 07777;
    return 0;
}

// Times are not stored, but programs that set them must not fail.
int UTimens(const char*, const struct timespec[2], fuse_file_info*) { return 0; }

int FSync(const char* path, int, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    // Covers the data only. For a new file to survive kLoseAll, its folder needs an fsync too.
    node->durableData = node->data;
    return 0;
}

int FSyncDir(const char* path, int, fuse_file_info*) {
    std::lock_guard lock(S().mutex);
    NodePtr node = S().Find(path);
    if (!node) return -ENOENT;
    // Copies names and pointers, not what the children hold: a listed file that was never synced
    // itself comes back empty.
    node->durable = node->entries;
    return 0;
}

int StatFs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    // With 4096-byte blocks this reports 4 GiB, all free, whatever the files take up.
    st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;
    st->f_files = st->f_ffree = 1 << 20;
    st->f_namemax = 255;
    return 0;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.chmod = ChMod;
    ops.utimens = UTimens;
    ops.fsync = FSync;
    ops.fsyncdir = FSyncDir;
    ops.statfs = StatFs;
    return ops;
}

}  // namespace

CrashFs::CrashFs(const std::string& mountPoint)
    : state_(std::make_unique<State>()),
      mount_("zavu-crashfs", Operations(), state_.get(), mountPoint) {}

// Defined here because unique_ptr needs the complete State to delete it.
CrashFs::~CrashFs() = default;

void CrashFs::SyncAll() {
    std::lock_guard lock(state_->mutex);
    std::set<Node*> seen;
    state_->Visit(state_->root, seen, [](Node& node) {
        node.durableData = node.data;
        node.durable = node.entries;
    });
}

void CrashFs::PowerCut(Crash how) {
    std::lock_guard lock(state_->mutex);
    std::set<Node*> seen;
    state_->Visit(state_->root, seen, [how](Node& node) {
        // Take a temporary file written without fsync and renamed over an old one. With
        // kKeepMetadata the name now leads to the new node, which is empty; with kLoseAll the
        // durable map leads back to the old node and its synced data.
        node.data = node.durableData;
        if (how == Crash::kLoseAll) node.entries = node.durable;
    });
}

}  // namespace zavu::test
