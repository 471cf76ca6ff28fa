/*
 * Asks one server for its class list and hands the sorted, labelled entries to a callback. Start
 * detaches the thread that Launch creates; that thread runs Fetch and passes the result to
 * postToMain inside a task. Errors end in silence at each level: Fetch turns exceptions into
 * nullopt, and the thread then posts nothing.
 */
#include "client/net/group_list_thread.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <numeric>

#include "client/net/zavu_client.h"
#include "common/text.h"
#include "common/wire/commands.h"

namespace zavu {
namespace {

// The user's collation (LC_COLLATE / LC_CTYPE from the environment), made
// once and never freed; C when the environment names no usable locale.
locale_t UserLocale() {
    // A static local is initialized once even when several fetch threads arrive here together.
    static const locale_t locale = [] {
        locale_t l = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

// The text in lower case as wide characters, ready for wcscoll_l.
std::wstring SortKey(const std::string& utf8, locale_t locale) {
    auto wide = CodePage::Convert(utf8, "UTF-8", "WCHAR_T");
    std::wstring key;
    // Text that does not convert is taken byte by byte, one wide character each, so the line still
    // gets a key and is not lost.
    if (wide && wide->size() % sizeof(wchar_t) == 0) {
        key.resize(wide->size() / sizeof(wchar_t));
        std::copy_n(wide->data(), wide->size(), reinterpret_cast<char*>(key.data()));
    } else {
        for (unsigned char c : utf8) key.push_back(static_cast<wchar_t>(c));
    }
    for (auto& c : key) c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale));
    return key;
}

void SortCaseInsensitive(std::vector<std::string>& lines) {
    locale_t locale = UserLocale();
    std::vector<std::wstring> keys;
    keys.reserve(lines.size());
    // Keys are made once per line, as converting inside the comparison would repeat the work many
    // times.
    for (const auto& line : lines) keys.push_back(SortKey(line, locale));
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions instead of lines, so keys and lines stay matched. For "b", "A" the keys are
    // "b", "a" and the order becomes 1, 0, which gives "A", "b". Lines that compare equal, such as
    // "Ab" and "AB" where the locale has them so, keep the server's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ::wcscoll_l(keys[a].c_str(), keys[b].c_str(), locale) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(lines.size());
    for (auto i : order) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
}

}  // namespace

std::optional<std::vector<std::string>> TGroupListThread::Fetch(const std::string& serverIP,
                                                                int serverPort, int timeOutMs,
                                                                const CodePage& codePage) {
    try {
        TZavuClient client(serverIP, serverPort, timeOutMs, codePage);
        std::vector<std::string> groups;
        if (!client.DoCommand(wire::GListCommand(), groups)) return std::nullopt;
        SortCaseInsensitive(groups);
        for (auto& group : groups) group += "(" + serverIP + ")";
        return groups;
    } catch (...) {
        return std::nullopt;
    }
}

std::thread TGroupListThread::Launch(std::string serverIP, int serverPort, int timeOutMs,
                                     CodePage codePage, PostToMain postToMain,
                                     AddGroups addGroups) {
    // The thread may outlive the caller, so it owns copies of everything it uses. The lambda is
    // mutable so that addGroups can be moved on into the task.
    return std::thread([serverIP = std::move(serverIP), serverPort, timeOutMs,
                        codePage = std::move(codePage), postToMain = std::move(postToMain),
                        addGroups = std::move(addGroups)]() mutable {
        // An exception that left the thread's function would terminate the whole process.
        try {
            auto entries = Fetch(serverIP, serverPort, timeOutMs, codePage);
            if (!entries) return;
            // The entries travel by value: nothing here is touched once
            // the task is posted, so the thread need not wait for it.
            postToMain([addGroups = std::move(addGroups), entries = std::move(*entries)]() mutable {
                addGroups(std::move(entries));
            });
        } catch (...) {
            // A failed fetch adds nothing.
        }
    });
}

void TGroupListThread::Start(std::string serverIP, int serverPort, int timeOutMs, CodePage codePage,
                             PostToMain postToMain, AddGroups addGroups) {
    try {
        // The returned thread is a temporary and must be detached at once, since destroying a
        // joinable std::thread terminates the process.
        Launch(std::move(serverIP), serverPort, timeOutMs, std::move(codePage),
               std::move(postToMain), std::move(addGroups))
            .detach();
    } catch (...) {
        // No thread could be made: like an unreachable server.
    }
}

}  // namespace zavu
