// The panel window's post queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/PostQueue.h"

using namespace std::chrono_literals;

// Until Open, every Post returns false and nothing is queued. Close hands back what was still
// queued and makes the queue refuse posts again.
TEST(PostQueue, PostsFailWhileNobodyOwnsIt) {
    plat::PostQueue q;
    EXPECT_FALSE(q.IsOpen());
    EXPECT_FALSE(q.Post({plat::WM_ZKF_COMMAND, 1, 2}));
    q.Open();
    EXPECT_TRUE(q.Post({plat::WM_ZKF_COMMAND, 1, 2}));
    EXPECT_TRUE(q.Post({plat::WM_ZKF_ERROR, plat::kErrorTag, 3}));
    const auto left = q.Close();
    ASSERT_EQ(left.size(), 2u);  // handed back so the owner frees what they carry
    EXPECT_EQ(left[1].lParam, 3);
    // After Close the queue is empty and refuses posts, as it did before Open.
    EXPECT_FALSE(q.Post({plat::WM_ZKF_COMMAND, 1, 2}));
    EXPECT_EQ(q.Size(), 0u);
}

TEST(PostQueue, KeepsOrderAndWakesTheLoop) {
    // Built with true, the queue is open from the start, since posts succeed here without Open.
    plat::PostQueue q(true);
    std::atomic<int> wakeups{0};
    q.SetWakeup([&] { ++wakeups; });
    for (intptr_t i = 0; i < 5; ++i) q.Post({plat::WM_ZKF_COMMAND, i, -i});
    // The wakeup callback runs once for each accepted post.
    EXPECT_EQ(wakeups.load(), 5);
    plat::PostedMessage m;
    for (intptr_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(q.TryPop(m));
        EXPECT_EQ(m.wParam, i);
        EXPECT_EQ(m.lParam, -i);
    }
    EXPECT_FALSE(q.TryPop(m));
    // On an empty queue, WaitPop gives up with false once the time-out passes.
    EXPECT_FALSE(q.WaitPop(m, 20ms));
}

TEST(PostQueue, ManyThreadsPostWhileOneDrains) {
    plat::PostQueue q(true);
    constexpr int kThreads = 8, kPosts = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(q.Post({plat::WM_ZKF_COMMAND, t, i}));
        });
    std::vector<int> next(kThreads, 0);
    int received = 0;
    plat::PostedMessage m;
    // The 5 s bound makes a lost message fail the test instead of hanging it.
    while (received < kThreads * kPosts && q.WaitPop(m, 5s)) {
        // Each thread's messages must arrive in the order that thread posted them (lParam counts
        // up per wParam), though threads may interleave.
        ASSERT_EQ(m.lParam, next[m.wParam]++);
        ++received;
    }
    for (auto& p : posters) p.join();
    EXPECT_EQ(received, kThreads * kPosts);
}

TEST(PostQueue, CloseWakesAWaitingLoop) {
    plat::PostQueue q(true);
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        q.Close();
    });
    plat::PostedMessage m;
    // Only the close can end this wait within the suite's time-out.
    EXPECT_FALSE(q.WaitPop(m, std::chrono::hours(1)));
    closer.join();
}
