/*
 * Checks how the results of a collection become a table for the teacher, and how a deadline is
 * read. Rows built in memory go through SummaryTable, which fills the cells, and then through
 * CsvText, which quotes them for a spreadsheet; PlainTable aligns cells for reading as text.
 * ParseDeadline supplies the times, so lateness is tested with the same values a typed deadline
 * gives.
 */
#include "server/lessons/summary_csv.h"

#include <gtest/gtest.h>

#include "server/lessons/collect.h"

namespace zavu {
namespace {

// Failures stay empty here and are added by the test. A missing student has zeros in the counts
// and the time, so the blank cells expected for Anna must come from the state, not from the
// numbers.
CollectedStudent Row(std::string name, CollectedStudent::State state, std::uint64_t files = 0,
                     std::uint64_t bytes = 0, std::time_t change = 0) {
    CollectedStudent row;
    row.student = std::move(name);
    row.state = state;
    row.stats.files = files;
    row.stats.bytes = bytes;
    row.stats.latestChange = change;
    return row;
}

TEST(SummaryCsvTest, RowsSayWhoHandedInAndWhoIsLate) {
    const std::time_t deadline = *ParseDeadline("2024-03-05 10:00");
    using State = CollectedStudent::State;
    std::vector<CollectedStudent> rows = {
        Row("张三", State::kHandedIn, 2, 300, deadline),   // at the minute: on time
        Row("Tom", State::kHandedIn, 1, 5, deadline + 1),  // a second after: late
        Row("Anna", State::kMissing),
        Row("=cmd|' /C calc'!A0", State::kEmpty),
    };
    rows.push_back(Row("Ben", State::kIncomplete, 1, 10, deadline - 60));
    rows.back().failures.push_back({"sub/a.txt", 28});

    // The header is row 0 and students keep their order, so student i is at table[i + 1] and five
    // students make six rows.
    const SummaryRows table = SummaryTable(rows, deadline, SummaryWords{});
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[0][0], "姓名");
    EXPECT_EQ(table[1], (std::vector<std::string>{"张三", "是", "2", "300", "2024-03-05 10:00:00",
                                                  "否", ""}));
    EXPECT_EQ(table[2][5], "是");
    EXPECT_EQ(table[3], (std::vector<std::string>{"Anna", "否", "", "", "", "", "未交"}));
    // An empty folder is there, but nothing is handed in.
    EXPECT_EQ(table[4],
              (std::vector<std::string>{"=cmd|' /C calc'!A0", "否", "0", "0", "", "", "空文件夹"}));
    EXPECT_EQ(table[5][6], "复制不完整 sub/a.txt");

    // Without a deadline nobody is called late or on time.
    EXPECT_EQ(SummaryTable(rows, std::nullopt, SummaryWords{})[2][5], "");

    const std::string csv = CsvText(table);
    // The UTF-8 byte order mark lets spreadsheet programs such as Excel recognise the encoding;
    // without it the Chinese cells could be read in a local code page.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\r\nTom,是,1,5,2024-03-05 10:00:01,是,\r\n"), std::string::npos) << csv;
    // A name a spreadsheet would run as a formula stays text.
    EXPECT_NE(csv.find("\r\n'=cmd|' /C calc'!A0,否,0,0,,,空文件夹\r\n"), std::string::npos) << csv;

    // For people: sizes in units under their own header.
    const SummaryRows shown = SummaryTable(rows, deadline, SummaryWords{},
                                           [](std::int64_t b) { return std::to_string(b) + " u"; });
    // Passing a formatter changes the header as well as the cells. Anna's cell stays blank because
    // she has no folder to measure, while the empty folder has a real size and shows 0 u.
    EXPECT_EQ(shown[0][3], "大小");
    EXPECT_EQ(shown[1][3], "300 u");
    EXPECT_EQ(shown[3][3], "");
    EXPECT_EQ(shown[4][3], "0 u");
}

TEST(SummaryCsvTest, CellsWithSeparatorsAreQuotedAndTheTableIsAligned) {
    const SummaryRows rows = {{"名字", "b"}, {"a,\"x\"", "line\nbreak"}};
    // A quote inside a cell is doubled and the cell is quoted. The line feed in the second cell
    // stays as it is; only the ends of rows are CR LF.
    EXPECT_EQ(CsvText(rows), "\xEF\xBB\xBF名字,b\r\n\"a,\"\"x\"\"\",\"line\nbreak\"\r\n");
    // Padding goes by width on screen, not by bytes: 名字 takes four columns and abcde five, so
    // three and two spaces bring both second cells to column seven. The last column is not padded.
    EXPECT_EQ(PlainTable({{"名字", "b"}, {"abcde", "c"}}), "名字   b\nabcde  c\n");
}

TEST(SummaryCsvTest, DeadlinesAreReadStrictly) {
    // 2024 is a leap year, so 29 February exists; the same day in 2023 must fail rather than roll
    // over to 1 March.
    EXPECT_TRUE(ParseDeadline("2024-02-29 23:59"));
    for (const char* bad : {"2024-02-30 10:00", "2023-02-29 10:00", "2024-13-01 10:00",
                            "2024-03-05 24:00", "2024-03-05 10:60", "2024-3-5 10:00",
                            "2024-03-05T10:00", "2024-03-05 10:00:00", "", "tomorrow"}) {
        EXPECT_FALSE(ParseDeadline(bad)) << bad;
    }
    // "HH:MM" is a time of the given day, and only with one.
    const std::time_t morning = *ParseDeadline("2024-03-05 08:17");
    // The time is put on the calendar day of the second argument, even when it has already passed:
    // 00:00 is before 08:17 and still means the 5th, not the next midnight. A full date ignores
    // that day.
    EXPECT_EQ(ParseDeadline("16:00", morning), ParseDeadline("2024-03-05 16:00"));
    EXPECT_EQ(ParseDeadline("00:00", morning), ParseDeadline("2024-03-05 00:00"));
    EXPECT_EQ(ParseDeadline("2024-03-06 09:00", morning), ParseDeadline("2024-03-06 09:00"));
    EXPECT_FALSE(ParseDeadline("16:00"));
    for (const char* bad : {"24:00", "9:00", "16:0", "16-00", "ab:cd"}) {
        EXPECT_FALSE(ParseDeadline(bad, morning)) << bad;
    }
}

}  // namespace
}  // namespace zavu
