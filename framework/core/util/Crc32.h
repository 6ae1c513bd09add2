#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib and PNG use it).
#include <cstdint>

namespace zkf {

// A length below 1 gives 0.
uint32_t Crc32(const void* bytes, int64_t length);

}  // namespace zkf
