#include "client/vfs/child_list.h"

#include <algorithm>

#include "client/vfs/file_info.h"
#include "common/text.h"

namespace zavu {

ChildList::ChildList() = default;
ChildList::~ChildList() = default;

std::uint64_t ChildList::CaseBits(std::string_view name) {
    std::uint64_t bits = 0;
    const std::size_t n = std::min(name.size(), kCaseBitsLength);
    for (std::size_t i = 0; i < n; ++i) {
        bits |= static_cast<std::uint64_t>(name[i] >= 'A' && name[i] <= 'Z') << i;
    }
    return bits;
}

void ChildList::SetFirst(NameSlot& slot, TFileInfo* entry) {
    slot.first = entry;
    slot.firstCase = entry == nullptr ? 0 : CaseBits(entry->FFileName);
}

void ChildList::Take(NameSlot& slot, TFileInfo* entry) {
    if (slot.count++ == 0 || entry->sequence_ < slot.first->sequence_) SetFirst(slot, entry);
}

void ChildList::Index(TFileInfo* entry) {
    NameSlot& slot = byFoldedName_[AsciiLower(entry->FFileName)];
    // A twin arrives: from now on the spelling tells them apart.
    if (slot.count == 1) Take(byName_[slot.first->FFileName], slot.first);
    if (slot.count > 0) Take(byName_[entry->FFileName], entry);
    Take(slot, entry);
}

void ChildList::Unindex(TFileInfo* entry, const std::string& name) {
    const std::string key = AsciiLower(name);
    auto it = byFoldedName_.find(key);
    if (it == byFoldedName_.end()) return;
    const bool twins = it->second.count > 1;
    if (twins) Unindex(byName_, name, entry, false);
    Unindex(byFoldedName_, key, entry, true);
    // The last twin left is alone again: it leaves the index of spellings.
    it = byFoldedName_.find(key);
    if (twins && it->second.count == 1) {
        Unindex(byName_, it->second.first->FFileName, it->second.first, false);
    }
}

void ChildList::Unindex(NameIndex& index, const std::string& key, TFileInfo* entry, bool folded) {
    auto it = index.find(key);
    if (it == index.end()) return;
    if (--it->second.count == 0) {
        index.erase(it);
        return;
    }
    if (it->second.first != entry) return;
    // Rare: several entries share the key; find the next in order.
    TFileInfo* next = nullptr;
    for (const auto& item : items_) {
        if (item.get() != entry &&
            (folded ? AsciiLower(item->FFileName) : item->FFileName) == key &&
            (next == nullptr || item->sequence_ < next->sequence_)) {
            next = item.get();
        }
    }
    SetFirst(it->second, next);
}

void ChildList::Renamed(TFileInfo* entry, const std::string& oldName) {
    Unindex(entry, oldName);
    Index(entry);
}

TFileInfo* ChildList::Add(std::unique_ptr<TFileInfo> entry) {
    TFileInfo* raw = entry.get();
    raw->sequence_ = nextSequence_++;
    items_.push_back(std::move(entry));
    Index(raw);
    return raw;
}

std::unique_ptr<TFileInfo> ChildList::Remove(TFileInfo* entry) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [entry](const auto& item) { return item.get() == entry; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TFileInfo> owned = std::move(*it);
    items_.erase(it);
    Unindex(entry, entry->FFileName);
    return owned;
}

TFileInfo* ChildList::Find(std::string_view name, bool folded) const {
    // One lookup in the usual case: a folded name held by one entry only
    // tells both answers, as that entry is the only one that can be spelled
    // exactly so. Twins differing in letter case ask the exact index.
    auto it = byFoldedName_.find(AsciiLower(name));
    if (it == byFoldedName_.end()) return nullptr;
    const NameSlot& slot = it->second;
    if (slot.count == 1) {
        const bool exact = name.size() <= kCaseBitsLength ? slot.firstCase == CaseBits(name)
                                                          : slot.first->FFileName == name;
        return exact || folded ? slot.first : nullptr;
    }
    auto exact = byName_.find(name);
    if (exact != byName_.end()) return exact->second.first;
    return folded ? slot.first : nullptr;
}

}  // namespace zavu
