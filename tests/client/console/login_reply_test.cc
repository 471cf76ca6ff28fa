// Class-list entries, command lines, the LOGIN reply and the password-change
// checks of the login window.
#include "client/console/core/login_reply.h"

#include <gtest/gtest.h>

#include "common/wire/commands.h"

namespace zavu {
namespace {

TEST(ClassEntry, TakesTheAddressFromTheLastParentheses) {
    struct Case {
        const char* entry;
        const char* className;
        const char* server;
    } cases[] = {
        {"A1(127.0.0.1)", "A1", "127.0.0.1"},
        {"初一(1)班(192.0.2.10)", "初一(1)班", "192.0.2.10"},
        {"two words(10.0.0.2)", "two words", "10.0.0.2"},
        {"(10.0.0.2)", "", "10.0.0.2"},
        {"noaddress", "noaddress", ""},
        {"A1(10.0.0.2", "A1", "10.0.0.2"},
    };
    for (const auto& c : cases) {
        ClassEntry entry = ParseClassEntry(c.entry);
        EXPECT_EQ(entry.className, c.className) << c.entry;
        EXPECT_EQ(entry.server, c.server) << c.entry;
    }
}

// The fields are joined with single spaces, and non-ASCII names go through unchanged.
TEST(LoginCommands, AreBuiltAsTyped) {
    EXPECT_EQ(wire::UListCommand("初一(1)班"), "ULIST 初一(1)班");
    EXPECT_EQ(wire::LoginCommand("A1", "张三", "pw"), "LOGIN A1 张三 pw");
    EXPECT_EQ(wire::ChgPswCommand("A1", "张三", "new"), "CHGPSW A1 张三 new");
}

TEST(LoginReply, NeedsFiveLines) {
    using Lines = std::vector<std::string>;
    EXPECT_FALSE(ParseLoginReply(Lines{}));
    EXPECT_FALSE(ParseLoginReply(Lines{"/r\\A1\\s1", "/pub", "s1", "资源"}));
    // Position alone decides which field a line fills.
    auto five = ParseLoginReply(Lines{"/r\\A1\\s1", "/pub", "s1", "资源", "2024-05-06 08:00:00"});
    ASSERT_TRUE(five) << "exactly five lines are a login";
    EXPECT_EQ(five->ownFolder, "/r\\A1\\s1");
    EXPECT_EQ(five->resourcesFolder, "/pub");
    EXPECT_EQ(five->userName, "s1");
    EXPECT_EQ(five->resourcesLabel, "资源");
    EXPECT_EQ(five->serverTime, "2024-05-06 08:00:00");
    // Lines after the fifth do not spoil a login.
    EXPECT_TRUE(ParseLoginReply(Lines{"a", "b", "c", "d", "e", "f", "g"}));
}

// The old password is checked before the other two rules: "bad" with an empty new password and "x"
// repeated breaks all three, yet only the old password is reported. Case counts, so "PW" does not
// match "pw". A nullopt message means the change is accepted.
TEST(PasswordChange, ChecksInOrderWithExactComparisons) {
    struct Case {
        const char *old, *fresh, *repeated;
        std::optional<std::string> message;
    } cases[] = {
        {"pw", "n1", "n1", std::nullopt},  {"PW", "n1", "n1", "密码不正确!"},
        {"", "n1", "n1", "密码不正确!"},   {"pw", "n1", "N1", "二次输入的新密码不一致!"},
        {"pw", "", "", "新密码不能为空!"}, {"bad", "", "x", "密码不正确!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckPasswordChange("pw", c.old, c.fresh, c.repeated), c.message)
            << c.old << "|" << c.fresh << "|" << c.repeated;
    }
}

}  // namespace
}  // namespace zavu
