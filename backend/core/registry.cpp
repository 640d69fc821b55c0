/*
 * Maps command names to handlers and runs a request in two stages: the handler first, then the
 * work it deferred until after the reply. A caller that writes its own reply line calls
 * dispatch_before_reply, mark_after_reply, the write and run_after_reply in that order; dispatch
 * joins the two stages without marking. The deferred list lives in the request itself and is
 * mutable, so it can be filled and emptied through a const reference.
 */
#include "core/registry.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/after_reply.hpp"
#include "core/deadline.hpp"

namespace zorvs::backend {

// A duplicate name leaves the first handler in place and throws.
void CommandRegistry::add(std::string name, Handler handler) {
    auto [position, inserted] = handlers_.emplace(std::move(name), std::move(handler));
    if (!inserted) throw std::logic_error("command registered twice: " + position->first);
}

void CommandRegistry::add_raw_input(std::string name, Handler handler) {
    // The name is copied into the set first, because the next line moves it away.
    raw_input_.insert(name);
    add(std::move(name), std::move(handler));
}

// The pointer refers to the map's own entry, so it stays valid while the registry lives; adding
// other commands does not move it.
const Handler* CommandRegistry::find(const std::string& name) const {
    auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> result;
    for (const auto& entry : handlers_) result.push_back(entry.first);
    return result;
}

Result<json> dispatch_before_reply(const CommandRegistry& registry, const Context& context, const Request& request) {
    const Handler* handler = registry.find(request.command);
    if (handler == nullptr) return fail("Unknown command: " + request.command);
    // Only the handler's own work is bound by the request's time; what it
    // leaves for after the reply is not awaited by the caller.
    const DeadlineScope scope(request.deadline);
    try {
        return (*handler)(context, request);
    } catch (const std::exception& error) {
        // Our own exception texts carry no secrets; they name what broke.
        return fail(std::string("Internal error in ") + request.command + ": " + error.what());
    } catch (...) {
        return fail("Internal error in " + request.command);
    }
}

// Must come before the reply is written: once the caller has the reply it may send a request for
// the same account, which has to find this work already announced.
void mark_after_reply(const Request& request) {
    for (Request::Deferred& work : request.deferred) {
        begin_after_reply_work(work.account);
        work.marked = true;
    }
}

void run_after_reply(const Request& request) noexcept {
    std::vector<Request::Deferred> tasks;
    // Swapping empties the request's list, so a second call does not run the same tasks again.
    tasks.swap(request.deferred);
    if (!tasks.empty()) hold_after_reply_work_for_test();
    // Tasks run in the order they were added. Each has its own try block, so one failure neither
    // skips the rest nor escapes this noexcept function, which would end the process.
    for (auto& work : tasks) {
        try {
            const RunningAfterReplyWork running(work.account);
            work.task();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[backend] after-reply work of %s failed: %s\n", request.command.c_str(),
                         error.what());
        } catch (...) {
            std::fprintf(stderr, "[backend] after-reply work of %s failed\n", request.command.c_str());
        }
        // The task (and what it captured, the account's database) is gone before a waiter goes on.
        work.task = nullptr;
        // Balances the begin call in mark_after_reply; under dispatch nothing was marked, so there
        // is nothing to end.
        if (work.marked) end_after_reply_work(work.account);
    }
}

Result<json> dispatch(const CommandRegistry& registry, const Context& context, const Request& request) {
    Result<json> result = dispatch_before_reply(registry, context, request);
    run_after_reply(request);
    return result;
}

}  // namespace zorvs::backend
