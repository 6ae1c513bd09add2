#pragma once
// The memory that request bodies may hold across all of a server's connections together. A body
// takes its share as it grows and gives it back when its request has been served. A reserve of it
// is kept for requests with credentials, so no flood of anonymous bodies locks out an administrator.
#include <atomic>
#include <cstdint>

namespace zkf {

class HttpBodyBudget {
public:
    explicit HttpBodyBudget(int64_t bound, int64_t reserve = 0)
        : bound_(bound),
          reserve_(reserve < 0       ? 0
                   : reserve > bound ? bound
                                     : reserve) {}
    HttpBodyBudget(const HttpBodyBudget&) = delete;
    HttpBodyBudget& operator=(const HttpBodyBudget&) = delete;

    // False (and nothing taken) when bytes more would go above the bound (for an anonymous
    // request: above the bound less the reserve).
    bool Take(int64_t bytes, bool anonymous = false) {
        const int64_t bound = anonymous ? bound_ - reserve_ : bound_;
        int64_t held = held_.load();
        do {
            if (bytes > bound - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void Give(int64_t bytes) { held_ -= bytes; }
    int64_t Held() const { return held_.load(); }
    int64_t Bound() const { return bound_; }

private:
    const int64_t bound_;
    const int64_t reserve_;
    std::atomic<int64_t> held_{0};
};

}  // namespace zkf
