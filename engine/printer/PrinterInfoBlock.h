#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

namespace jx {

static_assert(std::endian::native == std::endian::little, "wire records are little-endian");

#pragma pack(push, 1)
// Date and time as the printer sends it (UTC); year 0 means "none".
struct PrinterSystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    bool IsSet() const { return year != 0; }

    // Seconds since 1970 of these fields read as UTC; timegm normalises a day past the month's end.
    int64_t UtcSeconds() const {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        return int64_t(timegm(&parts));
    }

    // The fields a clock can be set from; the day is not checked against the month
    // here because timegm normalises it and the printer is trusted for that much.
    bool IsValid() const {
        return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
               minute <= 59 && second <= 59 && milliseconds <= 999;
    }
};
#pragma pack(pop)
static_assert(sizeof(PrinterSystemTime) == 16);

#pragma pack(push, 1)
// Payload of the printer's XR_JOVAREX_INFO reply and of every update on its control port.
struct PrinterInfoBlock {
    static constexpr std::size_t kTextSize = 32;

    char dataPortAddress[kTextSize] = {};  // this machine's data-port address; also announced by discovery
    char dataPortMask[kTextSize] = {};
    uint8_t unused64[32] = {};
    char information[kTextSize] = {};  // the printer's name, shown by the panel; names a skin folder
    uint8_t state = 0;                 // 0 whenever no control link is up
    uint8_t linkByte = 0;              // a change ends the control link
    uint16_t maxMediaWidth = 0;
    PrinterSystemTime dateTime;
    uint8_t unused148[108] = {};

    std::string_view DataPortAddress() const { return Bounded(dataPortAddress); }
    std::string_view DataPortMask() const { return Bounded(dataPortMask); }
    std::string_view Information() const { return Bounded(information); }

    // Fixed text fields from the printer need not be terminated.
    static std::string_view Bounded(const char (&field)[kTextSize]) {
        const void* end = std::memchr(field, 0, kTextSize);
        return {field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : kTextSize};
    }
};
#pragma pack(pop)

static_assert(sizeof(PrinterInfoBlock) == 256);
static_assert(offsetof(PrinterInfoBlock, dataPortMask) == 32);
static_assert(offsetof(PrinterInfoBlock, information) == 96);
static_assert(offsetof(PrinterInfoBlock, state) == 128);
static_assert(offsetof(PrinterInfoBlock, linkByte) == 129);
static_assert(offsetof(PrinterInfoBlock, maxMediaWidth) == 130);
static_assert(offsetof(PrinterInfoBlock, dateTime) == 132);
static_assert(offsetof(PrinterInfoBlock, unused148) == 148);

}  // namespace jx
