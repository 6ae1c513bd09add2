/*
 * Copies each whole 52-byte record out of the reply, stopping at the terminator; a 110-byte reply
 * yields at most two records and its last 6 bytes are ignored.
 */
#include "engine/printer/PrintModeList.h"

#include <cctype>
#include <cstring>

namespace jx {

PrintModes ParsePrintModeList(std::span<const uint8_t> reply) {
    PrintModes modes;
    const std::size_t count = reply.size() / sizeof(PrintModeRecord);
    modes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PrintModeRecord mode;
        std::memcpy(&mode, reply.data() + i * sizeof(PrintModeRecord), sizeof mode);
        if (mode.EndsList()) break;
        if (mode.name[1] == 's') mode.id = static_cast<uint8_t>(std::tolower(mode.id));
        modes.push_back(mode);
    }
    return modes;
}

}  // namespace jx
