// ServerSync on its own, on a node of a real tree: a command waits for a
// command that clashes with its paths and asks for them again after the
// wait, a node taken out of the tree meanwhile sends nothing, and the busy
// state and the running command end even when the call throws. The calls
// here never reach a server; they only note what they were given.
#include "client/vfs/server_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/status.h"
#include "support/file_server_for.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

using Busy = ServerSync::Busy;
using Paths = std::vector<std::string>;

class ServerSyncTest : public test::OfflineTreeTest {
  protected:
    ServerSyncTest() : root_(context_, "\\srv") {}

    TFileInfo* NewFile(const std::string& name) REQUIRES(gTreeLock) {
        return root_.CreateNewFileInfo(name, root_.FullName(), false);
    }

    // Looks, with the tree lock held, until `look` holds; the lock is free
    // between looks. False after ten seconds.
    template <typename Look>
    bool Eventually(Look look) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                MutexLock lock(context_.TreeLock());
                if (look()) return true;
            }
            std::this_thread::yield();
        }
        return false;
    }

    TFileInfo root_;
};

TEST_F(ServerSyncTest, TheBusyStateAndTheCommandEndWhenTheCallThrows) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = NewFile("a.txt");
    ServerSync sync(context_, *node);
    const Paths own{node->FullName()};
    EXPECT_FALSE(sync.Transfer(Busy::kList, []() -> bool { throw std::runtime_error("lost"); }));
    EXPECT_EQ(sync.BusyWith(), Busy::kNone);
    EXPECT_FALSE(sync.ServerCommand(
        Busy::kUpload, [&] { return own; }, [](const Paths&) -> bool { throw std::bad_alloc(); }));
    EXPECT_EQ(sync.BusyWith(), Busy::kNone);
    EXPECT_FALSE(context_.Clashes(own, false));  // no longer counted as running
    // A wait for the node to be idle returns at once.
    sync.AwaitIdle(false);
}

TEST_F(ServerSyncTest, AChangeCommandSaysWhyItFailed) {
    struct Case {
        ChangeOutcome outcome;
        std::uint32_t error;
    } cases[] = {
        {ChangeOutcome::kDone, ERROR_SUCCESS},
        {ChangeOutcome::kRefused, ERROR_ACCESS_DENIED},
        {ChangeOutcome::kUnreachable, ERROR_UNEXP_NET_ERR},
    };
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = NewFile("a.txt");
    ServerSync sync(context_, *node);
    for (const Case& c : cases) {
        Paths got;
        const Status status =
            sync.ChangeCommand([&]() REQUIRES(gTreeLock) { return Paths{node->FullName()}; },
                               [&](const Paths& paths) {
                                   got = paths;
                                   return c.outcome;
                               });
        EXPECT_EQ(status.code(), c.error) << static_cast<int>(c.outcome);
        EXPECT_EQ(got, Paths{"\\srv\\a.txt"});
        EXPECT_EQ(sync.BusyWith(), Busy::kNone);
    }
}

// A command on the node's path while another runs there: reads go along
// with reads; anything else waits, and asks for its paths again after the
// wait, as the node may have moved meanwhile.
TEST_F(ServerSyncTest, ACommandWaitsForAClashingCommandAndAsksForItsPathsAgain) {
    struct Case {
        const char* what;
        bool otherReads;  // the command under way is a fetch
        Busy kind;
        bool waits;
    } cases[] = {
        {"a change waits for a change", false, Busy::kChange, true},
        {"a fetch beside a fetch", true, Busy::kFetch, false},
        {"an upload waits for a fetch", true, Busy::kUpload, true},
        {"a fetch waits for an upload", false, Busy::kFetch, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(++round);
        TFileInfo* node = nullptr;
        std::unique_ptr<ServerSync> sync;
        std::unique_ptr<VfsContext::Command> other;
        {
            MutexLock lock(context_.TreeLock());
            node = NewFile(name);
            sync = std::make_unique<ServerSync>(context_, *node);
            other = std::make_unique<VfsContext::Command>(context_, Paths{node->FullName()},
                                                          c.otherReads);
        }
        std::atomic<int> asked{0};
        std::atomic<bool> otherRunning{true};
        bool ranBesideOther = false;
        Paths sentTo;
        Status ok = ERROR_UNEXP_NET_ERR;
        std::thread worker([&] {
            MutexLock lock(context_.TreeLock());
            ok = sync->ServerCommand(
                c.kind,
                [&]() REQUIRES(gTreeLock) {
                    ++asked;
                    return Paths{node->FullName()};
                },
                [&](const Paths& paths) {
                    ranBesideOther = otherRunning.load();
                    sentTo = paths;
                    return true;
                });
        });
        if (c.waits) {
            EXPECT_TRUE(Eventually([&]() REQUIRES(gTreeLock) { return asked >= 1; }));
            // Woken without the other command ending, it looks again and waits on.
            {
                MutexLock lock(context_.TreeLock());
                EXPECT_EQ(sync->BusyWith(), c.kind);
                context_.TransferEnded();
            }
            EXPECT_TRUE(Eventually([&]() REQUIRES(gTreeLock) { return asked >= 2; }));
            MutexLock lock(context_.TreeLock());
            node->Rename(name + ".moved", node->FullName() + ".moved");
            otherRunning = false;
            other.reset();
            context_.TransferEnded();
        }
        worker.join();
        EXPECT_TRUE(ok.ok());
        EXPECT_EQ(ranBesideOther, !c.waits);
        EXPECT_EQ(sentTo, Paths{"\\srv\\" + name + (c.waits ? ".moved" : "")});
        MutexLock lock(context_.TreeLock());
        EXPECT_EQ(sync->BusyWith(), Busy::kNone);
        other.reset();
    }
}

// Deleted while its command waited: nothing goes to the server, and the
// caller hears the file is gone.
TEST_F(ServerSyncTest, ANodeTakenOutWhileItWaitsSendsNothing) {
    TFileInfo* node = nullptr;
    std::unique_ptr<ServerSync> sync;
    std::unique_ptr<VfsContext::Command> other;
    {
        MutexLock lock(context_.TreeLock());
        node = NewFile("a.txt");
        sync = std::make_unique<ServerSync>(context_, *node);
        other = std::make_unique<VfsContext::Command>(context_, Paths{node->FullName()}, false);
    }
    std::atomic<bool> called{false};
    Status status;
    std::thread worker([&] {
        MutexLock lock(context_.TreeLock());
        status = sync->ChangeCommand([&]() REQUIRES(gTreeLock) { return Paths{node->FullName()}; },
                                     [&](const Paths&) {
                                         called = true;
                                         return ChangeOutcome::kDone;
                                     });
    });
    EXPECT_TRUE(
        Eventually([&]() REQUIRES(gTreeLock) { return sync->BusyWith() == Busy::kChange; }));
    {
        MutexLock lock(context_.TreeLock());
        // The command pins the node: taken out, it lives on until it is done.
        context_.Retire(root_.Remove(node));
        EXPECT_TRUE(node->Detached());
        other.reset();
        context_.TransferEnded();
    }
    worker.join();
    EXPECT_EQ(status.code(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zavu
