/*
 * Keeps background work as shared job records that a worker thread writes and later requests poll.
 * JobTable::start files a record under its id and its key before the thread begins, so both
 * lookups can find it at once. Each record guards its state with its own mutex. The lookup by key
 * takes the table's lock and then the record's, so a record must not call into the table while it
 * is locked.
 */
#include "voice/jobs.hpp"

#include "core/secret.hpp"
#include "storage/files.hpp"

#include <cstdio>
#include <thread>

namespace zorvs::backend {

void JobState::update(const nlohmann::json& fields) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : fields.items()) {
        // A string status changes what a poll sees but does not end the job; only finish does.
        if (key == "status" && value.is_string()) status_ = value.get<std::string>();
        else fields_[key] = value;
    }
}

void JobState::finish(bool ok, const std::string& error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (ok) {
        // Success wins over a cancel: work that completed despite the request is still
        // "completed".
        status_ = "completed";
    } else if (cancelled_) {
        status_ = "cancelled";
    } else {
        status_ = "failed";
        fields_["error"] = error;
    }
}

void JobState::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool JobState::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool JobState::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

nlohmann::json JobState::snapshot() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out{{"success", true}, {"job_id", id_}, {"status", status_}};
    for (const auto& [key, value] : fields_.items()) out[key] = value;
    return out;
}

Job JobTable::start(const std::string& key, std::function<void(JobState&)> work) {
    Job job = std::make_shared<JobState>("job_" + random_hex(8));
    {
        std::lock_guard lock(mutex_);
        by_id_[job->id()] = job;
        // A newer job takes over the key; the older one stays reachable by its id.
        by_key_[key] = job;
    }
    try {
        std::thread([job, work = std::move(work)] {
            try {
                work(*job);
            } catch (const std::exception& e) {
                job->finish(false, std::string("Internal error: ") + e.what());
            } catch (...) {
                job->finish(false, "Internal error");
            }
            // Work that returns without calling finish counts as completed.
            if (!job->finished()) job->finish(true, "");
            wipe_stack_below();
        }).detach();
    } catch (const std::system_error& e) {
        job->finish(false, std::string("Could not start the work: ") + e.what());
    }
    return job;
}

Job JobTable::running(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = by_key_.find(key);
    if (found == by_key_.end() || found->second->finished()) return nullptr;
    return found->second;
}

Job JobTable::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : found->second;
}

JobTable& jobs() {
    static JobTable table;
    return table;
}

}  // namespace zorvs::backend
