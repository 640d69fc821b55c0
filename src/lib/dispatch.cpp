#include "lib/dispatch.hpp"

#include "lib/local_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

namespace zorvs::lib {
namespace {

enum class Mode { Synchronous, Task };

using Handler = void (*)(shell::Invoke& call, const shell::AppHandlePtr& app);

struct Entry {
    std::string_view name;
    Mode mode;
    Handler handler;
};

const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = {
        {"greet", Mode::Synchronous, greet},
        {"force_exit", Mode::Synchronous, force_exit},
    };
    return entries;
}

const std::unordered_map<std::string_view, const Entry*>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const Entry*> m;
        for (const auto& e : table()) m.emplace(e.name, &e);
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
    const Entry* entry = found->second;
    if (entry->mode == Mode::Synchronous) {
        entry->handler(call, app);
        return true;
    }
    spawn_task([entry, call = std::move(call), app]() mutable { entry->handler(call, app); });
    return true;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& e : table()) names.push_back(e.name);
    return names;
}

}  // namespace zorvs::lib
