#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib and PNG use it).
#include <cstdint>

namespace zkf {

// A length below 1 gives 0.
uint32_t Crc32(const void* bytes, int64_t length);
// The CRC-32 of bytes that follow those whose CRC-32 is crc (0 for none), so a large file is
// checked in pieces: Crc32Continue(Crc32(a), b) is the CRC-32 of a followed by b.
uint32_t Crc32Continue(uint32_t crc, const void* bytes, uint64_t length);

}  // namespace zkf
