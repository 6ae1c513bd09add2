/*
 * Keeps time in 100 ns ticks from CLOCK_MONOTONIC or a test source; Stopwatch stores tick counts
 * and turns differences into milliseconds by integer division.
 */
#include "framework/core/util/Stopwatch.h"

#include <time.h>

#include <atomic>

namespace zkf {

namespace {

std::atomic<StopwatchTickSource> g_tickSource{nullptr};

int64_t MonotonicTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_nsec / 100 turns nanoseconds into ticks, so 1.5 s reads as 15,000,000.
    return static_cast<int64_t>(now.tv_sec) * kStopwatchFrequency + now.tv_nsec / 100;
}

constexpr int64_t kTicksPerMs = kStopwatchFrequency / 1000;

}  // namespace

int64_t StopwatchNow() {
    StopwatchTickSource source = g_tickSource.load(std::memory_order_relaxed);
    int64_t now = source ? source() : MonotonicTicks();
    return now != 0 ? now : 1;  // 0 marks a stopwatch that was never started
}

void SetStopwatchTickSource(StopwatchTickSource source) {
    g_tickSource.store(source, std::memory_order_relaxed);
}

void Stopwatch::Start(bool run) {
    *this = Stopwatch{};
    if (run) start = StopwatchNow();
}

int64_t Stopwatch::ElapsedMs() {
    if (!IsStarted()) return 0;
    lastReading = StopwatchNow();
    return (lastReading - start) / kTicksPerMs;
}

bool Stopwatch::IntervalElapsed(int64_t ms) {
    if (!IsStarted()) {
        start = StopwatchNow();
        return false;
    }
    lastReading = StopwatchNow();
    int64_t elapsed = lastReading - start;
    if (elapsed / kTicksPerMs < ms) return false;
    lastInterval = elapsed;
    // The restart takes the reading, not start + ms, so an overshoot is not carried: 500 ms met
    // after 510 ms restarts from that moment.
    start = lastReading;
    return true;
}

}  // namespace zkf
