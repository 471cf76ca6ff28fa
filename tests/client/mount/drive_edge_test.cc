// The drive operations' edge cases as Linux programs meet them, bad names,
// and many threads of the kernel calling at once.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "tests/client/mount/mount_fixture.h"
#include "tests/support/small_disk.h"

namespace zavu::test {
namespace {

using DriveEdges = MountFixture;

// errno of a call that must fail, 0 when it succeeded.
template <typename Call>
int ErrnoOf(Call call) {
    // Cleared first, so that a call that returns a negative value without setting errno comes out
    // as 0 and not as a leftover from an earlier call.
    errno = 0;
    // A long takes both the int of calls such as mkdir and the ssize_t of write and pwrite. Any
    // result that is not negative counts as success, so a short write would give 0 too.
    long rc = call();
    return rc < 0 ? errno : 0;
}

// Opens and closes at once, so a success with O_CREAT leaves an empty file behind. The mode 0644
// matters just for flags that make a file; open ignores it otherwise.
int OpenErrno(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags, 0644);
    // Read before any other call can overwrite it.
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

TEST_F(DriveEdges, RootFoldersAndFilesOpenAsTheyAre) {
    Put(ServerOwn() / "file.txt", "data");
    Put(ServerOwn() / "folder" / "x", "x");
    Mount();
    // An error of 0 means that the open must succeed. No case makes or changes anything: those
    // with O_CREAT all fail, so the order of the rows does not matter.
    struct Case {
        const char* what;
        fs::path path;
        int flags;
        int error;
    } cases[] = {
        {"root as a folder", own_, O_RDONLY | O_DIRECTORY, 0},
        {"root for writing", own_, O_WRONLY, EISDIR},
        {"folder for writing", own_ / "folder", O_RDWR, EISDIR},
        {"folder as a folder", own_ / "folder", O_RDONLY | O_DIRECTORY, 0},
        {"file as a folder", own_ / "file.txt", O_RDONLY | O_DIRECTORY, ENOTDIR},
        {"existing file, O_CREAT|O_EXCL", own_ / "file.txt", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {"existing folder, O_CREAT|O_EXCL", own_ / "folder", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {"missing file", own_ / "missing", O_RDONLY, ENOENT},
        {"below a missing folder", own_ / "nope" / "new", O_WRONLY | O_CREAT, ENOENT},
        {"file used as a folder", own_ / "file.txt" / "new", O_WRONLY | O_CREAT, ENOTDIR},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenErrno(c.path, c.flags), c.error) << c.what;

    // An existing name gives EEXIST whether it is a folder or a file. Below a file the path itself
    // is wrong, which is ENOTDIR.
    EXPECT_EQ(ErrnoOf([&] { return ::mkdir((own_ / "folder").c_str(), 0755); }), EEXIST);
    EXPECT_EQ(ErrnoOf([&] { return ::mkdir((own_ / "file.txt").c_str(), 0755); }), EEXIST);
    EXPECT_EQ(ErrnoOf([&] { return ::mkdir((own_ / "file.txt" / "sub").c_str(), 0755); }), ENOTDIR);
    // The folder still holds "x", so it must be refused and stay, which the unlink two lines down
    // relies on to get EISDIR.
    EXPECT_EQ(ErrnoOf([&] { return ::rmdir((own_ / "folder").c_str()); }), ENOTEMPTY);
    EXPECT_EQ(ErrnoOf([&] { return ::rmdir((own_ / "file.txt").c_str()); }), ENOTDIR);
    EXPECT_EQ(ErrnoOf([&] { return ::unlink((own_ / "folder").c_str()); }), EISDIR);
    EXPECT_EQ(Slurp(own_ / "file.txt"), "data");
}

// As on Linux: the name goes at once, from the drive and the server; the
// open handle reads on, and the close brings nothing back.
TEST_F(DriveEdges, DeleteWhileOpenTakesTheNameAndKeepsTheContent) {
    Put(ServerOwn() / "open.txt", "still here");
    Mount();
    int fd = ::open((own_ / "open.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ErrnoOf([&] { return ::unlink((own_ / "open.txt").c_str()); }), 0);
    EXPECT_FALSE(fs::exists(own_ / "open.txt"));
    // Looked up while the handle is still open: the unlink itself must have reached the server,
    // not the close that comes later.
    EXPECT_FALSE(fs::exists(ServerOwn() / "open.txt"));
    char buffer[32] = {};
    // "still here" is 10 bytes long, so a full read returns 10 although the buffer has room for
    // 32.
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 10);
    EXPECT_EQ(std::string(buffer, 10), "still here");
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ErrnoOf([&] { return ::unlink((own_ / "open.txt").c_str()); }), ENOENT);
    Unmount();
    EXPECT_FALSE(fs::exists(ServerOwn() / "open.txt"));
}

TEST_F(DriveEdges, RenamesWithoutAHandleAndTheirFlags) {
    Put(ServerOwn() / "a.txt", "A");
    Put(ServerOwn() / "b.txt", "B");
    Put(ServerOwn() / "d" / "in.txt", "in");
    Mount();
    // Calls the kernel directly to pass the flags through, and gives the errno, or 0 when the
    // rename succeeded.
    auto renameat2 = [&](const char* from, const char* to, unsigned flags) {
        return ErrnoOf([&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, (own_ / from).c_str(), AT_FDCWD,
                             (own_ / to).c_str(), flags);
        });
    };
    // Both refused calls must leave the two files as they were, because the renames below start
    // from them.
    EXPECT_EQ(renameat2("a.txt", "b.txt", RENAME_NOREPLACE), EEXIST);
    EXPECT_EQ(renameat2("a.txt", "b.txt", RENAME_EXCHANGE), EINVAL);
    // The content "A" now travels on: a.txt becomes d/moved.txt, then e/moved.txt when the folder
    // is renamed, and at last b.txt. That is why b.txt must read "A" at the end, on the drive and
    // on the server.
    EXPECT_EQ(renameat2("a.txt", "d/moved.txt", 0), 0);  // never opened before
    EXPECT_EQ(renameat2("d", "d/sub", 0), EINVAL);       // into itself
    EXPECT_EQ(renameat2("d", "e", RENAME_NOREPLACE), 0);
    EXPECT_EQ(renameat2("e/moved.txt", "b.txt", 0), 0);  // onto an existing file
    EXPECT_EQ(Slurp(own_ / "b.txt"), "A");
    EXPECT_EQ(Slurp(own_ / "e" / "in.txt"), "in");
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "b.txt"), "A");
    EXPECT_EQ(Slurp(ServerOwn() / "e" / "in.txt"), "in");
    EXPECT_FALSE(fs::exists(ServerOwn() / "a.txt"));
    EXPECT_FALSE(fs::exists(ServerOwn() / "d"));
}

// The server keeps regular files, folders and (tested apart) symbolic links
// of the own disk only: hard links and special files are refused with EPERM
// on the own disk (EROFS on the resources, symbolic links too), nothing
// reaches the server, and a regular mknod still makes a file.
TEST_F(DriveEdges, LinksAndSpecialFilesAreRefused) {
    Put(ServerOwn() / "f.txt", "f");
    Put(ServerResources() / "r.txt", "r");
    Mount();
    for (const auto& [root, error] : {std::pair{own_, EPERM}, std::pair{resources_, EROFS}}) {
        // An existing file as the source, so that the hard link cannot fail merely for a missing
        // one.
        const fs::path target = root / (root == own_ ? "f.txt" : "r.txt");
        SCOPED_TRACE(root.string());
        if (root == resources_) {
            EXPECT_EQ(ErrnoOf([&] { return ::symlink("f.txt", (root / "sym").c_str()); }), EROFS);
        }
        EXPECT_EQ(ErrnoOf([&] { return ::link(target.c_str(), (root / "hard").c_str()); }), error);
        EXPECT_EQ(ErrnoOf([&] { return ::mkfifo((root / "fifo").c_str(), 0644); }), error);
        EXPECT_EQ(ErrnoOf([&] { return ::mknod((root / "sock").c_str(), S_IFSOCK | 0644, 0); }),
                  error);
        // symlink_status does not follow a link. A link "sym" in the resources would point at an
        // f.txt that is not there, and a plain exists would call it missing even if it had been
        // made.
        for (const char* name : {"sym", "hard", "fifo", "sock"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
        }
    }
    EXPECT_EQ(ErrnoOf([&] { return ::mknod((own_ / "plain").c_str(), S_IFREG | 0644, 0); }), 0);
    // On a name already taken, mknod must fail and leave the content alone, which the read below
    // proves.
    EXPECT_EQ(ErrnoOf([&] { return ::mknod((own_ / "f.txt").c_str(), S_IFREG | 0644, 0); }),
              EEXIST);
    EXPECT_EQ(Slurp(own_ / "f.txt"), "f");
    Unmount();
    for (const char* name : {"sym", "hard", "fifo", "sock"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(ServerOwn() / name))) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(ServerOwn() / "plain"));
    // The file was never opened or written, so mknod alone has to bring an empty file to the
    // server.
    EXPECT_EQ(fs::file_size(ServerOwn() / "plain"), 0u);
}

// The mask keeps the set-user, set-group and sticky bits beside the nine usual ones, so a
// comparison with 0600 also fails when one of those is set by mistake.
fs::perms PermsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Whole seconds; fractions are dropped. A path that cannot be read gives -1, which matches none of
// the times expected here.
std::int64_t MtimeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Modes and modification times set on the own disk reach the server, also
// when set while the file is open (they go out after its upload), and show
// again after a fresh mount; programs built or copied there run.
TEST_F(DriveEdges, ModesAndTimesAreKeptAcrossMounts) {
    Put(ServerOwn() / "f.txt", "f");
    Put(ServerResources() / "r.txt", "r");
    Mount();
    struct stat before {};
    ASSERT_EQ(::stat((own_ / "f.txt").c_str(), &before), 0);
    // The whole st_mode is compared, file type included, before any chmod: a file that was simply
    // put on the server shows as a regular file with 0644.
    EXPECT_EQ(before.st_mode, S_IFREG | 0644u) << "never executable on a guess";
    EXPECT_EQ(before.st_uid, ::getuid());
    EXPECT_EQ(::chmod((own_ / "f.txt").c_str(), 0600), 0);
    // Here the chown just has to report success; which owner the file shows afterwards is not
    // checked.
    EXPECT_EQ(::chown((own_ / "f.txt").c_str(), 0, 0), 0);
    // The first entry is the access time, the second the modification time. The checks compare the
    // second.
    struct timespec times[2] = {{1000, 0}, {1000000000, 0}};
    // The touch has to come before the fixed time is set: it moves the time to now, well past
    // 1000000000 (September 2001), and utimensat then takes it back to exactly that second.
    EXPECT_EQ(Sh("touch f.txt").status, 0);
    EXPECT_GT(MtimeOf(ServerOwn() / "f.txt"), 1000000000);  // "now" reaches the server
    EXPECT_EQ(::utimensat(AT_FDCWD, (own_ / "f.txt").c_str(), times, 0), 0);
    EXPECT_EQ(PermsOf(own_ / "f.txt"), fs::perms(0600));
    EXPECT_EQ(MtimeOf(own_ / "f.txt"), 1000000000);
    EXPECT_EQ(PermsOf(ServerOwn() / "f.txt"), fs::perms(0600));
    EXPECT_EQ(MtimeOf(ServerOwn() / "f.txt"), 1000000000);

    // Set while open for writing: the close's upload must not undo them.
    int fd = ::open((own_ / "held.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "held", 4), 4);
    // Mode and time are set after the write but before the close. An upload at the close that
    // stamped the file anew would leave the current time on the server instead of 1000000000.
    EXPECT_EQ(::fchmod(fd, 0640), 0);
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    EXPECT_EQ(PermsOf(ServerOwn() / "held.txt"), fs::perms(0640));
    EXPECT_EQ(MtimeOf(ServerOwn() / "held.txt"), 1000000000);

    // The steps are joined with semicolons where a failure must not stop the rest: prog returns 7
    // on purpose. The cp -p at the end copies f.txt with its mode and its time of 1000000000,
    // which the second mount checks.
    ShResult built =
        Sh("printf 'int main(void){return 7;}' > m.c && cc -o prog m.c; ./prog; echo rc=$?; "
           "cp /bin/true copied && chmod +x copied && ./copied && echo copied-ran; "
           "cp -p f.txt kept.txt");
    // 7 is the program's own result. A shell reports 126 for a file it may not execute and 127 for
    // one it cannot find, so neither can pass for a run.
    EXPECT_NE(built.output.find("rc=7"), std::string::npos) << built.output;
    EXPECT_NE(built.output.find("copied-ran"), std::string::npos) << built.output;
    EXPECT_TRUE((PermsOf(ServerOwn() / "prog") & fs::perms::owner_exec) != fs::perms::none);

    // The file and the root of the resources are both tried, as the root is a path of its own for
    // the drive.
    for (const fs::path& path : {resources_ / "r.txt", resources_}) {
        EXPECT_EQ(ErrnoOf([&] { return ::chmod(path.c_str(), 0755); }), EROFS);
        EXPECT_EQ(ErrnoOf([&] { return ::utimensat(AT_FDCWD, path.c_str(), times, 0); }), EROFS);
    }
    Unmount();
    // With the cache gone, the second mount can learn modes, times and contents from the server
    // alone. This has to wait for the unmount, as the drives use the folder while they run.
    fs::remove_all(tmp_.path() / "cache");

    Mount();
    EXPECT_EQ(PermsOf(own_ / "f.txt"), fs::perms(0600));
    EXPECT_EQ(MtimeOf(own_ / "f.txt"), 1000000000);
    EXPECT_EQ(PermsOf(own_ / "held.txt"), fs::perms(0640));
    EXPECT_EQ(MtimeOf(own_ / "kept.txt"), 1000000000) << "cp -p, the way rsync -a keeps times";
    EXPECT_EQ(PermsOf(own_ / "m.c"), fs::perms(0644));
    EXPECT_EQ(PermsOf(resources_ / "r.txt"), fs::perms(0444));
    // Running the programs again needs both their bytes and their execute bits back from the
    // server.
    ShResult again = Sh("./prog; echo rc=$?; ./copied && echo copied-ran");
    EXPECT_NE(again.output.find("rc=7"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("copied-ran"), std::string::npos) << again.output;
    Unmount();
}

// What others put on the server shows on both drives within ten seconds:
// new and removed names, and new bytes of a file read before.
TEST_F(DriveEdges, ListingsFollowTheServer) {
    for (const fs::path& server : {ServerOwn(), ServerResources()}) {
        Put(server / "old.txt", "old");
        Put(server / "gone.txt", "gone");
        Put(server / "sub" / "in.txt", "in");
    }
    Mount();
    // Reads before the server changes, so that the drives have already seen the old contents.
    // Without this the reads below would be first reads and would not show that a change is
    // noticed.
    for (const fs::path& drive : {own_, resources_}) {
        EXPECT_EQ(Slurp(drive / "old.txt"), "old");
        EXPECT_EQ(Slurp(drive / "sub" / "in.txt"), "in");
    }
    for (const fs::path& server : {ServerOwn(), ServerResources()}) {
        Put(server / "new.txt", "new");
        Put(server / "old.txt", "changed on the server");
        // "IN" is as long as the "in" it replaces, so the size does not give the change away,
        // unlike old.txt, which grows from 3 bytes to 21.
        Put(server / "sub" / "in.txt", "IN");
        fs::remove(server / "gone.txt");
    }
    // True once all the changes show together: the new name, the removed name and the new bytes of
    // both files.
    auto followed = [&](const fs::path& drive) {
        return fs::exists(drive / "new.txt") && !fs::exists(drive / "gone.txt") &&
               Slurp(drive / "old.txt") == "changed on the server" &&
               Slurp(drive / "sub" / "in.txt") == "IN";
    };
    for (const fs::path& drive : {own_, resources_}) {
        SCOPED_TRACE(drive.string());
        // Each drive gets ten seconds from its own start. The steady clock keeps a change of the
        // system time from shortening or stretching the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!followed(drive) && std::chrono::steady_clock::now() < until) ::usleep(250 * 1000);
        // Asked once more after the loop, so a change that shows during the last sleep still
        // counts.
        EXPECT_TRUE(followed(drive));
        // The exact listing also catches stray names, which the single lookups above would miss.
        EXPECT_EQ(Sh("ls", drive).output, "new.txt\nold.txt\nsub\n");
    }
    Unmount();
}

// An unnamed file could never reach the server: O_TMPFILE is refused the
// way programs expect, so that they fall back to a named one.
TEST_F(DriveEdges, UnnamedFilesAreNotOffered) {
    Mount();
    // O_TMPFILE takes a folder as its path, hence the roots. The read-only drive answers EROFS, as
    // it does for other changes.
    EXPECT_EQ(OpenErrno(own_, O_TMPFILE | O_RDWR), EOPNOTSUPP);
    EXPECT_EQ(OpenErrno(resources_, O_TMPFILE | O_RDWR), EROFS);
}

// The own disk reports the space of the server's disk that holds the
// student's folder, not the cache's; the resources nothing free.
TEST_F(DriveEdges, StatfsReportsTheServersSpace) {
    // A disk of its own under the server's folder gives sizes unlike those of the disk around it,
    // so figures taken from the wrong disk would not match. It is declared before the mount and
    // outlives the unmount.
    zavu::testing::SmallDisk disk(ServerOwn(), "8m");
    ASSERT_TRUE(disk.mounted());
    Mount();
    struct statvfs own {};
    ASSERT_EQ(::statvfs(own_.c_str(), &own), 0);
    struct statvfs server {};
    ASSERT_EQ(::statvfs(ServerOwn().c_str(), &server), 0);
    // Bytes are compared, not block counts, since the two file systems may count in blocks of
    // different sizes.
    EXPECT_EQ(own.f_blocks * own.f_frsize, server.f_blocks * server.f_frsize);
    EXPECT_EQ(own.f_bavail * own.f_frsize, server.f_bavail * server.f_frsize);
    EXPECT_EQ(own.f_namemax, 255u);

    struct statvfs resources {};
    ASSERT_EQ(::statvfs(resources_.c_str(), &resources), 0);
    EXPECT_GT(resources.f_blocks, 0u);
    EXPECT_EQ(resources.f_bavail, 0u);
    EXPECT_EQ(resources.f_bfree, 0u);
    Unmount();
}

// Write-only handles bypass the kernel's page cache; what they write must
// still reach handles and mappings that cached the old pages.
TEST_F(DriveEdges, WritesOfAWriteOnlyHandleReachCachedReaders) {
    // Two pages of 4096 bytes. The write below changes the start of the second page, the append
    // adds to the end.
    Put(ServerOwn() / "shared.txt", std::string(8192, 'a'));
    Mount();
    const fs::path path = own_ / "shared.txt";
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char buffer[8192];
    // Brings the old pages into the kernel's cache; without this read the later one could not find
    // anything stale.
    ASSERT_EQ(::pread(reader, buffer, sizeof buffer, 0), 8192);
    void* map = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, reader, 0);
    ASSERT_NE(map, MAP_FAILED);
    const char* mapped = static_cast<const char*>(map);
    // Touching the byte faults its page into the mapping, so the mapping really holds the old
    // content before the write.
    ASSERT_EQ(mapped[4096], 'a');

    int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::pwrite(writer, "NEW", 3, 4096), 3);
    ASSERT_EQ(::close(writer), 0);
    int appender = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appender, 0);
    ASSERT_EQ(::write(appender, "END", 3), 3);
    ASSERT_EQ(::close(appender), 0);

    ASSERT_EQ(::pread(reader, buffer, 3, 4096), 3);
    EXPECT_EQ(std::string(buffer, 3), "NEW") << "an open reader kept the old page";
    EXPECT_EQ(std::string(mapped + 4096, 3), "NEW") << "a mapping kept the old page";
    // The file has grown from 8192 to 8195 bytes, so a read at 8192 gives the 3 bytes of "END".
    // With the old size it would give 0.
    EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 8192), 3) << "the new end was not seen";
    ::munmap(map, 8192);
    ::close(reader);

    // 4096 + 3 + 4093 + 3 = 8195 bytes: "NEW" replaces three letters of the second page, "END"
    // comes on top.
    std::string expected = std::string(4096, 'a') + "NEW" + std::string(4093, 'a') + "END";
    EXPECT_EQ(Slurp(path), expected) << "a new open kept the old pages";
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "shared.txt"), expected);
}

// Names that differ only in letter case are two files, on both drives and
// inside archives: each lists, reads, changes and goes as itself. Another
// spelling names neither (the kernel keeps an inode, with cached pages, per
// spelling) and is made beside them.
TEST_F(DriveEdges, CaseTwinsAreTwoFiles) {
    // The contents are 11 and 26 bytes long, so a size taken from the wrong twin shows as well as
    // wrong bytes do.
    const std::map<std::string, std::string> twins = {{"Notes.txt", "eleven byte"},
                                                      {"notes.txt", "twenty-six bytes of notes."}};
    const fs::path source = tmp_.path() / "zsrc";
    for (const auto& [name, content] : twins) Put(source / name, content);
    ASSERT_EQ(Sh("zip -q pack.zip Notes.txt notes.txt", source).status, 0);
    for (const fs::path& server : {ServerOwn(), ServerResources()}) {
        for (const auto& [name, content] : twins) Put(server / name, content);
        fs::copy_file(source / "pack.zip", server / "pack.zip");
    }
    Put(ServerOwn() / "a.txt", "AAAA");
    Mount();
    for (const fs::path& folder : {own_, own_ / "pack.zip", resources_, resources_ / "pack.zip"}) {
        std::set<std::string> listed;
        for (const auto& entry : fs::directory_iterator(folder))
            listed.insert(entry.path().filename().string());
        // Counts just the twins, because the own disk also lists a.txt and pack.zip.
        EXPECT_EQ(listed.count("Notes.txt") + listed.count("notes.txt"), 2u) << folder;
        for (const auto& [name, content] : twins) {
            EXPECT_EQ(fs::file_size(folder / name), content.size()) << folder / name;
            EXPECT_EQ(Slurp(folder / name), content) << folder / name;
        }
        // A third spelling must not find either twin. The shell commands below then make it as a
        // new file on the own disk.
        struct stat st {};
        EXPECT_EQ(ErrnoOf([&] { return ::stat((folder / "NOTES.TXT").c_str(), &st); }), ENOENT)
            << folder;
    }

    ShResult r =
        Sh("printf 'new lower' > notes.txt && rm Notes.txt && printf made > NOTES.TXT"
           " && mkdir Notes.TXT && ls");
    EXPECT_EQ(r.status, 0) << r.output;
    // Sorted by bytes, capitals before small letters. Three spellings stand side by side here: a
    // file, a folder and the remaining twin.
    EXPECT_EQ(r.output, "NOTES.TXT\nNotes.TXT\na.txt\nnotes.txt\npack.zip\n");
    EXPECT_EQ(Slurp(own_ / "notes.txt"), "new lower");
    // A rename replaces the twin it names, and only that one.
    EXPECT_EQ(
        ErrnoOf([&] { return ::rename((own_ / "a.txt").c_str(), (own_ / "NOTES.TXT").c_str()); }),
        0);
    EXPECT_EQ(Slurp(own_ / "NOTES.TXT"), "AAAA");
    EXPECT_EQ(Slurp(own_ / "notes.txt"), "new lower");
    // An entry may change its spelling alone.
    EXPECT_EQ(ErrnoOf([&] {
                  return ::rename((own_ / "notes.txt").c_str(), (own_ / "NoTeS.txt").c_str());
              }),
              0);
    struct stat st {};
    // The old spelling must be gone at once and not answer for the renamed file.
    EXPECT_EQ(ErrnoOf([&] { return ::stat((own_ / "notes.txt").c_str(), &st); }), ENOENT);
    EXPECT_EQ(Slurp(own_ / "NoTeS.txt"), "new lower");
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "NoTeS.txt"), "new lower");
    EXPECT_EQ(Slurp(ServerOwn() / "NOTES.TXT"), "AAAA");
    EXPECT_TRUE(fs::is_directory(ServerOwn() / "Notes.TXT"));
    for (const char* gone : {"Notes.txt", "notes.txt", "a.txt"})
        EXPECT_FALSE(fs::exists(ServerOwn() / gone)) << gone;
    EXPECT_EQ(Slurp(ServerResources() / "Notes.txt"), "eleven byte");
}

TEST_F(DriveEdges, NamesTheServerCannotCarryAreRefused) {
    Mount();
    // The limit counts bytes, not characters: 86 characters of three bytes each make 258, over the
    // 255 allowed. In the UTF-8 cases, 0xff and 0xfe occur in no valid text, and 0x80 can only
    // follow a lead byte.
    struct Case {
        const char* what;
        std::string name;
        int error;
    } cases[] = {
        {"256 bytes", std::string(256, 'n'), ENAMETOOLONG},
        {"86 three-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 86; ++i) s += "名";
             return s;
         }(),
         ENAMETOOLONG},
        {"not UTF-8", "bad\xff\xfe.txt", EINVAL},
        {"a lone continuation byte", "x\x80", EINVAL},
        {"a backslash", "back\\slash", EINVAL},
        {"a bar", "a|b", EINVAL},
    };
    // Files and folders are made through different calls, so both are tried with each name.
    for (const auto& c : cases) {
        EXPECT_EQ(OpenErrno(own_ / c.name, O_WRONLY | O_CREAT), c.error) << c.what;
        EXPECT_EQ(ErrnoOf([&] { return ::mkdir((own_ / c.name).c_str(), 0755); }), c.error)
            << c.what;
    }
    // 255 bytes is fine, and so is a name of 85 Chinese characters.
    std::string longest(255, 'k');
    EXPECT_EQ(OpenErrno(own_ / longest, O_WRONLY | O_CREAT), 0);
    Put(own_ / "ok.txt", "ok");
    // The new name of a rename is checked like that of a new file, and the refused rename must
    // leave the source in place.
    EXPECT_EQ(ErrnoOf([&] { return ::rename((own_ / "ok.txt").c_str(), (own_ / "a|b").c_str()); }),
              EINVAL);
    EXPECT_EQ(Slurp(own_ / "ok.txt"), "ok");  // the mount is still usable
    Unmount();
    // The open above made this file without writing to it, so an empty file with the longest name
    // has to arrive too.
    EXPECT_TRUE(fs::exists(ServerOwn() / longest));
    EXPECT_EQ(Slurp(ServerOwn() / "ok.txt"), "ok");
}

TEST_F(DriveEdges, ManyThreadsWriteRenameAndReadAtOnce) {
    Mount();
    constexpr int kThreads = 8, kFiles = 15;
    std::vector<std::thread> threads;
    // The threads count their failures here and the main thread checks the sum after the joins. ++
    // on an atomic loses no count when two threads fail at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value: the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            fs::path dir = own_ / ("t" + std::to_string(t));
            if (::mkdir(dir.c_str(), 0755) != 0) ++failures;
            for (int f = 0; f < kFiles; ++f) {
                // Length and letter tell the files apart: file 0 has 1000 bytes and file 14 has
                // 15000, thread 0 writes 'a' and thread 7 'h'. Content that lands in the wrong
                // file shows by one or the other.
                std::string body(static_cast<std::size_t>(1000 * (f + 1)),
                                 static_cast<char>('a' + t));
                fs::path tmp = dir / ("f" + std::to_string(f) + ".part");
                int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::pwrite(fd, body.data(), body.size(), 0) != (ssize_t)body.size() ||
                    ::close(fd) != 0) {
                    ++failures;
                    continue;
                }
                fs::path final = dir / ("f" + std::to_string(f));
                // Renamed right after the close and read back under the new name, so the content
                // must follow the name while the other threads do the same in their folders.
                if (::rename(tmp.c_str(), final.c_str()) != 0) ++failures;
                if (Slurp(final) != body) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    Unmount();
    // All 8 * 15 = 120 files are checked against contents worked out anew from their numbers.
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFiles; ++f) {
            fs::path file = ServerOwn() / ("t" + std::to_string(t)) / ("f" + std::to_string(f));
            EXPECT_EQ(Slurp(file), std::string(static_cast<std::size_t>(1000 * (f + 1)),
                                               static_cast<char>('a' + t)))
                << file;
        }
    }
}

// A stream frame carries at most 2,147,483,647 bytes, so a file past that
// could never be sent: growing one past it fails with EFBIG at once and
// changes nothing.
TEST_F(DriveEdges, GrowingAFilePastWhatAFrameCarriesGivesEfbig) {
    Put(ServerOwn() / "f.txt", "data");
    Mount();
    const fs::path path = own_ / "f.txt";
    // 2^31 - 1, held as an off_t so that kMost + 1 does not overflow an int.
    constexpr off_t kMost = 2147483647;
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // What counts is where a write ends: two bytes at 2147483646 end at 2147483648, one past the
    // most. The size is changed both by path and through the open handle.
    struct Case {
        const char* what;
        std::function<long()> call;
    } cases[] = {
        {"truncate", [&] { return ::truncate(path.c_str(), kMost + 1); }},
        {"ftruncate", [&] { return ::ftruncate(fd, kMost + 1); }},
        {"pwrite ending one past", [&] { return ::pwrite(fd, "xy", 2, kMost - 1); }},
        {"pwrite at 2^31", [&] { return ::pwrite(fd, "x", 1, kMost + 1); }},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrnoOf(c.call), EFBIG) << c.what;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4);

    // An append finds its end in the tree: at the most, one byte more fails.
    int appender = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appender, 0);
    // Exactly the most is still allowed. The append then starts at 2147483647, and its one byte
    // would end past the limit.
    ASSERT_EQ(::ftruncate(fd, kMost), 0);
    EXPECT_EQ(ErrnoOf([&] { return ::write(appender, "x", 1); }), EFBIG);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, kMost);
    // Back to four bytes before the handles close, so that the drive is not left with a file of 2
    // GiB to send. The first four bytes were never touched, so "data" is still there.
    ASSERT_EQ(::ftruncate(fd, 4), 0);
    EXPECT_EQ(::close(appender), 0);
    EXPECT_EQ(::close(fd), 0);

    EXPECT_EQ(Slurp(path), "data");
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "f.txt"), "data");
}

}  // namespace
}  // namespace zavu::test
