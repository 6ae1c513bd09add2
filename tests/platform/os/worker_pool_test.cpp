// The worker pool: a job goes to a waiting worker instead of a new thread, jobs beyond the
// workers wait their turn, spare workers end, and Stop drops what has not started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/os/WorkerPool.h"

using plat::WorkerPool;

namespace {

// Holds the jobs that wait on it until it is opened.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitForWaiting(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Waits until n workers wait for a job; false when they never do.
bool WaitForIdle(const WorkerPool& pool, int n) {
    for (int i = 0; i < 1000 && pool.Idle() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pool.Idle() >= n;
}

TEST(WorkerPool, AWaitingWorkerTakesTheNextJob) {
    WorkerPool pool("test", 8);
    for (int i = 0; i < 50; ++i) {
        std::promise<void> done;
        ASSERT_TRUE(pool.Submit([&done] { done.set_value(); }));
        done.get_future().wait();
        ASSERT_TRUE(WaitForIdle(pool, 1));
    }
    EXPECT_EQ(pool.Workers(), 1);
}

TEST(WorkerPool, JobsAtOnceGetAWorkerEachUpToTheMost) {
    WorkerPool pool("test", 4);
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pool.Submit([&] {
            gate.Wait();
            ++finished;
        }));
    gate.WaitForWaiting(4);
    EXPECT_EQ(pool.Workers(), 4) << "the two beyond the most wait for a worker";
    gate.Open();
    pool.Stop();
    EXPECT_GE(finished.load(), 4);
    std::promise<void> again;
    ASSERT_TRUE(pool.Submit([&again] { again.set_value(); })) << "a stopped pool starts again";
    again.get_future().wait();
}

TEST(WorkerPool, SpareWorkersEndAfterTheSpareTime) {
    WorkerPool pool("test", 8, 1, std::chrono::milliseconds(20));
    Gate gate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Wait(); }));
    gate.WaitForWaiting(3);
    gate.Open();
    // Ended workers are joined by the next job; at most the one spare stays with it.
    for (int i = 0; i < 500 && pool.Workers() > 2; ++i) {
        std::promise<void> done;
        ASSERT_TRUE(pool.Submit([&done] { done.set_value(); }));
        done.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(pool.Workers(), 2);
}

}  // namespace
