/*
 * Turns the text a page posts into a command with arguments and hands it to whoever answers it.
 * route() picks the receiver by the prefix of the name: the shell's own commands, then the event
 * module and plug-ins behind the permission check, then the application's handler. Listeners
 * records which window listens to which event, filled by the listen and unlisten commands.
 */
#include "shell/router.hpp"

#include "shell/json_input.hpp"
#include "shell/page_events.hpp"
#include "shell/wipe.hpp"

namespace zorvs::shell {
namespace {

// Arguments that are no object, or that have no payload, give null, so an event can be sent
// without one.
nlohmann::json payload_of(const Invoke& call) {
    if (!call.args.is_object()) return nullptr;
    const auto found = call.args.find("payload");
    return found == call.args.end() ? nlohmann::json() : *found;
}

}  // namespace

// The nesting is measured on the raw text first, so text that is too deep never reaches the
// parser. Missing or non-object args leave the empty object that PageCall starts with.
Result<PageCall> parse_page_call(std::string_view text) {
    if (!json_text_nesting_within(text)) return fail("malformed call: " + too_deep_error());
    // The text may carry a password: parsed where nothing is left behind.
    auto parsed = parse_secret_json(text);
    if (!parsed) return fail("malformed call");
    auto& message = parsed.value();
    // Declared after parsed, so it is destroyed first and wipes the message while it still exists,
    // on each return below. The args are moved out rather than copied, so no second copy stays
    // behind in the message.
    struct WipeRest {
        nlohmann::json& value;
        ~WipeRest() { wipe_json(value); }
    } wipe_rest{message};
    const auto cmd = message.is_object() ? message.find("cmd") : message.end();
    if (!message.is_object() || cmd == message.end() || !cmd->is_string()) return fail("malformed call");
    PageCall call;
    call.command = cmd->get<std::string>();
    if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = std::move(*args);
    return call;
}

// Ids count up across all windows, so no two listeners share one, even for the same event in the
// same window.
std::uint64_t Listeners::add(const std::string& window_label, std::string event) {
    const std::uint64_t id = next_id_++;
    by_window_[window_label][id] = std::move(event);
    return id;
}

// Looks only under the given window, so a page cannot remove another window's listener by its id.
// Unknown ids are ignored.
void Listeners::remove(const std::string& window_label, std::uint64_t id) {
    auto window = by_window_.find(window_label);
    if (window == by_window_.end()) return;
    window->second.erase(id);
    if (window->second.empty()) by_window_.erase(window);
}

void Listeners::forget(const std::string& window_label) { by_window_.erase(window_label); }

bool Listeners::any_for(std::string_view event) const {
    for (const auto& [label, events] : by_window_)
        for (const auto& [id, name] : events)
            if (name == event) return true;
    return false;
}

Router::Router(std::vector<PluginPtr> plugins, InvokeHandler handler, PermissionCheck permissions)
    : plugins_(std::move(plugins)), handler_(std::move(handler)), permissions_(std::move(permissions)) {}

void Router::route(PageWindow& window, Invoke call, const AppHandlePtr& app) {
    const std::string name = call.command;
    if (name.rfind("__shell|", 0) == 0) return shell_command(window, call);
    if (name.rfind("plugin:", 0) == 0) {
        // Without a permission check every plugin command is refused, those of the event module
        // included.
        if (!permissions_ || !permissions_(window.label(), name)) {
            call.resolver.reject("Command " + name + " not allowed by ACL");
            return;
        }
        const auto bar = name.find('|');
        // 7 is the length of "plugin:". In "plugin:fs|read" the bar is at 9, so the plug-in is the
        // 2 characters "fs" and the command "read". Without a bar the command is empty.
        const std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
        const std::string command = bar == std::string::npos ? std::string{} : name.substr(bar + 1);
        if (plugin == "event") return event_command(window, command, call, app);
        for (auto& p : plugins_) {
            if (p->name() == plugin) {
                p->invoke(command, std::move(call), app);
                return;
            }
        }
        call.resolver.reject("Command " + name + " not found");
        return;
    }
    if (!handler_ || !handler_(call, app)) call.resolver.reject("Command " + name + " not found");
}

void Router::event_command(PageWindow& window, const std::string& command, Invoke& call, const AppHandlePtr& app) {
    if (command == "listen") {
        auto event = text_argument(call, "event");
        if (!event) return call.resolver.reject(event.error());
        return call.resolver.resolve(listeners_.add(window.label(), std::move(event).value()));
    }
    if (command == "unlisten") {
        auto id = read_optional_argument(call, "eventId", ArgKind::UnsignedInteger64);
        if (!id) return call.resolver.reject(id.error());
        // An unlisten without an id removes nothing and still succeeds.
        if (id.value()) listeners_.remove(window.label(), id.value()->get<std::uint64_t>());
        return call.resolver.resolve(nullptr);
    }
    if (command == "emit") {
        auto event = text_argument(call, "event");
        if (!event) return call.resolver.reject(event.error());
        const PageAfterEvent after = notify_page_event(event.value());
        app->emit(event.value(), payload_of(call));
        call.resolver.resolve(nullptr);
        // Comes last: renewing ends the web process that is waiting for the answer.
        if (after == PageAfterEvent::Renewed) window.renew_page();
        return;
    }
    if (command == "emit_to") {
        auto target = text_argument(call, "target");
        if (!target) return call.resolver.reject(target.error());
        auto event = text_argument(call, "event");
        if (!event) return call.resolver.reject(event.error());
        app->emit_to(target.value(), event.value(), payload_of(call));
        return call.resolver.resolve(nullptr);
    }
    call.resolver.reject("Command plugin:event|" + command + " not found");
}

void Router::shell_command(PageWindow& window, Invoke& call) {
    if (call.command == "__shell|hold_close") {
        auto hold = read_optional_argument(call, "hold", ArgKind::Boolean);
        if (!hold) return call.resolver.reject(hold.error());
        window.hold_close(hold.value() && hold.value()->get<bool>());
        return call.resolver.resolve(nullptr);
    }
    if (call.command == "__shell|close_window") {
        // Only the answer to a close request closes: windows are not closable from the page otherwise.
        if (!window.take_close_request()) return call.resolver.reject("No close request is pending");
        call.resolver.resolve(nullptr);
        const auto answer = call.args.is_object() ? call.args.find("close") : call.args.end();
        // take_close_request has already cleared the request, so a refusal uses it up too. A
        // missing "close" or true closes the window; false or a value that is not a boolean keeps
        // it open.
        if (answer != call.args.end() && !(answer->is_boolean() && answer->get<bool>())) return;
        return window.close_now();
    }
    call.resolver.reject("Command " + call.command + " not found");
}

}  // namespace zorvs::shell
