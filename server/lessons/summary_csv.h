// The summary of a collection: one row per student (name, handed in,
// files, bytes, last change, late, note), as a table for the terminal and
// as summary.csv, UTF-8 with a byte-order mark and CR LF line ends so that
// spreadsheet programs open it as it is.
//
// Thread-safe: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "server/lessons/tree_copy.h"

namespace zavu {

struct CollectedStudent {
    // kEmpty: the folder is there but holds no file.
    enum class State { kHandedIn, kMissing, kEmpty, kIncomplete, kNotReached };
    std::string student;
    State state = State::kMissing;
    std::string found;  // the student's folder as named on disk
    CopyStats stats;
    std::vector<CopyFailure> failures;
};

// The texts of the table; the caller translates them.
struct SummaryWords {
    std::array<std::string, 7> header = {"姓名",     "已交", "文件数", "字节数",
                                         "最后修改", "迟交", "备注"};
    std::string yes = "是", no = "否";
    std::string missing = "未交";
    std::string empty = "空文件夹";
    std::string size = "大小";  // the size column's header when sizes are shown in units
    std::string incomplete = "复制不完整";  // some files could not be copied
    std::string notReached = "未收取（磁盘已满）";
    std::string unfinished = "收取未完成";  // first cell of the last row of one that did not finish
};

using SummaryRows = std::vector<std::vector<std::string>>;

// Header and one row per student. The late column is empty without a
// deadline; a change after the deadline's minute began is late. Sizes are
// bytes (for spreadsheets), or `sizeText`'s text under words.size.
SummaryRows SummaryTable(const std::vector<CollectedStudent>& students,
                         const std::optional<std::time_t>& deadline, const SummaryWords& words,
                         std::string (*sizeText)(std::int64_t) = nullptr);

// The rows as CSV: byte-order mark, CR LF, fields quoted where needed, and
// a cell that a spreadsheet would take for a formula made plain text.
std::string CsvText(const SummaryRows& rows);

// The rows as aligned columns for a terminal (wide characters count two).
std::string PlainTable(const SummaryRows& rows);

}  // namespace zavu
