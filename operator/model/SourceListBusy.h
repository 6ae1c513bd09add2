#pragma once
// Tells the RIP receiver, which files a finished job into the recent images, that the operator
// is holding rows of the source list (a press or a multi-selection). The receiver waits while
// it is set, but never longer than the bound: an operator who leaves a selection open must
// not stall the data port. Filing is safe even then, because the list never holds a table
// lock between two events and new images are appended after the rows already shown.
#include <atomic>
#include <cstdint>
#include <functional>

namespace jx {

class SourceListBusy {
public:
    static constexpr int64_t kDefaultBoundMs = 15000;
    using Clock = std::function<int64_t()>;  // milliseconds, monotonic

    explicit SourceListBusy(int64_t boundMs = kDefaultBoundMs, Clock clock = {});

    // User-interface thread.
    void Set(bool busy);
    // Any thread: the receiver should keep waiting.
    bool ShouldWait() const;
    bool Busy() const { return busy_.load(); }

private:
    int64_t Now() const;

    const int64_t boundMs_;
    Clock clock_;
    std::atomic<bool> busy_{false};
    std::atomic<int64_t> since_{0};
};

// The program's one instance, read by the receiver's probe.
SourceListBusy& TheSourceListBusy();

}  // namespace jx
