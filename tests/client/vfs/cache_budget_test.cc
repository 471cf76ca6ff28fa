// CacheBudget on its own (the order in which content goes to make room,
// and what it refuses), then with ContentCache and real cache files (the
// charge follows the file, and evicted content leaves the disk).
#include "client/vfs/cache_budget.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/vfs/content_cache.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

// A budget whose evictor drops every node except the ones held (open or
// modified in the tree), noting the order it was asked in.
class BudgetTest : public ::testing::Test {
  protected:
    BudgetTest() {
        budget_.SetEvictor([this](std::uint32_t handle) {
            asked_.push_back(handle);
            if (held_.count(handle) != 0) return false;
            budget_.Forget(handle);
            evicted_.push_back(handle);
            return true;
        });
    }

    CacheBudget budget_{100};
    std::set<std::uint32_t> held_;
    std::vector<std::uint32_t> asked_, evicted_;
};

TEST_F(BudgetTest, MakesRoomLeastRecentlyUsedFirstAndNeverTakesHeldContent) {
    for (std::uint32_t node : {1u, 2u, 3u}) budget_.Charge(node, 30);
    budget_.Touch(1);  // read again: now the newest
    EXPECT_EQ(budget_.ByUse(), (std::vector<std::uint32_t>{2, 3, 1}));

    // 90 + 40 > 100: the least recently used goes, and only it.
    ASSERT_TRUE(budget_.Reserve(4, 40));
    EXPECT_EQ(evicted_, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(budget_.Used(), 100);

    // Node 3 holds a change: it is passed over, the next ones go in order.
    held_.insert(3);
    ASSERT_TRUE(budget_.Reserve(5, 50));
    EXPECT_EQ(evicted_, (std::vector<std::uint32_t>{2, 1, 4}));
    EXPECT_EQ(budget_.ChargeOf(3), 30);
    EXPECT_EQ(budget_.Used(), 80);

    // A node's own content is never dropped to make room for itself.
    asked_.clear();
    ASSERT_TRUE(budget_.Reserve(5, 70));
    EXPECT_EQ(budget_.Used(), 100);
    EXPECT_EQ(asked_, std::vector<std::uint32_t>{});
}

TEST_F(BudgetTest, RefusesWhatCannotFitAndKeepsTheChargeAsItWas) {
    budget_.Charge(1, 60);
    held_.insert(1);
    struct Case {
        const char* what;
        std::int64_t size;
        bool asksEvictor;
    } cases[] = {
        {"larger than the whole budget: nothing is dropped for it", 101, false},
        {"the rest is held", 41, true},
    };
    for (const Case& c : cases) {
        asked_.clear();
        EXPECT_FALSE(budget_.Reserve(2, c.size)) << c.what;
        EXPECT_EQ(budget_.ChargeOf(2), 0) << c.what;
        EXPECT_EQ(budget_.Used(), 60) << c.what;
        EXPECT_EQ(!asked_.empty(), c.asksEvictor) << c.what;
    }
    EXPECT_TRUE(budget_.Reserve(2, 40));
}

TEST_F(BudgetTest, WritesAreChargedBeyondTheLimitButMakeWhatRoomTheyCan) {
    budget_.Charge(1, 50);
    budget_.Charge(2, 40);
    held_ = {2, 3};
    budget_.Charge(3, 60);  // a student's own writes, open
    EXPECT_EQ(evicted_, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(budget_.Used(), 100);
    budget_.Charge(3, 200);
    EXPECT_EQ(budget_.Used(), 240);
    EXPECT_FALSE(budget_.Reserve(4, 1));  // no fetch fits until they shrink
    budget_.Charge(3, 10);
    EXPECT_TRUE(budget_.Reserve(4, 50));
}

TEST(CacheBudgetUnlimited, NeverEvicts) {
    CacheBudget budget;
    budget.SetEvictor([](std::uint32_t) -> bool {
        ADD_FAILURE() << "an unlimited budget dropped content";
        return false;
    });
    budget.Charge(1, std::int64_t{1} << 40);
    EXPECT_TRUE(budget.Reserve(2, std::int64_t{1} << 40));
}

// ContentCache charges its file's bytes as they change.
TEST(CacheBudgetContent, ChargeFollowsTheFileAndEvictionRemovesIt) {
    test::TempDir dir;
    CacheBudget budget(1000);
    auto cache = std::make_unique<ContentCache>(ContentCache::Where::kServer);
    ASSERT_EQ(cache->Create(dir.path(), 1001, &budget), 0);
    ASSERT_EQ(cache->Reserve(600), 0);
    EXPECT_EQ(budget.ChargeOf(1001), 600);
    EXPECT_EQ(cache->Reserve(1001), ENOSPC);
    // What arrived is charged, not what was listed.
    ASSERT_TRUE(cache->WriteAt(std::string(300, 'x').data(), 300, 0));
    ASSERT_EQ(cache->Settle(), 0);
    EXPECT_EQ(budget.ChargeOf(1001), 300);
    ASSERT_TRUE(cache->WriteAt("y", 1, 499));
    EXPECT_EQ(budget.ChargeOf(1001), 500);
    ASSERT_EQ(cache->Resize(100), 0);
    EXPECT_EQ(budget.ChargeOf(1001), 100);

    const auto file = ContentCache::FileFor(dir.path(), 1001);
    cache->Evict(dir.path());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(cache->Location(), ContentCache::Where::kServer);
    EXPECT_EQ(budget.Used(), 0);

    ASSERT_EQ(cache->Create(dir.path(), 1001, &budget), 0);
    ASSERT_EQ(cache->Resize(50), 0);
    cache.reset();  // its node went
    EXPECT_EQ(budget.Used(), 0);
    EXPECT_TRUE(budget.ByUse().empty());
}

}  // namespace
}  // namespace zavu
