#pragma once
// The thread-safe queue of messages posted to the panel's window from any thread. The
// panel's event loop owns and drains it; while nobody owns it (closed) a post fails, so
// the sender keeps ownership of what the message carries and frees it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace plat {

// Application event or command: wParam = event or command id (all ones = refresh the
// widget lParam from its parameter), lParam = argument.
constexpr uint32_t WM_ZKF_COMMAND = 0x8040;
// Raised error: wParam = kErrorTag, lParam = an owned FormattedError* the receiver frees.
constexpr uint32_t WM_ZKF_ERROR = 0x8041;
// "ZKFE", first character in the most significant byte.
constexpr intptr_t kErrorTag = 0x5A4B4645;
// Asks the window to close as its close button does (sent on SIGTERM and SIGINT).
constexpr uint32_t WM_ZKF_CLOSE = 0x0010;

struct PostedMessage {
    uint32_t message = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    int64_t time = 0;  // the owner's clock when posted (0: the queue has no clock)
};

class PostQueue {
public:
    explicit PostQueue(bool open = false) : open_(open) {}

    // False when the queue is closed; the message is then not taken.
    bool Post(const PostedMessage& message);
    bool TryPop(PostedMessage& out);
    // Waits up to timeout for a message; false on time-out or when closed and empty.
    bool WaitPop(PostedMessage& out, std::chrono::milliseconds timeout);
    // Called after every successful post, on the posting thread, outside the queue's lock
    // (e.g. to wake the event loop's poll).
    void SetWakeup(std::function<void()> wakeup);
    // Stamps each post with the owner's clock, so a message (a remote click) keeps the time it
    // was sent however late the owner reads it.
    void SetClock(std::function<int64_t()> clock);
    // The owner opens the queue when its loop starts and closes it when it ends; closing
    // hands back what is still queued so the owner can free it.
    void Open();
    std::deque<PostedMessage> Close();
    bool IsOpen() const;
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<PostedMessage> queue_;
    std::function<void()> wakeup_;
    std::function<int64_t()> clock_;
    bool open_;
};

// The queue of the panel's main window; closed until the panel opens it.
PostQueue& MainPostQueue();

}  // namespace plat
