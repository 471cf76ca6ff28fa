// TGroupListThread against real servers: sorted entries "class(address)"
// delivered through the caller's post function, nothing for a server that
// cannot be reached.
#include "client/net/group_list_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/net/live_server.h"
#include "client/net/scripted_peer.h"

namespace zavu {
namespace {

constexpr int kTimeOutMs = 3000;

// Stands in for the GUI's main thread: posted tasks wait in a queue until
// the test runs them.
class MainQueue {
  public:
    TGroupListThread::PostToMain Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Runs the queued tasks here; returns how many there were.
    std::size_t RunAll() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        return tasks.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

TEST(GroupListThread, TwoServersWithTheSameClassGiveTwoEntries) {
    testing::LiveServer first({"b2", "A1", "C3", "a0"}, "127.0.0.1");
    testing::LiveServer second({"A1"}, "127.0.0.2");
    MainQueue main;
    std::vector<std::string> groups;  // the login window's list
    auto add = [&](std::vector<std::string> entries) {
        groups.insert(groups.end(), entries.begin(), entries.end());
    };
    auto t1 = TGroupListThread::Launch("127.0.0.1", first.Port(), kTimeOutMs, CodePage(),
                                       main.Poster(), add);
    t1.join();
    EXPECT_EQ(main.RunAll(), 1u);
    auto t2 = TGroupListThread::Launch("127.0.0.2", second.Port(), kTimeOutMs, CodePage(),
                                       main.Poster(), add);
    t2.join();
    EXPECT_EQ(main.RunAll(), 1u);
    EXPECT_EQ(groups, (std::vector<std::string>{"a0(127.0.0.1)", "A1(127.0.0.1)", "b2(127.0.0.1)",
                                                "C3(127.0.0.1)", "A1(127.0.0.2)"}));
}

TEST(GroupListThread, UnreachableServerAddsNothing) {
    int port;
    {
        testing::ScriptedPeer closed([](int, const std::string&) {}, 0);
        port = closed.port();
    }
    MainQueue main;
    bool added = false;
    auto t = TGroupListThread::Launch("127.0.0.1", port, kTimeOutMs, CodePage(), main.Poster(),
                                      [&](std::vector<std::string>) { added = true; });
    t.join();
    EXPECT_EQ(main.RunAll(), 0u);
    EXPECT_FALSE(added);
    EXPECT_FALSE(TGroupListThread::Fetch("127.0.0.1", port, kTimeOutMs, CodePage()).has_value());
}

}  // namespace
}  // namespace zavu
