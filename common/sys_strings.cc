/*
 * A list of text lines shared between threads, with one process-wide instance behind SysLog. Each
 * method holds FLock for its whole run, and readers get copies, so no reference to an item
 * outlives the lock.
 */
#include "common/sys_strings.h"

#include <stdexcept>

#include "common/wire/line_list.h"

namespace zavu {

void TSysStringS::Add(std::string value) {
    std::lock_guard lock(FLock);
    FItems.push_back(std::move(value));
    // One line comes in and at most one goes out, so the oldest is dropped once the list is full.
    if (FItems.size() > kMaxLines) FItems.erase(FItems.begin());
}

void TSysStringS::Delete(std::size_t index) {
    std::lock_guard lock(FLock);
    if (index >= FItems.size()) throw std::out_of_range("list index out of bounds");
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TSysStringS::Savetostream(std::string& stream, const CodePage& codePage) const {
    std::lock_guard lock(FLock);
    stream += wire::EncodeLineListLossy(FItems, codePage);
}

std::string TSysStringS::Text() const {
    std::lock_guard lock(FLock);
    std::string text;
    for (const auto& line : FItems) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::size_t TSysStringS::Count() const {
    std::lock_guard lock(FLock);
    return FItems.size();
}

std::string TSysStringS::Strings(std::size_t index) const {
    std::lock_guard lock(FLock);
    // The list may shrink between a caller's Count and this call; Lines gives one consistent copy
    // instead.
    if (index >= FItems.size()) throw std::out_of_range("list index out of bounds");
    return FItems[index];
}

std::vector<std::string> TSysStringS::Lines() const {
    std::lock_guard lock(FLock);
    return FItems;
}

void TSysStringS::Clear() {
    std::lock_guard lock(FLock);
    FItems.clear();
}

TSysStringS& SysLog() {
    // Built on the first call; C++ makes that initialization thread-safe.
    static TSysStringS log;
    return log;
}

}  // namespace zavu
