#include "client/vfs/child_list.h"

#include <algorithm>

#include "client/vfs/file_info.h"
#include "common/text.h"

namespace zavu {

ChildList::ChildList() = default;
ChildList::~ChildList() = default;

const std::vector<std::unique_ptr<TFileInfo>>& ChildList::Entries() const {
    static const std::vector<std::unique_ptr<TFileInfo>> kNone;
    return parts_ ? parts_->items : kNone;
}

std::uint32_t ChildList::FoldedKey(std::string_view name) {
    // FNV-1a over the folded bytes: no folded copy is made.
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        hash = (hash ^ static_cast<unsigned char>(folded)) * 16777619u;
    }
    return hash;
}

void ChildList::Take(NameSlot& slot, TFileInfo* entry) {
    if (slot.count++ == 0 || entry->sequence_ < slot.first->sequence_) slot.first = entry;
}

std::pair<TFileInfo*, std::uint32_t> ChildList::Scan(std::uint32_t key, const std::string* spelled,
                                                     const TFileInfo* except) const {
    TFileInfo* first = nullptr;
    std::uint32_t count = 0;
    for (const auto& item : parts_->items) {
        if (item.get() == except || FoldedKey(item->FFileName) != key) continue;
        if (spelled != nullptr && item->FFileName != *spelled) continue;
        ++count;
        if (first == nullptr || item->sequence_ < first->sequence_) first = item.get();
    }
    return {first, count};
}

void ChildList::Index(TFileInfo* entry) {
    auto [it, alone] = parts_->byFoldedKey.try_emplace(FoldedKey(entry->FFileName), entry);
    if (alone) return;
    TFileInfo*& first = it->second;
    // A twin arrives: from now on the spelling tells them apart.
    if (parts_->byName.find(first->FFileName) == parts_->byName.end()) {
        Take(parts_->byName[first->FFileName], first);
    }
    Take(parts_->byName[entry->FFileName], entry);
    if (entry->sequence_ < first->sequence_) first = entry;
}

void ChildList::Unindex(TFileInfo* entry, const std::string& name) {
    const std::uint32_t key = FoldedKey(name);
    auto it = parts_->byFoldedKey.find(key);
    if (it == parts_->byFoldedKey.end()) return;
    auto spelled = parts_->byName.find(name);
    if (spelled == parts_->byName.end()) {
        // It was alone under its key.
        if (it->second == entry) parts_->byFoldedKey.erase(it);
        return;
    }
    // Rare from here: twins. Find the next in order where it was first.
    if (--spelled->second.count == 0) {
        parts_->byName.erase(spelled);
    } else if (spelled->second.first == entry) {
        spelled->second.first = Scan(key, &name, entry).first;
    }
    const auto [next, left] = Scan(key, nullptr, entry);
    if (next == nullptr) {
        parts_->byFoldedKey.erase(it);
        return;
    }
    it->second = next;
    // The last twin left is alone again: it leaves the index of spellings.
    if (left == 1) parts_->byName.erase(next->FFileName);
}

void ChildList::Renamed(TFileInfo* entry, const std::string& oldName) {
    Unindex(entry, oldName);
    Index(entry);
}

TFileInfo* ChildList::Add(std::unique_ptr<TFileInfo> entry) {
    if (!parts_) parts_ = std::make_unique<Parts>();
    TFileInfo* raw = entry.get();
    raw->sequence_ = parts_->nextSequence++;
    parts_->items.push_back(std::move(entry));
    Index(raw);
    return raw;
}

std::unique_ptr<TFileInfo> ChildList::Remove(TFileInfo* entry) {
    if (!parts_) return nullptr;
    auto& items = parts_->items;
    auto it = std::find_if(items.begin(), items.end(),
                           [entry](const auto& item) { return item.get() == entry; });
    if (it == items.end()) return nullptr;
    std::unique_ptr<TFileInfo> owned = std::move(*it);
    items.erase(it);
    Unindex(entry, entry->FFileName);
    return owned;
}

TFileInfo* ChildList::Find(std::string_view name, bool folded) const {
    if (!parts_) return nullptr;
    const std::uint32_t key = FoldedKey(name);
    auto it = parts_->byFoldedKey.find(key);
    if (it == parts_->byFoldedKey.end()) return nullptr;
    TFileInfo* first = it->second;
    // One lookup in the usual case: a key held by one entry only tells
    // both answers. Twins (of letter case, or of the key) ask the exact
    // index.
    if (!parts_->byName.empty()) {
        auto exact = parts_->byName.find(name);
        if (exact != parts_->byName.end()) return exact->second.first;
    }
    if (first->FFileName == name) return first;
    if (!folded) return nullptr;
    if (AsciiEqualsIgnoreCase(first->FFileName, name)) return first;
    // Only two names of one key that differ beyond letter case get here.
    for (const auto& item : parts_->items) {
        if (AsciiEqualsIgnoreCase(item->FFileName, name)) return item.get();
    }
    return nullptr;
}

}  // namespace zavu
