// The backend update commands: the check, the download with its progress
// events, the verification and the installation.
#include "bridge/diagnostics.hpp"
#include "bridge/location.hpp"
#include "bridge/text.hpp"
#include "bridge/updates/download.hpp"
#include "bridge/updates/install.hpp"
#include "bridge/updates/manifest.hpp"
#include "lib/local_commands.hpp"
#include "manifest.hpp"
#include "shell/updater.hpp"

#include <sstream>

namespace zorvs::lib {
namespace {

namespace updates = bridge::updates;

// The same two release-manifest addresses the self-updater is configured with.
std::vector<std::string> update_endpoints() {
    std::vector<std::string> endpoints;
    std::istringstream lines(manifest::kUpdaterEndpoints);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) endpoints.push_back(line);
    return endpoints;
}

// A backend update replaces files beside the executable, which a system-wide
// install cannot: refused plainly, before anything is downloaded. Without the
// executable's path the later steps give their own errors.
Status replaceable_install() {
    auto exe = bridge::executable_path();
    if (!exe) return success();
    return shell::updater::check_replaceable(exe.value().string());
}

void check_heavy_update(shell::Invoke& call, const shell::AppHandlePtr&) {
    const std::string current = bridge::get_backend_version();
    auto info = updates::check_heavy_update(current, update_endpoints(), updates::build_transport_policy());
    if (!info) return call.resolver.reject(info.error());
    call.resolver.resolve_json_text(updates::to_json_text(info.value()));
}

void download_heavy_update(shell::Invoke& call, const shell::AppHandlePtr& app) {
    auto url = shell::text_argument(call, "url");
    if (!url) return call.resolver.reject(url.error());
    if (auto replaceable = replaceable_install(); !replaceable) return call.resolver.reject(replaceable.error());
    auto dir = updates::get_updates_dir();
    if (!dir) return call.resolver.reject(dir.error());
    auto progress = [app](const updates::HeavyUpdateProgress& p) {
        if (!app) return;
        try {
            app->emit("heavy-update-progress", updates::to_json(p));
        } catch (...) {
            // A lost progress event does not stop the download.
        }
    };
    auto path = updates::download_heavy_update(url.value(), dir.value(), progress, updates::build_transport_policy());
    if (!path) return call.resolver.reject(path.error());
    call.resolver.resolve(path.value());
}

void verify_heavy_update(shell::Invoke& call, const shell::AppHandlePtr&) {
    auto path = shell::text_argument(call, "path");
    if (!path) return call.resolver.reject(path.error());
    auto expected = shell::text_argument(call, "expectedSha256");
    if (!expected) return call.resolver.reject(expected.error());
    // Without an updates directory nothing can be installed, but the digest is still answered.
    auto dir = updates::get_updates_dir();
    auto match = updates::verify_heavy_update(path.value(), expected.value(),
                                              dir ? dir.value() : std::filesystem::path(),
                                              updates::verified_archives());
    if (!match) return call.resolver.reject(match.error());
    call.resolver.resolve(match.value());
}

void install_heavy_update(shell::Invoke& call, const shell::AppHandlePtr&) {
    auto archive = shell::text_argument(call, "archivePath");
    if (!archive) return call.resolver.reject(archive.error());
    if (auto replaceable = replaceable_install(); !replaceable) return call.resolver.reject(replaceable.error());
    auto exe = bridge::executable_path();
    if (!exe) return call.resolver.reject("Failed to get exe path: " + exe.error());
    if (!exe.value().has_parent_path()) return call.resolver.reject("Failed to get exe directory");
    auto dir = updates::get_updates_dir();
    if (!dir) return call.resolver.reject(dir.error());
    auto installed = updates::install_heavy_update(archive.value(), exe.value().parent_path(), dir.value(),
                                                   updates::verified_archives());
    if (!installed) return call.resolver.reject(installed.error());
    call.resolver.resolve(true);
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
    registry.add("check_heavy_update", check_heavy_update);
    registry.add("download_heavy_update", download_heavy_update);
    registry.add("verify_heavy_update", verify_heavy_update);
    registry.add("install_heavy_update", install_heavy_update);
}

}  // namespace zorvs::lib
