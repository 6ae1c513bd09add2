/*
 * Implements manual-reset axis events that share one mutex and one condition variable, so a single
 * wait can cover any mix of events. Set changes the flag under the hub mutex and wakes every
 * waiter, and each waiter rechecks its own events. Reset only clears the flag, because no wait
 * here waits for an event to become clear.
 */
#include "framework/automation/drives/AxisEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zkf {

namespace {

// One wake-up point for every axis event keeps multi-event waits simple; axis events are rare.
struct EventHub {
    std::mutex mutex;
    std::condition_variable changed;
};

EventHub& Hub() {
    static EventHub hub;
    return hub;
}

// An empty span is satisfied at once, and a null entry counts as not set. Example with all false
// and events {unset, set}: the loop returns true at the second event.
bool Satisfied(std::span<const AxisEvent* const> events, bool all) {
    if (events.empty()) return true;
    for (const AxisEvent* event : events) {
        bool set = event && event->IsSet();
        if (set && !all) return true;
        if (!set && all) return false;
    }
    return all;
}

}  // namespace

void AxisEvent::Set() {
    {
        std::lock_guard lock(Hub().mutex);
        // Storing under the mutex stops a waiter from testing its predicate and then sleeping past
        // this wake-up.
        set_.store(true, std::memory_order_release);
    }
    Hub().changed.notify_all();
}

void AxisEvent::Reset() {
    set_.store(false, std::memory_order_release);
}

void AxisEvent::Wait() const {
    const AxisEvent* self = this;
    WaitForEvents(std::span<const AxisEvent* const>(&self, 1), true, -1);
}

bool WaitForEvents(std::span<const AxisEvent* const> events, bool all, int32_t timeoutMs) {
    std::unique_lock lock(Hub().mutex);
    auto ready = [&] { return Satisfied(events, all); };
    // A negative time-out waits with no limit, so this path always reports true.
    if (timeoutMs < 0) {
        Hub().changed.wait(lock, ready);
        return true;
    }
    return Hub().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace zkf
