/*
 * Launches an outside program through GLib and returns as soon as the launch has succeeded or
 * failed, with GLib's message as the error.
 */
#include "lib/spawn.hpp"

#include "zorvs/child_environment.hpp"

#include <glib.h>

namespace zorvs::lib {

Status spawn_detached(const DetachedProcess& process) {
    // These pointers borrow from process, which outlives the launch call; the closing null ends
    // the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(process.program.c_str()));
    for (const auto& a : process.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The programs started this way are not ours: they get the user's environment.
    std::vector<std::string> environment = outside_environment();
    // The array and its strings come from GLib because g_environ_setenv may reallocate the one and
    // free the other; the extra zeroed slot is the terminator.
    gchar** envp = g_new0(gchar*, environment.size() + 1);
    for (std::size_t i = 0; i < environment.size(); ++i) envp[i] = g_strdup(environment[i].c_str());
    // An entry here replaces an inherited variable of the same name.
    for (const auto& [name, value] : process.env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
    int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN;
    if (process.discard_output) flags |= G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(process.working_dir ? process.working_dir->c_str() : nullptr, argv.data(), envp,
                                      static_cast<GSpawnFlags>(flags), nullptr, nullptr, nullptr, &error);
    g_strfreev(envp);
    if (!ok) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(message);
    }
    return success();
}

}  // namespace zorvs::lib
