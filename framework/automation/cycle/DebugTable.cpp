/*
 * Reads and writes the debug table as one flat block of kFileSize bytes, laid out as
 * bytes[line][node]. At gives checked access to a single byte.
 */
#include "framework/automation/cycle/DebugTable.h"

#include <cstdio>

#include "framework/core/application/WriteFilter.h"
#include "platform/os/FileOps.h"

namespace zkf {

void DebugTable::Load(const std::string& path) {
    // The two-dimensional array is contiguous, so file byte line * 128 + node lands in
    // bytes[line][node].
    uint8_t* flat = &bytes[0][0];
    size_t got = 0;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        got = std::fread(flat, 1, kFileSize, file);
        std::fclose(file);
    }
    // A byte of 0x35 becomes (0x35 & 0xF8) | 2 = 0x32.
    for (size_t k = got; k < kFileSize; ++k) flat[k] = static_cast<uint8_t>((flat[k] & ~kLevelMask) | kDefaultLevel);
}

bool DebugTable::Save(const std::string& path) const {
    bool written = plat::WriteFileDurably(path, &bytes[0][0], kFileSize);
    // The commit runs even after a failed write; the result reports only the write.
    WriteFilter::CommitFile(path);
    return written;
}

uint8_t* DebugTable::At(int line, int node) {
    if (line < 0 || line >= kLines || node < 0 || node >= kNodes) return nullptr;
    return &bytes[line][node];
}

}  // namespace zkf
