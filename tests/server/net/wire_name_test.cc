// Which names a listing can carry.
#include "server/net/wire_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zavu {
namespace {

TEST(WireNameTest, FitsListing) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case {
        std::string name;
        bool fits;
    };
    // The limit is 259 UTF-16 units, not bytes: 128 letters and 65 emoji take 388 bytes but only
    // 258 units, and fit. Names that are empty, hold a NUL or are not valid UTF-8 are refused at
    // any length. The NUL case gives its length, as a plain literal would end after "a".
    const Case cases[] = {
        {"a.txt", true},
        {"课堂 notes|v2.txt", true},
        {std::string(259, 'n'), true},
        {std::string(260, 'n'), false},
        {std::string(128, 'n') +
             [&] {
                 std::string s;
                 for (int i = 0; i < 65; ++i) s += emoji;
                 return s;
             }(),
         true},  // 128 + 130 = 258 units
        {std::string(129, 'n') +
             [&] {
                 std::string s;
                 for (int i = 0; i < 66; ++i) s += emoji;
                 return s;
             }(),
         false},  // 129 + 132 = 261 units
        {"bad\xff.txt", false},
        {"\xfe\xff", false},
        {"\xc0\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},  // a lone surrogate
        {"\xe8\xaf", false},      // cut short
        {std::string("a\0b", 3), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FitsListing(c.name), c.fits) << c.name;
}

}  // namespace
}  // namespace zavu
