#pragma once
// Threads that outlive their jobs: a job goes to a waiting worker, and a new worker starts only
// when none waits. Starting and ending a thread costs more than a short job (a web request), and a
// burst leaves its workers behind for the next one; workers above the spare count that wait longer
// than the spare time end.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/Thread.h"

namespace plat {

class WorkerPool {
public:
    // name: the workers' thread name. At most maxWorkers run at once; a job beyond them waits for
    // the first one free.
    WorkerPool(std::string name, int maxWorkers, int spareWorkers = 8,
               std::chrono::milliseconds spareTime = std::chrono::seconds(60));
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False after Stop: the job is not run (and destroyed here).
    bool Submit(std::function<void()> job);
    // Drops the jobs not started yet, waits for the running ones and joins every worker. Submit
    // works again afterwards.
    void Stop();
    int Workers() const;
    // Workers waiting for a job.
    int Idle() const;

private:
    struct Worker {
        Thread thread;
        bool ended = false;  // under mutex_: the body returned, the thread only needs joining
    };

    void Work(Worker* self);
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    const std::string name_;
    const int maxWorkers_;
    const int spareWorkers_;
    const std::chrono::milliseconds spareTime_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;
    int idle_ = 0;   // workers waiting for a job
    int ended_ = 0;  // workers whose body returned, not joined yet
    bool stopping_ = false;
};

}  // namespace plat
