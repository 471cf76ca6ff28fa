#include "common/wire/line_list.h"

namespace zavu::wire {

std::optional<std::string> EncodeLineList(const std::vector<std::string>& lines,
                                          const CodePage& codePage) {
    std::string text;
    std::size_t total = 0;
    for (const auto& line : lines) total += line.size() + 2;
    text.reserve(total);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    // One conversion for the whole list: CR and LF are the same bytes in
    // every code page we speak.
    return codePage.FromUtf8(text);
}

std::optional<std::vector<std::string>> DecodeLineList(std::string_view data,
                                                       const CodePage& codePage) {
    std::optional<std::string> text;
    auto starts = [&](std::string_view bom) { return data.substr(0, bom.size()) == bom; };
    if (starts("\xEF\xBB\xBF")) {
        text = CodePage::Convert(data.substr(3), "UTF-8", "UTF-8");
    } else if (starts("\xFF\xFE")) {
        text = CodePage::Convert(data.substr(2), "UTF-16LE", "UTF-8");
    } else if (starts("\xFE\xFF")) {
        text = CodePage::Convert(data.substr(2), "UTF-16BE", "UTF-8");
    } else {
        text = codePage.ToUtf8(data);
    }
    if (!text) return std::nullopt;

    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string& t = *text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\r' && t[i] != '\n') continue;
        lines.emplace_back(t, start, i - start);
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < t.size()) lines.emplace_back(t, start);
    return lines;
}

}  // namespace zavu::wire
