/*
 * Checks the path arithmetic that turns paths sent by a client into parts below a permitted
 * folder. PathInside yields what remains of a path under an area, SplitPattern cuts a pattern into
 * its folder and last part, and the Join functions build '/' paths from parts. Both '/' and '\\'
 * separate parts. The tests work on text alone and create no files, so the paths in the tables
 * need not exist.
 */
#include "server/net/win_path.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

// An empty PathParts means the path is the area itself, while std::nullopt means it lies outside
// or is malformed.
struct InsideCase {
    const char* path;
    const char* area;
    std::optional<PathParts> expected;
};

TEST(PathInsideTest, Table) {
    // Whole parts are compared after "." and ".." are resolved. For li\\d\\..\\e the d is dropped
    // and {"e"} remains, while li\\..\\wang leaves the area, and "lin" does not match "li".
    const InsideCase cases[] = {
        {"/srv/st\\7A\\li", "/srv/st\\7A\\li", PathParts{}},
        {"/srv/st\\7A\\li\\\\a.txt", "/srv/st\\7A\\li", PathParts{"a.txt"}},  // client's root form
        {"/srv/st\\7A\\li\\d\\e.txt", "/srv/st\\7A\\li", PathParts{"d", "e.txt"}},
        {"/srv/st/7A/li/d/e.txt", "/srv/st\\7A\\li", PathParts{"d", "e.txt"}},
        {"/srv//st\\\\7A///li\\.\\d\\", "/srv/st\\7A\\li", PathParts{"d"}},
        {"/srv/st\\7A\\li\\d\\..\\e", "/srv/st\\7A\\li", PathParts{"e"}},
        {"/srv/st\\7A\\li\\..\\wang\\e", "/srv/st\\7A\\li", std::nullopt},
        {"/srv/st\\7A\\li\\..", "/srv/st\\7A\\li", std::nullopt},
        {"/srv/st\\7A\\lin\\e", "/srv/st\\7A\\li", std::nullopt},  // prefix of a name
        {"/srv/st\\7A\\LI\\e", "/srv/st\\7A\\li", std::nullopt},   // case-sensitive
        {"/srv/st\\7A", "/srv/st\\7A\\li", std::nullopt},
        {"/srv/st\\7A\\li\\e", "", std::nullopt},  // empty area
        {"", "/srv/st\\7A\\li", std::nullopt},
        {"srv\\st\\7A\\li\\e", "/srv/st\\7A\\li", std::nullopt},      // relative
        {"/..\\srv/st\\7A\\li\\e", "/srv/st\\7A\\li", std::nullopt},  // above the root
        {"/pub\\x", "/pub/", PathParts{"x"}},
        {"/anything", "/", PathParts{"anything"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathInside(c.path, c.area), c.expected) << c.path << " in " << c.area;
    }
}

TEST(PathInsideTest, NulByteRefused) {
    // The length 9 keeps the bytes after the NUL. Without it the string would end at "/srv/a", a
    // valid path inside "/srv".
    std::string path("/srv/a\0/b", 9);
    EXPECT_EQ(SplitWindowsPath(path), std::nullopt);
    EXPECT_EQ(PathInside(path, "/srv"), std::nullopt);
}

TEST(SplitPatternTest, Table) {
    struct Case {
        const char* pattern;
        std::optional<PatternParts> expected;
    };
    // The cut falls at the last separator only, so of the two backslashes before "*" the first
    // stays in the folder. A pattern without a separator has no folder and gives std::nullopt.
    const Case cases[] = {
        {"/srv/st\\7A\\li\\\\*", PatternParts{"/srv/st\\7A\\li\\", "*"}},
        {"/pub\\a.txt", PatternParts{"/pub", "a.txt"}},
        {"/pub/sub/*.doc", PatternParts{"/pub/sub", "*.doc"}},
        {"/pub\\", PatternParts{"/pub", ""}},
        {"*", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = SplitPattern(c.pattern);
        // Stops here on a mismatch, so c.expected surely holds a value where it is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.pattern;
        if (got) {
            EXPECT_EQ(got->folder, c.expected->folder) << c.pattern;
            EXPECT_EQ(got->last, c.expected->last) << c.pattern;
        }
    }
}

TEST(JoinTest, RelativeAndAbsolute) {
    EXPECT_EQ(JoinRelative({}), ".");
    EXPECT_EQ(JoinRelative({"a", "b"}), "a/b");
    // The second argument limits how many leading parts are joined: 2 of the 3 here.
    EXPECT_EQ(JoinRelative({"a", "b", "c"}, 2), "a/b");
    EXPECT_EQ(JoinAbsolute({}), "/");
    EXPECT_EQ(JoinAbsolute({"srv", "st"}), "/srv/st");
}

}  // namespace
}  // namespace zavu
