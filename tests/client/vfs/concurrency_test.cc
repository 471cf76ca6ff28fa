// The file tree as a multi-threaded mount uses it: one handle shared by
// many threads, transfers that never hold up other nodes or the other disk,
// one fetch for many readers, changes racing transfers, and uploads that
// fail and are sent again.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "client/console/core/zavu_file_server.h"
#include "drive_fixture.h"
#include "scripted_peer.h"

namespace zavu {
namespace {

// The names a drive shows at its root ("<error>" when it cannot list it),
// and the names in a folder of the server's disk.
std::set<std::string> RootNames(Drive& drive) {
    std::vector<DirEntry> entries;
    if (drive.List("/", entries) != 0) return {"<error>"};
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    return names;
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

using test::DriveTest;

// The byte a test file holds at `offset`.
char PatternAt(std::int64_t offset) {
    return static_cast<char>('A' + (offset * 7 + offset / 251) % 26);
}

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = PatternAt(static_cast<std::int64_t>(i));
    return data;
}

TEST_F(DriveTest, ConcurrentPositionedReadsOnOneHandle) {
    constexpr std::size_t kSize = 256 * 1024;
    Put("shared.bin", Pattern(kSize));
    Start();
    OpenResult o = own_->Open("/shared.bin", OPEN_EXISTING);
    ASSERT_EQ(o.error, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            char buf[512];
            for (int i = 0; i < 5000; ++i) {
                std::int64_t offset = random() % kSize;
                std::size_t size = 1 + random() % sizeof buf;
                std::int64_t n = own_->ReadAt(o.handle, buf, size, offset);
                std::int64_t expected = std::min<std::int64_t>(size, kSize - offset);
                if (n != expected) {
                    ++wrong;
                    continue;
                }
                for (std::int64_t k = 0; k < n; ++k) wrong += buf[k] != PatternAt(offset + k);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(own_->Release(o.handle), 0);
}

TEST_F(DriveTest, ConcurrentPositionedWritesOnOneHandle) {
    Start();
    OpenResult o = own_->Open("/out.bin", CREATE_NEW);
    ASSERT_EQ(o.error, 0);
    constexpr int kThreads = 4;
    constexpr int kBlocksEach = 500;
    constexpr std::size_t kBlock = 97;  // blocks straddle page edges
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kBlocksEach; ++k) {
                const std::int64_t block = static_cast<std::int64_t>(k) * kThreads + t;
                const std::string data(kBlock, static_cast<char>('a' + block % 26));
                failed += own_->WriteAt(o.handle, data.data(), data.size(), block * kBlock) !=
                          static_cast<std::int64_t>(kBlock);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(own_->Release(o.handle), 0);
    std::string expected;
    for (int block = 0; block < kThreads * kBlocksEach; ++block) {
        expected.append(kBlock, static_cast<char>('a' + block % 26));
    }
    EXPECT_TRUE(Get("out.bin") == expected);
    EXPECT_TRUE(ReadAll(*own_, "/out.bin") == expected);
}

TEST_F(DriveTest, ConcurrentAppendsLoseNothing) {
    Start();
    OpenResult o = own_->Open("/log.txt", CREATE_NEW);
    ASSERT_EQ(o.error, 0);
    std::vector<std::thread> threads;
    for (char c : {'a', 'b', 'c', 'd'}) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < 300; ++i)
                own_->WriteAt(o.handle, std::string(10, c).data(), 10, 0, true);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(own_->Release(o.handle), 0);
    auto content = Get("log.txt");
    ASSERT_TRUE(content.has_value());
    ASSERT_EQ(content->size(), 4u * 300 * 10);
    for (std::size_t i = 0; i < content->size(); i += 10) {
        EXPECT_EQ(content->substr(i, 10), std::string(10, (*content)[i])) << "torn at " << i;
    }
}

// A transfer stuck on a server that takes the command and never answers
// holds up nothing else: a cached file of the other disk reads, a stat and
// a listing answer, all before the stuck transfer gives up.
TEST_F(DriveTest, StuckTransferHoldsUpNothingElse) {
    Put("big.txt", "never fetched");
    Put("known.txt", "k");
    PutPublic("notes.txt", "cached resources");
    Start();
    ASSERT_EQ(ReadAll(*res_, "/notes.txt"), "cached resources");
    OpenResult cached = res_->Open("/notes.txt", OPEN_EXISTING);
    ASSERT_EQ(cached.error, 0);

    test::ScriptedPeer silent([](const std::string&) {
        return test::ScriptedPeer::Reply{"", true};
    });
    settings_->Set({"127.0.0.1", silent.port(), 1000, 936});
    std::atomic<bool> stuckDone{false};
    std::int64_t stuckResult = 0;
    std::thread stuck([&] {
        OpenResult o = own_->Open("/big.txt", OPEN_EXISTING);
        char c;
        stuckResult = own_->ReadAt(o.handle, &c, 1, 0);
        own_->Release(o.handle);
        stuckDone = true;
    });
    while (silent.Lines().empty()) std::this_thread::yield();  // the GET is out

    char buf[64];
    EXPECT_EQ(res_->ReadAt(cached.handle, buf, sizeof buf, 0), 16);
    NodeAttr attr;
    EXPECT_EQ(own_->Stat("/known.txt", attr), 0);
    std::vector<DirEntry> entries;
    EXPECT_EQ(res_->List("/", entries), 0);
    EXPECT_FALSE(stuckDone) << "the other operations waited for the stuck transfer";
    stuck.join();
    EXPECT_EQ(stuckResult, -EIO);
    EXPECT_EQ(res_->Release(cached.handle), 0);
    // Exactly the one GET went to the silent server.
    ASSERT_EQ(silent.Lines().size(), 1u);
    EXPECT_EQ(silent.Lines()[0].rfind("GET ", 0), 0u);
}

// A server whose calls wait at a gate until the test opens it, counting
// them; everything else goes to the real server.
class GatedServer : public FileServer {
  public:
    explicit GatedServer(std::shared_ptr<ConnectionSettings> settings)
        : real_(std::move(settings)) {}

    // kMoved: after the server has moved, before the reply reaches the tree.
    enum Call { kList, kGet, kPut, kMove, kMoved, kMkDir, kCalls };
    void Close(Call call) { Set(call, false); }
    void Open(Call call) { Set(call, true); }
    int Count(Call call) {
        std::lock_guard lock(mutex_);
        return counts_[call];
    }
    // Waits until `n` calls of that kind arrived.
    void AwaitCalls(Call call, int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return counts_[call] >= n; });
    }

    bool List(const std::string& folder, std::vector<char>& records) override {
        Pass(kList);
        return real_.List(folder, records);
    }
    bool Get(const std::string& path, ByteStream& into, std::int64_t limit) override {
        Pass(kGet);
        return real_.Get(path, into, limit);
    }
    PutOutcome Put(const std::string& path, ByteStream& from) override {
        Pass(kPut);
        return real_.Put(path, from);
    }
    ChangeOutcome MkDir(const std::string& path) override {
        Pass(kMkDir);
        return real_.MkDir(path);
    }
    ChangeOutcome Delete(const std::string& path) override { return real_.Delete(path); }
    ChangeOutcome Move(const std::string& from, const std::string& to) override {
        Pass(kMove);
        const ChangeOutcome outcome = real_.Move(from, to);
        Pass(kMoved);
        return outcome;
    }

  private:
    void Set(Call call, bool open) {
        std::lock_guard lock(mutex_);
        open_[call] = open;
        changed_.notify_all();
    }
    void Pass(Call call) {
        std::unique_lock lock(mutex_);
        ++counts_[call];
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_[call]; });
    }

    ZavuFileServer real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_[kCalls] = {true, true, true, true, true, true};
    int counts_[kCalls] = {};
};

class GatedDriveTest : public DriveTest {
  protected:
    void StartGated() {
        gate_ = std::make_shared<GatedServer>(settings_);
        fs_ = std::make_unique<TFileSystem>(
            server_.StudentFolder("A1", "s1"), server_.publicPath(),
            FileSystemOptions{cache_.path(), unsent_.path() / "unsent", settings_, gate_});
        own_ = std::make_unique<Drive>(*fs_, 0);
        res_ = std::make_unique<Drive>(*fs_, 1);
    }
    std::shared_ptr<GatedServer> gate_;
};

TEST_F(GatedDriveTest, ManyReadersShareOneFetch) {
    Put("one.txt", "fetched once");
    StartGated();
    gate_->Close(GatedServer::kGet);
    std::vector<std::thread> readers;
    std::vector<std::optional<std::string>> got(4);
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] { got[t] = ReadAll(*own_, "/one.txt"); });
    gate_->AwaitCalls(GatedServer::kGet, 1);
    // The others reach the node while the fetch waits at the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate_->Open(GatedServer::kGet);
    for (auto& reader : readers) reader.join();
    for (const auto& content : got) EXPECT_EQ(content, "fetched once");
    EXPECT_EQ(gate_->Count(GatedServer::kGet), 1);
}

// Each command has its own connection and MKDIR says nothing back: a file
// written into a folder still being made must not reach the server first,
// or the server would refuse it for a missing folder.
TEST_F(GatedDriveTest, AnUploadIntoANewFolderWaitsForTheFolder) {
    StartGated();
    gate_->Close(GatedServer::kMkDir);
    int made = -1;
    std::thread maker([&] { made = own_->Mkdir("/d"); });
    gate_->AwaitCalls(GatedServer::kMkDir, 1);
    int released = -1;
    std::thread writer([&] {
        OpenResult o = own_->Open("/d/f.txt", CREATE_NEW, OpenAccess::kWrite);
        if (o.error != 0 || own_->WriteAt(o.handle, "kept", 4, 0) != 4) return;
        released = own_->Release(o.handle);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate_->Count(GatedServer::kPut), 0) << "sent before its folder was made";
    gate_->Open(GatedServer::kMkDir);
    maker.join();
    writer.join();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(Get("d/f.txt"), "kept");
}

// A move of a file, or of a folder above it, while that file is being
// sent waits for the upload: then the file lands where the tree shows it.
TEST_F(GatedDriveTest, AMoveWaitsForTheUploadItWouldRedirect) {
    struct Case {
        const char* what;
        const char* file;
        const char* from;
        const char* to;
        const char* landed;
        const char* gone;
    } cases[] = {
        {"the file itself", "/draft.txt", "/draft.txt", "/essay.txt", "essay.txt", "draft.txt"},
        {"a folder above it", "/old/f.txt", "/old", "/new", "new/f.txt", "old"},
    };
    std::filesystem::create_directories(Local("old"));
    StartGated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenResult o = own_->Open(c.file, CREATE_NEW, OpenAccess::kWrite);
        ASSERT_EQ(o.error, 0);
        ASSERT_EQ(own_->WriteAt(o.handle, "final", 5, 0), 5);
        const int moves = gate_->Count(GatedServer::kMove);
        const int puts = gate_->Count(GatedServer::kPut);
        gate_->Close(GatedServer::kPut);
        int released = -1;
        std::thread closer([&] { released = own_->Release(o.handle); });
        gate_->AwaitCalls(GatedServer::kPut, puts + 1);
        int renamed = -1;
        std::thread mover([&] { renamed = own_->Rename(c.from, c.to, false); });
        // Meanwhile the other disk goes on.
        NodeAttr attr;
        EXPECT_EQ(res_->Stat("/", attr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(gate_->Count(GatedServer::kMove), moves) << "moved while the upload ran";
        gate_->Open(GatedServer::kPut);
        closer.join();
        mover.join();
        EXPECT_EQ(released, 0);
        EXPECT_EQ(renamed, 0);
        EXPECT_EQ(Get(c.landed), "final");
        EXPECT_FALSE(std::filesystem::exists(Local(c.gone)));
    }
}

// A move onto a free name takes that name only when the server has moved
// the entry. A create or mkdir of the name meanwhile must meet the moved
// entry, not make a second one of that name: a later delete would remove
// the first and leave the second in the tree, gone from the server. A file
// made here and not sent yet is refused by the server's MOVE; the folder
// is then listed to learn that, and the name stays taken for that too.
TEST_F(GatedDriveTest, ANameAMoveIsTakingWaitsForTheMove) {
    struct Case {
        const char* what;
        std::function<int(Drive&, const std::string&)> make;
        int result;
    } cases[] = {
        {"create",
         [](Drive& drive, const std::string& path) {
             OpenResult o = drive.Open(path, OPEN_ALWAYS, OpenAccess::kWrite);
             if (o.error != 0) return o.error;
             const int released = drive.Release(o.handle);
             return o.existed ? released : -ENOTRECOVERABLE;  // made a second entry
         },
         0},
        {"mkdir", [](Drive& drive, const std::string& path) { return drive.Mkdir(path); }, -EEXIST},
    };
    int n = 0;
    for (const bool madeHere : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (madeHere ? ", file made here" : ""));
            const std::string from = "from" + std::to_string(n), to = "to" + std::to_string(n++);
            if (!madeHere) Put(from, "moved");
            StartGated();
            std::uint32_t unsent = 0;
            if (madeHere) {
                OpenResult o = own_->Open("/" + from, CREATE_NEW, OpenAccess::kWrite);
                ASSERT_EQ(o.error, 0);
                ASSERT_EQ(own_->WriteAt(o.handle, "moved", 5, 0), 5);
                unsent = o.handle;
            }
            // The maker waits for the MOVE; a refused one is followed by the
            // listing, and the maker must still wait then.
            std::vector<GatedServer::Call> gates = {GatedServer::kMove};
            if (madeHere) gates.push_back(GatedServer::kList);
            std::vector<int> calls;
            for (auto gate : gates) {
                calls.push_back(gate_->Count(gate));
                gate_->Close(gate);
            }
            int renamed = -1;
            std::thread mover([&] { renamed = own_->Rename("/" + from, "/" + to, false); });
            gate_->AwaitCalls(gates[0], calls[0] + 1);
            int made = -1;
            std::thread maker([&] { made = c.make(*own_, "/" + to); });
            for (std::size_t i = 0; i < gates.size(); ++i) {
                if (i > 0) gate_->AwaitCalls(gates[i], calls[i] + 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                gate_->Open(gates[i]);
            }
            mover.join();
            maker.join();
            EXPECT_EQ(renamed, 0);
            EXPECT_EQ(made, c.result);
            if (madeHere) {
                EXPECT_EQ(own_->Release(unsent), 0);
            }
            EXPECT_EQ(ReadAll(*own_, "/" + to), "moved");
            EXPECT_EQ(Get(to), "moved");
            std::vector<DirEntry> entries;
            ASSERT_EQ(own_->List("/", entries), 0);
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                    [&](const DirEntry& e) { return e.name == to; }),
                      1);
            EXPECT_EQ(own_->Unlink("/" + to), 0);
            NodeAttr attr;
            EXPECT_EQ(own_->Stat("/" + to, attr), -ENOENT) << "a second entry stayed behind";
            EXPECT_FALSE(Get(to).has_value());
        }
    }
}

// A listing taken while a move's reply is on its way shows the entry under
// its new name and not the old one: the tree keeps the moving entry and
// takes the new name from the move, not as a second entry.
TEST_F(GatedDriveTest, AListingDuringAMoveAddsNoSecondEntry) {
    Put("c", "moved");
    StartGated();
    ASSERT_EQ(ReadAll(*own_, "/c"), "moved");
    const int moved = gate_->Count(GatedServer::kMoved);
    gate_->Close(GatedServer::kMoved);
    int renamed = -1;
    std::thread mover([&] { renamed = own_->Rename("/c", "/a", false); });
    gate_->AwaitCalls(GatedServer::kMoved, moved + 1);
    // A file the tree does not know yet: the refused mkdir of its name
    // lists the root.
    std::ofstream(Local("x")) << "x";
    EXPECT_EQ(own_->Mkdir("/x"), -EEXIST);
    gate_->Open(GatedServer::kMoved);
    mover.join();
    EXPECT_EQ(renamed, 0);
    std::vector<DirEntry> entries;
    ASSERT_EQ(own_->List("/", entries), 0);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const DirEntry& e) { return e.name == "a"; }),
              1);
    EXPECT_EQ(own_->Unlink("/a"), 0);
    NodeAttr attr;
    EXPECT_EQ(own_->Stat("/a", attr), -ENOENT) << "a second entry stayed behind";
    EXPECT_EQ(own_->Stat("/c", attr), -ENOENT);
    EXPECT_FALSE(Get("a").has_value());
}

TEST_F(GatedDriveTest, DeleteOfAFolderBeingListed) {
    std::filesystem::create_directories(Local("empty"));
    StartGated();
    const int rootListings = gate_->Count(GatedServer::kList);
    gate_->Close(GatedServer::kList);
    int listed = -1;
    std::thread lister([&] {
        std::vector<DirEntry> entries;
        listed = own_->List("/empty", entries);
    });
    gate_->AwaitCalls(GatedServer::kList, rootListings + 1);
    int removed = -1;
    std::thread remover([&] { removed = own_->Rmdir("/empty"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate_->Open(GatedServer::kList);
    lister.join();
    remover.join();
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(removed, 0);
    NodeAttr attr;
    EXPECT_EQ(own_->Stat("/empty", attr), -ENOENT);
    EXPECT_FALSE(std::filesystem::exists(Local("empty")));
    // The delete used the listing under way.
    EXPECT_EQ(gate_->Count(GatedServer::kList), rootListings + 1);
}

// The results a many-thread test accepts, as 0 or a negative errno; any
// other one fails the test and is counted.
class SoundResults {
  public:
    explicit SoundResults(std::set<int> sound) : sound_(std::move(sound)) {}
    void operator()(std::int64_t result, const char* what) {
        if (result < 0 && sound_.count(static_cast<int>(result)) == 0) {
            ++unsound_;
            ADD_FAILURE() << what << " gave " << result;
        }
    }
    int Unsound() const { return unsound_; }

  private:
    const std::set<int> sound_;
    std::atomic<int> unsound_{0};
};

// Threads open, read, write, truncate, rename, delete and make folders on a
// few names of both disks at once. Every call answers with success or a
// sound refusal, and afterwards the tree shows what the server holds and
// nothing is left unsent. A server that reports its refusals may refuse a
// MOVE or an upload in this crossfire (EACCES, EIO): a reported failure,
// never a lost edit, which the checks at the end prove.
TEST_F(DriveTest, MixedOperationsFromManyThreadsKeepTheTreeSound) {
    PutPublic("r.txt", "resource");
    Start();
    const char* const names[] = {"/a", "/b", "/c", "/d/a", "/d/b"};
    SoundResults check({0, -ENOENT, -EEXIST, -EBUSY, -ENOTEMPTY, -EISDIR, -ENOTDIR, -EACCES, -EIO});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) + 7);
            auto pick = [&] { return std::string(names[random() % std::size(names)]); };
            for (int i = 0; i < 150; ++i) {
                switch (random() % 7) {
                    case 0: {
                        OpenResult o =
                            own_->Open(pick(), OPEN_ALWAYS, OpenAccess::kWrite, MadeFile::kChange);
                        check(o.error, "open");
                        if (o.error != 0) break;
                        const std::string text = "thread" + std::to_string(t);
                        check(
                            own_->WriteAt(o.handle, text.data(), text.size(), random() % 8, false),
                            "write");
                        char buf[32];
                        check(own_->ReadAt(o.handle, buf, sizeof buf, 0), "read");
                        check(own_->Truncate(o.handle, random() % 16), "truncate");
                        check(own_->Release(o.handle), "release");
                        break;
                    }
                    case 1:
                        check(own_->Rename(pick(), pick(), random() % 2 == 0), "rename");
                        break;
                    case 2:
                        check(own_->Unlink(pick()), "unlink");
                        break;
                    case 3:
                        check(own_->Mkdir("/d"), "mkdir");
                        break;
                    case 4:
                        check(own_->Rmdir("/d"), "rmdir");
                        break;
                    case 5: {
                        std::vector<DirEntry> entries;
                        check(own_->List(random() % 2 ? "/" : "/d", entries), "list");
                        break;
                    }
                    default: {
                        char buf[16];
                        OpenResult o = res_->Open("/r.txt", OPEN_EXISTING);
                        check(o.error, "open resource");
                        if (o.error == 0) {
                            check(res_->ReadAt(o.handle, buf, sizeof buf, 0), "read resource");
                            check(res_->Release(o.handle), "release resource");
                        }
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(check.Unsound(), 0);
    EXPECT_TRUE(fs_->FlushAll().empty());
    // The tree's entries are the server's.
    const std::set<std::string> held = NamesIn(student_);
    EXPECT_EQ(RootNames(*own_), held);
}

// Open files deleted and replaced while other threads write, read and move
// them: every handle keeps its own node, a private file deleted while open
// reads back exactly what its thread wrote, and nothing deleted is sent.
// (It found that a close could send a file while a move or delete of it
// listed the folder to see whether the server held it: the file stayed on
// the server under its old name with no entry in the tree.)
TEST_F(DriveTest, DeletesAndReplacesOfOpenFilesFromManyThreads) {
    Start();
    const char* const names[] = {"/a", "/b", "/c"};
    // EACCES, EIO: a refusal the server reports in this crossfire, as in the
    // test above; the checks at the end prove nothing was lost.
    SoundResults check({0, -ENOENT, -EEXIST, -EACCES, -EIO});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) + 11);
            auto pick = [&] { return std::string(names[random() % std::size(names)]); };
            const std::string mine = "/private" + std::to_string(t);
            for (int i = 0; i < 40; ++i) {
                // As the mount does: a file made here is a change to send.
                OpenResult shared =
                    own_->Open(pick(), OPEN_ALWAYS, OpenAccess::kWrite, MadeFile::kChange);
                check(shared.error, "open");
                OpenResult own = own_->Open(mine, CREATE_ALWAYS, OpenAccess::kWrite);
                check(own.error, "open own");
                if (own.error != 0) continue;
                const std::string text = "t" + std::to_string(t) + "i" + std::to_string(i);
                check(own_->WriteAt(own.handle, text.data(), text.size(), 0), "write own");
                check(own_->Unlink(mine), "unlink own");
                if (shared.error == 0) {
                    check(own_->WriteAt(shared.handle, text.data(), text.size(), 0), "write");
                }
                check(random() % 2 ? own_->Unlink(pick()) : own_->Rename(pick(), pick(), true),
                      "delete or replace");
                check(own_->WriteAt(own.handle, "+", 1, text.size()), "write own after");
                char buf[32] = {};
                const std::int64_t n = own_->ReadAt(own.handle, buf, sizeof buf, 0);
                if (std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0) != text + "+") {
                    ++wrong;
                }
                if (shared.error == 0) {
                    check(own_->ReadAt(shared.handle, buf, sizeof buf, 0), "read");
                    check(own_->Release(shared.handle), "release");
                }
                check(own_->Release(own.handle), "release own");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(check.Unsound(), 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(fs_->FlushAll().empty());
    const std::set<std::string> held = NamesIn(student_);
    EXPECT_EQ(RootNames(*own_), held);
    for (const auto& name : held) EXPECT_EQ(name.rfind("private", 0), std::string::npos) << name;
}

// A failed upload is reported, kept, and sent when the server is back.
TEST_F(DriveTest, FailedUploadIsReportedKeptAndSentLater) {
    Start();
    const int livePort = server_.port();
    OpenResult o = own_->Open("/essay.txt", CREATE_NEW);
    ASSERT_EQ(own_->WriteAt(o.handle, "v1", 2, 0), 2);
    settings_->Set({"127.0.0.1", test::DeadPort(), 500, 936});
    EXPECT_EQ(own_->Flush(o.handle), -EIO);
    EXPECT_EQ(own_->Flush(o.handle), -EIO);  // still modified: tried again
    settings_->Set({"127.0.0.1", livePort, 3000, 936});
    EXPECT_EQ(own_->Flush(o.handle), 0);
    EXPECT_EQ(Get("essay.txt"), "v1");

    // An unmodified file sends nothing.
    const int sent = Count("PUT");
    EXPECT_EQ(own_->Flush(o.handle), 0);
    EXPECT_EQ(Count("PUT"), sent);

    ASSERT_EQ(own_->WriteAt(o.handle, "v2", 2, 0), 2);
    settings_->Set({"127.0.0.1", test::DeadPort(), 500, 936});
    EXPECT_EQ(own_->Release(o.handle), -EIO);
    EXPECT_EQ(Get("essay.txt"), "v1");
    settings_->Set({"127.0.0.1", livePort, 3000, 936});
    EXPECT_TRUE(fs_->FlushAll().empty());
    EXPECT_EQ(Get("essay.txt"), "v2");
}

}  // namespace
}  // namespace zavu
