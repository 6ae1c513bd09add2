#include "framework/core/util/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace zkf {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const void* bytes, int64_t length) {
    if (length < 1 || bytes == nullptr) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (int64_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Crc32Continue(uint32_t crc, const void* bytes, uint64_t length) {
    const auto* p = static_cast<const Bytef*>(bytes);
    uLong result = crc;
    while (p && length > 0) {
        const auto piece = static_cast<uInt>(std::min<uint64_t>(length, 1u << 30));
        result = crc32(result, p, piece);
        p += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(result);
}

}  // namespace zkf
