#pragma once
// An axis's completion event (manual reset), and waiting on several of them at once.
#include <atomic>
#include <cstdint>
#include <span>

namespace zkf {

class AxisEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const { return set_.load(std::memory_order_acquire); }
    // Waits without a time-out.
    void Wait() const;

private:
    std::atomic<bool> set_{false};
};

// Waits until any (or all) of the events are set. timeoutMs below 0 waits for ever. True when
// the events ended the wait, false on time-out.
bool WaitForEvents(std::span<const AxisEvent* const> events, bool all, int32_t timeoutMs);

}  // namespace zkf
