#include "core/worker_pool.hpp"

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
}

}  // namespace

WorkerPool::WorkerPool(std::size_t kept_workers, std::chrono::milliseconds idle_retirement)
    : kept_workers_(kept_workers), idle_retirement_(idle_retirement) {}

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

void WorkerPool::submit(Task task) {
    std::vector<std::thread> retired;
    Task here;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retired.swap(retired_);
        queue_.push_back(std::move(task));
        if (queue_.size() <= idle_) {
            wake_.notify_one();
        } else {
            try {
                std::thread worker([this] { work(); });
                const auto id = worker.get_id();
                workers_.emplace(id, std::move(worker));
            } catch (const std::system_error&) {
                // Out of threads: a worker that is busy now takes it later,
                // unless there is none.
                if (workers_.empty()) {
                    here = std::move(queue_.back());
                    queue_.pop_back();
                }
            }
        }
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
        if (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_task(task);
            lock.lock();
            continue;
        }
        if (stopping_) return;
        ++idle_;
        const bool woken = wake_.wait_for(lock, idle_retirement_, [this] { return !queue_.empty() || stopping_; });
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
