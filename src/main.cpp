#include "agents/avatar_files.hpp"
#include "app_domains.hpp"
#include "lib/session.hpp"
#include "lib/startup.hpp"
#include "shell/assets.hpp"
#include "shell/wipe.hpp"

int main(int, char** argv) {
    // First, before anything holds a secret or a thread is started.
    zorvs::shell::restart_with_scrubbed_heap(argv);
    // Crops an earlier run left, and those of a session once it has ended.
    zorvs::agents::empty_cropped_avatars();
    zorvs::lib::set_session_end_hook(zorvs::agents::empty_cropped_avatars);
    zorvs::lib::run(zorvs_embedded_assets(), zorvs::all_commands(), zorvs::all_setup_hooks());
}
