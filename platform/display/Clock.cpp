/*
 * Real time source: milliseconds of the monotonic steady clock, which wall-clock changes do not
 * move.
 */
#include "platform/display/Clock.h"

#include <chrono>

namespace plat {

int64_t RealClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace plat
