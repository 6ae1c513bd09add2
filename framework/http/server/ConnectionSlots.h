#pragma once
// The server's connection slots, counted in all and per client address: above either cap a
// connection is told 503, so no single host can take every slot and lock the others out.
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zkf {

class ConnectionSlots {
public:
    enum class Refusal { kNone, kServerFull, kAddressFull };

    ConnectionSlots(int total, int perAddress) : total_(total), perAddress_(perAddress) {}
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A slot for address, or why there is none.
    Refusal Take(uint32_t address);
    void Give(uint32_t address);
    int Active() const;
    int Total() const { return total_; }
    int PerAddress() const { return perAddress_; }

private:
    const int total_;
    const int perAddress_;
    mutable std::mutex mutex_;
    int active_ = 0;                          // under mutex_
    std::unordered_map<uint32_t, int> held_;  // under mutex_: addresses holding a slot
};

}  // namespace zkf
