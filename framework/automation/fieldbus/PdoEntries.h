#pragma once
// The process-data records of a fieldbus device: received PDOs (RxPDO, what the machine reads
// from the node), sent PDOs (TxPDO), the receive ring and the field watches. Fields that the
// gateway threads, the monitors or the web touch beside the loop are atomics.
#include <atomic>
#include <cstdint>

namespace zkf {

struct RxPdoEntry {
    static constexpr uint8_t kDirect = 0x01;   // the newest value replaces the entry, no ring
    static constexpr uint8_t kForcing = 0x02;  // masks are applied every cycle

    uint16_t cobId = 0;
    uint8_t flags = 0;
    std::atomic<uint64_t> value{0};  // direct or simulated value
    uint64_t* variable = nullptr;    // the bound variable, or ownVariable
    uint64_t ownVariable = 0;
    std::atomic<uint64_t> andMask{~uint64_t{0}};
    std::atomic<uint64_t> orMask{0};
    std::atomic<uint32_t> stamp{0};
};

struct TxPdoEntry {
    uint16_t cobId = 0;
    std::atomic<uint64_t> lastValue{0};
    const uint64_t* source = nullptr;  // the bound variable, or ownSource
    uint64_t ownSource = 0;
    std::atomic<uint64_t> andMask{~uint64_t{0}};
    std::atomic<uint64_t> orMask{0};
};

struct RxPdoRingEntry {
    uint8_t pdo = 0;  // 0-7
    uint64_t value = 0;
    uint32_t stamp = 0;
};

struct RxPdoWatch {
    std::atomic<uint32_t> armed{0};
    uint32_t minimumIntervalUs = 0;
    uint32_t mask = 0;
    uint32_t shift = 0;
    int32_t low = 0;
    int32_t high = 0;
    int64_t lastMatch = 0;
};

struct EmcyRecord {
    uint16_t errorCode = 0;
    uint8_t errorRegister = 0;
    uint8_t manufacturer[5] = {};
};

}  // namespace zkf
