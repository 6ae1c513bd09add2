#pragma once
// What wakes the automation loop each cycle: the periodic timer, or (in mode 0) fieldbus input.
// Tests replace it with a waiter that advances a fake clock.
#include <cstdint>
#include <functional>
#include <memory>

namespace zkf {

enum class CycleWake { Timer, Event, Failed };

class CycleWaiter {
public:
    virtual ~CycleWaiter() = default;
    virtual CycleWake Wait() = 0;
};

// periodMs: the timer period; eventFd: the receive event to wait on as well, or -1.
using CycleWaiterFactory = std::function<std::unique_ptr<CycleWaiter>(int32_t periodMs, int eventFd)>;

}  // namespace zkf
