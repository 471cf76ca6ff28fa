/*
 * Turns the result of a collection into rows of text, then writes such rows either as CSV or as an
 * aligned table. SummaryTable decides what a cell says; CsvText and PlainTable know nothing of
 * students and accept rows of differing lengths. Quoting belongs to the CSV form alone, and column
 * widths to the terminal form.
 */
#include "server/lessons/summary_csv.h"

#include <algorithm>

namespace zavu {

namespace {

std::string LocalText(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Note(const CollectedStudent& s, const SummaryWords& words) {
    switch (s.state) {
        case CollectedStudent::State::kHandedIn:
            return "";
        case CollectedStudent::State::kMissing:
            return words.missing;
        case CollectedStudent::State::kEmpty:
            return words.empty;
        case CollectedStudent::State::kIncomplete: {
            std::string note = words.incomplete;
            // Gives for example "复制不完整 a.docx img/b.png". A failure with an empty path concerns
            // the student's folder itself and adds nothing.
            for (const CopyFailure& f : s.failures) note += (f.path.empty() ? "" : " " + f.path);
            return note;
        }
        case CollectedStudent::State::kNotReached:
            return words.notReached;
    }
    return "";
}

// Where a cell would start a formula in a spreadsheet.
bool LooksLikeFormula(const std::string& cell) {
    return !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
}

std::string CsvCell(std::string cell) {
    // The apostrophe goes in before the quoting, so that it lands inside the quotes: =1,2 becomes
    // "'=1,2".
    if (LooksLikeFormula(cell)) cell = "'" + cell;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Terminal columns of UTF-8 text: East Asian wide characters take two.
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. For "未" (E6 9C AA) this gives 6, then 0x19C, then 0x672A, which is in a wide
        // range.
        char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        // The second condition keeps a character cut off at the end of the text from being read
        // past it.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

}  // namespace

SummaryRows SummaryTable(const std::vector<CollectedStudent>& students,
                         const std::optional<std::time_t>& deadline, const SummaryWords& words,
                         std::string (*sizeText)(std::int64_t)) {
    SummaryRows rows;
    rows.emplace_back(words.header.begin(), words.header.end());
    // Column 3 is the size; its header changes together with the form of its cells.
    if (sizeText) rows[0][3] = words.size;
    for (const CollectedStudent& s : students) {
        // A student whose copy is incomplete did hand in; the note tells what is missing.
        const bool handedIn = s.state == CollectedStudent::State::kHandedIn ||
                              s.state == CollectedStudent::State::kIncomplete;
        // 0 means that no file gave a time: the change cell then stays empty and the work is not
        // called late.
        const bool changed = handedIn && s.stats.latestChange != 0;
        // An empty folder shows 0 files, while a missing or unreached student gets blank cells,
        // since nothing was counted there.
        const bool counted = handedIn || s.state == CollectedStudent::State::kEmpty;
        const auto bytes = static_cast<std::int64_t>(s.stats.bytes);
        // Stays empty without a deadline or without handed-in work. With a deadline of 10:00:00 a
        // change at 10:00:00 is in time and one at 10:00:01 is late.
        std::string late;
        if (deadline && handedIn)
            late = changed && s.stats.latestChange > *deadline ? words.yes : words.no;
        // The order of these cells must match the seven texts of words.header.
        rows.push_back({s.student, handedIn ? words.yes : words.no,
                        counted ? std::to_string(s.stats.files) : "",
                        !counted   ? ""
                        : sizeText ? sizeText(bytes)
                                   : std::to_string(bytes),
                        changed ? LocalText(s.stats.latestChange) : "", late, Note(s, words)});
    }
    return rows;
}

std::string CsvText(const SummaryRows& rows) {
    std::string text = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += ',';
            text += CsvCell(row[i]);
        }
        text += "\r\n";
    }
    return text;
}

std::string PlainTable(const SummaryRows& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Grows to the longest row so far and never shrinks, so a short row does not drop the
        // widths already found.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Two spaces part the columns: in a column of width 4, "是" takes two and is followed
            // by four spaces. The width is at least that of the cell, so the unsigned subtraction
            // cannot wrap. The last cell needs no padding.
            if (i + 1 < row.size()) line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + '\n';
    }
    return text;
}

}  // namespace zavu
