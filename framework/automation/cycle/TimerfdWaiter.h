#pragma once
// The cycle timer on Linux: a timerfd on the monotonic clock, first expiry at once, then every
// period; polled together with the receive event when there is one.
#include "framework/automation/cycle/CycleWaiter.h"

namespace zkf {

class TimerfdWaiter final : public CycleWaiter {
public:
    TimerfdWaiter(int32_t periodMs, int eventFd);
    ~TimerfdWaiter() override;
    TimerfdWaiter(const TimerfdWaiter&) = delete;
    TimerfdWaiter& operator=(const TimerfdWaiter&) = delete;

    bool Ok() const { return timerFd_ >= 0; }
    CycleWake Wait() override;

private:
    int timerFd_ = -1;
    int eventFd_ = -1;
};

std::unique_ptr<CycleWaiter> MakeTimerfdWaiter(int32_t periodMs, int eventFd);

}  // namespace zkf
