/*
 * Implements a CycleWaiter that blocks until the next period of a monotonic timerfd or, when an
 * event descriptor is given, until that descriptor turns readable. The constructor arms the timer;
 * if creating or arming it fails, timerFd_ stays -1, Ok() reports false and every Wait returns
 * Failed. Wait drains whichever descriptors are readable, so the next poll blocks again, and gives
 * a timer expiry precedence over an event.
 */
#include "framework/automation/cycle/TimerfdWaiter.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zkf {

TimerfdWaiter::TimerfdWaiter(int32_t periodMs, int eventFd)
    : timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), eventFd_(eventFd) {
    if (timerFd_ < 0) return;
    itimerspec timing{};
    timing.it_interval.tv_sec = periodMs / 1000;
    // Splits the period into seconds and nanoseconds, e.g. 1500 ms gives 1 s and 500000000 ns.
    timing.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    // A zero it_value would leave the timer disarmed, so the smallest non-zero value arms it for
    // an immediate first expiry.
    timing.it_value.tv_nsec = 1;  // at once
    if (timerfd_settime(timerFd_, 0, &timing, nullptr) != 0) {
        close(timerFd_);
        timerFd_ = -1;
    }
}

TimerfdWaiter::~TimerfdWaiter() {
    if (timerFd_ >= 0) close(timerFd_);
}

CycleWake TimerfdWaiter::Wait() {
    if (timerFd_ < 0) return CycleWake::Failed;
    pollfd fds[2] = {{timerFd_, POLLIN, 0}, {eventFd_, POLLIN, 0}};
    int count = eventFd_ >= 0 ? 2 : 1;
    for (;;) {
        // A cycle never waits longer than a second, so a lost wake-up cannot stall the loop.
        int ready = poll(fds, count, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return CycleWake::Failed;
        uint64_t expirations = 0;
        // The read yields the expiration count; being non-blocking, it fails instead of blocking
        // when the expiration was already consumed.
        bool timer = (fds[0].revents & POLLIN) && read(timerFd_, &expirations, sizeof expirations) > 0;
        bool event = false;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            uint64_t value = 0;
            // Reading the eventfd resets its counter, so it is not reported readable again until
            // new input arrives.
            event = read(eventFd_, &value, sizeof value) > 0;
        }
        // A poll time-out counts as a timer wake so the loop still runs a cycle; a readable
        // descriptor whose read failed falls through and polls again.
        if (timer || ready == 0) return CycleWake::Timer;
        if (event) return CycleWake::Event;
    }
}

std::unique_ptr<CycleWaiter> MakeTimerfdWaiter(int32_t periodMs, int eventFd) {
    return std::make_unique<TimerfdWaiter>(periodMs, eventFd);
}

}  // namespace zkf
