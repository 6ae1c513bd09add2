/*
 * Blocks SIGTERM and SIGINT in the calling thread and saves the previous mask so it can be
 * restored before exec. A watcher thread receives those signals synchronously with sigtimedwait
 * and passes each one to a handler.
 */
#include "platform/os/TerminationSignals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace plat {
namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

sigset_t& SavedMask() {
    static sigset_t mask;
    return mask;
}

}  // namespace

void BlockTerminationSignals() {
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, &SavedMask());
}

void RestoreSignalMask() {
    pthread_sigmask(SIG_SETMASK, &SavedMask(), nullptr);
}

void TerminationWatcher::Start(std::function<void(int)> handler) {
    // Stopping first means a second Start replaces the earlier thread instead of running two
    // watchers.
    Stop();
    running_ = true;
    thread_ = Thread("jx-signals", [this, handler = std::move(handler)] {
        const sigset_t set = TerminationSet();
        // Blocked here too, in case the caller's thread never blocked them.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // The 200 ms time-out lets the loop notice that Stop cleared running_ within about that
        // time.
        const timespec poll{0, 200 * 1000 * 1000};
        while (running_) {
            siginfo_t info;
            int sig = sigtimedwait(&set, &info, &poll);
            // sigtimedwait returns -1 on time-out or interruption, so only a received signal
            // reaches the handler.
            if (sig > 0 && handler) handler(sig);
        }
    });
}

void TerminationWatcher::Stop() {
    running_ = false;
    // The join can wait up to one poll interval for the current sigtimedwait to return.
    thread_.Join();
}

}  // namespace plat
