#pragma once
// Turns the times a display system stamps its input with into the event loop's clock, so an
// event carries the moment it happened rather than the moment the loop got round to reading
// it: a press read after a stall keeps its place in time for the double-press rule and the
// dispatch stamp.
#include <cstdint>

namespace plat {

class InputClock {
public:
    // A stamp of a 32-bit millisecond tick count that the source can also read now (SDL's).
    static int64_t FromTicks(uint32_t stamp, uint32_t ticksNow, int64_t now);

    // Stamps of a clock that cannot be read from here (the X server's). Every stamp of a batch
    // read at `now` is observed first: the least delay seen between a stamp and its reading is
    // taken as none, and the two clocks may drift apart by up to 1 ms a second. Stamps of 0
    // ("current time") tell nothing and map to now.
    void Observe(uint32_t stamp, int64_t now);
    // Never later than now; before any observation, now.
    int64_t FromServer(uint32_t stamp, int64_t now) const;

private:
    // The stamp widened past its 32-bit wrap, next to the last one observed.
    int64_t Unwrap(uint32_t stamp) const { return last_ + int32_t(stamp - lastStamp_); }

    bool observed_ = false;
    uint32_t lastStamp_ = 0;
    int64_t last_ = 0;
    int64_t ahead_ = 0;      // server clock minus loop clock, as estimated
    int64_t driftFrom_ = 0;  // loop time from which the estimate may drift
};

}  // namespace plat
