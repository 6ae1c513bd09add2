#pragma once
// Time as the automation stack sees it: 100 ns ticks of the monotonic clock and sleeps.
// Tests hand in a fake whose sleeps only advance its own time.
#include <cstdint>

namespace zkf {

inline constexpr int64_t kAutoTicksPerMs = 10000;

class AutomationClock {
public:
    virtual ~AutomationClock() = default;
    virtual int64_t Now() = 0;
    virtual void SleepMs(int32_t ms) = 0;
};

// The monotonic clock (the stopwatch's tick source, so a replaced tick source applies here too).
AutomationClock& SystemAutomationClock();

}  // namespace zkf
