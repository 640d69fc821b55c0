#include "lib/dispatch.hpp"

#include "lib/command_table.hpp"
#include "lib/domains.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

namespace zorvs::lib {
namespace {

using Entry = CommandRegistry::Entry;

// A command of the table whose body this build does not have yet.
Entry not_available(std::string_view name) {
    return {[name](shell::Invoke& call, const shell::AppHandlePtr&) {
                call.resolver.reject("Command " + std::string(name) + " is not available yet");
            },
            false,
            {}};
}

const std::unordered_map<std::string_view, Entry>& index() {
    static const auto map = [] {
        CommandRegistry registry;
        register_frame_commands(registry);
        register_update_commands(registry);
        accounts::register_commands(registry);
        agents::register_commands(registry);
        chat::register_commands(registry);
        relationships::register_commands(registry);
        wallet::register_commands(registry);
        models::register_commands(registry);
        voice::register_commands(registry);
        skills::register_commands(registry);

        std::unordered_map<std::string_view, Entry> m;
        for (std::string_view name : command_table()) {
            auto found = registry.entries().find(name);
            m.emplace(name, found == registry.entries().end() ? not_available(name) : found->second);
        }
        for (const auto& [name, entry] : registry.entries()) {
            if (!m.count(name)) {
                std::fprintf(stderr, "command %s is registered but not in the table\n", name.c_str());
                std::abort();
            }
        }
        return m;
    }();
    return map;
}

}  // namespace

void spawn_task(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start a command task: %s\n", e.what());
        std::abort();
    }
}

bool dispatch_command(shell::Invoke& call, const shell::AppHandlePtr& app) {
    const auto found = index().find(call.command);
    if (found == index().end()) return false;
    const Entry& entry = found->second;
    if (auto refused = refuse_other_account(call, entry.binding)) {
        call.resolver.reject(*refused);
        return true;
    }
    if (entry.synchronous) {
        entry.handler(call, app);
        return true;
    }
    spawn_task([handler = entry.handler, call = std::move(call), app]() mutable { handler(call, app); });
    return true;
}

std::vector<std::string_view> command_names() {
    return {command_table().begin(), command_table().end()};
}

bool is_synchronous(std::string_view name) {
    auto found = index().find(name);
    return found != index().end() && found->second.synchronous;
}

}  // namespace zorvs::lib
