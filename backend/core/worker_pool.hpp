// Persistent workers for the requests of the persistent mode. Starting a
// thread per request cost more than most requests themselves; a fixed pool
// would let long requests (a model reply, a key derivation) hold back short
// ones (a cancel, a poll). So a task goes to an idle worker, and when none is
// idle a new worker starts; workers beyond `kept_workers` that stay idle for
// `idle_retirement` end.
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

    WorkerPool(std::size_t kept_workers, std::chrono::milliseconds idle_retirement);
    // Runs every task submitted so far to its end, then joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Never waits for a busy worker. When no thread can be started and no
    // worker exists, runs the task on the calling thread instead.
    void submit(Task task);

    std::size_t worker_count() const;

private:
    void work();

    const std::size_t kept_workers_;
    const std::chrono::milliseconds idle_retirement_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::map<std::thread::id, std::thread> workers_;
    std::vector<std::thread> retired_;  // ended by themselves, still to be joined
    std::size_t idle_ = 0;              // workers waiting for a task
    bool stopping_ = false;
};

}  // namespace zorvs::backend
