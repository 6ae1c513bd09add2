/*
 * Advance adds a step and calls the registered wake-up under its lock; with auto-advance on,
 * AdvanceWhenIdle raises the time to a later due time and never lowers it.
 */
#include "platform/display/FakeClock.h"

namespace plat {

bool FakeClock::AdvanceWhenIdle(int64_t dueMs) {
    if (!autoAdvance_) return false;
    int64_t now = now_.load();
    while (dueMs > now && !now_.compare_exchange_weak(now, dueMs)) {}
    return true;
}

void FakeClock::SetWakeup(void (*wake)(void*), void* context) {
    std::lock_guard lock(wakeMutex_);
    wake_ = wake;
    wakeContext_ = context;
}

void FakeClock::Advance(int64_t ms) {
    now_ += ms;
    std::lock_guard lock(wakeMutex_);
    if (wake_) wake_(wakeContext_);
}

}  // namespace plat
