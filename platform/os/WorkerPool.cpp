/*
 * Runs submitted jobs on up to maxWorkers threads, which Submit starts on demand. The threads sit
 * in a std::list, whose elements keep their addresses, so each worker can hold a pointer to its
 * own entry. A worker idle for spareTime exits if at least spareWorkers others are idle, and the
 * next Submit joins and drops it. Stop drops queued jobs, joins every worker and then accepts
 * submits again.
 */
#include "platform/os/WorkerPool.h"

#include <utility>

namespace plat {

WorkerPool::WorkerPool(std::string name, int maxWorkers, int spareWorkers, std::chrono::milliseconds spareTime)
    : name_(std::move(name)),
      maxWorkers_(maxWorkers > 0 ? maxWorkers : 1),
      spareWorkers_(spareWorkers > 0 ? spareWorkers : 0),
      spareTime_(spareTime) {}

bool WorkerPool::Submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    JoinEnded(lock);
    jobs_.push_back(std::move(job));
    // A notified worker counts as waiting until it runs again, so a second job that comes before
    // it wakes gets a worker of its own.
    if (int(jobs_.size()) > idle_ && int(workers_.size()) < maxWorkers_) {
        Worker& worker = workers_.emplace_back();
        worker.thread = Thread(name_, [this, self = &worker] { Work(self); });
    }
    lock.unlock();
    // The notify comes after unlocking, so the woken worker does not immediately block on the
    // mutex.
    ready_.notify_one();
    return true;
}

void WorkerPool::Work(Worker* self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            // The job runs without the lock, so Submit and other workers can proceed meanwhile.
            job();
            // The job is destroyed before relocking, so its captures are released without holding
            // the mutex.
            job = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;
        ++idle_;
        const bool woken = ready_.wait_for(lock, spareTime_, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        // idle_ now counts only the other waiting workers, so this worker leaves only while at
        // least spareWorkers of them remain idle.
        if (!woken && idle_ >= spareWorkers_) {
            self->ended = true;  // the next Submit joins it
            ++ended_;
            return;
        }
    }
}

void WorkerPool::JoinEnded(std::unique_lock<std::mutex>& lock) {
    if (ended_ == 0) return;
    ended_ = 0;
    std::list<Worker> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->ended) ended.splice(ended.end(), workers_, it);
        it = next;
    }
    if (ended.empty()) return;
    lock.unlock();
    // The joins run without the lock because an ended worker releases the mutex only as it returns
    // from Work.
    for (Worker& worker : ended) worker.thread.Join();
    lock.lock();
}

void WorkerPool::Stop() {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    std::deque<std::function<void()>> dropped;
    // Queued jobs are moved out and destroyed after unlocking, so their destructors run without
    // the mutex.
    dropped.swap(jobs_);
    std::list<Worker> all;
    all.swap(workers_);
    // The counter is reset because every worker, ended or not, is joined below.
    ended_ = 0;
    lock.unlock();
    ready_.notify_all();
    dropped.clear();
    for (Worker& worker : all) worker.thread.Join();
    lock.lock();
    // The flag is cleared only after all joins, so a Submit in between fails, and the pool accepts
    // jobs again afterwards.
    stopping_ = false;
}

int WorkerPool::Workers() const {
    std::lock_guard lock(mutex_);
    return int(workers_.size());
}

int WorkerPool::Idle() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

}  // namespace plat
