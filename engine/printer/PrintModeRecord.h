#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace jx {

static_assert(std::endian::native == std::endian::little, "wire records are little-endian");

#pragma pack(push, 1)
// One printer mode as the printer lists it; also stored inside job info files,
// queue records and layout files, so the byte layout is fixed.
struct PrintModeRecord {
    static constexpr std::size_t kNameSize = 39;

    uint8_t id = 0;             // a letter; 0 ends a list
    char name[kNameSize] = {};  // NUL-terminated unless the printer filled it
    uint16_t xDpi = 0;
    uint16_t yDpi = 0;
    uint8_t depth = 0;       // drop levels ("dpd"): 4 or more means 4 bits per pixel
    uint8_t parameter1 = 0;  // first XP byte
    uint8_t parameter3 = 0;  // fourth XP byte
    uint8_t direction = 0;   // second XP byte
    uint8_t levelMask = 0;   // bit n = drop level n+1 allowed; 0 or 15 = any level
    uint8_t unused[3] = {};

    bool EndsList() const { return id == 0; }

    // The printer may fill all 39 bytes; never read past them.
    std::string_view Name() const {
        const void* end = std::memchr(name, 0, kNameSize);
        return {name, end ? static_cast<std::size_t>(static_cast<const char*>(end) - name) : kNameSize};
    }

    int BitsPerPixel() const { return depth >= 4 ? 4 : 2; }

    // Modes "A"/"a" are sent with three fixed drop levels.
    bool UsesFixedLevels() const { return id == 'A' || id == 'a'; }
};
#pragma pack(pop)

static_assert(sizeof(PrintModeRecord) == 52);
static_assert(offsetof(PrintModeRecord, name) == 1);
static_assert(offsetof(PrintModeRecord, xDpi) == 40);
static_assert(offsetof(PrintModeRecord, yDpi) == 42);
static_assert(offsetof(PrintModeRecord, depth) == 44);
static_assert(offsetof(PrintModeRecord, parameter1) == 45);
static_assert(offsetof(PrintModeRecord, parameter3) == 46);
static_assert(offsetof(PrintModeRecord, direction) == 47);
static_assert(offsetof(PrintModeRecord, levelMask) == 48);

}  // namespace jx
