// Persistent workers for the requests of the persistent mode. Starting a
// thread per request cost more than most requests themselves, and a pool
// without bound grew to hundreds of threads in a burst. So a task goes to an
// idle worker, a new worker starts while the pool is under its bound, and
// beyond it tasks wait in a queue. Long requests (a model reply, a key
// derivation) must not hold back short ones (a cancel, a poll): those are
// submitted as `Lane::quick`, are taken before anything queued, and have
// workers of their own above the bound that general tasks never occupy.
// Workers beyond `kept_workers` that stay idle for `idle_retirement` end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvs::backend {

class WorkerPool {
public:
    using Task = std::function<void()>;
    enum class Lane { general, quick };
    struct Limits {
        std::size_t general = 32;  // workers running general tasks at once
        std::size_t quick = 8;     // more workers that only quick tasks may take
    };

    WorkerPool(std::size_t kept_workers, std::chrono::milliseconds idle_retirement)
        : WorkerPool(kept_workers, idle_retirement, Limits()) {}
    WorkerPool(std::size_t kept_workers, std::chrono::milliseconds idle_retirement, Limits limits);
    // Runs every task submitted so far to its end, then joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Never waits for a busy worker. When no thread can be started and no
    // worker exists, runs the task on the calling thread instead.
    void submit(Task task, Lane lane = Lane::general);

    std::size_t worker_count() const;

private:
    void work();
    // Under the lock: whether a worker may take a task now.
    bool takeable() const;
    std::size_t waiting_takeable() const;

    const std::size_t kept_workers_;
    const std::chrono::milliseconds idle_retirement_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> quick_;
    std::deque<Task> general_;
    std::map<std::thread::id, std::thread> workers_;
    std::vector<std::thread> retired_;  // ended by themselves, still to be joined
    std::size_t idle_ = 0;              // workers waiting for a task
    std::size_t running_general_ = 0;
    bool stopping_ = false;
};

}  // namespace zorvs::backend
