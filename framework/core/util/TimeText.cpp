/*
 * Builds date, time and duration texts in thread-local ring buffers. FormatTime converts the
 * seconds once to broken-down time, then appends each flagged part in a fixed order through
 * TextBuilder, which cuts the text at 63 characters.
 */
#include "framework/core/util/TimeText.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/os/SystemSettings.h"

namespace zkf {

namespace {

constexpr int kRingSize = 10;
constexpr size_t kTextSize = 64;  // room for every flag at once

struct TextBuilder {
    char* text;
    size_t used = 0;

    void Append(const char* part) {
        size_t room = kTextSize - 1 - used;
        size_t n = std::min(std::strlen(part), room);
        std::memcpy(text + used, part, n);
        used += n;
        text[used] = '\0';
    }
    void AppendTime(const char* format, const tm& broken) {
        char part[kTextSize];
        // strftime returns 0 when the text does not fit; the part is then empty rather than
        // undefined.
        if (strftime(part, sizeof part, format, &broken) == 0) part[0] = '\0';
        Append(part);
    }
};

void FormatDuration(char* text, int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // 90061 seconds gives d 1, h 1, m 1, s 1, printed "1:01:01:01"; 3661 seconds gives "1:01:01".
    long long s = seconds % 60, m = seconds / 60 % 60, h = seconds / 3600 % 24, d = seconds / 86400;
    if (d > 0)
        snprintf(text, kTextSize, "%lld:%02lld:%02lld:%02lld", d, h, m, s);
    else
        snprintf(text, kTextSize, "%lld:%02lld:%02lld", h, m, s);
}

}  // namespace

const char* FormatTime(int flags, int64_t seconds, int milliseconds, bool utc) {
    thread_local char ring[kRingSize][kTextSize];
    thread_local int next = 0;
    char* text = ring[next];
    next = (next + 1) % kRingSize;
    text[0] = '\0';

    if (flags & kTimeDuration) {
        FormatDuration(text, seconds);
        return text;
    }

    tm broken{};
    time_t t = static_cast<time_t>(seconds);
    bool asUtc = utc || plat::EmbeddedEdition();
    // A time that cannot be converted is shown from a zeroed tm instead of leaving broken unset.
    if ((asUtc ? gmtime_r(&t, &broken) : localtime_r(&t, &broken)) == nullptr) broken = tm{};

    TextBuilder out{text};
    // A zero date carries no blank of its own; one is added only when a further part
    // follows, so "00/00/00" and a clock never run together.
    bool blankOwed = false;
    auto appendPart = [&](auto&& append) {
        if (blankOwed) out.Append(" ");
        blankOwed = false;
        append();
    };
    if (flags & kTimeDate) {
        // Seconds 0 prints a fixed zero date instead of the epoch; with a clock after it the text
        // is "00/00/00", a blank, then the clock, while a real date brings its own blank from the
        // format.
        if (seconds == 0) {
            appendPart([&] { out.Append("00/00/00"); });
            blankOwed = true;
        } else {
            appendPart([&] { out.AppendTime("%d/%m/%y ", broken); });
        }
    }
    if (flags & kTimeLongDate) {
        if (seconds == 0) {
            appendPart([&] { out.Append("00/00/0000"); });
            blankOwed = true;
        } else {
            appendPart([&] { out.AppendTime("%d/%m/%Y ", broken); });
        }
    }
    if (flags & kTimeClock) appendPart([&] { out.AppendTime("%H:%M:%S", broken); });
    // milliseconds is printed as given, padded to three digits: 7 gives ".007".
    if (flags & kTimeMilliseconds) {
        char part[16];
        snprintf(part, sizeof part, ".%03d", milliseconds);
        appendPart([&] { out.Append(part); });
    }
    if (flags & kTimeCompactDate) appendPart([&] { out.AppendTime("%y%m%d", broken); });
    if (flags & kTimeShortClock) appendPart([&] { out.AppendTime("%H:%M", broken); });
    return text;
}

}  // namespace zkf
