/*
 * Runs sends on a worker thread, handing one request at a time through fields guarded by mutex_.
 * Start, Wait and Stop each wait first until busy_ clears. The worker wakes on busy_ or stopping_
 * and clears busy_ after every send, and every change is announced on changed_.
 */
#include "platform/net/BackgroundSender.h"

#include "platform/net/SocketOps.h"

namespace plat::net {

void BackgroundSender::Start(int fd, const void* data, size_t length) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    if (!thread_.Joinable()) {
        // Cleared before a new thread starts so that its Loop does not exit at once.
        stopping_ = false;
        thread_ = plat::Thread("jx-send", [this] { Loop(); });
    }
    fd_ = fd;
    data_ = data;
    length_ = length;
    busy_ = true;
    changed_.notify_all();
}

bool BackgroundSender::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    bool ok = !failed_;
    failed_ = false;
    return ok;
}

void BackgroundSender::Stop() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.Join();
}

void BackgroundSender::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return busy_ || stopping_; });
        // A pending send is served before stopping_ is honoured.
        if (busy_) {
            int fd = fd_;
            const void* data = data_;
            size_t length = length_;
            // The mutex is released during the send, so other threads can take it meanwhile.
            lock.unlock();
            IoResult r = SendAll(fd, data, length);
            lock.lock();
            // failed_ stays set until Wait reads it, covering every send since the last Wait.
            if (!r.Ok()) failed_ = true;
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        return;
    }
}

}  // namespace plat::net
