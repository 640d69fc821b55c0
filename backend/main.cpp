// zorvs-backend: the stand-in backend process of the Zorvs application.
//   zorvs-backend server             persistent JSON-lines mode
//   zorvs-backend <command> [args]   one-shot mode, secrets on standard input
//   zorvs-backend --version
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/modes.hpp"

int main(int argc, char** argv) {
    using namespace zorvs::backend;
    // A closed pipe shows up as a failed write, not as a dead process mid-transaction.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);

    if (argc < 2) {
        std::fprintf(stderr, "usage: zorvs-backend server | --version | <command> [arguments...]\n");
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--version") {
        std::printf("zorvs-backend %s\n", ZORVS_BACKEND_VERSION);
        return 0;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "Error: cryptography library failed to initialise\n");
        return 1;
    }
    Context context{Settings::from_environment()};
    const CommandRegistry registry = build_command_registry();
    RequestLog log(context.settings.request_log);
    if (first == "server" && argc == 2) return run_server(registry, context, log, std::cin, 1);
    return run_one_shot(registry, context, log, first, std::vector<std::string>(argv + 2, argv + argc), std::cin,
                        1);
}
