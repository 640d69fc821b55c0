#include "lib/local_commands.hpp"

#include <cstdio>
#include <unistd.h>

namespace zorvs::lib {

void greet(shell::Invoke& call, const shell::AppHandlePtr&) {
    auto name = shell::text_argument(call, "name");
    if (!name) return call.resolver.reject(name.error());
    call.resolver.resolve("Hello, " + name.value() + "! You've been greeted from the native side of Zorvs.");
}

void force_exit(shell::Invoke&, const shell::AppHandlePtr&) {
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no window closes and no destruction handler runs.
    _exit(0);
}

}  // namespace zorvs::lib
