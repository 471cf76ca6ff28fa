/*
 * Checks the conversion between a list of UTF-8 lines and the bytes that carry it in a given code
 * page. Encoding ends every line with CR LF, while decoding also takes a lone CR or LF and a last
 * line without terminator. Both directions return an empty result when a character cannot be
 * converted, so the tests check the result before they read it.
 */
#include "common/wire/line_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codepage.h"

namespace zavu::wire {
namespace {

using Lines = std::vector<std::string>;

TEST(LineListTest, ChineseRoundTripThroughGbk) {
    // The empty last name must survive as a bare CR LF.
    const Lines names = {"张三", "李四 (二班)", "Wang Wu", ""};
    CodePage gbk(936);
    auto bytes = EncodeLineList(names, gbk);
    ASSERT_TRUE(bytes);
    // Two characters of two GBK bytes each, then CR LF, make the 6 bytes.
    EXPECT_EQ(bytes->substr(0, 6), "\xD5\xC5\xC8\xFD\r\n");
    auto back = DecodeLineList(*bytes, gbk);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, names);
}

TEST(LineListTest, WorkedBytesAndEmptyList) {
    auto bytes = EncodeLineList({"A1", "B2"}, CodePage(936));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "A1\r\nB2\r\n");
    // No lines give no bytes, unlike one empty line, which gives CR LF.
    EXPECT_EQ(*EncodeLineList({}, CodePage(936)), "");
    EXPECT_EQ(DecodeLineList("", CodePage(936))->size(), 0u);
}

struct DecodeCase {
    const char* name;
    std::string data;
    Lines lines;
};

TEST(LineListTest, DecodeSplitsAndByteOrderMarks) {
    // A byte order mark overrides the code page 936 passed in; the UTF-16 data contains zero bytes
    // and so needs its explicit length.
    const DecodeCase cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lone cr and lf", "a\rb\nc", {"a", "b", "c"}},
        {"blank line kept", "a\r\n\r\nb", {"a", "", "b"}},
        {"no final terminator", "a\r\nb", {"a", "b"}},
        {"utf8 bom", "\xEF\xBB\xBF\xE4\xB8\x80\r\n", {"一"}},
        {"utf16le bom", std::string("\xFF\xFE\x00\x4E\x0D\x00\x0A\x00", 8), {"一"}},
        {"utf16be bom", std::string("\xFE\xFF\x4E\x00\x00\x0D\x00\x0A", 8), {"一"}},
    };
    for (const auto& c : cases) {
        auto lines = DecodeLineList(c.data, CodePage(936));
        ASSERT_TRUE(lines) << c.name;
        EXPECT_EQ(*lines, c.lines) << c.name;
    }
}

TEST(LineListTest, BadBytesFailCleanly) {
    // 0x81 followed by 0x20 is no GBK character; a cut-off double byte neither.
    EXPECT_FALSE(DecodeLineList("ok\r\n\x81\x20\r\n", CodePage(936)));
    EXPECT_FALSE(DecodeLineList("\xD5", CodePage(936)));
    // The mark selects UTF-8, in which 0xFF never occurs.
    EXPECT_FALSE(DecodeLineList("\xEF\xBB\xBF\xFF\r\n", CodePage(936)));
    // A character GBK cannot hold cannot be sent.
    EXPECT_FALSE(EncodeLineList({"emoji \xF0\x9F\x98\x80"}, CodePage(936)));
    EXPECT_FALSE(EncodeLineList({"\xFF not utf8"}, CodePage(936)));
}

TEST(LineListTest, OtherCodePages) {
    EXPECT_TRUE(CodePage(936).Valid());
    EXPECT_TRUE(CodePage(65001).Valid());
    EXPECT_FALSE(CodePage(12345).Valid());
    auto bytes = EncodeLineList({"é"}, CodePage(1252));
    ASSERT_TRUE(bytes);
    // Two bytes in UTF-8 become one in code page 1252.
    EXPECT_EQ(*bytes, "\xE9\r\n");
}

}  // namespace
}  // namespace zavu::wire
