/*
 * Turns the registered commands into a fixed lookup and routes page calls through it. Construction
 * checks the registry against the command table in both directions; afterwards the map is only
 * read, so dispatch takes no lock. A call passes the account check first, then its handler runs on
 * the calling thread or moves, with the call, into a detached task.
 */
#include "lib/dispatch.hpp"

#include "lib/command_table.hpp"
#include "zorvs/stack_wipe.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zorvs::lib {
namespace {

using Entry = CommandRegistry::Entry;

// A command of the table whose body this build does not have yet.
Entry not_available(std::string_view name) {
    // The closure holds a view of the name, as the dispatcher's map keys do, so the table's text
    // must outlive both.
    return {[name](shell::Invoke& call, const shell::AppHandlePtr&) {
                call.resolver.reject("Command " + std::string(name) + " is not available yet");
            },
            false,
            {}};
}

}  // namespace

void spawn_task(std::function<void()> task) {
    try {
        // The C library keeps an ended thread's stack for the next one, with
        // what the command's frames left in it (its arguments, the reply).
        std::thread([task = std::move(task)] {
            // Declared before the task runs, so its destructor acts after the task's own frames
            // have returned. An exception that leaves the task ends the process, because nothing
            // on this thread catches it.
            WipeStackOnExit wipe;
            task();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start a command task: %s\n", e.what());
        std::abort();
    }
}

Dispatcher::Dispatcher(const CommandRegistry& registry) {
    for (std::string_view name : command_table()) {
        auto found = registry.entries().find(name);
        // Entries are copied, so the registry need not outlive the dispatcher.
        entries_.emplace(name, found == registry.entries().end() ? not_available(name) : found->second);
    }
    for (const auto& [name, entry] : registry.entries()) {
        if (!entries_.count(name)) {
            std::fprintf(stderr, "command %s is registered but not in the table\n", name.c_str());
            std::abort();
        }
    }
}

bool Dispatcher::dispatch(shell::Invoke& call, const shell::AppHandlePtr& app) const {
    const auto found = entries_.find(call.command);
    // False leaves the call unanswered for the caller. True means only that it was taken on: it
    // may have been refused, or its task may still be running.
    if (found == entries_.end()) return false;
    const Entry& entry = found->second;
    if (auto refused = refuse_other_account(call, entry.binding)) {
        call.resolver.reject(*refused);
        return true;
    }
    if (entry.synchronous) {
        entry.handler(call, app);
        return true;
    }
    // The caller's call is moved from here on. std::function needs a copyable closure, so
    // everything captured must stay copyable.
    spawn_task([handler = entry.handler, call = std::move(call), app]() mutable { handler(call, app); });
    return true;
}

std::vector<std::string_view> command_names() { return {command_table().begin(), command_table().end()}; }

bool Dispatcher::is_synchronous(std::string_view name) const {
    auto found = entries_.find(name);
    return found != entries_.end() && found->second.synchronous;
}

}  // namespace zorvs::lib
