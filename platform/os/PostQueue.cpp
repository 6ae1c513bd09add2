/*
 * A mutex-guarded deque of messages that any thread may post to while the queue is open and that
 * the owner drains with TryPop or WaitPop. Post stamps each message with the owner's clock and
 * calls the wakeup hook after releasing the lock. Close shuts the queue and hands back the
 * leftovers, so the owner frees what they carry.
 */
#include "platform/os/PostQueue.h"

namespace plat {

bool PostQueue::Post(const PostedMessage& message) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        queue_.push_back(message);
        // Only a time of 0 is stamped, so a sender that set its own time keeps it; without a clock
        // the time stays as posted.
        if (clock_ && queue_.back().time == 0) queue_.back().time = clock_();
        // The hook is copied under the lock, so a concurrent SetWakeup cannot swap it mid-call,
        // and it runs after unlocking, so it never runs while the mutex is held.
        wakeup = wakeup_;
    }
    available_.notify_one();
    if (wakeup) wakeup();
    return true;
}

bool PostQueue::TryPop(PostedMessage& out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

bool PostQueue::WaitPop(PostedMessage& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Close also ends the wait; since Close empties the queue, the emptiness check below then
    // fails.
    if (!available_.wait_for(lock, timeout, [this] { return !queue_.empty() || !open_; })) return false;
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

void PostQueue::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void PostQueue::SetClock(std::function<int64_t()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void PostQueue::Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

std::deque<PostedMessage> PostQueue::Close() {
    std::deque<PostedMessage> left;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        left.swap(queue_);
    }
    available_.notify_all();
    return left;
}

bool PostQueue::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

size_t PostQueue::Size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

PostQueue& MainPostQueue() {
    // The queue is allocated and never deleted, so it stays usable during static destruction at
    // exit.
    static auto* queue = new PostQueue();
    return *queue;
}

}  // namespace plat
