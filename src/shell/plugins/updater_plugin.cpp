// The self-updater for the page.
//
//   plugin:updater|check → null, or { rid, currentVersion, version, date, body, rawJson }
//   plugin:updater|download_and_install { rid, onEvent? } → null once installed
//   plugin:updater|download { rid, onEvent? } / plugin:updater|install { rid }
//
// While downloading, the calling window receives the event named by `onEvent`
// (default "zorvs://updater-download") with the payloads
//   { event: "Started", data: { contentLength: number | null } }
//   { event: "Progress", data: { chunkLength: number } }
//   { event: "Finished" }
// The download replaces our executable (or $APPIMAGE) only after its minisign
// signature holds against the built-in public key.
#include "shell/plugins/plugin_factories.hpp"
#include "shell/updater.hpp"

#include <glib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace zorvs::shell::plugins {
namespace {

constexpr const char* kDefaultEventName = "zorvs://updater-download";
// Progress is reported in slices of this size, not per network read.
constexpr std::size_t kProgressSlice = 256 * 1024;

// An update that a check found, kept under its rid so that a later call can fetch or install it.
struct Pending {
    updater::Release release;
    std::optional<std::string> bytes;  // after a download
};

// Shared by the plug-in and its detached threads, which may outlive it. The mutex guards updates,
// next_rid and installing; settings and executable are read without it, so setup() must have
// finished before the first command arrives.
struct UpdaterState {
    updater::Settings settings;
    std::string executable;
    std::mutex mutex;
    std::map<std::uint64_t, Pending> updates;
    std::uint64_t next_rid = 1;
    bool installing = false;
};

// An empty APPIMAGE counts as unset. Both the early replaceability check and the install itself
// ask here, so they speak of the same file.
std::string install_target(const UpdaterState& state) {
    const char* appimage = g_getenv("APPIMAGE");
    return appimage && *appimage ? std::string(appimage) : state.executable;
}

class UpdaterPlugin final : public Plugin {
public:
    UpdaterPlugin() : state_(std::make_shared<UpdaterState>()) {}
    std::string name() const override { return "updater"; }

    void setup(const Context& context, const Scopes&) override {
        state_->settings.endpoints = context.updater.endpoints;
        state_->settings.public_key = context.updater.pubkey;
        state_->settings.current_version = context.version;
#ifdef ZORVS_AUTOMATION
        state_->settings.transport = updater::Transport::HttpsOrLoopbackHttp;
#endif
        std::error_code ec;
        // Read at start-up, because after an install the link would name the replaced file. A
        // failure leaves an empty path instead of throwing.
        state_->executable = std::filesystem::canonical("/proc/self/exe", ec).string();
    }

    void invoke(const std::string& command, Invoke call, AppHandlePtr app) override {
        if (command == "check") return run_detached([state = state_, call] { check(*state, call); });
        if (command == "download" || command == "download_and_install" || command == "install") {
            auto rid = read_argument(call, "rid", ArgKind::UnsignedInteger64);
            if (!rid) return call.resolver.reject(rid.error());
            auto event = optional_text_argument(call, "onEvent");
            if (!event) return call.resolver.reject(event.error());
            // "download" gives fetch only, "install" gives install only, and
            // "download_and_install" sets both.
            const bool fetch = command != "install", install = command != "download";
            // Everything is captured by value: the thread runs on after invoke() has returned and
            // its locals are gone.
            return run_detached([state = state_, call, app, fetch, install, id = rid.value().get<std::uint64_t>(),
                                 name = event.value().value_or(kDefaultEventName)] {
                transfer(*state, call, app, id, name, fetch, install);
            });
        }
        call.resolver.reject("Command plugin:updater|" + command + " not found");
    }

private:
    template <class F>
    static void run_detached(F body) {
        // Network time must not hold the main loop; the resolver hops back itself.
        std::thread(std::move(body)).detach();
    }

    // Runs on its own thread and asks the network without holding the mutex. Each release found
    // gets a fresh rid, so two checks that find the same release leave two independent entries,
    // for example 1 and 2.
    static void check(UpdaterState& state, const Invoke& call) {
        auto found = updater::check(state.settings);
        if (!found) return call.resolver.reject(found.error());
        if (!found.value()) return call.resolver.resolve(nullptr);
        const updater::Release& release = *found.value();
        std::uint64_t rid;
        {
            std::lock_guard lock(state.mutex);
            rid = state.next_rid++;
            state.updates[rid] = Pending{release, std::nullopt};
        }
        call.resolver.resolve({{"rid", rid},
                               {"currentVersion", state.settings.current_version},
                               {"version", release.version},
                               {"date", release.date.empty() ? nlohmann::json() : nlohmann::json(release.date)},
                               {"body", release.notes.empty() ? nlohmann::json() : nlohmann::json(release.notes)},
                               {"rawJson", release.raw}});
    }

    // Works on a copy of the entry so that the mutex is not held during the download or the
    // install. Once the entry has been taken, each way out goes through finish, which updates the
    // shared state and answers the call.
    static void transfer(UpdaterState& state, const Invoke& call, const AppHandlePtr& app, std::uint64_t rid,
                         const std::string& event_name, bool fetch, bool install) {
        Pending pending;
        {
            std::lock_guard lock(state.mutex);
            auto found = state.updates.find(rid);
            if (found == state.updates.end()) return call.resolver.reject("no such update: " + std::to_string(rid));
            // Tested and set under one lock, so two threads cannot both start an install. A plain
            // download is not held up by a running install.
            if (install && state.installing) return call.resolver.reject("an update is already being installed");
            pending = found->second;
            if (install) state.installing = true;
        }
        // Must run on every exit once installing is set; otherwise the flag would stay up and
        // later installs would be rejected. The entry is looked up again because another thread
        // may have erased it in the meantime.
        auto finish = [&](const Status& outcome) {
            {
                std::lock_guard lock(state.mutex);
                if (install) state.installing = false;
                auto found = state.updates.find(rid);
                if (found != state.updates.end() && fetch && !install && pending.bytes)
                    found->second.bytes = pending.bytes;
                // Only a successful install drops the entry, so after a failure the page can try
                // again with the same rid.
                if (found != state.updates.end() && install && outcome) state.updates.erase(found);
            }
            if (outcome) call.resolver.resolve(nullptr);
            else call.resolver.reject(outcome.error());
        };

        // Not a byte fetched for an install that cannot happen.
        if (install) {
            if (auto replaceable = updater::check_replaceable(install_target(state)); !replaceable)
                return finish(replaceable);
        }
        if (fetch) {
            const std::string label = call.window_label;
            auto send = [&](const nlohmann::json& payload) {
                if (app) app->emit_to(label, event_name, payload);
            };
            std::size_t unreported = 0;
            updater::DownloadEvents events;
            events.started = [&](std::optional<std::uint64_t> length) {
                send({{"event", "Started"},
                      {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
            };
            // Adds up the chunks until a slice is full. With chunks of 100 KiB the first two stay
            // silent, and the third sends chunkLength 307200 (300 KiB) and starts again from 0.
            events.progress = [&](std::size_t chunk) {
                unreported += chunk;
                if (unreported < kProgressSlice) return;
                send({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
                unreported = 0;
            };
            auto bytes = updater::download(pending.release.url, state.settings.transport, events);
            if (!bytes) return finish(fail("Download request failed: " + bytes.error()));
            // Sends the remainder below one slice, so that the reported lengths add up to all the
            // bytes counted. A failed download returns before this and sends neither the remainder
            // nor "Finished".
            if (unreported) send({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
            send({{"event", "Finished"}});
            pending.bytes = std::move(bytes).value();
        }
        if (!install) return finish(success());
        // Reached by "install" when no earlier "download" stored bytes for this rid.
        if (!pending.bytes) return finish(fail("the update has not been downloaded"));
        // The signature comes from the release and the key from the settings; finish passes the
        // outcome on to the page.
        finish(updater::install_verified(*pending.bytes, pending.release.signature, state.settings.public_key,
                                         install_target(state)));
    }

    std::shared_ptr<UpdaterState> state_;
};

}  // namespace

PluginPtr make_updater() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace zorvs::shell::plugins
