#pragma once
// A window's worker for long commands: one command at a time, handed over by Submit and run
// on a thread that starts with the first command and is stopped and joined by Stop().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/os/Thread.h"

namespace zkf {

class AsyncCommandThread {
public:
    using Runner = std::function<void(uint32_t id)>;

    AsyncCommandThread() = default;
    ~AsyncCommandThread() { Stop(); }
    AsyncCommandThread(const AsyncCommandThread&) = delete;
    AsyncCommandThread& operator=(const AsyncCommandThread&) = delete;

    // Set before the first Submit.
    void SetRunner(Runner runner) { runner_ = std::move(runner); }
    // Waits up to `wait` for a held command to end. Still held: returns its id and drops this
    // one. Otherwise runs `prepare` (under the hand-over lock), holds id, wakes the thread and
    // returns 0.
    uint32_t Submit(uint32_t id, std::chrono::milliseconds wait, const std::function<void()>& prepare);
    // The id held now, 0 = idle.
    uint32_t Held() const { return held_.load(); }
    // Lets a running command finish, drops one not yet started, and joins the thread.
    void Stop();

private:
    void Loop();

    Runner runner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::atomic<uint32_t> held_{0};
    bool pending_ = false;
    bool stop_ = false;
    plat::Thread thread_;
};

}  // namespace zkf
