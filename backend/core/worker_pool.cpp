#include "core/worker_pool.hpp"

#include "core/secret.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace zorvs::backend {

namespace {

// A worker's entry: nothing may escape it.
void run_task(WorkerPool::Task& task) noexcept {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[BACKEND] A request task failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "[BACKEND] A request task failed\n");
    }
    try {
        task = nullptr;  // what the task holds (a request's secrets) goes now
    } catch (...) {
    }
    wipe_stack_below();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t kept_workers, std::chrono::milliseconds idle_retirement, Limits limits)
    : kept_workers_(kept_workers),
      idle_retirement_(idle_retirement),
      limits_{std::max<std::size_t>(limits.general, 1), limits.quick} {}

WorkerPool::~WorkerPool() {
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
        retired.swap(retired_);
    }
    wake_.notify_all();
    for (auto& entry : workers) entry.second.join();
    for (auto& thread : retired) thread.join();
}

bool WorkerPool::takeable() const {
    return !quick_.empty() || (!general_.empty() && running_general_ < limits_.general);
}

std::size_t WorkerPool::waiting_takeable() const {
    const std::size_t general_room = limits_.general > running_general_ ? limits_.general - running_general_ : 0;
    return quick_.size() + std::min(general_.size(), general_room);
}

void WorkerPool::submit(Task task, Lane lane) {
    std::vector<std::thread> retired;
    Task here;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retired.swap(retired_);
        (lane == Lane::quick ? quick_ : general_).push_back(std::move(task));
        const std::size_t wanted = waiting_takeable();
        if (wanted <= idle_) {
            if (wanted > 0) wake_.notify_one();
        } else if (workers_.size() < limits_.general + limits_.quick) {
            try {
                std::thread worker([this] { work(); });
                const auto id = worker.get_id();
                workers_.emplace(id, std::move(worker));
            } catch (const std::system_error&) {
                // Out of threads: a worker that is busy now takes it later,
                // unless there is none.
                if (workers_.empty()) {
                    auto& queue = lane == Lane::quick ? quick_ : general_;
                    here = std::move(queue.back());
                    queue.pop_back();
                }
            }
            if (idle_ > 0) wake_.notify_one();
        } else if (idle_ > 0) {
            wake_.notify_one();
        }
        // Otherwise every worker is busy and the pool is at its bound: the
        // task waits for the next worker to finish.
    }
    for (auto& thread : retired) thread.join();
    if (here) run_task(here);
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        if (takeable()) {
            const bool quick = !quick_.empty();
            auto& queue = quick ? quick_ : general_;
            Task task = std::move(queue.front());
            queue.pop_front();
            if (!quick) ++running_general_;
            lock.unlock();
            run_task(task);
            lock.lock();
            if (!quick) {
                --running_general_;
                // A general task may have waited for this one's place.
                if (!general_.empty() && idle_ > 0) wake_.notify_one();
            }
            // At the pool's end, idle workers wait for the queue to drain.
            if (stopping_ && quick_.empty() && general_.empty()) wake_.notify_all();
            continue;
        }
        if (stopping_ && quick_.empty() && general_.empty()) return;
        ++idle_;
        const bool woken = wake_.wait_for(lock, idle_retirement_, [this] {
            return takeable() || (stopping_ && quick_.empty() && general_.empty());
        });
        --idle_;
        if (!woken && workers_.size() > kept_workers_) {
            // The thread cannot join itself: whoever submits next (or the
            // destructor) does.
            auto self = workers_.find(std::this_thread::get_id());
            if (self != workers_.end()) {
                retired_.push_back(std::move(self->second));
                workers_.erase(self);
            }
            return;
        }
    }
}

}  // namespace zorvs::backend
