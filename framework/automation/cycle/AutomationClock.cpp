/*
 * Gives the automation stack its real clock. Now reads the stopwatch's ticks, and SleepMs sleeps
 * with nanosleep, going on after interruptions until the whole time has passed.
 */
#include "framework/automation/cycle/AutomationClock.h"

#include <time.h>

#include "framework/core/util/Stopwatch.h"

namespace zkf {

namespace {

class SystemClock final : public AutomationClock {
public:
    int64_t Now() override { return StopwatchNow(); }
    void SleepMs(int32_t ms) override {
        if (ms <= 0) return;
        // 1250 ms becomes 1 s plus 250000000 ns.
        timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        // When interrupted, nanosleep writes the time still left back into wait, so the next pass
        // sleeps only the rest.
        while (nanosleep(&wait, &wait) != 0) {}
    }
};

}  // namespace

AutomationClock& SystemAutomationClock() {
    // One shared instance, built on first use.
    static SystemClock clock;
    return clock;
}

}  // namespace zkf
