/*
 * Counts slots under one mutex. Take checks the server cap, then the address's count, and raises
 * both. Give lowers both and forgets an address at zero.
 */
#include "framework/http/server/ConnectionSlots.h"

namespace zkf {

ConnectionSlots::Refusal ConnectionSlots::Take(uint32_t address) {
    std::lock_guard lock(mutex_);
    if (active_ >= total_) return Refusal::kServerFull;
    auto it = held_.try_emplace(address, 0).first;
    if (it->second >= perAddress_) return Refusal::kAddressFull;
    ++it->second;
    ++active_;
    return Refusal::kNone;
}

void ConnectionSlots::Give(uint32_t address) {
    std::lock_guard lock(mutex_);
    --active_;
    // Erasing at zero keeps the map to addresses that hold slots.
    if (auto it = held_.find(address); it != held_.end() && --it->second <= 0) held_.erase(it);
}

int ConnectionSlots::Active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

}  // namespace zkf
