// VLIST and VGET over real loopback TCP against a real server and store: a
// student lists and reads their own kept versions, never another's, and
// every other request gets no reply.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "server/db/db_test_util.h"
#include "server/versions/version_store.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TestServer;
using Lines = std::vector<std::string>;

// Turns each pair of hex digits into one byte: "612e747874" becomes "a.txt". An odd last digit is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A login belongs to the client's address, so the source argument of the helpers decides which
// student is asking. Left empty it means li, kWang means wang, and other loopback addresses have
// no login.
class VersionCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7A", "wang", "pw2");
        ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
        ASSERT_EQ(srv.Login("7A", "wang", "pw2", kWang)->size(), 7u);
    }
    // The server answers a line like this by the way it closes: an orderly end counts as done, a
    // reset as refused.
    bool Done(const std::string& line, const std::string& source = {}) {
        return !test::SendEndsWithReset(srv.port(), line, source, 3000);
    }
    // who only picks the folder named in the line, while source picks the login that sends it. An
    // upload by wang needs both.
    bool Put(const std::string& name, const std::string& data, const std::string& source = {},
             const std::string& who = "li") {
        return Done(
            "PUT " + srv.StudentFolder("7A", who) + "\\" + name + "\r\n" + test::StreamFrame(data),
            source);
    }
    // VLIST's lines as "op path size", and the ids in the same order.
    Lines Listed(std::vector<std::string>& ids, const std::string& source = {}) {
        Lines shown;
        auto lines = srv.Lines("VLIST", source);
        // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function
        // that returns a value. With no reply, value_or lets the loop run over nothing.
        EXPECT_TRUE(lines);
        for (const std::string& line : lines.value_or(Lines{})) {
            std::istringstream in(line);
            std::string id, size, time, op, path;
            in >> id >> size >> time >> op >> path;
            // The time varies from version to version, so it is only checked to be positive and
            // left out of the returned line.
            EXPECT_GT(std::stoll(time), 0) << line;
            // ids is appended to and not cleared, so a vector used for two listings holds the ids
            // of both.
            ids.push_back(id);
            shown.push_back(op + " " + Unhex(path) + " " + size);
        }
        return shown;
    }
    std::optional<std::string> Read(const std::string& id, const std::string& source = {}) {
        return test::FrameData(test::Command(srv.port(), "VGET " + id, source));
    }

    static constexpr const char* kWang = "127.0.0.2";
    // Must stay above srv, whose initializer reads it: members are initialized in the order they
    // are declared.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TestServer srv{test::StoreOptions(clock, /*pauseTimeTable=*/true)};
};

TEST_F(VersionCommandsTest, AStudentListsAndReadsTheirOwnVersions) {
    std::vector<std::string> ids;
    EXPECT_EQ(Listed(ids), Lines{});  // nothing kept yet
    ASSERT_TRUE(Put("a.txt", "v1"));
    ASSERT_TRUE(Put("a.txt", "v2!"));
    ASSERT_TRUE(Done("MKDIR " + srv.StudentFolder("7A", "li") + "\\作业\r\n"));
    ASSERT_TRUE(Put("作业\\名 字.txt", "essay"));
    ASSERT_TRUE(Done("DELETE " + srv.StudentFolder("7A", "li") + "\\作业\\名 字.txt\r\n"));

    // The first PUT replaced nothing and kept nothing. The second kept "v1" (2 bytes) and the
    // DELETE kept "essay" (5 bytes). Paths come back with '/' although the client sent '\\', and
    // hex lets the space in the name survive the split on blanks.
    EXPECT_EQ(Listed(ids), (Lines{"put a.txt 2", "delete 作业/名 字.txt 5"}));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(Read(ids[0]), "v1");
    EXPECT_EQ(Read(ids[1]), "essay");
    // A version of another name is not one of li's.
    EXPECT_EQ(test::Command(srv.port(), "VGET " + ids[0] + "x"), "");
}

TEST_F(VersionCommandsTest, OnlyTheLoggedInStudentsOwnVersionsAreReachable) {
    ASSERT_TRUE(Put("a.txt", "li1"));
    ASSERT_TRUE(Put("a.txt", "li2"));
    std::vector<std::string> ids;
    // Two uploads give one version, the replaced "li1". Its id is the real one that the refused
    // requests below try to reach.
    ASSERT_EQ(Listed(ids).size(), 1u);
    const std::string liVersion = ids.at(0);

    // An empty source sends the line as li, so those rows fail for the form of the request and not
    // for want of a login.
    struct Case {
        const char* what;
        std::string line;
        std::string source;
    } cases[] = {
        {"not logged in: list", "VLIST", "127.0.0.3"},
        {"not logged in: page", "VPAGE -", "127.0.0.3"},
        {"a page without a start", "VPAGE", {}},
        {"not logged in: read", "VGET " + liVersion, "127.0.0.3"},
        {"another student's version", "VGET " + liVersion, kWang},
        {"a path instead of an id", "VGET ../li/" + liVersion, {}},
        {"a path out of the folder", "VGET ../../../etc/passwd", {}},
        {"no id", "VGET", {}},
        {"the id's content file name", "VGET " + liVersion + ".path", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::Command(srv.port(), c.line, c.source), "") << c.what;
    std::vector<std::string> wangIds;
    // wang is logged in and has no versions, which gives an empty list. That differs from the
    // std::nullopt below, where no list comes back at all.
    EXPECT_EQ(Listed(wangIds, kWang), Lines{});
    // After LOGOUT the address reaches nothing.
    ASSERT_TRUE(Done("LOGOUT\r\n"));
    EXPECT_EQ(srv.Lines("VLIST"), std::nullopt);
    EXPECT_EQ(test::Command(srv.port(), "VGET " + liVersion), "");
}

TEST_F(VersionCommandsTest, PagesWalkEveryVersionOnce) {
    // Kept by another process: the server's index reads them.
    VersionStore store(srv.dir() + "/versions", clock);
    const std::string folder = srv.LocalStudentFolder("7A", "li");
    net::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY));
    const KeepLimits all{14, 1LL << 40, false};
    // One full page plus 500 makes the walk meet a full page, a partial one and the empty one that
    // ends it.
    constexpr int kCount = TZavuServer::kVersionPageLines + 500;
    // The same local file serves each round. Only the path given to Keep changes, so f0, f1 and so
    // on count as separate files with one version each.
    for (int i = 0; i < kCount; ++i) {
        TestServer::WriteFile(folder + "/f", "v");
        ASSERT_NE(store.Keep({"7A", "li"}, "f" + std::to_string(i), dir.get(), "f",
                             VersionOp::kDelete, all),
                  "");
        std::filesystem::remove(folder + "/f");
    }
    std::vector<std::string> listed;
    EXPECT_EQ(Listed(listed).size(), static_cast<std::size_t>(kCount));  // VLIST: all at once
    std::vector<std::string> paged;
    std::vector<std::size_t> sizes;
    // "-" asks for the first page, and each later request names the last id received. Only an
    // empty page ends the loop, so a short page is still followed by one more request.
    for (std::string after = "-";;) {
        auto page = srv.Lines("VPAGE " + after);
        ASSERT_TRUE(page);
        sizes.push_back(page->size());
        if (page->empty()) break;
        // The id is the first field of a line, up to the first blank.
        for (const std::string& line : *page) paged.push_back(line.substr(0, line.find(' ')));
        after = paged.back();
    }
    // Comparing with VLIST's ids in order shows a version that was skipped, repeated or moved at a
    // page boundary.
    EXPECT_EQ(paged, listed);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{TZavuServer::kVersionPageLines, 500, 0}));
    // Another student's pages are their own.
    EXPECT_EQ(srv.Lines("VPAGE -", kWang), Lines{});
}

}  // namespace
}  // namespace zavu
