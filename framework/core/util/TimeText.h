#pragma once
// Date and time texts for lists, logs and pages.
#include <cstdint>

namespace zkf {

enum FormatTimeFlags : int {
    kTimeDate = 1,          // "dd/mm/yy "
    kTimeClock = 2,         // "HH:MM:SS"
    kTimeMilliseconds = 4,  // ".mmm"
    kTimeDuration = 8,      // the time is a duration: "d:hh:mm:ss" or "h:mm:ss"; other flags ignored
    kTimeCompactDate = 16,  // "yymmdd"
    kTimeLongDate = 32,     // "dd/mm/yyyy "
    kTimeShortClock = 64,   // "HH:MM"
};

// Formats into the next of ten buffers of the calling thread, used in turn: the result
// stays valid for ten further calls on the same thread. Local time unless utc is set or
// the machine is an embedded edition, whose times are all UTC.
const char* FormatTime(int flags, int64_t seconds, int milliseconds, bool utc);

}  // namespace zkf
