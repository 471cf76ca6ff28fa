// Real programs on the mounted drives; what counts is what the server's
// folder holds once the drives are unmounted.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

using DrivePrograms = MountFixture;

// Seeding goes through ServerOwn() before Mount(), so the drive meets these files as already
// stored. Sh without a folder runs in the own drive, which is why the script's relative names come
// out under ServerOwn().
TEST_F(DrivePrograms, EverydayCommandsLeaveTheRightFilesOnTheServer) {
    Put(ServerOwn() / "old.txt", "old\n");
    Put(ServerOwn() / "target.txt", "to be replaced");
    Put(ServerOwn() / "dir1" / "inner.txt", "inner");
    Put(ServerOwn() / "notes.txt", "0123456789");
    Put(ServerOwn() / "gone.txt", "bye");
    Mount();

    // With set -e the first failing command ends the script with its status. The rmdir that has to
    // fail therefore stands in an if condition, where set -e does not apply. The two truncate
    // calls cover both directions: notes.txt shrinks from ten bytes to "0123", while grown.txt
    // does not exist yet and becomes three zero bytes.
    ShResult r = Sh(R"(set -e
printf 'hello\n' > a.txt
cp a.txt b.txt
cat b.txt
echo more >> b.txt
mv a.txt target.txt
mv dir1 dir2
mv old.txt OLD.txt
mkdir -p empty full/sub
echo x > full/sub/f
rmdir empty
if rmdir full 2>/dev/null; then echo "rmdir of a full folder succeeded"; exit 1; fi
touch touched
truncate -s 4 notes.txt
printf abc > emptied.txt
: > emptied.txt
truncate -s 3 grown.txt
rm gone.txt
ls -l > /dev/null
ls
)");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("hello\n"), std::string::npos) << r.output;
    for (const char* name : {"OLD.txt", "b.txt", "dir2", "full", "grown.txt", "target.txt"}) {
        EXPECT_NE(r.output.find(name), std::string::npos) << name << " not listed\n" << r.output;
    }
    Unmount();

    // The whole tree is compared, so leftovers fail as well as losses: a.txt, old.txt, dir1, empty
    // and gone.txt must not appear. Tree gives a folder the value "<dir>" and a file its content.
    std::map<std::string, std::string> expected = {
        {"OLD.txt", "old\n"},
        {"b.txt", "hello\nmore\n"},
        {"dir2", "<dir>"},
        {"dir2/inner.txt", "inner"},
        {"emptied.txt", ""},
        {"full", "<dir>"},
        {"full/sub", "<dir>"},
        {"full/sub/f", "x\n"},
        {"grown.txt", std::string(3, '\0')},
        {"notes.txt", "0123"},
        {"target.txt", "hello\n"},
        {"touched", ""},
    };
    EXPECT_EQ(Tree(ServerOwn()), expected);
}

// rsync -a compares size and modification time: a second run, also after
// a fresh mount with an emptied cache, finds nothing to send.
TEST_F(DrivePrograms, RsyncTwiceAcrossARemountSendsNothingTheSecondTime) {
    const fs::path source = tmp_.path() / "rsync-source";
    // Spreads 40 files over d0 to d3 with sizes from 0 to 39 * 37 = 1443 bytes; f0.txt is the
    // empty one and also gets the execute bit.
    for (int i = 0; i < 40; ++i)
        Put(source / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt"),
            std::string(static_cast<std::size_t>(i * 37), 'x'));
    ::chmod((source / "d0" / "f0.txt").c_str(), 0755);
    // The slash after the source makes rsync copy its contents into copy/ rather than a folder
    // named rsync-source. sed keeps only the number from the statistics, so the callers compare a
    // bare count.
    auto sent = [&] {
        ShResult r = Sh("rsync -a --stats '" + source.string() +
                        "/' copy/ | "
                        "sed -n 's/^Number of regular files transferred: //p'");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    Mount();
    EXPECT_EQ(sent(), "40\n");
    EXPECT_EQ(sent(), "0\n");
    Unmount();
    // The cache goes while nothing is mounted. The next run then has to get sizes and times from
    // the server, and a time lost on the way there would make rsync send files again.
    fs::remove_all(tmp_.path() / "cache");
    Mount();
    EXPECT_EQ(sent(), "0\n");
    Unmount();
    EXPECT_EQ(Tree(ServerOwn() / "copy"), Tree(source));
    // Tree compares names and contents only, so the mode that rsync -a carried over needs its own
    // check.
    EXPECT_TRUE((fs::status(ServerOwn() / "copy" / "d0" / "f0.txt").permissions() &
                 fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(DrivePrograms, TarAndUnzipUnpackWholeTrees) {
    fs::path source = tmp_.path() / "source";
    std::map<std::string, std::string> files;
    for (int d = 0; d < 5; ++d) {
        for (int f = 0; f < 20; ++f) {
            std::string rel = "tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
            // Length and letter vary so that a mixed-up file is noticed: d0/f0.txt is empty, and
            // d4/f19.txt holds 19 * 97 + 4 = 1847 times 't'.
            std::string content(static_cast<std::size_t>(f * 97 + d), static_cast<char>('a' + f));
            Put(source / rel, content);
            files[rel] = content;
        }
    }
    std::string big(3 << 20, '\0');
    // The low byte of i * 31 / 7 gives 0, 4, 8, 13 and so on, repeating every 1792 bytes. That
    // does not divide 4096, so neighbouring 4 KiB blocks differ and a swapped or shifted block
    // would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 / 7);
    Put(source / "tree" / "big.bin", big);
    files["tree/big.bin"] = big;
    ASSERT_EQ(Sh("tar cf ../tree.tar tree && zip -qr ../tree.zip tree", source).status, 0);
    Mount();

    // The archives are named by absolute path because the shell's folder is on the drive, while
    // they lie outside it.
    ShResult r = Sh("set -e; mkdir t u; cd t; tar xf '" + (tmp_.path() / "tree.tar").string() +
                    "'; cd ../u; unzip -q '" + (tmp_.path() / "tree.zip").string() + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Compares the two unpacked trees through the mount first; the loop below checks the same
    // files on the server.
    r = Sh("cmp t/tree/big.bin u/tree/big.bin && diff -r t u");
    EXPECT_EQ(r.status, 0) << r.output;
    Unmount();

    auto server = Tree(ServerOwn());
    for (const char* top : {"t/", "u/"}) {
        for (const auto& [rel, content] : files) {
            auto it = server.find(top + rel);
            // ASSERT rather than EXPECT, since the next lines dereference the iterator.
            ASSERT_NE(it, server.end()) << top << rel;
            EXPECT_EQ(it->second.size(), content.size()) << top << rel;
            // A plain comparison inside EXPECT_TRUE keeps a mismatch in the 3 MiB file from
            // printing both contents.
            EXPECT_TRUE(it->second == content) << top << rel;
        }
    }
}

TEST_F(DrivePrograms, SaveThroughATemporaryFileAndReplace) {
    Put(ServerOwn() / "doc.txt", "version 1");
    Mount();
    // range(2, 6) runs four rounds, versions 2 to 5, and each replaces a doc.txt that already
    // exists.
    const std::string script = R"(
import os
for n in range(2, 6):
    tmp = "doc.txt.tmp%d" % n
    with open(tmp, "w") as f:
        f.write("version %d" % n)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, "doc.txt")
print(open("doc.txt").read())
)";
    ShResult r = Python(script);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "version 5\n");
    Unmount();
    // The map has one entry, so a temporary file left behind by any round fails too.
    EXPECT_EQ(Tree(ServerOwn()), (std::map<std::string, std::string>{{"doc.txt", "version 5"}}));
}

TEST_F(DrivePrograms, GitCommitsInsideTheDrive) {
    Mount();
    ShResult r = Sh(R"(set -e
git init -q repo
cd repo
printf 'line 1\n' > a.txt
mkdir src && printf 'int main() {}\n' > src/main.c
git add .
git -c user.name=S -c user.email=s@example.com commit -q -m first
printf 'line 2\n' >> a.txt
git -c user.name=S -c user.email=s@example.com commit -q -am second
git status --porcelain
git log --oneline | wc -l
)");
    ASSERT_EQ(r.status, 0) << r.output;
    // The commits are quiet and a clean status prints nothing, so the commit count is the entire
    // output. A file that git sees as changed would add a line before it.
    EXPECT_EQ(r.output, "2\n");
    Unmount();

    // The server's copy is a whole repository of its own.
    fs::path repo = ServerOwn() / "repo";
    // Runs directly in the server's folder, without the drive. The exact output, newest commit
    // first, also requires that status reports nothing there.
    ShResult check = Sh("git fsck --strict && git status --porcelain && git log --format=%s", repo);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "second\nfirst\n");
    EXPECT_EQ(Slurp(repo / "a.txt"), "line 1\nline 2\n");
}

TEST_F(DrivePrograms, TheResourcesRefuseEveryChange) {
    Put(ServerResources() / "handout.txt", "read me");
    Put(ServerResources() / "sub" / "x.txt", "x");
    Mount();
    // handout.txt has no final newline, so the mode 444 follows its text directly.
    EXPECT_EQ(Sh("cat handout.txt && stat -c %a handout.txt sub", resources_).output,
              "read me444\n755\n");
    const char* changes[] = {
        "touch new.txt",          "echo a > new.txt",
        "echo a >> handout.txt",  "truncate -s 0 handout.txt",
        "rm handout.txt",         "mv handout.txt other.txt",
        "mkdir newdir",           "rmdir sub",
        "chmod 600 handout.txt",  "touch -d 2001-01-01 handout.txt",
        "ln -s handout.txt link", "cp handout.txt sub/copy.txt",
    };
    for (const char* change : changes) {
        ShResult r = Sh(change, resources_);
        EXPECT_NE(r.status, 0) << change;
        // The reason matters as much as the failure: a refusal by the file's mode bits would read
        // "Permission denied" and not pass.
        EXPECT_NE(r.output.find("Read-only file system"), std::string::npos)
            << change << ": " << r.output;
    }
    Unmount();
    EXPECT_EQ(Tree(ServerResources()),
              (std::map<std::string, std::string>{
                  {"handout.txt", "read me"}, {"sub", "<dir>"}, {"sub/x.txt", "x"}}));
}

TEST_F(DrivePrograms, ZipArchivesReadAsFolders) {
    fs::path source = tmp_.path() / "zsrc";
    Put(source / "inside" / "a.txt", "zipped a");
    Put(source / "b.txt", "zipped b");
    // inner.zip is made first so that pack.zip contains an archive, which the copy at the end
    // relies on.
    ASSERT_EQ(
        Sh("zip -q inner.zip b.txt && zip -qr pack.zip inside b.txt inner.zip", source).status, 0);
    fs::copy_file(source / "pack.zip", ServerOwn() / "pack.zip");
    fs::copy_file(source / "pack.zip", ServerResources() / "pack.zip");
    Mount();
    // Whether archives appear as folders depends on the build, so the mount itself is asked; the
    // skip leaves the test here.
    if (!fs::is_directory(own_ / "pack.zip")) {
        GTEST_SKIP() << "this build shows ZIP archives as files";
    }
    for (const fs::path& drive : {own_, resources_}) {
        ShResult r = Sh("ls pack.zip && cat pack.zip/b.txt pack.zip/inside/a.txt", drive);
        EXPECT_EQ(r.status, 0) << drive << r.output;
        // Neither file ends in a newline, so the two contents join in the order cat was given
        // them.
        EXPECT_NE(r.output.find("zipped bzipped a"), std::string::npos) << drive << r.output;
    }
    // On the read-write disk too an entry refuses an open for writing
    // itself, not only its first write.
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_APPEND, O_RDWR | O_TRUNC}) {
        for (const char* entry : {"pack.zip/b.txt", "pack.zip/inside/a.txt"}) {
            errno = 0;
            int fd = ::open((own_ / entry).c_str(), flags);
            // Saved at once, because close and the checks below may change errno.
            const int err = errno;
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(fd, -1) << entry << " flags " << flags;
            EXPECT_EQ(err, EROFS) << entry << " flags " << flags;
        }
    }
    int fd = ::open((own_ / "pack.zip/b.txt").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << "reading stays allowed";
    if (fd >= 0) ::close(fd);

    // Copying the archive's folder says that the archive inside it is not
    // unpacked, and copies everything else.
    ShResult copied = Sh("cp -r pack.zip copy 2>&1; echo rc=$?");
    // The echo ends the script successfully whatever cp returns, so cp's own status is read from
    // the rc= text.
    EXPECT_NE(copied.output.find("inner.zip"), std::string::npos) << copied.output;
    EXPECT_NE(copied.output.find("not supported"), std::string::npos) << copied.output;
    EXPECT_NE(copied.output.find("rc=1"), std::string::npos) << copied.output;
    // Shows that cp went on past the entry it could not copy.
    EXPECT_EQ(Slurp(own_ / "copy" / "inside" / "a.txt"), "zipped a");
}

}  // namespace
}  // namespace zavu::test
