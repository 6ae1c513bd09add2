#pragma once
#include <atomic>
#include <mutex>

#include "platform/display/Clock.h"

namespace plat {

// A clock for tests: it stands still until Advance() or, with auto-advance, until the loop is
// idle and waits for a timer, when it jumps straight to that timer.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t startMs = 1000) : now_(startMs) {}
    int64_t NowMs() const override { return now_.load(); }
    bool IsManual() const override { return true; }
    bool AdvanceWhenIdle(int64_t dueMs) override;
    void SetWakeup(void (*wake)(void*), void* context) override;

    void Advance(int64_t ms);
    void SetAutoAdvance(bool on) { autoAdvance_ = on; }

private:
    std::atomic<int64_t> now_;
    std::atomic<bool> autoAdvance_{false};
    std::mutex wakeMutex_;
    void (*wake_)(void*) = nullptr;
    void* wakeContext_ = nullptr;
};

}  // namespace plat
