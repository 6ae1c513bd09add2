#pragma once
#include <cstdint>

namespace plat {

// Millisecond time source of the event loop: the monotonic clock, or a fake one in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() const = 0;
    // A manual clock only moves when told; the loop then never sleeps waiting for a timer.
    virtual bool IsManual() const { return false; }
    // Lets a manual clock jump to the next timer when the loop would otherwise wait.
    virtual bool AdvanceWhenIdle(int64_t /*dueMs*/) { return false; }
    // Called whenever a manual clock moves, so a waiting loop can look at its timers again.
    virtual void SetWakeup(void (*)(void*), void*) {}
};

class RealClock final : public Clock {
public:
    int64_t NowMs() const override;
};

}  // namespace plat
