// ChildList on its own: the name indexes must always give the first entry
// of a name in list order, also after the entries that held the index went
// or were renamed, and never an entry spelled otherwise unless asked.
#include "client/vfs/child_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/vfs/file_info.h"
#include "support/file_server_for.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

class ChildListTest : public test::OfflineTreeTest {
  protected:
    TFileInfo* Add(const std::string& name) REQUIRES(gTreeLock) {
        return list_.Add(std::make_unique<TFileInfo>(context_, test::Record(name, 0), "\\d"));
    }
    std::string Found(const std::string& name, bool folded) const REQUIRES(gTreeLock) {
        const TFileInfo* entry = list_.Find(name, folded);
        return entry == nullptr ? "-" : entry->FileName() + "#" + std::to_string(entry->Handle());
    }
    static std::string Of(const TFileInfo* entry) REQUIRES(gTreeLock) {
        return entry->FileName() + "#" + std::to_string(entry->Handle());
    }

    ChildList list_;
};

TEST_F(ChildListTest, LookupsFollowListOrderAndLetterCase) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* upper = Add("Notes.txt");
    TFileInfo* lower = Add("notes.txt");
    TFileInfo* other = Add("other");
    // Spelled otherwise only past the 64th byte.
    const std::string longName = std::string(70, 'x') + "Y";
    const std::string longOther = std::string(70, 'x') + "y";
    TFileInfo* longEntry = Add(longName);
    struct Case {
        const char* name;
        bool folded;
        std::string want;
    } cases[] = {
        {"Notes.txt", false, Of(upper)},
        {"notes.txt", false, Of(lower)},
        {"NOTES.TXT", false, "-"},
        {"NOTES.TXT", true, Of(upper)},  // the first in list order
        {"notes.txt", true, Of(lower)},  // the exact spelling before any other
        {"missing", true, "-"},
        // A name without twins: its exact spelling, or its folded form when asked.
        {"other", false, Of(other)},
        {"OTHER", false, "-"},
        {"Other", true, Of(other)},
        {longName.c_str(), false, Of(longEntry)},
        {longOther.c_str(), false, "-"},
        {longOther.c_str(), true, Of(longEntry)},
    };
    for (const Case& c : cases) EXPECT_EQ(Found(c.name, c.folded), c.want) << c.name;
    EXPECT_EQ(list_.Count(), 4u);
    EXPECT_EQ(list_.At(1), lower);
}

TEST_F(ChildListTest, IndexesFollowRemovalAndRenaming) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* a = Add("A.txt");
    TFileInfo* b = Add("a.TXT");
    TFileInfo* c = Add("a.txt");
    // The first of a folded name goes: the next in list order takes its place.
    std::unique_ptr<TFileInfo> gone = list_.Remove(a);
    ASSERT_EQ(gone.get(), a);
    EXPECT_EQ(Found("A.TXT", true), Of(b));
    EXPECT_EQ(Found("A.txt", false), "-");
    EXPECT_EQ(list_.Remove(a), nullptr);  // no longer held
    // A rename moves the entry's keys; the folded slot keeps list order.
    const std::string old = b->FileName();
    b->Rename("zeta", "\\d\\zeta");
    list_.Renamed(b, old);
    EXPECT_EQ(Found("a.TXT", false), "-");
    EXPECT_EQ(Found("ZETA", true), Of(b));
    EXPECT_EQ(Found("A.TXT", true), Of(c));
    // c is alone with its folded name now: still found only as spelled.
    EXPECT_EQ(Found("a.txt", false), Of(c));
    EXPECT_EQ(Found("A.txt", false), "-");
    // A twin comes back: each is found by its own spelling again.
    TFileInfo* d = Add("A.TXT");
    EXPECT_EQ(Found("A.TXT", false), Of(d));
    EXPECT_EQ(Found("a.txt", false), Of(c));
    EXPECT_EQ(Found("a.Txt", true), Of(c));
    list_.Remove(d);
    list_.Remove(c);
    EXPECT_EQ(Found("a.txt", true), "-");
    EXPECT_EQ(list_.Count(), 1u);
}

}  // namespace
}  // namespace zavu
