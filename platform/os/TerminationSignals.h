#pragma once
// SIGTERM and SIGINT, the Linux way a service is told to stop, delivered to a handler on a
// thread of their own instead of interrupting whatever thread happens to run.
#include <atomic>
#include <functional>

#include "platform/os/Thread.h"

namespace plat {

// Blocks SIGTERM and SIGINT in the calling thread; threads started later inherit the mask.
// Call first thing in main(), before any thread starts.
void BlockTerminationSignals();
// Restores the mask saved by BlockTerminationSignals (before exec).
void RestoreSignalMask();

class TerminationWatcher {
public:
    TerminationWatcher() = default;
    ~TerminationWatcher() { Stop(); }
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;

    // handler(signal number) runs on the watcher's thread for each signal received.
    void Start(std::function<void(int)> handler);
    void Stop();

private:
    std::atomic<bool> running_{false};
    Thread thread_;
};

}  // namespace plat
