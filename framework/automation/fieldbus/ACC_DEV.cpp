#include "framework/automation/fieldbus/ACC_DEV.h"

namespace zkf {

bool ACC_DEV::PushRx(uint8_t pdo, uint64_t value, uint32_t stamp) {
    uint32_t write = writeIndex_.load(std::memory_order_relaxed);
    uint32_t next = (write + 1) % kRingSize;
    if (next == readIndex_.load(std::memory_order_acquire)) {
        rxDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[write] = RxPdoRingEntry{pdo, value, stamp};
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

bool ACC_DEV::PeekRx(RxPdoRingEntry& out) const {
    uint32_t read = readIndex_.load(std::memory_order_relaxed);
    if (read == writeIndex_.load(std::memory_order_acquire)) return false;
    out = ring_[read];
    return true;
}

void ACC_DEV::PopRx() {
    uint32_t read = readIndex_.load(std::memory_order_relaxed);
    readIndex_.store((read + 1) % kRingSize, std::memory_order_release);
}

}  // namespace zkf
