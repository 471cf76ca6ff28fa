// ChildList: the entries of one folder in list order (the server's listing,
// then entries made here, appended), owned, with an index from the
// ASCII-folded name (and, for names that differ only in letter case, one
// from the name as spelled) to the first entry of that name in list order,
// so that lookups do not scan and take one hash probe in the usual case.
//
// Thread-safety: none of its own; the tree lock guards it with its node
// (GUARDED_BY there). The calls that read the entries' names require it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/vfs/tree_lock.h"

namespace zavu {

class TFileInfo;

class ChildList {
  public:
    ChildList();
    ~ChildList();
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;

    std::size_t Count() const { return items_.size(); }
    TFileInfo* At(std::size_t index) const { return items_[index].get(); }
    const std::vector<std::unique_ptr<TFileInfo>>& Entries() const { return items_; }

    // Appends an entry and takes ownership.
    TFileInfo* Add(std::unique_ptr<TFileInfo> entry) REQUIRES(gTreeLock);
    // Takes an entry out and hands back ownership; none when not held.
    std::unique_ptr<TFileInfo> Remove(TFileInfo* entry) REQUIRES(gTreeLock);
    // An entry held here changed its name from `oldName`.
    void Renamed(TFileInfo* entry, const std::string& oldName) REQUIRES(gTreeLock);

    // The first entry, in list order, spelled exactly so; with `folded`,
    // else the first whose name matches with ASCII letter case folded.
    TFileInfo* Find(std::string_view name, bool folded) const REQUIRES(gTreeLock);

  private:
    struct NameSlot {
        TFileInfo* first = nullptr;   // the first entry in list order
        std::uint64_t firstCase = 0;  // CaseBits of its name: a lookup spelled
                                      // otherwise need not read the entry
        std::uint32_t count = 0;      // entries with this key
    };
    // Looks up by string_view without making a string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex = std::unordered_map<std::string, NameSlot, NameHash, std::equal_to<>>;
    // Which of the first 64 bytes are ASCII capitals. Two names of one
    // folded form are spelled alike when these agree (and they are no longer).
    static std::uint64_t CaseBits(std::string_view name);
    static constexpr std::size_t kCaseBitsLength = 64;
    static void SetFirst(NameSlot& slot, TFileInfo* entry) REQUIRES(gTreeLock);
    // Counts the entry in the slot; it becomes the first when before it in list order.
    static void Take(NameSlot& slot, TFileInfo* entry) REQUIRES(gTreeLock);
    void Index(TFileInfo* entry) REQUIRES(gTreeLock);
    void Unindex(TFileInfo* entry, const std::string& name) REQUIRES(gTreeLock);
    void Unindex(NameIndex& index, const std::string& key, TFileInfo* entry, bool folded)
        REQUIRES(gTreeLock);

    std::vector<std::unique_ptr<TFileInfo>> items_;
    NameIndex byFoldedName_;  // by the name with ASCII letter case folded
    // By the name as spelled, only for names whose folded form more than
    // one entry shares: a lone entry's slot above answers for its spelling.
    NameIndex byName_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace zavu
