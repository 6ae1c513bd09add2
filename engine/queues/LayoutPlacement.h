#pragma once
// One stored job placed on a layout, as the ".layout" file and the print procedure hold it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct LayoutPlacement {
    static constexpr size_t kNameSize = 24;

    char name[kNameSize] = {};  // the stored job
    uint32_t imageWidth = 0;    // pixels, from the job's header
    uint32_t imageLines = 0;
    int32_t x = 0;             // pixels
    int32_t y = 0;             // lines
    uint32_t repeatWidth = 0;  // pixels; 0 = the image width (no horizontal repeat)
    uint32_t length = 0;       // lines; 0 = the image lines (no vertical repeat)
    uint32_t step = 0;         // pixels added across at every vertical repeat
    uint32_t drop = 0;         // lines added down for every horizontal copy
    uint8_t zero[72] = {};

    std::string_view Name() const {
        const void* end = std::memchr(name, 0, kNameSize);
        return {name, end ? static_cast<size_t>(static_cast<const char*>(end) - name) : kNameSize};
    }
    uint32_t CoveredWidth() const { return repeatWidth ? repeatWidth : imageWidth; }
    uint32_t CoveredLines() const { return length ? length : imageLines; }
};
#pragma pack(pop)

static_assert(sizeof(LayoutPlacement) == 128);
static_assert(offsetof(LayoutPlacement, imageWidth) == 24);
static_assert(offsetof(LayoutPlacement, imageLines) == 28);
static_assert(offsetof(LayoutPlacement, x) == 32);
static_assert(offsetof(LayoutPlacement, y) == 36);
static_assert(offsetof(LayoutPlacement, repeatWidth) == 40);
static_assert(offsetof(LayoutPlacement, length) == 44);
static_assert(offsetof(LayoutPlacement, step) == 48);
static_assert(offsetof(LayoutPlacement, drop) == 52);
static_assert(offsetof(LayoutPlacement, zero) == 56);

}  // namespace jx
