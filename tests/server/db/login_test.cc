// LOGIN: admission by the current class, the account lookup and the password
// check, including legacy plain-text rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db_test_util.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

using testing::StoreTest;
using Names = std::vector<std::string>;

// Puts the clock inside the 8:00 to 9:40 period that several tests add, and plants account rows
// directly in the table.
class LoginTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Day 2 is Tuesday, the weekday given to the time table rows in these tests.
        clock->Set(2, 8, 30);
    }
    // Writes the password column as given, without hashing. This is how tests get legacy
    // plain-text rows, two rows with one id, or a class with an empty name.
    void AddUser(const std::string& group, const std::string& id, const std::string& name,
                 const std::string& stored) {
        Sql("INSERT INTO Users (UserId, UserName, PassWord, GroupName) VALUES (?, ?, ?, ?)",
            {id, name, stored, group});
    }
};

// A class is admitted by a name the period lists, never by a part of one.
TEST_F(LoginTest, AdmissionByTheNamesThePeriodLists) {
    // The names are close to each other on purpose: "7" and "A" are parts of "7A", "7a" differs
    // only in case, and "7A,7B" contains a separator itself. Each class has the same account and
    // password, so only admission can change the result.
    const std::vector<std::string> groups{"7A", "7B", "7", "7C", "A", "A1", "7a", "", "7A,7B"};
    for (const std::string& group : groups) AddUser(group, "tom", "Tom", "pw");
    struct Case {
        const char* classText;
        std::vector<std::string> admitted;
    } cases[] = {
        {"7A 7B", {"7A", "7B"}},
        {"7A,7B", {"7A", "7B", "7A,7B"}},  // a class from before the rule keeps its period
        {"7A，7B", {"7A", "7B"}},
        {"7A、 7B", {"7A", "7B"}},
        {"7A;7C", {"7A", "7C"}},
        {"A1", {"A1"}},
        {"7", {"7"}},
        {"*", {"7A", "7B", "7", "7C", "A", "A1", "7a", "", "7A,7B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classText);
        // Without this the period of the case before would go on admitting its classes.
        db->DeleteTimeTableAll();
        db->AddTimeTable(2, "8:00", "9:40", c.classText);
        db->SetCurrWeekTemp(-1);  // refresh now
        for (const std::string& group : groups) {
            // Classes that are not listed must be refused too: "7A 7B" has to turn away "7", "A"
            // and "7a".
            const bool admitted =
                std::find(c.admitted.begin(), c.admitted.end(), group) != c.admitted.end();
            EXPECT_EQ(db->Login(group, "tom", "pw").ok, admitted) << group;
        }
    }
}

TEST_F(LoginTest, NoCurrentClassAdmitsNobodyPausedAdmitsEveryone) {
    AddUser("7A", "tom", "Tom", "pw");
    AddUser("", "x", "X", "pw");
    EXPECT_FALSE(db->Login("7A", "tom", "pw").ok);  // empty time table, not paused
    db->SetStopTimeTable(true);
    EXPECT_TRUE(db->Login("7A", "tom", "pw").ok);
    // A stopped time table admits even the class with the empty name.
    EXPECT_TRUE(db->Login("", "x", "pw").ok);
}

// One account has a hashed password and the other a plain-text one, and both must be compared
// exactly, including case and trailing spaces. Text with quotes in it has to be handled as plain
// data: as the right password it logs in, otherwise it is just a wrong one.
TEST_F(LoginTest, PasswordAndIdMustMatchExactly) {
    db->SetStopTimeTable(true);
    Names batch{"Tom"};
    db->AddUser(batch, "7A", "");
    db->ChangePSW("7A", "Tom", "Pa ss'w\"d");
    AddUser("7A", "legacy", "Legacy", "Secret");
    struct Case {
        const char* id;
        const char* pw;
        bool ok;
    } cases[] = {
        {"Tom", "Pa ss'w\"d", true},  {"Tom", "pa ss'w\"d", false},  {"Tom", "Pa ss'w\"d ", false},
        {"tom", "Pa ss'w\"d", false}, {"Tom", "' or '1'='1", false}, {"Tom", "", false},
        {"legacy", "Secret", true},   {"legacy", "secret", false},   {"legacy", "Secret ", false},
        {"' or 1=1 --", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.pw);
        EXPECT_EQ(db->Login("7A", c.id, c.pw).ok, c.ok);
    }
}

// What counts is how many rows fit both id and password. Both twin rows fit "same", so the login
// can't tell which is meant and fails. sam also has two rows, but "two" fits only the second.
TEST_F(LoginTest, ExactlyOneMatchingAccountIsNeeded) {
    db->SetStopTimeTable(true);
    AddUser("7A", "twin", "Twin 1", "same");
    AddUser("7A", "twin", "Twin 2", "same");
    EXPECT_FALSE(db->Login("7A", "twin", "same").ok);
    // Duplicates stay duplicates after hashing: still refused.
    Names batch{"dup"};
    db->AddUser(batch, "7A", "");
    // Copies the stored hash as well, so both rows accept the same password.
    Exec(
        "INSERT INTO Users (UserId, UserName, PassWord, GroupName) "
        "SELECT UserId, 'dup 2', PassWord, GroupName FROM Users WHERE UserId='dup'");
    EXPECT_FALSE(db->Login("7A", "dup", "750284").ok);
    // Same id, different passwords: the one that matches logs in.
    AddUser("7B", "sam", "Sam 1", "one");
    AddUser("7B", "sam", "Sam 2", "two");
    EXPECT_EQ(db->Login("7B", "sam", "two").userName, "Sam 2");
}

TEST_F(LoginTest, NullPasswordNeverMatches) {
    db->SetStopTimeTable(true);
    Exec(
        "INSERT INTO Users (UserId, UserName, PassWord, GroupName) "
        "VALUES ('n', 'N', NULL, '7A')");
    // The empty password is the one that would match if NULL were read as empty text.
    EXPECT_FALSE(db->Login("7A", "n", "").ok);
}

TEST_F(LoginTest, LegacyPlainPasswordIsHashedAtFirstLogin) {
    db->SetStopTimeTable(true);
    AddUser("7A", "tom", "Tom", "it's me");
    EXPECT_FALSE(db->Login("7A", "tom", "wrong").ok);
    EXPECT_EQ(StoredPassword("7A", "tom"), "it's me");  // a failure rewrites nothing

    EXPECT_TRUE(db->Login("7A", "tom", "it's me").ok);
    const std::string stored = StoredPassword("7A", "tom");
    EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
    EXPECT_TRUE(db->Login("7A", "tom", "it's me").ok);
    // Argon2id hashes normally carry a fresh random salt, so the unchanged text shows that the
    // second login checked the hash and didn't write a new one.
    EXPECT_EQ(StoredPassword("7A", "tom"), stored);
    EXPECT_FALSE(db->Login("7A", "tom", "wrong").ok);
    // The mark depends on the password itself: "it's me" is not the initial one, so hashing it
    // must not set the mark.
    EXPECT_FALSE(db->Users("7A")[0].hasInitialPassword);

    // A legacy row holding the initial password keeps its "initial" mark.
    AddUser("7A", "ann", "Ann", "750284");
    EXPECT_TRUE(db->Login("7A", "ann", "750284").ok);
    EXPECT_TRUE(StoredPassword("7A", "ann").starts_with("$argon2id$"));
    // ann was added after tom and is the second row here.
    EXPECT_TRUE(db->Users("7A")[1].hasInitialPassword);
}

TEST_F(LoginTest, ResultCarriesNameAndDataHostOfTheCurrentRow) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    // The host and port are set by SQL because the AddTimeTable call above passes neither. The
    // port is written as a number and comes back as text.
    Exec("UPDATE TimeTable SET ServerIP='10.0.0.5', ServerPort=8080");
    AddUser("7A", "s01", "张三", "pw");
    LoginResult r = db->Login("7A", "s01", "pw");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.userName, "张三");
    EXPECT_EQ(r.dataHost, "10.0.0.5");
    EXPECT_EQ(r.dataPort, "8080");

    LoginResult fail = db->Login("7A", "s01", "nope");
    EXPECT_FALSE(fail.ok);
    // A refused login must not reveal the student's name or the data host.
    EXPECT_TRUE(fail.userName.empty() && fail.dataHost.empty() && fail.dataPort.empty());
}

// Ann's password with Bob's id must fail, and Bob's login must bring Bob's name although Ann's row
// was added first.
TEST_F(LoginTest, LoginAnswersWithTheMatchingRowOfItsClass) {
    db->SetStopTimeTable(true);
    AddUser("7A", "a", "Ann", "x");
    AddUser("7A", "b", "Bob", "y");
    LoginResult ok = db->Login("7A", "b", "y");
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.userName, "Bob");
    // With the time table stopped the current group is "*", so the answer has to come from the
    // class in the request.
    EXPECT_EQ(db->CurrentGroup().GroupName, "*");
    EXPECT_FALSE(db->Login("7A", "b", "x").ok);
}

TEST_F(LoginTest, UnreadableTimeTableRowFailsTheLogin) {
    AddUser("7A", "tom", "Tom", "pw");
    // The doubled quote is SQL for a single one, so the stored time reads 8 o'clock.
    Exec(
        "INSERT INTO TimeTable (Week, BeginTime, EndTime, GroupName) "
        "VALUES (2, '8 o''clock', '9:40', '7A')");
    // A damaged time table raises an error instead of a plain refusal, which would look like a
    // wrong password or a class that isn't scheduled.
    EXPECT_THROW(db->Login("7A", "tom", "pw"), DbError);
}

// Thirty threads log in through one store while this thread reads the same class. The accounts
// still have the initial password.
TEST_F(LoginTest, ConcurrentLoginsOfOneClassAllSucceed) {
    db->SetStopTimeTable(true);
    Names batch;
    for (int i = 0; i < 30; ++i) batch.push_back("s" + std::to_string(i));
    db->AddUser(batch, "7A", "");
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 30; ++i) {
        // i is copied because the loop changes it while the threads run. Everything else is shared
        // by reference, which is why the counter is atomic.
        threads.emplace_back([&, i] {
            if (db->Login("7A", "s" + std::to_string(i), "750284").ok) ++ok;
        });
    }
    // The console keeps working meanwhile.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(db->Users("7A").size(), 30u);
    // The threads use locals of this test, so they must end before it returns, and the counter is
    // final only after the last join.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 30);
}

}  // namespace
}  // namespace zavu

namespace zavu {
namespace {

// PASSWD's check: the old password of exactly one account, whatever the
// time table says; a legacy plain-text row counts too.
TEST_F(LoginTest, ChangePasswordNeedsTheOldOne) {
    db->AddGroup("7A");
    Names batch{"li"};
    db->AddUser(batch, "7A", "");
    db->ChangePSW("7A", "li", "old");
    AddUser("7A", "plain", "plain", "legacy");
    AddUser("7A", "twin", "twin", "same");
    AddUser("7A", "twin", "twin2", "same");
    clock->Set(6, 3, 0);  // Saturday night: no class admitted
    // The rows run in order and build on each other: the third turns "old" into "new", so the same
    // old password is refused in the fourth. twin fails because two rows fit, nobody because none
    // does.
    struct Case {
        const char *id, *oldPassword, *newPassword;
        bool changed;
    } cases[] = {
        {"li", "wrong", "x", false}, {"li", "OLD", "x", false},       {"li", "old", "new", true},
        {"li", "old", "x", false},   {"plain", "legacy", "n2", true}, {"twin", "same", "x", false},
        {"nobody", "", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db->ChangePassword("7A", c.id, c.oldPassword, c.newPassword), c.changed)
            << c.id << " " << c.oldPassword;
    }
    // The return value alone doesn't show what was stored, so the hashes are checked against the
    // new passwords.
    EXPECT_TRUE(VerifyPassword(StoredPassword("7A", "li"), "new"));
    EXPECT_TRUE(VerifyPassword(StoredPassword("7A", "plain"), "n2"));
}

}  // namespace
}  // namespace zavu
