/*
 * Walks or removes a folder tree through directory descriptors and names relative to them.
 * WalkFolder keeps the path from the root to the current folder as a stack of Levels: ReadLevel
 * lists a folder in full and notes the subfolders to enter, then the loop takes them one at a
 * time, depth first. Descriptors far up the stack are closed on the way down, and Reopen gets them
 * back on the way up. RemoveTree is separate and recursive.
 */
#include "common/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/net/socket_io.h"

namespace zavu {
namespace {

// Levels kept open below the current one; the root stays open too.
constexpr std::size_t kOpenLevels = 32;
// With O_NOFOLLOW and O_DIRECTORY, opening an entry that has become a link or a file since it was
// listed fails.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Level {
    std::string name;  // in the level above
    net::UniqueFd fd;  // empty while far above the current level
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> folders;  // to walk into
    std::size_t next = 0;
};

// Device and inode together identify a folder; a name alone could by now belong to another one.
bool IsLevel(int fd, const Level& level) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == level.dev && st.st_ino == level.ino;
}

void ReadLevel(Level& level, const WalkVisitor& visit, const std::atomic<bool>* stop) {
    // closedir closes the descriptor given to fdopendir, so the listing gets its own. Opening "."
    // also gives it a separate read offset, which dup would share.
    int own = ::openat(level.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0) ::close(own);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        if (stop && *stop) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(level.fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (visit(level.fd.get(), e->d_name, st) == WalkStep::kDescend && S_ISDIR(st.st_mode))
            level.folders.emplace_back(e->d_name);
    }
    ::closedir(dir);
}

// Opens levels[at] again, from `below` (an open descriptor of the level
// under it) or else by name from the nearest open level above; false when
// the folder is no longer where it was.
bool Reopen(std::vector<Level>& levels, std::size_t at, int below) {
    // The way through ".." needs no names, so it still works when a folder above was renamed. If
    // the folder below was moved elsewhere, the check fails and the names are tried.
    net::UniqueFd up(::openat(below, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up && IsLevel(up.get(), levels[at])) {
        levels[at].fd = std::move(up);
        return true;
    }
    std::size_t open = at;
    while (!levels[open].fd) --open;  // the root is always open
    for (std::size_t k = open + 1; k <= at; ++k) {
        net::UniqueFd fd(::openat(levels[k - 1].fd.get(), levels[k].name.c_str(), kFolderFlags));
        if (!fd || !IsLevel(fd.get(), levels[k])) return false;
        levels[k].fd = std::move(fd);
        // Keeps the limit while climbing down by name: with open = 0 and at = 40, levels 1 to 8
        // are closed again, leaving the root and 9 to 40.
        if (k > open + kOpenLevels) levels[k - kOpenLevels].fd.reset();
    }
    return true;
}

}  // namespace

void WalkFolder(int rootFd, const WalkVisitor& visit, const std::atomic<bool>* stop) {
    std::vector<Level> levels(1);
    levels[0].fd.reset(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!levels[0].fd || ::fstat(levels[0].fd.get(), &st) != 0) return;
    levels[0].dev = st.st_dev;
    levels[0].ino = st.st_ino;
    ReadLevel(levels[0], visit, stop);
    while (!levels.empty() && !(stop && *stop)) {
        Level& top = levels.back();
        if (top.next < top.folders.size()) {
            Level child;
            child.name = top.folders[top.next++];
            child.fd.reset(::openat(top.fd.get(), child.name.c_str(), kFolderFlags));
            if (!child.fd || ::fstat(child.fd.get(), &st) != 0) continue;
            child.dev = st.st_dev;
            child.ino = st.st_ino;
            ReadLevel(child, visit, stop);
            levels.push_back(std::move(child));
            // The first close comes at 34 levels and hits index 1, so the root at index 0 is never
            // closed here.
            if (levels.size() > kOpenLevels + 1) levels[levels.size() - 1 - kOpenLevels].fd.reset();
            continue;
        }
        // Kept open past the pop, because Reopen needs it to look up "..".
        net::UniqueFd done = std::move(top.fd);
        levels.pop_back();
        // A level that is gone from its place is left with what it had.
        while (!levels.empty() && !levels.back().fd &&
               !Reopen(levels, levels.size() - 1, done.get()))
            levels.pop_back();
    }
}

void RemoveTree(int dirFd, const std::string& name) {
    net::UniqueFd sub(::openat(dirFd, name.c_str(), kFolderFlags));
    if (!sub) {
        ::unlinkat(dirFd, name.c_str(), 0);
        return;
    }
    // Names are collected before anything is deleted, since removing entries during readdir may
    // change what it returns.
    std::vector<std::string> names;
    if (int own = ::openat(sub.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); own >= 0) {
        if (DIR* dir = ::fdopendir(own)) {
            while (struct dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            ::closedir(dir);
        } else {
            ::close(own);
        }
    }
    for (const std::string& child : names) RemoveTree(sub.get(), child);
    sub.reset();
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace zavu
