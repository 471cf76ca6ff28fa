// The client's command builders against the server's own parser: every
// line a builder makes splits back into what was put in.
#include "common/wire/commands.h"

#include <gtest/gtest.h>

#include "common/wire/command_line.h"

namespace zavu::wire {
namespace {

TEST(CommandsTest, PathCommandsSplitBackIntoWordAndPath) {
    const std::string path = "/srv/s\\A1\\文件 #1\\😀 a%b.txt";
    struct Case {
        std::string line;
        const char* word;
        std::string param;
    } cases[] = {
        {ListCommand(path), "LIST", path + "\\*"},
        {GetCommand(path), "GET", path},
        {PutCommand(path), "PUT", path},
        {MkdirCommand(path), "MKDIR", path},
        {DeleteCommand(path), "DELETE", path},
        {UListCommand("初一(1)班"), "ULIST", "初一(1)班"},
        {GListCommand(), "GLIST", ""},
    };
    for (const auto& c : cases) {
        Command split = SplitCommand(c.line);
        EXPECT_EQ(split.word, c.word) << c.line;
        EXPECT_EQ(split.param, c.param) << c.line;
    }
}

TEST(CommandsTest, MoveSplitsAtItsOneBar) {
    auto line = MoveCommand("\\r\\a b.txt", "\\r\\x|y.txt");
    ASSERT_TRUE(line.has_value());
    MoveParams move = SplitMoveParam(SplitCommand(*line).param);
    EXPECT_EQ(move.oldPath, "\\r\\a b.txt");
    EXPECT_EQ(move.newPath, "\\r\\x|y.txt");
    // An old path with a bar would move the wrong file: not built.
    EXPECT_FALSE(MoveCommand("\\r\\p|q.txt", "\\r\\n.txt").has_value());
}

TEST(CommandsTest, AccountLinesKeepSpacesInThePassword) {
    for (auto build : {&LoginCommand, &ChgPswCommand}) {
        std::string line = build("7A", "li", " my  pass ");
        LoginParams login = SplitLoginParam(SplitCommand(line).param);
        EXPECT_EQ(login.group, "7A");
        EXPECT_EQ(login.userId, "li");
        EXPECT_EQ(login.password, " my  pass ");
    }
    EXPECT_EQ(SplitCommand(LoginCommand("7A", "li", "pw")).word, "LOGIN");
    EXPECT_EQ(SplitCommand(ChgPswCommand("7A", "li", "pw")).word, "CHGPSW");
}

}  // namespace
}  // namespace zavu::wire
