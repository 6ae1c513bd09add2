#pragma once
// Fakes for the automation tests: a clock whose sleeps only move its own time (also the
// stopwatch's tick source), a cycle waiter that advances it by a scripted amount per cycle, and
// a device that records its SDO transfers.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/automation/cycle/AutomationClock.h"
#include "framework/automation/cycle/CycleWaiter.h"
#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/fieldbus/AutomationFlags.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/util/Stopwatch.h"

namespace zkf::test {

inline std::atomic<int64_t> g_fakeTicks{1'000'000'000};

inline int64_t FakeTicks() {
    return g_fakeTicks.load();
}

class FakeClock final : public AutomationClock {
public:
    FakeClock() { SetStopwatchTickSource(&FakeTicks); }
    ~FakeClock() override { SetStopwatchTickSource(nullptr); }
    int64_t Now() override { return g_fakeTicks.load(); }
    void SleepMs(int32_t ms) override {
        sleptMs += ms;
        Advance(ms * kAutoTicksPerMs);
    }
    static void Advance(int64_t ticks) { g_fakeTicks.fetch_add(ticks); }
    int64_t sleptMs = 0;
};

// Each Wait is one cycle: script(cycle) may advance the clock and say how the cycle woke;
// after `cycles` waits the loop is asked to stop (the callback runs on the loop thread).
// `finished` runs when the loop drops the waiter on its way out.
class ScriptedWaiter final : public CycleWaiter {
public:
    struct Step {
        int64_t sleepTicks = 0;
        CycleWake wake = CycleWake::Timer;
    };
    using Script = std::function<Step(uint64_t cycle)>;

    ScriptedWaiter(Script script, uint64_t cycles, std::function<void()> stop, std::function<void()> finished = {})
        : script_(std::move(script)), cycles_(cycles), stop_(std::move(stop)), finished_(std::move(finished)) {}
    ~ScriptedWaiter() override {
        if (finished_) finished_();
    }
    CycleWake Wait() override {
        if (waits_ >= cycles_) {
            stop_();
            return CycleWake::Timer;
        }
        Step step = script_(waits_++);
        FakeClock::Advance(step.sleepTicks);
        return step.wake;
    }

private:
    Script script_;
    uint64_t cycles_;
    uint64_t waits_ = 0;
    std::function<void()> stop_;
    std::function<void()> finished_;
};

struct SdoCall {
    bool write = false;
    uint16_t index = 0;
    uint8_t subIndex = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
};

class RecordingDevice final : public ACC_DEV {
public:
    using ACC_DEV::ACC_DEV;
    bool SdoWrite(uint16_t index, uint8_t subIndex, uint32_t size, const void* data) override {
        FakeClock::Advance(writeTicks);
        const auto* bytes = static_cast<const uint8_t*>(data);
        calls.push_back({true, index, subIndex, size, std::vector<uint8_t>(bytes, bytes + size)});
        return !failWrites;
    }
    uint32_t SdoRead(uint16_t index, uint8_t subIndex, uint32_t size, void* buffer, bool) override {
        calls.push_back({false, index, subIndex, size, {}});
        if (failReads) return 0;
        std::memcpy(buffer, readBytes.data(), std::min<size_t>(size, readBytes.size()));
        return readSize ? readSize : size;
    }
    std::vector<SdoCall> calls;
    std::vector<uint8_t> readBytes = std::vector<uint8_t>(16, 0);
    uint32_t readSize = 0;
    bool failWrites = false;
    bool failReads = false;
    int64_t writeTicks = 0;  // how long a write takes on the fake clock
};

// The log lines written since a mark, as text.
inline std::vector<std::string> LogLinesSince(uint64_t mark) {
    std::vector<std::string> lines;
    for (const LogEntry& e : TheLog().Snapshot(mark)) lines.emplace_back(e.text);
    return lines;
}

struct FlagsReset {
    FlagsReset() { Clear(); }
    ~FlagsReset() { Clear(); }
    static void Clear() {
        TheAutomationFlags().noAuto = false;
        TheAutomationFlags().debugAuto = false;
    }
};

}  // namespace zkf::test
