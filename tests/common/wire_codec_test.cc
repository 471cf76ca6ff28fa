/*
 * Checks the byte formats of the protocol against worked examples: command lines ended by CR LF,
 * file listings made of fixed-size records, and length-prefixed stream frames. Encoders are
 * compared with literal bytes, then decoders are run on the encoded output or on damaged input.
 * The two length prefixes use opposite byte orders, which several tests pin down. The parser tests
 * feed text in pieces, as reads from a connection would deliver it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/wire/command_line.h"
#include "common/wire/find_data.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu::wire {
namespace {

// Builds the string byte by byte, so zero bytes are kept and values above 0x7F need no cast in the
// lists.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The string must hold at least four bytes, as the copy does not check its length.
LengthBytes Head(const std::string& s) {
    LengthBytes b{};
    std::memcpy(b.data(), s.data(), 4);
    return b;
}

FindData SampleEntry() {
    FindData d;
    d.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    d.ftCreationTime = 0x01D5000011112222ull;
    d.ftLastAccessTime = 0x01D5000033334444ull;
    d.ftLastWriteTime = 0x01D5000055556666ull;
    // The size is 2^32 + 5, so its upper half (1) and lower half (5) differ and a swap of the two
    // would show.
    d.nFileSize = 0x100000005ull;
    d.cFileName = "作业 1.docx";
    return d;
}

TEST(WorkedBytesTest, GlistRequestAndReply) {
    EXPECT_EQ(BuildCommandLine("GLIST"), Bytes({0x47, 0x4C, 0x49, 0x53, 0x54, 0x0D, 0x0A}));
    auto frame = MakeStreamFrame(*EncodeLineList({"A1", "B2"}, CodePage(936)));
    ASSERT_TRUE(frame);
    // "A1" and "B2" with their CR LF pairs make 8 bytes, which the big-endian prefix states; the
    // prefix does not count itself.
    EXPECT_EQ(*frame, Bytes({0, 0, 0, 8, 0x41, 0x31, 0x0D, 0x0A, 0x42, 0x32, 0x0D, 0x0A}));
}

TEST(WorkedBytesTest, ListAndGetReplies) {
    EXPECT_EQ(EncodeListing({}), Bytes({0, 0, 0, 0}));
    auto one = EncodeListing({SampleEntry()});
    ASSERT_EQ(one.size(), 4 + kFindRecordSize);
    // The prefix gives the size of the records in bytes, not the number of entries: one record is
    // 592 bytes, 0x0250, sent low byte first.
    EXPECT_EQ(one.substr(0, 4), Bytes({0x50, 0x02, 0, 0}));
    EXPECT_EQ(*MakeStreamFrame(""), Bytes({0, 0, 0, 0}));
}

TEST(FindRecordTest, LayoutAndRoundTrip) {
    char record[kFindRecordSize];
    ASSERT_TRUE(EncodeFindRecord(SampleEntry(), record));
    // Offsets of the Windows structure, little-endian.
    EXPECT_EQ(std::string(record, 4), Bytes({0x20, 0, 0, 0}));
    // The upper 32 bits of the size come first, at offset 28, and the lower 32 bits follow at 32;
    // each half is little-endian in itself.
    EXPECT_EQ(std::string(record + 28, 8), Bytes({1, 0, 0, 0, 5, 0, 0, 0}));
    // The name starts at offset 44 in UTF-16LE: U+4F5C is stored as 5C 4F and U+4E1A as 1A 4E.
    EXPECT_EQ(std::string(record + 44, 4), Bytes({0x5C, 0x4F, 0x1A, 0x4E}));  // 作业
    auto back = DecodeFindRecord(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, SampleEntry());
}

TEST(FindRecordTest, NameLimits) {
    FindData d;
    char record[kFindRecordSize];
    // The name field has 260 units, one of them for the NUL, so 259 characters is the longest name
    // that fits.
    d.cFileName = std::string(259, 'x');
    EXPECT_TRUE(EncodeFindRecord(d, record));
    d.cFileName = std::string(260, 'x');
    EXPECT_FALSE(EncodeFindRecord(d, record)) << "no room for the NUL";
    // A record whose name fills the field without a NUL is refused.
    std::memset(record, 'x', sizeof record);
    EXPECT_FALSE(DecodeFindRecord(record));
}

TEST(ListingTest, RemainderIgnoredAndEndianness) {
    auto listing = EncodeListing({SampleEntry()});
    std::string records = listing.substr(4) + std::string(8, '\x7F');  // C = 600
    ASSERT_EQ(records.size(), 600u);
    // 600 bytes hold one whole record of 592; the 8 bytes left over are skipped and do not make
    // the listing invalid.
    auto entries = DecodeListingRecords(records);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].cFileName, "作业 1.docx");

    // The count is little-endian, a stream frame's length big-endian:
    // reading either the other way round gives a different number.
    EXPECT_EQ(DecodeListingCount(Head(listing)), 592u);
    EXPECT_NE(static_cast<std::uint32_t>(DecodeStreamFrameLength(Head(listing))), 592u);
    auto frame = *MakeStreamFrame("12345678");
    EXPECT_EQ(DecodeStreamFrameLength(Head(frame)), 8);
    // The frame's prefix 00 00 00 08 read as little-endian would be 0x08000000.
    EXPECT_NE(DecodeListingCount(Head(frame)), 8u);
}

TEST(StreamFrameTest, LengthLimits) {
    EXPECT_TRUE(EncodeStreamFrameLength(0x7FFFFFFF));
    EXPECT_FALSE(EncodeStreamFrameLength(0x80000000ull)) << "2 GiB is refused";
    // The length is read as a signed number, so four 0xFF bytes come out as -1 and not as a size
    // near 4 GiB.
    EXPECT_EQ(DecodeStreamFrameLength(Head(Bytes({0xFF, 0xFF, 0xFF, 0xFF}))), -1);
}

TEST(FileTimeTest, Conversions) {
    // File times count 100 ns steps from 1601, so the Unix epoch is already 11644473600 seconds
    // in.
    EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000ull);
    // The nanoseconds are a multiple of 100, the step of a file time, so the round trip loses
    // nothing: 123456700 ns is 1234567 steps.
    struct timespec ts {
        1700000000, 123456700
    };
    auto ft = TimespecToFileTime(ts);
    auto back = FileTimeToTimespec(ft);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, ts.tv_nsec);
}

// One table row: each piece goes to the parser in its own Feed call. The line and rest are
// compared only when the expected state is kComplete.
struct LineCase {
    const char* name;
    std::vector<std::string> pieces;
    CommandLineParser::State state;
    std::string line;
    std::string rest;
};

TEST(CommandLineParserTest, Table) {
    using S = CommandLineParser::State;
    // The limit counts the line without its CR LF. After a full-length line a CR may still begin
    // the terminator, so the parser waits, while any other byte there already makes the line too
    // long.
    const std::string max(kMaxCommandLine, 'a');
    const LineCase cases[] = {
        {"simple", {"GLIST\r\n"}, S::kComplete, "GLIST", ""},
        {"lone lf waits", {"GLIST\n"}, S::kNeedMore, "", ""},
        {"cr lf split over reads", {"LIST x\r", "\nrest"}, S::kComplete, "LIST x", "rest"},
        {"longest line", {max, "\r\n"}, S::kComplete, max, ""},
        {"one byte too long", {max + "a\r\n"}, S::kTooLong, "", ""},
        {"too long without terminator", {max, "ab"}, S::kTooLong, "", ""},
        {"cr at the limit waits for lf", {max + "\r"}, S::kNeedMore, "", ""},
    };
    for (const auto& c : cases) {
        CommandLineParser parser;
        for (const auto& p : c.pieces) parser.Feed(p);
        EXPECT_EQ(parser.state(), c.state) << c.name;
        if (c.state == S::kComplete) {
            EXPECT_EQ(parser.line(), c.line) << c.name;
            EXPECT_EQ(parser.rest(), c.rest) << c.name;
        }
    }
    // Bytes of an upload that arrived with the line are kept, NULs included.
    CommandLineParser upload;
    // The explicit length of 12 is needed because the text has NULs, at which a plain literal
    // would end: 7 bytes of command line and 5 of upload.
    upload.Feed(std::string("PUT a\r\n\0\0\0\x01z", 12));
    EXPECT_EQ(upload.rest(), std::string("\0\0\0\x01z", 5));
}

TEST(CommandSplitTest, WordsAndParameters) {
    // Only the first space separates word and parameter, so a path with spaces stays whole.
    auto c = SplitCommand("PUT \\\\srv\\a b.txt");
    EXPECT_EQ(c.word, "PUT");
    EXPECT_EQ(c.param, "\\\\srv\\a b.txt");
    EXPECT_EQ(SplitCommand("GLIST x").word, "GLIST");
    EXPECT_EQ(SplitCommand("list").word, "list");

    auto m = SplitMoveParam("a|b|c");
    EXPECT_EQ(m.oldPath, "a");
    EXPECT_EQ(m.newPath, "b|c");
    EXPECT_EQ(SplitMoveParam("only").newPath, "");

    // The first two spaces cut off group and user; everything after them is the password, its own
    // spaces included. "7A Tom  two" therefore gives " two".
    struct {
        const char* param;
        LoginParams want;
    } logins[] = {
        {"7A Tom secret word", {"7A", "Tom", "secret word"}},
        {"7A Tom", {"7A", "Tom", ""}},
        {"7A Tom ", {"7A", "Tom", ""}},
        {"7A", {"7A", "", ""}},
        {"7A Tom  two", {"7A", "Tom", " two"}},
    };
    for (const auto& l : logins) {
        auto got = SplitLoginParam(l.param);
        EXPECT_EQ(got.group, l.want.group) << l.param;
        EXPECT_EQ(got.userId, l.want.userId) << l.param;
        EXPECT_EQ(got.password, l.want.password) << l.param;
    }
}

}  // namespace
}  // namespace zavu::wire
