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

    // A slot for the connection's whole run; a refused connection holds none.
    class Held {
    public:
        Held(ConnectionSlots& slots, uint32_t address)
            : slots_(slots), address_(address), refusal_(slots.Take(address)) {}
        ~Held() {
            if (refusal_ == Refusal::kNone) slots_.Give(address_);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Refusal Refused() const { return refusal_; }

    private:
        ConnectionSlots& slots_;
        uint32_t address_;
        Refusal refusal_;
    };

    int Active() const;
    int Total() const { return total_; }
    int PerAddress() const { return perAddress_; }

private:
    Refusal Take(uint32_t address);
    void Give(uint32_t address);

    const int total_;
    const int perAddress_;
    mutable std::mutex mutex_;
    int active_ = 0;                          // under mutex_
    std::unordered_map<uint32_t, int> held_;  // under mutex_: addresses holding a slot
};

}  // namespace zkf
