/*
 * Runs one command at a time on a worker thread. Submit waits on `idle_` until no id is held,
 * records the id and wakes `Loop`. `Loop` calls the runner outside the lock, then clears `held_`
 * and signals `idle_` so the next Submit can proceed. Stop sets `stop_`, joins the thread and
 * clears any command that has not started.
 */
#include "framework/ui/window/AsyncCommandThread.h"

namespace zkf {

uint32_t AsyncCommandThread::Submit(uint32_t id, std::chrono::milliseconds wait, const std::function<void()>& prepare) {
    std::unique_lock lock(mutex_);
    if (stop_) return id;
    // When the wait times out, the id still running is returned and the new one is dropped; once
    // stopped, the caller's own id comes back instead.
    if (!idle_.wait_for(lock, wait, [&] { return held_.load() == 0; })) return held_.load();
    if (prepare) prepare();
    held_ = id;
    pending_ = true;
    if (!thread_.Joinable()) thread_ = plat::Thread("zkf-command", [this] { Loop(); });
    wake_.notify_one();
    return 0;
}

void AsyncCommandThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.Join();
    std::lock_guard lock(mutex_);
    pending_ = false;
    held_ = 0;
    idle_.notify_all();
}

void AsyncCommandThread::Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return pending_ || stop_; });
        if (stop_) return;
        pending_ = false;
        uint32_t id = held_.load();
        lock.unlock();
        if (runner_) runner_(id);
        lock.lock();
        held_ = 0;
        idle_.notify_all();
    }
}

}  // namespace zkf
