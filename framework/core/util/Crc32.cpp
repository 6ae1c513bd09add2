/*
 * Computes the standard CRC-32 with zlib's crc32, fed in pieces of at most 2^30 bytes because zlib
 * takes a uInt length; a null pointer leaves crc unchanged.
 */
#include "framework/core/util/Crc32.h"

#include <zlib.h>

#include <algorithm>

namespace zkf {

uint32_t Crc32(const void* bytes, int64_t length) {
    if (length < 1 || bytes == nullptr) return 0;
    return Crc32Continue(0, bytes, static_cast<uint64_t>(length));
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
