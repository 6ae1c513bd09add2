#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/os/Thread.h"

namespace plat::net {

// Sends one buffer at a time on a thread of its own, so the caller can fill the next buffer
// meanwhile. The thread starts with the first send and is joined by Stop or the destructor.
class BackgroundSender {
public:
    BackgroundSender() = default;
    ~BackgroundSender() { Stop(); }
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    // Waits for the previous send, then starts this one; data must stay valid until Wait.
    void Start(int fd, const void* data, size_t length);
    // Blocks until nothing is in flight; false when a send since the last Wait failed.
    bool Wait();
    void Stop();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    plat::Thread thread_;
    int fd_ = -1;
    const void* data_ = nullptr;
    size_t length_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
};

}  // namespace plat::net
