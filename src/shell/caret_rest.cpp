#include "shell/caret_rest.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zorvs::shell {

bool CaretRestTimer::input(Clock::time_point now) {
    last_input_ = now;
    const bool was_still = state_ != State::Blinking;
    state_ = State::Blinking;
    ++round_;  // answers to a question asked before this input no longer count
    return was_still;
}

std::optional<CaretRestTimer::Clock::duration> CaretRestTimer::wait_left(Clock::time_point now,
                                                                         Clock::duration timeout) const {
    const auto idle = now - last_input_;
    if (idle >= timeout) return std::nullopt;
    return timeout - idle;
}

unsigned CaretRestTimer::settle() {
    state_ = State::Settling;
    return ++round_;
}

bool CaretRestTimer::settled(unsigned round, bool all_can_rest) {
    if (state_ != State::Settling || round != round_) return false;
    state_ = all_can_rest ? State::Resting : State::Blinking;
    return all_can_rest;
}

namespace {

using Clock = CaretRestTimer::Clock;

// WebKit takes half of gtk-cursor-blink-time as the time between two blinks:
// the largest value leaves the caret still for twelve days.
constexpr int kStillBlinkTime = G_MAXINT;
constexpr const char* kWorld = "zorvs-caret";

// Which caret the view shows: "settle" for one the page can restart, "keep"
// for a field with no selection to restart it by, "none" for no caret.
constexpr const char* kCheckScript = R"JS((() => {
  const e = document.activeElement;
  if (!e || !document.hasFocus()) return 'none';
  if (e.isContentEditable) {
    const s = getSelection();
    return s.rangeCount === 1 && s.isCollapsed ? 'settle' : 'none';
  }
  if ((e.tagName !== 'INPUT' && e.tagName !== 'TEXTAREA') || e.readOnly || e.disabled) return 'none';
  if (e.selectionStart === null) return e.type === 'email' || e.type === 'number' ? 'keep' : 'none';
  return e.selectionStart === e.selectionEnd ? 'settle' : 'none';
})())JS";

// WebKit reads the blink time when a caret starts: a caret that is already
// blinking would stop in whichever phase it is in, possibly hidden. It starts
// again after a frame without it, shown and still; a key pressed meanwhile
// finds it back first.
constexpr const char* kSettleScript = R"JS((() => {
  const e = document.activeElement;
  const selection = getSelection();
  let restore;
  if (e && e.isContentEditable && selection.rangeCount === 1) {
    const range = selection.getRangeAt(0);
    restore = () => selection.addRange(range);
  } else if (e && typeof e.selectionStart === 'number') {
    const start = e.selectionStart, end = e.selectionEnd, direction = e.selectionDirection;
    restore = () => e.setSelectionRange(start, end, direction);
  } else {
    return;
  }
  selection.removeAllRanges();
  let done = false;
  const back = () => {
    if (done) return;
    done = true;
    removeEventListener('keydown', back, true);
    if (document.activeElement === e && selection.rangeCount === 0) restore();
  };
  addEventListener('keydown', back, true);
  requestAnimationFrame(() => requestAnimationFrame(back));
})())JS";

// A resting caret looks at the blink time again at the page's next frame, and
// blinks from there; one frame is asked for, as a key that moves nothing draws none.
constexpr const char* kWakeScript = "requestAnimationFrame(() => {})";

GtkSettings* settings() { return gtk_settings_get_default(); }

bool desktop_blinks() {
    gboolean blink = FALSE;
    g_object_get(settings(), "gtk-cursor-blink", &blink, nullptr);
    return blink != FALSE;
}

Clock::duration blink_timeout() {
    gint seconds = 10;
    g_object_get(settings(), "gtk-cursor-blink-timeout", &seconds, nullptr);
    return std::chrono::seconds(std::max(seconds, 1));
}

}  // namespace

struct CaretRest::Impl {
    CaretRestTimer timer{Clock::now()};
    std::vector<WebKitWebView*> views;  // dropped from the list as they are destroyed
    guint source = 0;
    bool still = false;  // our blink time is set

    // One round of questions to the views.
    struct Round {
        Impl* impl = nullptr;
        unsigned number = 0;
        int unanswered = 0;
        bool all_can_rest = true;
        std::vector<WebKitWebView*> to_settle;  // each holds a reference
    };

    void arm(Clock::duration wait) {
        if (source != 0) return;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        source = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms, 1)), &Impl::on_timeout, this);
    }

    void input() {
        if (timer.input(Clock::now()) && still) {
            // Back to the desktop's own value, before the event reaches the page.
            gtk_settings_reset_property(settings(), "gtk-cursor-blink-time");
            still = false;
            for (WebKitWebView* view : views)
                webkit_web_view_evaluate_javascript(view, kWakeScript, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
        }
        arm(blink_timeout());
    }

    static gboolean on_timeout(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->source = 0;
        if (self->timer.state() != CaretRestTimer::State::Blinking) return G_SOURCE_REMOVE;
        if (auto left = self->timer.wait_left(Clock::now(), blink_timeout())) {
            self->arm(*left);
            return G_SOURCE_REMOVE;
        }
        // A desktop that does not blink leaves nothing to stop; the next input looks again.
        if (desktop_blinks()) self->ask();
        return G_SOURCE_REMOVE;
    }

    void ask() {
        auto* round = new Round;
        round->impl = this;
        round->number = timer.settle();
        round->unanswered = static_cast<int>(views.size());
        if (round->unanswered == 0) return finish(round);
        for (WebKitWebView* view : views) {
            g_object_ref(view);
            webkit_web_view_evaluate_javascript(view, kCheckScript, -1, kWorld, nullptr, nullptr, &Impl::on_answer,
                                                round);
        }
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        auto* round = static_cast<Round*>(data);
        auto* view = WEBKIT_WEB_VIEW(source);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
        std::string answer = "none";  // a page that is gone or busy elsewhere shows no caret
        if (error) g_error_free(error);
        if (value) {
            if (jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                answer = text;
                g_free(text);
            }
            g_object_unref(value);
        }
        if (answer == "keep") round->all_can_rest = false;
        if (answer == "settle") round->to_settle.push_back(view);
        else g_object_unref(view);
        if (--round->unanswered == 0) round->impl->finish(round);
    }

    void finish(Round* round) {
        if (timer.settled(round->number, round->all_can_rest)) {
            g_object_set(settings(), "gtk-cursor-blink-time", kStillBlinkTime, nullptr);
            still = true;
            // Sent after the setting, so the restarted caret reads the new time.
            for (WebKitWebView* view : round->to_settle)
                webkit_web_view_evaluate_javascript(view, kSettleScript, -1, kWorld, nullptr, nullptr, nullptr,
                                                    nullptr);
        } else if (timer.state() == CaretRestTimer::State::Blinking) {
            // A caret that could not be brought to rest now may be another one later.
            arm(blink_timeout());
        }
        for (WebKitWebView* view : round->to_settle) g_object_unref(view);
        delete round;
    }
};

CaretRest& CaretRest::instance() {
    // Lives as long as the process: the views' signals point at it.
    static CaretRest& rest = *new CaretRest;
    return rest;
}

CaretRest::CaretRest() : impl_(new Impl) {}

void CaretRest::watch(WebKitWebView* view) {
    impl_->views.push_back(view);
    const auto on_input = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        static_cast<Impl*>(data)->input();
        return FALSE;
    };
    for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"})
        g_signal_connect(view, signal, G_CALLBACK(on_input), impl_);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto& views = static_cast<Impl*>(data)->views;
                         views.erase(std::remove(views.begin(), views.end(), WEBKIT_WEB_VIEW(widget)), views.end());
                     }),
                     impl_);
    impl_->arm(blink_timeout());
}

}  // namespace zorvs::shell
