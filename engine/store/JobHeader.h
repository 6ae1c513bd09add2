#pragma once
// The 512-byte header of a received job, as the RIP's commands set it. It is stored in the
// job's info file and in the source tables' records, so its bytes are fixed.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct JobHeader {
    static constexpr size_t kTitleSize = 128;
    static constexpr size_t kTitleMaxLength = 120;
    static constexpr size_t kTextSize = 256;
    static constexpr size_t kUTextSize = 40;

    char title[kTitleSize] = {};  // J
    char text[kTextSize] = {};    // C
    uint32_t width = 0;           // S: pixels
    uint32_t lines = 0;           // S
    int16_t previewWidth = 0;     // I
    int16_t previewHeight = 0;    // I
    uint16_t xDpi = 0;            // R
    uint16_t yDpi = 0;            // R
    uint8_t modeParameter1 = 0;   // P byte 1
    uint8_t unused401 = 0;
    uint8_t direction = 0;       // P byte 2
    uint8_t dpd = 0;             // G: number of drop levels
    uint8_t modeParameter3 = 0;  // P byte 4
    uint8_t levels[3] = {};      // G: each 1 to 4
    uint16_t copies = 0;         // N
    uint8_t unused410[2] = {};
    uint32_t ripO1 = 0;           // O, stored only
    uint32_t ripO2 = 0;           // O, stored only
    uint32_t ripT[4] = {};        // T, stored only
    char uText[kUTextSize] = {};  // U, sent to the printer as XU
    uint8_t unused476[36] = {};

    // With 4 or more drop levels a pixel has 4 bits, otherwise 2.
    uint32_t BitsPerPixel() const { return dpd >= 4 ? 4 : 2; }
    uint32_t PixelsPerByte() const { return 8 / BitsPerPixel(); }
    uint32_t BytesPerLine() const {
        return static_cast<uint32_t>((uint64_t{width} + PixelsPerByte() - 1) / PixelsPerByte());
    }
};
#pragma pack(pop)

static_assert(sizeof(JobHeader) == 512);
static_assert(offsetof(JobHeader, text) == 128);
static_assert(offsetof(JobHeader, width) == 384);
static_assert(offsetof(JobHeader, lines) == 388);
static_assert(offsetof(JobHeader, previewWidth) == 392);
static_assert(offsetof(JobHeader, xDpi) == 396);
static_assert(offsetof(JobHeader, modeParameter1) == 400);
static_assert(offsetof(JobHeader, direction) == 402);
static_assert(offsetof(JobHeader, dpd) == 403);
static_assert(offsetof(JobHeader, modeParameter3) == 404);
static_assert(offsetof(JobHeader, levels) == 405);
static_assert(offsetof(JobHeader, copies) == 408);
static_assert(offsetof(JobHeader, ripO1) == 412);
static_assert(offsetof(JobHeader, ripT) == 420);
static_assert(offsetof(JobHeader, uText) == 436);
static_assert(offsetof(JobHeader, unused476) == 476);

}  // namespace jx
