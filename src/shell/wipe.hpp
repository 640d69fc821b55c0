// Clearing text that may hold a secret (a page call's password, a chat
// message) before its memory is given back, so no copy lingers in freed heap.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::shell {

// Zeroes the whole buffer (the bytes past the length too), then empties it.
void wipe_text(std::string& text);
void wipe_bytes(void* data, std::size_t size);

// Zeroes every string value in the value, however deep, without recursion;
// the value is left null.
void wipe_json(nlohmann::json& value);

// Freed heap memory is overwritten, in this process and in every process it
// starts (the web engine's and the backend): what the copies made by libraries
// held (GLib, WebKit's messages, JSON text) does not outlive its use. Wiping
// each buffer by hand cannot reach those. The C library reads the setting
// only as a process starts, so the first call starts the program again with
// it (same process, same arguments); it returns once the setting holds.
void restart_with_scrubbed_heap(char** argv);
// Called once the web engine has started in this process, before it starts the
// page's processes.
void keep_engine_allocator_for_children();

// The tunables a started process needs for the same, added to what `current`
// (a GLIBC_TUNABLES value, or null) already sets; a setting of the user's wins.
std::string scrubbing_tunables(const char* current);
// Why the scrub does not hold with these tunables (the user's own setting
// wins), for the log; nothing when it holds.
std::optional<std::string> heap_scrub_off_reason(std::string_view tunables);

}  // namespace zorvs::shell
