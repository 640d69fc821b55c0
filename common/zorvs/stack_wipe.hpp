// Leaving nothing on a thread's stack once a piece of work is done.
//
// Freed heap is filled by the C library, but a thread that stays alive (a
// reader of the backend's lines, the main loop, a task thread whose stack the
// C library keeps for the next one) keeps in its stack whatever the frames of
// finished calls held: a serializer's escape buffer, a parser's scratch, a
// formatter's char array. Those bytes lie below the frame of whoever called
// the work, until a deeper call happens to overwrite them.
#pragma once

#include <cstddef>

namespace zorvs {

// Deeper than the work we run from the wiped frames goes (JSON parsing and
// serializing, GLib and WebKit calls): cheap enough to pay after every line.
inline constexpr std::size_t kWipedStackBytes = 64 * 1024;

// Zeroes kWipedStackBytes of this thread's stack just below the caller's frame,
// where the calls the caller has made kept their locals.
void wipe_stack_below();

// Wipes the stack below the frame that holds it when it goes out of scope,
// however the work ended.
struct WipeStackOnExit {
    WipeStackOnExit() = default;
    WipeStackOnExit(const WipeStackOnExit&) = delete;
    WipeStackOnExit& operator=(const WipeStackOnExit&) = delete;
    ~WipeStackOnExit() { wipe_stack_below(); }
};

}  // namespace zorvs
