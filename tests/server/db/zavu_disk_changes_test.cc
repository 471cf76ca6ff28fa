// What another connection (an admin command in another process) commits
// reaches a store: the cached Config values, the pause and the current
// class are reloaded, then the listeners are told.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "db_test_util.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

using testing::StoreTest;

class StoreChangesTest : public StoreTest {
  protected:
    // Another store on the same file, as an admin command opens it.
    std::unique_ptr<TZavuDiskDb> Other() {
        // Callers use the result as a temporary, so this second store is closed again as soon as
        // its change is made.
        return std::make_unique<TZavuDiskDb>(path, testing::FastOptions(clock));
    }
};

TEST_F(StoreChangesTest, AnotherConnectionsChangesAreTakenInThenTold) {
    int told = 0;
    db->AddChangeListener([&] { ++told; });
    EXPECT_FALSE(db->TakeInChanges()) << "nothing changed yet";
    db->SetLoginIdleMinutes(5);  // its own writes it knows already
    EXPECT_FALSE(db->TakeInChanges());
    EXPECT_EQ(told, 0);

    clock->Set(2, 8, 30);
    // This call fills the cache with "no class". The test never moves the tick afterwards, so a
    // later change of the current class can only come from TakeInChanges.
    EXPECT_EQ(db->CurrentGroup().GroupName, "");  // cached for a minute
    // The order matters: "pause ended" needs the pause set before it, and "a period now" would see
    // "*" instead of "A1" if the pause still held.
    struct Case {
        const char* what;
        std::function<void(TZavuDiskDb&)> change;
        std::function<bool()> seen;
    } cases[] = {
        {"initial password", [](TZavuDiskDb& o) { o.SetInitialPassword("123456"); },
         [&] { return db->InitialPassword() == "123456"; }},
        {"forced change", [](TZavuDiskDb& o) { o.SetForceFirstChange(true); },
         [&] { return db->ForceFirstChange(); }},
        {"idle minutes", [](TZavuDiskDb& o) { o.SetLoginIdleMinutes(45); },
         [&] { return db->LoginIdleMinutes() == 45; }},
        {"pause", [](TZavuDiskDb& o) { o.SetStoredPause(true); },
         [&] { return db->StopTimeTable() && db->CurrentGroup().GroupName == "*"; }},
        {"pause ended", [](TZavuDiskDb& o) { o.SetStoredPause(false); },
         [&] { return !db->StopTimeTable() && db->CurrentGroup().GroupName.empty(); }},
        {"a period now", [](TZavuDiskDb& o) { o.AddTimeTable(2, "8:00", "9:00", "A1"); },
         [&] { return db->CurrentGroup().GroupName == "A1"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*Other());
        EXPECT_FALSE(c.seen()) << "cached until taken in";
        const int before = told;
        EXPECT_TRUE(db->TakeInChanges());
        EXPECT_TRUE(c.seen());
        // One call for each round that found changes.
        EXPECT_EQ(told, before + 1);
    }
}

TEST_F(StoreChangesTest, TheWatcherTakesChangesInUntilStopped) {
    // Atomic because the listener runs on the watcher's thread while the test reads the count.
    std::atomic<int> told{0};
    const auto id = db->AddChangeListener([&] { ++told; });
    db->WatchChanges(std::chrono::milliseconds(20));
    // Polls every 5 ms for up to 2 seconds, so a quick watcher ends the wait early. The condition
    // is tried once more at the end, in case it came true during the last sleep.
    auto within = [](const std::function<bool()>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!holds() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return holds();
    };
    Other()->SetForceFirstChange(true);
    EXPECT_TRUE(within([&] { return db->ForceFirstChange(); }));
    // Waited for separately: values are reloaded before listeners are told, so the new setting can
    // be visible while the count is still 0.
    EXPECT_TRUE(within([&] { return told == 1; }));

    db->RemoveChangeListener(id);
    Other()->SetForceFirstChange(false);
    // The watcher goes on without any listener; removing one ends only the notices.
    EXPECT_TRUE(within([&] { return !db->ForceFirstChange(); }));
    EXPECT_EQ(told, 1) << "a removed listener is not told";

    db->StopWatching();
    Other()->SetForceFirstChange(true);
    // Five times the 20 ms interval, so a watcher still running would have had time to take the
    // change in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // rounds that must not come
    EXPECT_FALSE(db->ForceFirstChange());
}

}  // namespace
}  // namespace zavu
