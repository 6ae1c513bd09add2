/*
 * Implements the device's link to its owning drive and its one-producer, one-consumer receive
 * ring. The owner link changes only under ownerMutex_, and ReleaseOwner calls the owner's
 * ForgetDevice while still holding it. The ring keeps two running counts whose unsigned difference
 * is the number of values held.
 */
#include "framework/automation/fieldbus/ACC_DEV.h"

#include "framework/automation/drives/ZKFdrv.h"

namespace zkf {

void ACC_DEV::SetOwner(ZKFdrv* drive) {
    std::lock_guard lock(ownerMutex_);
    owner_ = drive;
}

void ACC_DEV::Disown(const ZKFdrv* drive) {
    std::lock_guard lock(ownerMutex_);
    if (owner_ == drive) owner_ = nullptr;
}

void ACC_DEV::ReleaseOwner() {
    std::lock_guard lock(ownerMutex_);
    if (owner_) owner_->ForgetDevice(this);
    owner_ = nullptr;
}

bool ACC_DEV::PushRx(uint8_t pdo, uint64_t value, uint32_t stamp) {
    const uint32_t write = writeCount_.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counts wrap, since 128 divides 2^32: write 130,
    // read 2 gives 128 held, so the ring is full.
    if (write - readCount_.load(std::memory_order_acquire) >= kRingSize) {
        rxDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[write % kRingSize] = RxPdoRingEntry{pdo, value, stamp};
    // The release store makes the slot visible before the consumer sees the new count.
    writeCount_.store(write + 1, std::memory_order_release);
    return true;
}

int ACC_DEV::NewestRx(RxPdoRingEntry* out, int max) const {
    const uint32_t write = writeCount_.load(std::memory_order_relaxed);
    const uint32_t held = write - readCount_.load(std::memory_order_acquire);
    int count = 0;
    for (uint32_t k = 1; k <= held && count < max; ++k) out[count++] = ring_[(write - k) % kRingSize];
    return count;
}

bool ACC_DEV::PeekRx(RxPdoRingEntry& out) const {
    const uint32_t read = readCount_.load(std::memory_order_relaxed);
    if (read == writeCount_.load(std::memory_order_acquire)) return false;
    out = ring_[read % kRingSize];
    return true;
}

void ACC_DEV::PopRx() {
    // Call only after PeekRx returned true; once stored, the slot is free for the producer.
    readCount_.store(readCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace zkf
