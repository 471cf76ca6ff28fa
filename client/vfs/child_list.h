// ChildList: the entries of one folder in list order (the server's listing,
// then entries made here, appended), owned, with an index from the
// ASCII-folded name to the first entry of that name in list order (and,
// for names that differ only in letter case, one from the name as
// spelled), so that lookups do not scan and take one hash probe in the
// usual case.
//
// Memory: every node of the tree holds a ChildList, but only child lists
// have entries, so an empty one is a single pointer. The folded index keys
// by a hash of the folded name instead of a copy of it; the entry's own
// name decides, and two names of one hash count as twins.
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

    std::size_t Count() const { return parts_ ? parts_->items.size() : 0; }
    TFileInfo* At(std::size_t index) const { return parts_->items[index].get(); }
    const std::vector<std::unique_ptr<TFileInfo>>& Entries() const;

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
        TFileInfo* first = nullptr;  // the first entry in list order
        std::uint32_t count = 0;     // entries with this key
    };
    // Looks up by string_view without making a string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex = std::unordered_map<std::string, NameSlot, NameHash, std::equal_to<>>;
    // Hash of a name with ASCII letter case folded.
    static std::uint32_t FoldedKey(std::string_view name);
    // Counts the entry in the slot; it becomes the first when before it in list order.
    static void Take(NameSlot& slot, TFileInfo* entry) REQUIRES(gTreeLock);
    void Index(TFileInfo* entry) REQUIRES(gTreeLock);
    void Unindex(TFileInfo* entry, const std::string& name) REQUIRES(gTreeLock);
    // The first entry in list order, other than `except`, whose folded key
    // (with `spelled`: whose name) is the one given; and how many there are.
    std::pair<TFileInfo*, std::uint32_t> Scan(std::uint32_t key, const std::string* spelled,
                                              const TFileInfo* except) const REQUIRES(gTreeLock);

    struct Parts {
        std::vector<std::unique_ptr<TFileInfo>> items;
        // By FoldedKey: the first entry in list order.
        std::unordered_map<std::uint32_t, TFileInfo*> byFoldedKey;
        // By the name as spelled, only for entries whose folded key more
        // than one entry shares: a lone entry's slot above answers for its
        // spelling.
        NameIndex byName;
        std::uint64_t nextSequence = 0;
    };
    std::unique_ptr<Parts> parts_;  // made at the first entry
};

}  // namespace zavu
