#pragma once
// One row of a device's PDO monitor table, which the drive monitor and the web feeds read.
// The table ends with kind 0.
#include <cstdint>

namespace zkf {

struct PdoMonitorEntry {
    static constexpr int32_t kEnd = 0;
    static constexpr int32_t kColumn = 100;      // pointer = caption
    static constexpr int32_t kFirstRxPdo = 101;  // 101-108: RxPDO 1-8, pointer = the PDO entry
    static constexpr int32_t kFirstTxPdo = 111;  // 111-118: TxPDO 1-8
    // Other kinds are fields of the current 64-bit word: 1 one bit, n > 1 an n-bit unsigned
    // field, -8/-16/-32 signed; pointer = label text, null = bits without a row.
    int32_t kind = kEnd;
    const void* pointer = nullptr;
};

}  // namespace zkf
