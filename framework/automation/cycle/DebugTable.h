#pragma once
// The per-node debug levels kept in "debug.dat": one byte per CAN line (0-2) and node (0-127),
// offset line * 128 + node. Bits 0-2 the node's log level (default 2), bit 4 logs every sent
// PDO, bit 5 every received PDO; other bits are kept as read.
#include <cstdint>
#include <string>

namespace zkf {

struct DebugTable {
    static constexpr int kLines = 3;
    static constexpr int kNodes = 128;
    static constexpr size_t kFileSize = kLines * kNodes;
    static constexpr uint8_t kLevelMask = 0x07;
    static constexpr uint8_t kDefaultLevel = 2;
    static constexpr uint8_t kLogTx = 0x10;
    static constexpr uint8_t kLogRx = 0x20;

    uint8_t bytes[kLines][kNodes] = {};

    // A missing file, and the bytes a short file lacks, get level 2 with their other bits kept.
    void Load(const std::string& path);
    // Written whole (a power cut leaves the old or the new file) and committed. False when the
    // file could not be written.
    bool Save(const std::string& path) const;
    // Null for a line or node the table does not cover.
    uint8_t* At(int line, int node);
};

}  // namespace zkf
