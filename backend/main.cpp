// zorvs-backend: the stand-in backend process of the Zorvs application.
//   zorvs-backend server             persistent JSON-lines mode
//   zorvs-backend <command> [args]   one-shot mode, secrets on standard input
//   zorvs-backend --version
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/modes.hpp"
#include "backend_domains.hpp"
#include "storage/staging.hpp"
#include "voice/speech.hpp"

int main(int argc, char** argv) {
    using namespace zorvs::backend;
    // Passwords and derived keys pass through this process: no core file may
    // hold them, and no other process of the user may attach to read them.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A closed pipe shows up as a failed write, not as a dead process mid-transaction.
    std::signal(SIGPIPE, SIG_IGN);
    // Every folder and file this process makes (databases, journals, the shared
    // peer inbox, audio, exports) is the user's alone.
    ::umask(077);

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
    // Account creations killed midway leave their staging directories behind.
    (void)remove_stale_staging(context.settings);
    const CommandRegistry registry = build_command_registry();
    connect_domains();
    RequestLog log(context.settings.request_log);
    if (first == "server" && argc == 2) {
        // A new session hears nothing of the last one: its spoken replies and
        // untranscribed utterances go before any request is read.
        (void)remove_leftover_audio(context.settings);
        return run_server(registry, context, log, 0, 1);
    }
    // A one-shot run ends with the application that started it: its answer
    // has no reader once that is gone, and a wallet call could wait long.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != parent) return 1;
    return run_one_shot(registry, context, log, first, std::vector<std::string>(argv + 2, argv + argc), 0, 1);
}
