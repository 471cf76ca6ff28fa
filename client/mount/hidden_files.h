// Files deleted or replaced while open, as the FUSE library shows them.
//
// The library's path-based interface cannot reach a file without a name,
// and the kernel asks for fstat, fchmod and futimens by name. So, unless
// hard_remove is set, the library keeps an open file that a program
// deletes or replaces under a hidden name (".fuse_hidden" and 16 hex
// digits, in the same folder) until its last close, and then deletes that
// name. The drive turns the hiding move into the delete it stands for (the
// name leaves the tree and the server at once) and keeps a handle of its
// own on the file under the hidden name, so that the library's calls by
// that name reach the node and its final delete lets it go.
//
// Thread-safety: any thread may call any operation.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zavu {

class HiddenFiles {
  public:
    // Whether the last component of a mount path is a name the library
    // hides open files under.
    static bool IsHiddenName(std::string_view path);

    // The handle kept under a hidden path's name.
    void Keep(std::string_view path, std::uint32_t handle);
    std::optional<std::uint32_t> Find(std::string_view path) const;
    // Forgets the name and hands back its handle, for closing.
    std::optional<std::uint32_t> Take(std::string_view path);

  private:
    // The library's names are unique per mount (node id and a counter), so
    // the name alone is the key: a move of the folder changes the path the
    // library asks with, never the name.
    static std::string_view NameOf(std::string_view path) {
        return path.substr(path.rfind('/') + 1);
    }

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint32_t> handles_;  // guarded by mutex_
};

}  // namespace zavu
