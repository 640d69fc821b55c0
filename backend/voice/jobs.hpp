// Work that outlasts a request (downloads, recordings): started on a thread of
// its own, answered at once with a job id, then polled. A job runs at most
// once per key at a time, so a resent request finds the running one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvs::backend {

class JobState {
public:
    explicit JobState(std::string id) : id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    // Merges fields into what a poll sees.
    void update(const nlohmann::json& fields);
    // Ends the job: "completed", else "failed" with the error (or "cancelled"
    // when a cancel was asked for).
    void finish(bool ok, const std::string& error);
    void cancel();
    bool cancelled() const;
    bool finished() const;
    // {"success": true, "job_id", "status", ...fields}.
    nlohmann::json snapshot() const;

private:
    std::string id_;
    mutable std::mutex mutex_;
    nlohmann::json fields_ = nlohmann::json::object();
    std::string status_ = "running";
    bool cancelled_ = false;
    bool finished_ = false;
};

using Job = std::shared_ptr<JobState>;

class JobTable {
public:
    // Runs `work` on a new detached thread; exceptions end the job as failed.
    Job start(const std::string& key, std::function<void(JobState&)> work);
    Job running(const std::string& key) const;  // null when none runs
    Job find(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Job> by_id_;
    std::map<std::string, Job> by_key_;
};

JobTable& jobs();

}  // namespace zorvs::backend
