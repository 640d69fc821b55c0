#include "shell/wipe.hpp"

#include "zorvs/child_environment.hpp"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvs::shell {

void wipe_bytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void wipe_text(std::string& text) {
    // Growing to the capacity never reallocates, and brings the bytes past the
    // length (left from longer contents) under the wipe too.
    text.resize(text.capacity());
    wipe_bytes(text.data(), text.size());
    text.clear();
}

void wipe_json(nlohmann::json& value) {
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            wipe_text(node->get_ref<std::string&>());
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
    value = nullptr;
}

namespace {
// Any value but 0 turns it on; glibc fills freed blocks with it.
constexpr int kFreedByte = 0xa5;
}  // namespace

std::string scrubbing_tunables(const char* current) {
    std::string value = current != nullptr ? current : "";
    auto add = [&](const std::string& name, const std::string& setting) {
        if (value.find(name + "=") != std::string::npos) return;
        if (!value.empty()) value += ':';
        value += name + "=" + setting;
    };
    add("glibc.malloc.perturb", std::to_string(kFreedByte));
    // Blocks parked in the per-thread cache are freed without the fill.
    add("glibc.malloc.tcache_count", "0");
    return value;
}

std::optional<std::string> heap_scrub_off_reason(std::string_view tunables) {
    // glibc reads the entries in order, a later setting of a name over an earlier one.
    std::optional<std::string_view> perturb, tcache_count;
    std::size_t start = 0;
    while (start <= tunables.size()) {
        std::size_t end = tunables.find(':', start);
        if (end == std::string_view::npos) end = tunables.size();
        const std::string_view entry = tunables.substr(start, end - start);
        const auto equals = entry.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view name = entry.substr(0, equals);
            if (name == "glibc.malloc.perturb") perturb = entry.substr(equals + 1);
            if (name == "glibc.malloc.tcache_count") tcache_count = entry.substr(equals + 1);
        }
        start = end + 1;
    }
    if (perturb && *perturb == "0")
        return std::string("GLIBC_TUNABLES sets glibc.malloc.perturb=0: freed heap memory is not overwritten");
    if (tcache_count && *tcache_count != "0")
        return "GLIBC_TUNABLES sets glibc.malloc.tcache_count=" + std::string(*tcache_count) +
               ": blocks kept in the per-thread cache are freed without being overwritten";
    return std::nullopt;
}

namespace {

void report_scrub(const std::string& tunables) {
    if (auto reason = heap_scrub_off_reason(tunables))
        std::fprintf(stderr, "[heap] The heap scrub is off in this process and those it starts: %s\n", reason->c_str());
}

// Before the first change: what the user had, for the programs that are not ours.
void remember_user_settings(const char* tunables) {
    if (getenv(zorvs::kHeapScrubAddedVariable) != nullptr) return;
    if (tunables != nullptr) setenv(zorvs::kUserTunablesVariable, tunables, 1);
    if (const char* allocator = getenv("Malloc")) setenv(zorvs::kUserMallocVariable, allocator, 1);
    setenv(zorvs::kHeapScrubAddedVariable, "1", 1);
}

}  // namespace

void restart_with_scrubbed_heap(char** argv) {
    const char* current = getenv("GLIBC_TUNABLES");
    const std::string tunables = scrubbing_tunables(current);
    if (current != nullptr && tunables == current) {
        report_scrub(tunables);
        return;
    }
    remember_user_settings(current);
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    // The web engine's own allocator keeps what it frees as it was; this asks
    // it for the C library's (read once, as the engine starts in this process).
    setenv("Malloc", "1", 0);
    // By its own path, not /proc/self/exe, which would name the process "exe".
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (argv != nullptr && argv[0] != nullptr && length > 0 && length < static_cast<ssize_t>(sizeof path - 1)) {
        path[length] = '\0';
        execv(path, argv);
    }
    // Not started again: the fill can still be turned on here (blocks parked in
    // the per-thread cache escape it); the processes started later have it all.
    report_scrub(tunables);
    mallopt(M_PERTURB, kFreedByte);
}

void keep_engine_allocator_for_children() {
    // The web page's processes allocate far more than this one, and fast: they
    // keep the engine's allocator (the page's copies are the page's).
    unsetenv("Malloc");
}

}  // namespace zorvs::shell
