/*
 * Builds the JavaScript that links a page to the shell, with the window's label filled in. Page
 * calls go out as JSON text through the message handler, and each reply resolves or rejects the
 * caller's promise. Events come in through __ZORVS_DELIVER__, which passes them to the listeners
 * stored under that event name, except close requests, which run the close handlers and then
 * report whether the window may close.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace zorvs::shell {
namespace {

// Running it again in the same page returns early, which keeps the listeners already registered.
// The first close handler sends hold true and removing the last sends hold false; with two
// registered, removing one sends nothing. Close handlers are awaited in turn over a copy of the
// set, so one may remove itself meanwhile, and a throw alone does not prevent the close.
constexpr const char* kScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvs;
  if (!handler || window.__ZORVS_IPC__) return;
  const label = __LABEL__;
  const listeners = new Map();   // id -> { event, handler }
  const closeHandlers = new Set();

  const call = (cmd, args) => {
    const message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    return handler.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };

  const deliver = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    if (event === 'zorvs://close-requested') { runCloseHandlers(); return; }
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (e) { console.error('[IPC] listener failed', e); }
    }
  };

  const runCloseHandlers = async () => {
    let prevented = false;
    const closeEvent = { preventDefault() { prevented = true; } };
    for (const h of Array.from(closeHandlers)) {
      try { await h(closeEvent); } catch (e) { console.error('[IPC] close handler failed', e); }
    }
    call('__shell|close_window', { close: !prevented }).catch(() => {});
  };

  const ipc = {
    windowLabel: label,
    invoke: (cmd, args) => call(cmd, args),
    listen: (event, h) => call('plugin:event|listen', { event: String(event) }).then((id) => {
      listeners.set(id, { event: String(event), handler: h });
      return id;
    }),
    unlisten: (id) => {
      listeners.delete(id);
      return call('plugin:event|unlisten', { eventId: id }).then(() => undefined);
    },
    emit: (event, payload) => call('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined),
    emit_to: (target, event, payload) => call('plugin:event|emit_to', { target: String(target), event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined),
    convertFileSrc: (path) => 'asset://localhost/' + encodeURIComponent(String(path)),
    onCloseRequested: (h) => {
      closeHandlers.add(h);
      const first = closeHandlers.size === 1;
      const ready = first ? call('__shell|hold_close', { hold: true }) : Promise.resolve();
      return ready.then(() => () => {
        closeHandlers.delete(h);
        if (closeHandlers.size === 0) call('__shell|hold_close', { hold: false }).catch(() => {});
      });
    },
  };
  Object.freeze(ipc);
  Object.defineProperty(window, '__ZORVS_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__ZORVS_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();)JS";

}  // namespace

std::string bridge_script(std::string_view window_label) {
    std::string script = kScript;
    // dump() adds the quotes and escapes, so main becomes "main" and a quote inside a label cannot
    // end the JavaScript string early.
    const std::string literal = nlohmann::json(std::string(window_label)).dump();
    const std::string marker = "__LABEL__";
    // Replaces the first match only, so the marker must stay in the script exactly once; without
    // it, find returns npos and replace throws.
    script.replace(script.find(marker), marker.size(), literal);
    return script;
}

}  // namespace zorvs::shell
