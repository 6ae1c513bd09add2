/*
 * Keeps the busy flag, and the time it was raised, in atomics. Time comes from the injected clock,
 * or else the steady clock in milliseconds.
 */
#include "operator/model/SourceListBusy.h"

#include <chrono>

namespace jx {

SourceListBusy::SourceListBusy(int64_t boundMs, Clock clock) : boundMs_(boundMs), clock_(std::move(clock)) {}

int64_t SourceListBusy::Now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SourceListBusy::Set(bool busy) {
    // Only a rise from not busy restamps the start, so repeated Set(true) calls keep counting the
    // bound from the first one.
    if (busy && !busy_.load()) since_.store(Now());
    busy_.store(busy);
}

bool SourceListBusy::ShouldWait() const {
    return busy_.load() && Now() - since_.load() < boundMs_;
}

SourceListBusy& TheSourceListBusy() {
    static SourceListBusy busy;
    return busy;
}

}  // namespace jx
