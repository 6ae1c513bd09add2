/*
 * Applies the conversion text left to right, moving one unit along the data for each digit.
 */
#include "framework/automation/fieldbus/SdoConversion.h"

#include <cstring>

namespace zkf {

void ConvertSdoBytes(const char* conversion, const uint8_t* in, uint8_t* out, uint32_t size) {
    uint32_t at = 0;
    for (const char* c = conversion; c && *c && at < size; ++c) {
        uint32_t width = *c == '1' ? 1 : *c == '2' ? 2 : *c == '4' ? 4 : 0;
        if (width == 0) continue;
        // A unit that would cross the end stops conversion: "24" on 5 bytes swaps bytes 0-1, then
        // copies bytes 2-4 unchanged.
        if (at + width > size) break;
        for (uint32_t k = 0; k < width; ++k) out[at + k] = in[at + width - 1 - k];
        at += width;
    }
    if (at < size) std::memcpy(out + at, in + at, size - at);
}

}  // namespace zkf
