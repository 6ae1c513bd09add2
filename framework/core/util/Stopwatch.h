#pragma once
// Interval timer on the monotonic clock, used inline for periods and time-outs.
#include <cstdint>

namespace zkf {

// Ticks of 100 ns: (now - start) x 1000 stays far from overflow for any uptime.
inline constexpr int64_t kStopwatchFrequency = 10'000'000;

struct Stopwatch {
    int64_t start = 0;         // ticks; 0 = not started
    int64_t lastReading = 0;   // ticks at the last ElapsedMs or IntervalElapsed
    int64_t lastInterval = 0;  // ticks between the last two restarts by IntervalElapsed

    // Clears the record; with run, starts it now.
    void Start(bool run = true);
    // Milliseconds since the start; 0 when not started.
    int64_t ElapsedMs();
    // Not started: starts and returns false. At least ms passed: restarts and returns true.
    bool IntervalElapsed(int64_t ms);
    bool IsStarted() const { return start != 0; }
};

// The current tick count (never 0).
int64_t StopwatchNow();

// Tests replace the clock; nullptr restores the monotonic clock.
using StopwatchTickSource = int64_t (*)();
void SetStopwatchTickSource(StopwatchTickSource source);

}  // namespace zkf
