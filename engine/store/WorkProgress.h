#pragma once
// How far the long work on the stored files has come: an array rebuild or a catalogue
// maintenance action (never both at once). The worker writes it; the panel and the web read it
// without a lock, so done and total may be one step apart.
#include <atomic>
#include <cstdint>

namespace jx {

class WorkProgress {
public:
    // A new stage of total steps, none done yet.
    void Begin(int32_t total) {
        total_ = total;
        done_ = 0;
    }
    void SetTotal(int32_t total) { total_ = total; }
    void SetDone(int32_t done) { done_ = done; }
    void Advance(int32_t steps = 1) { done_ += steps; }

    int32_t Total() const { return total_.load(); }
    int32_t Done() const { return done_.load(); }
    // 0 to 100; 0 while the total is unknown.
    int32_t Percent() const {
        const int64_t total = Total(), done = Done();
        if (total <= 0 || done <= 0) return 0;
        return int32_t(done >= total ? 100 : done * 100 / total);
    }

private:
    std::atomic<int32_t> total_{0};
    std::atomic<int32_t> done_{0};
};

}  // namespace jx
