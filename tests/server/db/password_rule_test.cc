// The one rule for passwords that are set: a student's new one and the
// teacher's initial one, and the store's length setting behind them.
#include "server/db/password_rule.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/db/zavu_disk_db.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

using Kind = PasswordProblem::Kind;

// Reduces a problem to its kind so that a case can be compared in one step. An empty result means
// the password is accepted.
std::optional<Kind> KindOf(const std::optional<PasswordProblem>& problem) {
    if (!problem) return std::nullopt;
    return problem->kind;
}

// The length is judged before the comparison with the initial password: "750284" is kInitial at a
// minimum of 6 but kTooShort at 8. The entries with control characters are all 8 long, so length
// can't be the reason they fail.
TEST(PasswordRuleTest, NewPasswords) {
    struct Case {
        std::string password;
        int minLength;
        std::optional<Kind> problem;
    } cases[] = {
        {"", 1, Kind::kTooShort},  // never empty, whatever the length
        {"1", 6, Kind::kTooShort},
        {"12345", 6, Kind::kTooShort},
        {"123456", 6, std::nullopt},
        {"新密码五字", 6, Kind::kTooShort},  // characters, not bytes
        {"新密码六个字", 6, std::nullopt},
        {"      ", 6, std::nullopt},  // spaces are characters
        {"750284", 6, Kind::kInitial},
        {"750284", 8, Kind::kTooShort},
        {"a\nbcdefg", 6, Kind::kCharacters},
        {"abc\rdefg", 6, Kind::kCharacters},
        {std::string("abc\0defg", 8), 6, Kind::kCharacters},
        {"1234567", 8, Kind::kTooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + " / " + std::to_string(c.minLength));
        EXPECT_EQ(KindOf(CheckNewPassword(c.password, c.minLength, "750284")), c.problem);
    }
}

// Stricter than the rule for new passwords: a space is refused here, as in "12 456", while six
// spaces pass there. Length is again counted in characters.
TEST(PasswordRuleTest, InitialPasswords) {
    struct Case {
        std::string password;
        std::optional<Kind> problem;
    } cases[] = {
        {"", Kind::kTooShort},           {"12345", Kind::kTooShort},
        {"123456", std::nullopt},        {"12 456", Kind::kCharacters},
        {"12\t3456", Kind::kCharacters}, {"初始密码六字", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KindOf(CheckInitialPassword(c.password, 6)), c.problem) << c.password;
}

TEST(PasswordRuleTest, TheStoreKeepsItsLengthAndInitialPassword) {
    testing::TempDir dir;
    const std::string file = (dir.path() / "zavuDisk.db").string();
    {
        // The block closes the first store before the file is opened again, so the values checked
        // below must have come from the file.
        auto db = TZavuDiskDb::OpenOrCreate(file);
        EXPECT_EQ(db->MinPasswordLength(), kDefaultMinPasswordLength);
        // The initial password of a fresh store must itself meet the minimum length, or the answer
        // would be kTooShort.
        EXPECT_EQ(KindOf(db->NewPasswordProblem(db->InitialPassword())), Kind::kInitial);
        db->SetMinPasswordLength(8);
        db->SetInitialPassword("secret-initial");
    }
    auto db = TZavuDiskDb::OpenOrCreate(file);
    EXPECT_EQ(db->MinPasswordLength(), 8);
    EXPECT_EQ(KindOf(db->NewPasswordProblem("1234567")), Kind::kTooShort);
    // Eight characters are just enough, and only the whole initial password is refused, not one
    // that begins with the former "750284".
    EXPECT_EQ(KindOf(db->NewPasswordProblem("750284ab")), std::nullopt);
    EXPECT_EQ(KindOf(db->NewPasswordProblem("secret-initial")), Kind::kInitial);
    // The stored minimum applies to the teacher's initial password too: 7 characters are one short
    // of 8.
    EXPECT_EQ(KindOf(db->InitialPasswordProblem("1234567")), Kind::kTooShort);
    db->SetMinPasswordLength(0);  // never below one character
    EXPECT_EQ(db->MinPasswordLength(), 1);
}

}  // namespace
}  // namespace zavu
