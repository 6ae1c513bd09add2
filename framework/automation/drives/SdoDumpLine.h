#pragma once
// One line of a drive's SDO dump file:
//   "0x%4X, %2d, %d" (index, sub-index, size), ",%02X" per byte, tabs, then " name = value".
// The reader takes comma-separated fields rather than fixed columns, so it accepts every line
// the writer makes, including three-digit sub-indexes and sizes of 10 and more.
#include <cstdint>
#include <string>

namespace zkf {

struct SdoDumpLine {
    static constexpr uint32_t kMaxBytes = 16;
    static constexpr size_t kMaxLineLength = 260;

    enum class Kind { Comment, Entry, Malformed };

    uint16_t index = 0;
    uint8_t subIndex = 0;
    uint32_t size = 0;
    uint8_t bytes[kMaxBytes] = {};

    // size 0 writes the "Read Error!" line; sizes above 16 are cut to 16.
    static std::string Format(uint16_t index, uint8_t subIndex, const uint8_t* bytes, uint32_t size, const char* name);
    // Blank lines and lines starting with '/' or '#' are comments. An entry needs an index up to
    // 0xFFFF, a sub-index up to 255, a size of 1-16 and exactly that many hex bytes.
    static Kind Parse(const char* line, SdoDumpLine& out);
};

}  // namespace zkf
