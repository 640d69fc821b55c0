#include "zorvs/stack_wipe.hpp"

#include <cstdint>

namespace zorvs {

// Not inlined, so the area is a frame of its own below the caller's; not
// instrumented, so the area is the thread's real stack and not a sanitizer's
// stand-in for it. Stores through a volatile pointer rather than a library
// fill, which a sanitizer would check against the stale marks of frames gone.
__attribute__((noinline, no_sanitize_address)) void wipe_stack_below() {
    std::uint64_t area[kWipedStackBytes / sizeof(std::uint64_t)];
    volatile std::uint64_t* word = area;
    for (std::size_t i = 0; i < sizeof area / sizeof area[0]; ++i) word[i] = 0;
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace zorvs
