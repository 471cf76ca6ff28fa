// Open files the POSIX way on the own disk: a file deleted or replaced while
// open lives on for its handles and is never sent; real programs that rely
// on it (Python's temporary files, sqlite3 in WAL mode, an editor's save)
// against the real server; and the POSIX cases of the unlink, rename,
// truncate, ftruncate, open and chmod groups that apply to this disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/vfs/history_folder.h"
#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

using DrivePosix = MountFixture;

// Runs a Python script on the own disk; the test fails when it does.
#define RUN_PYTHON(script)                    \
    do {                                      \
        ShResult r_ = Python(script);         \
        ASSERT_EQ(r_.status, 0) << r_.output; \
    } while (0)

TEST_F(DrivePosix, PythonTemporaryFilesLeaveNothingBehind) {
    Mount();
    RUN_PYTHON(R"py(
import os, tempfile
with tempfile.TemporaryFile(dir=".") as f:
    f.write(b"scratch " * 1000)
    f.seek(0)
    assert f.read(8) == b"scratch ", "read back"
    os.fstat(f.fileno())
    assert os.listdir(".") == [], os.listdir(".")
with tempfile.NamedTemporaryFile(dir=".", delete=True) as f:
    f.write(b"named")
    f.flush()
    assert open(f.name, "rb").read() == b"named"
assert os.listdir(".") == [], os.listdir(".")
)py");
    EXPECT_TRUE(Tree(own_).empty());
    Unmount();
    EXPECT_TRUE(Tree(ServerOwn()).empty());
}

TEST_F(DrivePosix, SqliteInWalModeLeavesOnlyTheDatabase) {
    Mount();
    RUN_PYTHON(R"py(
import sqlite3
db = sqlite3.connect("marks.db")
assert db.execute("PRAGMA journal_mode=WAL").fetchone()[0] == "wal"
db.execute("CREATE TABLE marks (name TEXT, mark INTEGER)")
db.executemany("INSERT INTO marks VALUES (?, ?)", [("ann", 5), ("bob", 4)])
db.commit()
db.close()
db = sqlite3.connect("marks.db")
assert db.execute("SELECT SUM(mark) FROM marks").fetchone()[0] == 9
db.close()
)py");
    auto onDrive = Tree(own_);
    EXPECT_EQ(onDrive.size(), 1u);
    EXPECT_EQ(onDrive.count("marks.db"), 1u);
    Unmount();
    auto onServer = Tree(ServerOwn());
    EXPECT_EQ(onServer.size(), 1u);
    EXPECT_EQ(onServer.count("marks.db"), 1u);
}

// The holder is another process: it opens the file, waits for the save and
// reads on; the old bytes are what it must see.
TEST_F(DrivePosix, EditorSaveOverAFileHeldOpenElsewhere) {
    const std::string old(100000, 'o');
    Put(ServerOwn() / "doc.txt", old);
    Mount();
    const std::string script = R"py(
import os, subprocess, sys
holder = subprocess.Popen([sys.executable, "-c", """
import sys
f = open("doc.txt", "rb")
sys.stdout.write("open\\n"); sys.stdout.flush()
sys.stdin.readline()
data = f.read()
f.close()
sys.stdout.write("%d %d\\n" % (len(data), data.count(b"o"))); sys.stdout.flush()
"""], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
assert holder.stdout.readline() == "open\n"
with open("doc.txt.new", "w") as f:
    f.write("new text")
os.replace("doc.txt.new", "doc.txt")
assert open("doc.txt").read() == "new text"
holder.stdin.write("go\n"); holder.stdin.flush()
print(holder.stdout.readline().strip())
assert holder.wait() == 0
assert sorted(os.listdir(".")) == ["doc.txt"], os.listdir(".")
)py";
    ShResult r = Python(script);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "100000 100000\n");
    Unmount();
    EXPECT_EQ(Tree(ServerOwn()), (std::map<std::string, std::string>{{"doc.txt", "new text"}}));
}

// A program that deletes the file it is writing and writes on: no call
// fails, its content stays its own, and nothing of it reaches the server,
// under its name or any other.
TEST_F(DrivePosix, UnlinkedFileKeepsBeingWrittenAndIsNeverSent) {
    Put(ServerOwn() / "old.log", "from the server\n");
    Mount();
    RUN_PYTHON(R"py(
import os
f = open("new.log", "w+b")
f.write(b"first\n"); f.flush()
g = open("old.log", "r+b")
os.unlink("new.log")
os.unlink("old.log")
assert [n for n in os.listdir(".") if n.isascii()] == [], os.listdir(".")
f.write(b"second\n"); f.flush()
os.fchmod(f.fileno(), 0o700)
os.utime(f.fileno(), (1000000000, 1000000000))
os.ftruncate(f.fileno(), 12)
st = os.fstat(f.fileno())
assert st.st_size == 12 and st.st_mtime == 1000000000, st
assert st.st_mode & 0o777 == 0o700, oct(st.st_mode)
f.seek(0)
assert f.read() == b"first\nsecond", "own content"
assert g.read() == b"from the server\n", "old content"
g.seek(0); g.write(b"changed"); g.close()
f.close()
assert [n for n in os.listdir(".") if n.isascii()] == [], os.listdir(".")
)py");
    // Only the versions folder, which shows the deleted file's versions.
    EXPECT_EQ(Sh("ls -A").output, std::string(HistoryFolder::kName) + "\n");
    auto unsent = Unmount();
    EXPECT_TRUE(unsent.empty());
    EXPECT_TRUE(Tree(ServerOwn()).empty());
}

// errno of a call that must fail, 0 when it succeeded.
int ErrnoOf(const std::function<long()>& call) {
    errno = 0;
    return call() < 0 ? errno : 0;
}

// The POSIX cases of pjdfstest's unlink, rename, truncate, ftruncate, open
// and chmod groups that apply to a disk of one user's regular files and
// folders. Left out, as this disk has none of them: other users' modes and
// EACCES/EPERM by permission (every entry is the mounting user's),
// ownership (chown changes nothing), hard links (EPERM) and symbolic links
// (tested apart), special files (FIFOs, sockets, devices: EPERM), set-id and
// sticky bits (not kept), and ELOOP (no links to loop).
TEST_F(DrivePosix, PosixCasesOfTheUnlinkRenameTruncateOpenAndChmodGroups) {
    Put(ServerOwn() / "seed.txt", "seed");
    Mount();
    auto at = [&](const std::string& name) { return (own_ / name).string(); };
    auto make = [&](const std::string& name, const std::string& text) {
        int fd = ::open(at(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && ok;
    };
    ASSERT_TRUE(make("f", "file"));
    ASSERT_TRUE(make("g", "other"));
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("full").c_str(), 0755), 0);
    ASSERT_TRUE(make("full/in", "in"));
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("empty2").c_str(), 0755), 0);

    struct Case {
        const char* what;
        std::function<long()> call;
        int error;  // 0: succeeds
    };
    const std::vector<Case> cases = {
        // open
        {"O_CREAT|O_EXCL on an existing file",
         [&] { return ::open(at("f").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644); }, EEXIST},
        {"O_CREAT|O_EXCL on an existing folder",
         [&] { return ::open(at("d").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644); }, EEXIST},
        {"open a folder for writing", [&] { return ::open(at("d").c_str(), O_WRONLY); }, EISDIR},
        {"open below a file", [&] { return ::open(at("f/x").c_str(), O_RDONLY); }, ENOTDIR},
        {"O_DIRECTORY on a file", [&] { return ::open(at("f").c_str(), O_RDONLY | O_DIRECTORY); },
         ENOTDIR},
        {"open a missing file", [&] { return ::open(at("missing").c_str(), O_RDONLY); }, ENOENT},
        {"open a name too long",
         [&] { return ::open(at(std::string(256, 'n')).c_str(), O_CREAT | O_WRONLY, 0644); },
         ENAMETOOLONG},
        {"O_TMPFILE (programs fall back)",
         [&] { return ::open(own_.c_str(), O_TMPFILE | O_RDWR, 0600); }, EOPNOTSUPP},
        // unlink
        {"unlink a folder", [&] { return ::unlink(at("d").c_str()); }, EISDIR},
        {"unlink a missing file", [&] { return ::unlink(at("missing").c_str()); }, ENOENT},
        {"unlink below a file", [&] { return ::unlink(at("f/x").c_str()); }, ENOTDIR},
        // rename
        {"rename a file over a folder", [&] { return ::rename(at("g").c_str(), at("d").c_str()); },
         EISDIR},
        {"rename a folder over a file", [&] { return ::rename(at("d").c_str(), at("g").c_str()); },
         ENOTDIR},
        {"rename a folder over one with entries",
         [&] { return ::rename(at("d").c_str(), at("full").c_str()); }, ENOTEMPTY},
        {"rename a folder into itself",
         [&] { return ::rename(at("d").c_str(), at("d/sub").c_str()); }, EINVAL},
        {"rename a missing file", [&] { return ::rename(at("missing").c_str(), at("x").c_str()); },
         ENOENT},
        {"rename a folder over an empty folder",
         [&] { return ::rename(at("empty").c_str(), at("empty2").c_str()); }, 0},
        {"rename a file over a file",
         [&] { return ::rename(at("g").c_str(), at("seed.txt").c_str()); }, 0},
        // truncate and chmod
        {"truncate a folder", [&] { return ::truncate(at("d").c_str(), 0); }, EISDIR},
        {"truncate a missing file", [&] { return ::truncate(at("missing").c_str(), 0); }, ENOENT},
        {"truncate to a negative length", [&] { return ::truncate(at("f").c_str(), -1); }, EINVAL},
        {"chmod a missing file", [&] { return ::chmod(at("missing").c_str(), 0600); }, ENOENT},
        {"chmod a file", [&] { return ::chmod(at("f").c_str(), 0600); }, 0},
    };
    for (const Case& c : cases) {
        int fd = -1;
        const int error = ErrnoOf([&] {
            long result = c.call();
            if (result >= 0 && std::strncmp(c.what, "O_", 2) == 0) fd = static_cast<int>(result);
            return result;
        });
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(error, c.error) << c.what << ": " << std::strerror(error);
    }
    struct stat st {};
    EXPECT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(at("empty")));
    EXPECT_TRUE(fs::is_directory(at("empty2")));
    EXPECT_EQ(Slurp(at("seed.txt")), "other");
    EXPECT_FALSE(fs::exists(at("g")));

    // truncate and ftruncate of an open file, seen through another handle.
    int a = ::open(at("f").c_str(), O_RDWR);
    int b = ::open(at("f").c_str(), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(::ftruncate(a, 2), 0);
    struct stat sb {};
    EXPECT_EQ(::fstat(b, &sb), 0);
    EXPECT_EQ(sb.st_size, 2);
    EXPECT_EQ(::truncate(at("f").c_str(), 10), 0);
    char buffer[16] = {};
    EXPECT_EQ(::pread(b, buffer, sizeof buffer, 0), 10);
    EXPECT_EQ(std::string(buffer, 2), "fi");
    EXPECT_EQ(std::string(buffer + 2, 8), std::string(8, '\0'));
    EXPECT_EQ(ErrnoOf([&] { return ::ftruncate(b, 0); }), EINVAL);  // read-only handle
    // Renamed while open: the handle writes on and its close sends it
    // under the new name.
    EXPECT_EQ(::rename(at("f").c_str(), at("renamed").c_str()), 0);
    EXPECT_EQ(::pwrite(a, "FI", 2, 0), 2);
    ::close(b);
    EXPECT_EQ(::close(a), 0);
    EXPECT_EQ(Slurp(at("renamed")).substr(0, 2), "FI");
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "renamed").substr(0, 2), "FI");
    EXPECT_FALSE(fs::exists(ServerOwn() / "f"));
    EXPECT_EQ(Slurp(ServerOwn() / "seed.txt"), "other");
}

}  // namespace
}  // namespace zavu::test
