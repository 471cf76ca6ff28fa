// The parts of the mount that need no mount: open flags, folder names from
// server texts, the mount table, the command line, the login reply and the
// order of closes and changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/console/core/mount_command.h"
#include "client/console/core/mount_session.h"
#include "client/mount/drive_ops.h"
#include "client/mount/fuse_drive.h"
#include "client/mount/hidden_files.h"
#include "client/mount/mount_point.h"
#include "client/mount/request_order.h"

namespace zavu {
namespace {

// Checks the parts of the mount that are plain computations, calling them directly with no mount
// and no server. Most tests walk a table of inputs and expected results and stream the input into
// the failure message, so a failing row can be told from its neighbours. The tests share no state
// and may run in any order. The last one is the exception in style: it uses a second thread and a
// short sleep to show that one call blocks until another is made.
TEST(CreationDisposition, FollowsTheOpenFlags) {
    struct Case {
        int flags;
        std::uint32_t disposition;
    } cases[] = {
        {O_RDONLY, OPEN_EXISTING},
        {O_WRONLY, OPEN_EXISTING},
        {O_RDWR | O_APPEND, OPEN_EXISTING},
        {O_WRONLY | O_TRUNC, TRUNCATE_EXISTING},
        {O_WRONLY | O_CREAT, OPEN_ALWAYS},
        {O_WRONLY | O_CREAT | O_TRUNC, CREATE_ALWAYS},
        {O_WRONLY | O_CREAT | O_EXCL, CREATE_NEW},
        {O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, CREATE_NEW},
        {O_RDONLY | O_EXCL, OPEN_EXISTING},  // O_EXCL means nothing without O_CREAT
    };
    // Flags are printed in octal after a literal 0, the way fcntl.h writes them: O_WRONLY |
    // O_CREAT shows as 0101 on common Linux platforms.
    for (const auto& c : cases) {
        EXPECT_EQ(CreationDisposition(c.flags), c.disposition) << "flags 0" << std::oct << c.flags;
    }
}

// Only the library's own hidden names stand for a delete of an open file:
// anything a student could plausibly name a file is renamed as asked.
TEST(HiddenFiles, KnowsOnlyTheLibrarysNamesAndKeepsHandlesByName) {
    // A hidden name is the last path component, made of the prefix and exactly 16 lower-case hex
    // digits. The rows break one condition at a time, so loosening the match in any of these ways
    // fails a row.
    struct Case {
        const char* path;
        bool hidden;
    } cases[] = {
        {"/.fuse_hidden0000000200000001", true},
        {"/d/e/.fuse_hidden0000abcd0000ef01", true},
        {"/.fuse_hidden000000020000001", false},    // one digit short
        {"/.fuse_hidden00000002000000011", false},  // one too many
        {"/.fuse_hidden000000020000000G", false},   // not hex
        {"/.fuse_hidden0000000A00000001", false},   // the library writes lower case
        {"/.fuse_hidden0000000200000001/x", false},
        {"/notes.fuse_hidden0000000200000001", false},
        {"/.fuse_hidden", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HiddenFiles::IsHiddenName(c.path), c.hidden) << c.path;

    HiddenFiles hidden;
    // Keep files the handle under the last component only; the folder part of the path plays no
    // role in later lookups.
    hidden.Keep("/d/.fuse_hidden0000000200000001", 1001);
    // The folder may have moved since: the name alone finds the handle.
    EXPECT_EQ(hidden.Find("/moved/.fuse_hidden0000000200000001"), 1001u);
    // Differs from the kept name in the last digit only, so the digits have to be compared too.
    EXPECT_EQ(hidden.Find("/d/.fuse_hidden0000000200000002"), std::nullopt);
    // Take hands out the handle and removes the entry, whereas the Find above left it in place. A
    // second Take and a Find then both come back empty, so one handle cannot be taken twice.
    EXPECT_EQ(hidden.Take("/d/.fuse_hidden0000000200000001"), 1001u);
    EXPECT_EQ(hidden.Take("/d/.fuse_hidden0000000200000001"), std::nullopt);
    EXPECT_EQ(hidden.Find("/d/.fuse_hidden0000000200000001"), std::nullopt);
}

TEST(FillStat, ModesOwnersSizesAndTimes) {
    NodeAttr file;
    file.size = 1000;
    // File times count in steps of 100 ns, so 500 ns is five whole steps and comes back exactly. A
    // value that is no multiple of 100 would not survive the round trip.
    file.writeTime = wire::UnixToFileTime(1700000000, 500);
    file.accessTime = wire::UnixToFileTime(1700000001, 0);
    file.creationTime = wire::UnixToFileTime(1600000000, 0);
    NodeAttr readOnly = file;
    readOnly.attributes = wire::FILE_ATTRIBUTE_READONLY;
    NodeAttr folder;
    folder.isDir = true;
    folder.attributes = wire::FILE_ATTRIBUTE_DIRECTORY;

    // Write protection takes the write bits from files (0644 becomes 0444) but leaves folders at
    // 0755. The expected mode includes the file type bits, so a folder reported as a file fails as
    // well.
    struct Case {
        const char* what;
        NodeAttr attr;
        bool writeProtect;
        mode_t mode;
    } cases[] = {
        {"file", file, false, S_IFREG | 0644},
        {"read-only file", readOnly, false, S_IFREG | 0444},
        {"file on the write-protected drive", file, true, S_IFREG | 0444},
        {"folder", folder, false, S_IFDIR | 0755},
        {"folder on the write-protected drive", folder, true, S_IFDIR | 0755},
    };
    for (const auto& c : cases) {
        // Left uninitialised, so FillStat itself has to set each field that is checked.
        struct stat st;
        FillStat(c.attr, c.writeProtect, 1234, 5678, st);
        EXPECT_EQ(st.st_mode, c.mode) << c.what;
        EXPECT_EQ(st.st_uid, 1234u) << c.what;
        EXPECT_EQ(st.st_gid, 5678u) << c.what;
    }
    struct stat st;
    FillStat(file, false, 1234, 5678, st);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 1700000001);
    // The change time is filled from creationTime, not from the last write: 1600000000 here
    // against 1700000000 for st_mtim.
    EXPECT_EQ(st.st_ctim.tv_sec, 1600000000);
}

// Slashes become underscores, control characters vanish and leading dots are dropped, while dots
// further in stay. For "../../etc" the slashes give ".._.._etc", and losing the two leading dots
// leaves "_.._etc". A name of dots alone ends up empty, so callers must be ready for an empty
// result.
TEST(SafeFolderName, MakesOneHarmlessName) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"课堂资源", "课堂资源"},
        {"a/b", "a_b"},
        {"../../etc", "_.._etc"},
        {".hidden", "hidden"},
        {"...", ""},
        {"", ""},
        {"tab\there\nnew\x7f", "tabherenew"},
        {"张三的云盘空间", "张三的云盘空间"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.in), c.out) << c.in;

    std::string longName;
    // A hundred characters make 300 bytes, more than the 255 a Linux file name may have, so the
    // name has to be shortened.
    for (int i = 0; i < 100; ++i) longName += "资";  // 3 bytes each
    std::string cut = SafeFolderName(longName);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.size() % 3, 0u) << "cut inside a character";
}

TEST(MountInfo, ParsesEscapesAndFindsTheTopmostMount) {
    // Bytes are escaped in octal: \345\274\240 is the UTF-8 form of 张 and \040 is a space. Only
    // the first line carries an optional field (shared:5), so type and source must be found from
    // the lone dash rather than by counting fields. The malformed last line is skipped without
    // losing the other three.
    const std::string text =
        "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
        "40 22 0:50 / /home/u/\\345\\274\\240\\040x rw,nosuid,nodev - fuse.zavudisk "
        "\\345\\274\\240\\040x rw,user_id=0\n"
        "41 40 0:51 / /home/u/\\345\\274\\240\\040x rw - fuse.sshfs host:/ rw\n"
        "garbage line\n";
    auto table = ParseMountInfo(text);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].mountPoint, "/home/u/张 x");
    EXPECT_EQ(table[1].fsType, kZavuFsType);
    EXPECT_EQ(table[1].source, "张 x");
    // Two entries share this mount point. The later one covers the earlier, so the sshfs entry
    // must win over the zavudisk one.
    auto top = FindMount(table, "/home/u/张 x");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->fsType, "fuse.sshfs");
    // A folder that merely contains a mount point is not itself a match.
    EXPECT_FALSE(FindMount(table, "/home/u").has_value());
}

// A comma separates mount options and a backslash escapes, so both get a backslash in front: a,b\c
// turns into a\,b\\c. Other bytes, including UTF-8, pass unchanged.
TEST(EscapeFuseOption, EscapesSeparators) {
    EXPECT_EQ(EscapeFuseOption("a,b\\c"), "a\\,b\\\\c");
    EXPECT_EQ(EscapeFuseOption("张三的云盘空间"), "张三的云盘空间");
}

TEST(ParseMountArgs, AcceptsTheContractAndRefusesTheRest) {
    // Options may come in any order, and a host without a port gets 18783. Ports 0 and 70000 mark
    // both ends of the refused range. Server, class and name are all required, and an unknown
    // option, a missing value, a stray word or a name with a space refuses the whole line.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string host;
        int port;
    } cases[] = {
        {{"--server", "10.0.0.1", "--class", "c1", "--name", "n"}, true, "10.0.0.1", 18783},
        {{"--server", "localhost:9000", "--class", "c1", "--name", "n"}, true, "localhost", 9000},
        {{"--name", "n", "--class", "c1", "--server", "h", "--own", "/a", "--resources", "/b"},
         true,
         "h",
         18783},
        {{"--server", "h:0", "--class", "c", "--name", "n"}, false, "", 0},
        {{"--server", "h:70000", "--class", "c", "--name", "n"}, false, "", 0},
        {{"--server", "h:x", "--class", "c", "--name", "n"}, false, "", 0},
        {{"--server", ":80", "--class", "c", "--name", "n"}, false, "", 0},
        {{"--class", "c", "--name", "n"}, false, "", 0},
        {{"--server", "h", "--class", "c"}, false, "", 0},
        {{"--server", "h", "--class", "c", "--name"}, false, "", 0},
        {{"--server", "h", "--class", "c", "--name", "n", "--password", "x"}, false, "", 0},
        {{"--server", "h", "--class", "c", "--name", "two words"}, false, "", 0},
        {{"--server", "h", "--class", "c", "--name", "n", "extra"}, false, "", 0},
    };
    for (const auto& c : cases) {
        MountCommandArgs parsed;
        std::string error;
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // ParseMountArgs must run before the message is built, and it does: gtest evaluates the
        // streamed text only on failure, so it shows the error just set.
        ASSERT_EQ(ParseMountArgs(c.args, parsed, error), c.ok) << joined << error;
        // A refused line must explain itself in error; host and port are not compared then, and
        // the table holds only fillers for them.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(parsed.host, c.host) << joined;
        EXPECT_EQ(parsed.port, c.port) << joined;
    }
    MountCommandArgs parsed;
    std::string error;
    // Help succeeds although server and name are missing, so a caller has to look at help before
    // it uses the host.
    ASSERT_TRUE(ParseMountArgs({"--class", "c", "--help"}, parsed, error));
    EXPECT_TRUE(parsed.help);
}

TEST(ParseLoginReply, NeedsMoreThanFourLines) {
    EXPECT_FALSE(ParseLoginReply({}).has_value());
    EXPECT_FALSE(ParseLoginReply({"a", "b", "c", "d"}).has_value());
    // Five lines are the least accepted. The folder keeps its backslashes as they are: the value
    // holds a backslash followed by n, not a line break.
    auto reply = ParseLoginReply({"/r\\c\\n", "/pub", "张三", "课堂资源", "2026-01-01 08:00:00"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ownFolder, "/r\\c\\n");
    EXPECT_EQ(reply->resourcesFolder, "/pub");
    EXPECT_EQ(reply->userName, "张三");
    EXPECT_EQ(reply->resourcesLabel, "课堂资源");
    EXPECT_EQ(DefaultOwnMount("/home/s", *reply), "/home/s/张三的云盘空间");
    EXPECT_EQ(DefaultResourcesMount("/home/s", *reply), "/home/s/课堂资源");

    // Names from the server pass through the same cleaning before they are joined to the home
    // folder: "../x/y" becomes "_x_y" and "../.." becomes "_..", so neither climbs out of /home/s.
    // The two extra lines at the end are tolerated.
    auto hostile = ParseLoginReply({"a", "b", "../x/y", "../..", "t", "", ""});
    ASSERT_TRUE(hostile.has_value());
    EXPECT_EQ(DefaultOwnMount("/home/s", *hostile), "/home/s/_x_y的云盘空间");
    EXPECT_EQ(DefaultResourcesMount("/home/s", *hostile), "/home/s/_..");
}

TEST(RequestOrder, KindsByOpcode) {
    using Kind = RequestOrder::Kind;
    // Only closes and name changes take part in the ordering. Writes, flushes and unknown opcodes
    // such as 0 fall into kOther.
    struct Case {
        std::uint32_t opcode;
        Kind kind;
    } cases[] = {
        {FUSE_RELEASE, Kind::kRelease}, {FUSE_RELEASEDIR, Kind::kRelease},
        {FUSE_UNLINK, Kind::kChange},   {FUSE_RMDIR, Kind::kChange},
        {FUSE_RENAME, Kind::kChange},   {FUSE_RENAME2, Kind::kChange},
        {FUSE_WRITE, Kind::kOther},     {FUSE_FLUSH, Kind::kOther},
        {FUSE_LOOKUP, Kind::kOther},    {0, Kind::kOther},
    };
    for (const auto& c : cases) EXPECT_EQ(RequestOrder::KindOf(c.opcode), c.kind) << c.opcode;
}

// A close, then an unlink of the same file: the unlink must not run while
// the release received before it is still under way, whichever worker
// gets to run first.
TEST(RequestOrder, AChangeWaitsForTheReleasesReceivedBeforeIt) {
    using Kind = RequestOrder::Kind;
    // Received returns rising tickets, and a wait looks only at releases with a lower one.
    RequestOrder order;
    const std::uint64_t early = order.Received(Kind::kChange);
    const std::uint64_t release = order.Received(Kind::kRelease);
    const std::uint64_t other = order.Received(Kind::kOther);
    const std::uint64_t change = order.Received(Kind::kChange);
    EXPECT_LT(early, release);
    EXPECT_LT(release, change);
    (void)other;

    // Runs on the test's own thread: if it did wait, nothing could call Finished and the test
    // would hang.
    order.AwaitEarlierReleases(early);  // received before the release: no wait

    std::atomic<bool> ran = false;
    std::thread unlink([&] {
        order.AwaitEarlierReleases(change);
        ran = true;
    });
    // Gives the thread time to reach its wait. A slow start cannot make the check below fail; it
    // could only hide a missing wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ran) << "the change ran before the release finished";
    // Finishing the release is what lets the thread go on, so join returns only if the wait really
    // ends.
    order.Finished(release);
    unlink.join();
    EXPECT_TRUE(ran);
    // Neither of the earlier changes was ever reported finished, yet this returns: only releases
    // hold a change back.
    order.AwaitEarlierReleases(order.Received(Kind::kChange));  // nothing pending
}

}  // namespace
}  // namespace zavu
