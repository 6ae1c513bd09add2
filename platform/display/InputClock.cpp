/*
 * Converts input stamps to loop time. Tick stamps use their age against ticks read now. Server
 * stamps use a running estimate of the server clock's lead, which drops 1 ms per elapsed second
 * and is raised to the latest stamp's lead.
 */
#include "platform/display/InputClock.h"

#include <algorithm>

namespace plat {

int64_t InputClock::FromTicks(uint32_t stamp, uint32_t ticksNow, int64_t now) {
    // Unsigned subtraction survives the wrap: a stamp of 0xFFFFFFFE read at ticks 5 is 7 ms old.
    const uint32_t age = ticksNow - stamp;
    // A stamp "ahead" of the ticks read after it is one of the same moment.
    return age > 0x7FFFFFFFu ? now : now - int64_t(age);
}

void InputClock::Observe(uint32_t stamp, int64_t now) {
    if (stamp == 0) return;
    if (!observed_) {
        observed_ = true;
        last_ = stamp;
        ahead_ = last_ - now;
        driftFrom_ = now;
    } else {
        last_ = Unwrap(stamp);
    }
    lastStamp_ = stamp;
    if (const int64_t seconds = (now - driftFrom_) / 1000; seconds > 0) {
        ahead_ -= seconds;
        driftFrom_ += seconds * 1000;
    }
    ahead_ = std::max(ahead_, last_ - now);
}

int64_t InputClock::FromServer(uint32_t stamp, int64_t now) const {
    if (stamp == 0 || !observed_) return now;
    return std::min(now, Unwrap(stamp) - ahead_);
}

}  // namespace plat
