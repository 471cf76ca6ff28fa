/*
 * Splits class texts into names and decides whether one admits a class. ClassSeparatorAt alone
 * defines the separators and their byte lengths; HasClassSeparator and SplitClassText step through
 * the text with it, so a new separator needs adding only there.
 */
#include "server/db/class_text.h"

#include <algorithm>

namespace zavu {

std::size_t ClassSeparatorAt(std::string_view text) {
    if (text.empty()) return 0;
    // A tab too: the editor's cell may hold one; names refuse it as a control.
    if (std::string_view(" ,;\t").find(text.front()) != std::string_view::npos) return 1;
    for (std::string_view wide : {"，", "、", "；"}) {
        if (text.starts_with(wide)) return wide.size();
    }
    return 0;
}

bool HasClassSeparator(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ClassSeparatorAt(name.substr(i)) > 0) return true;
    }
    return false;
}

std::vector<std::string> SplitClassText(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    // Empty parts are dropped: "A,, B" gives "A" and "B".
    auto endName = [&] {
        if (!current.empty()) names.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t separator = ClassSeparatorAt(text.substr(i)); separator > 0) {
            endName();
            i += separator;
        } else {
            current += text[i++];
        }
    }
    // The last name has no separator after it to end it.
    endName();
    return names;
}

bool ClassTextAdmits(std::string_view classText, std::string_view group) {
    if (classText == "*") return true;
    // Without this test an empty class text would equal an empty group and admit it.
    if (group.empty()) return false;
    if (classText == group) return true;
    const auto names = SplitClassText(classText);
    return std::find(names.begin(), names.end(), group) != names.end();
}

}  // namespace zavu
