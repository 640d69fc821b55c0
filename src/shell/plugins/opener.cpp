#include "shell/plugins/plugin_factories.hpp"

#include "zorvs/child_environment.hpp"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Tests point this at a fake; the shipped program always uses the desktop's opener.
#ifndef ZORVS_OPENER_PROGRAM
#define ZORVS_OPENER_PROGRAM "xdg-open"
#endif

namespace zorvs::shell::plugins {

std::string not_available(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command) + " is not available";
}

Status open_with_default_handler(const std::string& target) {
    std::string program = ZORVS_OPENER_PROGRAM;
    gchar* argv[] = {program.data(), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib double-forks: nothing is left to wait for.
    // The desktop's opener and the browser it starts get the user's environment.
    std::vector<std::string> environment = outside_environment();
    std::vector<char*> envp = environment_pointers(environment);
    const gboolean started = g_spawn_async(nullptr, argv, envp.data(),
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                                           nullptr, nullptr, nullptr, &error);
    if (!started) {
        std::string message = error ? error->message : "the opener did not start";
        if (error) g_error_free(error);
        return fail(message);
    }
    return success();
}

namespace {

// The script that sends outside links to the desktop instead of the page:
// a primary click the page left alone, no Meta or Alt, on a link that opens a
// new browsing context ("_blank", or Ctrl/Shift held) with a scheme we hand out.
constexpr const char* kLinkScript = R"JS((() => {
  const ipc = window.__ZORVS_IPC__;
  if (!ipc || window.__ZORVS_LINKS__) return;
  Object.defineProperty(window, '__ZORVS_LINKS__', { value: true });
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    const link = path.find((node) => node instanceof HTMLAnchorElement && node.hasAttribute('href'));
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href })
      .catch((error) => console.error('[opener] cannot open', url.href, error));
  });
})();)JS";

class OpenerPlugin final : public Plugin {
public:
    std::string name() const override { return "opener"; }
    std::string page_script() const override { return kLinkScript; }
    void setup(const Context&, const Scopes& scopes) override { scope_ = scopes.opener; }

    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        if (command == "open_url") return open_url(call);
        if (command == "reveal_item_in_dir") return reveal(call);
        if (command == "open_path") return call.resolver.reject(not_available(name(), command));
        call.resolver.reject("Command plugin:opener|" + command + " not found");
    }

private:
    void open_url(Invoke& call) {
        auto url = text_argument(call, "url");
        if (!url) return call.resolver.reject(url.error());
        auto with = optional_text_argument(call, "with");
        if (!with) return call.resolver.reject(with.error());
        // The grant names no application: only the desktop's default handler opens anything.
        if (with.value())
            return call.resolver.reject("Not allowed to open url " + url.value() + " with " + *with.value());
        if (!scope_ || !scope_->admits(url.value()))
            return call.resolver.reject("Not allowed to open url " + url.value());
        if (auto opened = open_with_default_handler(url.value()); !opened)
            return call.resolver.reject("Failed to open url: " + opened.error());
        call.resolver.resolve(nullptr);
    }

    void reveal(Invoke& call) {
        std::vector<std::string> paths;
        if (auto one = optional_text_argument(call, "path"); one && one.value()) {
            paths.push_back(*one.value());
        } else if (call.args.contains("paths") && call.args["paths"].is_array()) {
            for (const auto& p : call.args["paths"])
                if (p.is_string()) paths.push_back(p.get<std::string>());
        }
        if (paths.empty()) return call.resolver.reject(missing_argument_error(call.command, "paths"));
        for (const auto& p : paths) {
            std::error_code ec;
            const std::filesystem::path path(p);
            if (!path.is_absolute() || !std::filesystem::exists(path, ec))
                return call.resolver.reject("Failed to reveal " + p + ": no such file or directory");
            // Without a file manager service on the session bus, the folder itself is shown.
            if (auto opened = open_with_default_handler(path.parent_path().string()); !opened)
                return call.resolver.reject("Failed to reveal " + p + ": " + opened.error());
        }
        call.resolver.resolve(nullptr);
    }

    std::shared_ptr<UrlScope> scope_;
};

}  // namespace

PluginPtr make_opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace zorvs::shell::plugins
