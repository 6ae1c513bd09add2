#pragma once
// The lists ConfigurePdos writes into a node's CANopen communication and mapping objects.
// "RxPDO" and "TxPDO" here are the node's own: its receive PDOs (0x1400/0x1600) carry what the
// machine sends, the opposite of a device's RxPDO entries.
#include <cstdint>

namespace zkf {

struct PdoCommunication {
    static constexpr int32_t kEnd = 0;
    static constexpr int32_t kRxPdo = 1;
    static constexpr int32_t kTxPdo = 2;
    int32_t kind = kEnd;
    int32_t pdo = 1;                // 1-512
    int32_t cobIdOffset = 0;        // 0 disables the PDO
    int32_t transmissionType = -1;  // below 0: left as it is
    int32_t inhibitTime = -1;
    int32_t eventTimer = -1;
};

struct PdoMapping {
    static constexpr int kMaxWords = 8;
    uint16_t kind = 0;  // 0 ends the list; 2 TxPDO, else RxPDO
    uint16_t pdo = 1;
    uint32_t words[kMaxWords + 1] = {};  // ended by 0
};

}  // namespace zkf
