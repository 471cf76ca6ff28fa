/*
 * Converts whole lists at once where it can and falls back to smaller pieces only when that fails:
 * first line by line, then character by character within a failing line. Decoding converts all the
 * bytes to UTF-8 before looking for line ends, so one splitter serves every encoding.
 */
#include "common/wire/line_list.h"

#include <algorithm>

#include "common/text.h"

namespace zavu::wire {
namespace {

// Character by character, "?" for what the code page cannot hold.
std::string EncodeLineLossy(const std::string& line, const CodePage& codePage) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        auto lead = static_cast<unsigned char>(line[i]);
        // Only a guess from the lead byte: a stray continuation byte gets 2 and fails the validity
        // check below.
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::string_view ch(line.data() + i, std::min(len, line.size() - i));
        bool valid = IsValidUtf8(ch);
        auto bytes = valid ? codePage.FromUtf8(ch) : std::nullopt;
        out += bytes ? *bytes : std::string("?");
        // An unmappable character is skipped whole and gives one "?", while an invalid sequence
        // advances one byte at a time: a cut-off E4 BD at the end gives two.
        i += valid ? ch.size() : 1;
    }
    return out;
}

}  // namespace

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

std::string EncodeLineListLossy(const std::vector<std::string>& lines, const CodePage& codePage) {
    if (auto all = EncodeLineList(lines, codePage)) return *all;
    std::string data;
    for (const auto& line : lines) {
        auto one = EncodeLineList({line}, codePage);
        // A converted line already carries its CR LF; only the lossy form needs it added.
        data += one ? *one : EncodeLineLossy(line, codePage) + "\r\n";
    }
    return data;
}

std::optional<std::vector<std::string>> DecodeLineList(std::string_view data,
                                                       const CodePage& codePage) {
    std::optional<std::string> text;
    auto starts = [&](std::string_view bom) { return data.substr(0, bom.size()) == bom; };
    // A mark takes precedence over codePage and is cut off before conversion, so it does not end
    // up in the first line.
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
        // CR LF counts as one line end, but repeated ends make empty lines: "a\r\nb\n\nc" gives
        // "a", "b", "" and "c".
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Keeps a last line without a terminator; text that ends in one gets no extra empty line.
    if (start < t.size()) lines.emplace_back(t, start);
    return lines;
}

}  // namespace zavu::wire
