#pragma once
// The fixed start of a ".layout" file; the placements follow it.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/printer/PrintModeRecord.h"

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct LayoutFileHeader {
    static constexpr size_t kNameSize = 24;
    static constexpr size_t kTitleSize = 256;
    static constexpr size_t kTextSize = 128;
    static constexpr size_t kThumbnailBytes = 100 * 100 * 4;
    // The composer's list holds no more, so a file announcing more is damaged.
    static constexpr uint32_t kMaxPlacements = 128;

    char name[kNameSize] = {};
    char title[kTitleSize] = {};
    char text[kTextSize] = {};
    uint8_t thumbnail[kThumbnailBytes] = {};  // B, G, R, A; rows top-down
    PrintModeRecord printMode;
    int16_t copies = 0;
    uint16_t unused40462 = 0;
    uint32_t placementCount = 0;
};
#pragma pack(pop)

static_assert(sizeof(LayoutFileHeader) == 40468);
static_assert(offsetof(LayoutFileHeader, title) == 24);
static_assert(offsetof(LayoutFileHeader, text) == 280);
static_assert(offsetof(LayoutFileHeader, thumbnail) == 408);
static_assert(offsetof(LayoutFileHeader, printMode) == 40408);
static_assert(offsetof(LayoutFileHeader, copies) == 40460);
static_assert(offsetof(LayoutFileHeader, placementCount) == 40464);

}  // namespace jx
