/*
 * Builds the list of shell plug-ins and the check that answers whether a window may call a shell
 * command. The two are independent: the list is created anew on each call, while the check reads
 * the compiled-in capabilities document once and then answers from the parsed grant.
 */
#include "lib/shell_plugins.hpp"

#include "manifest.hpp"
#include "shell/acl.hpp"
#include "shell/plugins/plugin_factories.hpp"

#include <cstdio>
#include <memory>

namespace zorvs::lib {

std::vector<shell::PluginPtr> make_plugins() {
    std::vector<shell::PluginPtr> plugins;
    plugins.push_back(shell::plugins::make_opener());
    plugins.push_back(shell::plugins::make_process());
    plugins.push_back(shell::plugins::make_dialog());
    plugins.push_back(shell::plugins::make_fs());
    plugins.push_back(shell::plugins::make_shell());
    plugins.push_back(shell::plugins::make_updater());
    return plugins;
}

shell::PermissionCheck permission_check() {
    // The same compiled-in document the context carries; resolved once.
    const auto document = nlohmann::json::parse(reinterpret_cast<const char*>(manifest::kCapabilitiesDocument),
                                                reinterpret_cast<const char*>(manifest::kCapabilitiesDocument) +
                                                    manifest::kCapabilitiesDocumentSize,
                                                nullptr, false);
    // Parsing runs with exceptions off, so malformed text gives a discarded value instead of a
    // throw, and turning it down is left to this call.
    auto grant = shell::Grant::from_json(document);
    if (!grant) {
        std::fprintf(stderr, "[shell] the capability grant is unusable, every shell command is refused: %s\n",
                     grant.error().c_str());
        return [](const std::string&, const std::string&) { return false; };
    }
    // Copies of the returned check share this one read-only grant, which lives as long as the last
    // of them.
    auto shared = std::make_shared<const shell::Grant>(std::move(grant).value());
    // The shell asks only for pages it served itself (it refuses the others earlier).
    return [shared](const std::string& window, const std::string& command) {
        return shared->allows(command, window, shell::PageOrigin::Local);
    };
}

}  // namespace zorvs::lib
