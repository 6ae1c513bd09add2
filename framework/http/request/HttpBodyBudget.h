#pragma once
// The memory that request bodies may hold across all of a server's connections together. A body
// takes its share as it grows and gives it back when its request has been served.
#include <atomic>
#include <cstdint>

namespace zkf {

class HttpBodyBudget {
public:
    explicit HttpBodyBudget(int64_t bound) : bound_(bound) {}
    HttpBodyBudget(const HttpBodyBudget&) = delete;
    HttpBodyBudget& operator=(const HttpBodyBudget&) = delete;

    // False (and nothing taken) when bytes more would go above the bound.
    bool Take(int64_t bytes) {
        int64_t held = held_.load();
        do {
            if (bytes > bound_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void Give(int64_t bytes) { held_ -= bytes; }
    int64_t Held() const { return held_.load(); }
    int64_t Bound() const { return bound_; }

private:
    const int64_t bound_;
    std::atomic<int64_t> held_{0};
};

}  // namespace zkf
