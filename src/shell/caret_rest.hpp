// The desktop's rule for a text caret: it stops blinking once nothing has been
// typed or clicked for gtk-cursor-blink-timeout seconds, and blinks again at
// the next input. WebKitGTK blinks a page's caret for as long as the field
// holds the focus, each blink a repaint in the web process and in ours; the
// shell applies the desktop's rule to its views.
#pragma once

#include <chrono>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvs::shell {

// When the caret should rest, apart from GTK: the times of input in, the
// moments to act out.
class CaretRestTimer {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Blinking, Settling, Resting };

    explicit CaretRestTimer(Clock::time_point now) : last_input_(now) {}

    // An input at `now`. True when the caret has to blink again (it rested, or
    // was being brought to rest).
    bool input(Clock::time_point now);
    // The blink timeout ran out at `now` for a timer armed earlier: how much
    // longer to wait, or nothing when the caret may be brought to rest now.
    std::optional<Clock::duration> wait_left(Clock::time_point now, Clock::duration timeout) const;
    // The views were asked whether their caret can rest; returns the round,
    // which the answers carry back.
    unsigned settle();
    // The views answered for `round`: true when the caret rests from now on (no
    // input came in the meantime).
    bool settled(unsigned round, bool all_can_rest);
    State state() const { return state_; }

private:
    Clock::time_point last_input_;
    State state_ = State::Blinking;
    unsigned round_ = 0;
};

// Applies the rule to the views of this process; main thread only.
class CaretRest {
public:
    static CaretRest& instance();
    // Watches a view for input (the events reach it before the page does).
    void watch(WebKitWebView* view);

private:
    CaretRest();
    struct Impl;
    Impl* impl_;
};

}  // namespace zorvs::shell
