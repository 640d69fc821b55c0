/*
 * Drives the setup, exit and shutdown hooks with fakes that only write lines to a Journal, so most
 * tests compare lists of strings and start no real services. fake_services() takes names, start
 * points and layouts from the real all_setup_hooks() and replaces the bodies, so the expected
 * lists depend on what the domains register. The fakes hold references to the Journal, which must
 * outlive them. The last two tests use no fakes and exercise build_context_on_thread() itself.
 */
#include "app_domains.hpp"
#include "lib/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <stdexcept>

using namespace zorvs;
using namespace zorvs::lib;
using ::testing::ElementsAre;

namespace {

// add() locks, so it may be called from several threads. The tests read lines without the lock,
// after the hook under test has returned.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

class FakeWindow final : public shell::WindowHandle {
public:
    FakeWindow(std::string label, Journal& journal) : label_(std::move(label)), journal_(journal) {}
    const std::string& label() const override { return label_; }
    // Showing and closing always succeed here, so a window failure can only come from the lookup
    // returning null.
    Status show() override {
        journal_.add("show " + label_);
        return success();
    }
    Status close() override {
        journal_.add("close " + label_);
        return success();
    }

private:
    std::string label_;
    Journal& journal_;
};

class FakeApp final : public shell::AppHandle {
public:
    explicit FakeApp(Journal& journal) : journal_(journal) {}
    void emit(std::string_view event, const nlohmann::json& payload) override {
        // A null payload is dumped as the word null, which is why the expected lines end with it.
        journal_.add("emit " + std::string(event) + " " + payload.dump());
    }
    // Events aimed at a single window leave no journal line; only emit() is recorded.
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}

private:
    Journal& journal_;
};

// Threads run inline so the journal shows the order the hook asks for.
StartupServices fake_services(Journal& journal, bool packaged) {
    StartupServices s;
    s.cleanup_old_backend = [&] { journal.add("cleanup_old_backend"); };
    s.start_sidecar_on_launch = [&](shell::AppHandlePtr app) {
        // The two texts differ so that a setup which passes no app handle fails the comparison.
        journal.add(app ? "start_sidecar_on_launch(app)" : "start_sidecar_on_launch(null)");
    };
    // This is the only service that depends on packaged: a path selects the packaged layout,
    // nullopt the development one. The flag is captured by value because the parameter is gone
    // when the service is called.
    s.get_bundled_backend_path = [packaged]() -> std::optional<std::filesystem::path> {
        if (packaged) return std::filesystem::path("/opt/zorvs/zorvs-backend/zorvs-backend");
        return std::nullopt;
    };
    s.stop_sidecar = [&] { journal.add("stop_sidecar"); };
    // The domains' real contributions, with bodies that only write their names.
    const SetupHooks domains = all_setup_hooks();
    // The layouts are kept, so filtering by layout still happens in the code under test. Each body
    // captures its own name because domains ends with this function.
    for (const auto& start : domains.starts())
        s.hooks.start_in_background(
            {start.name, start.point, start.layouts, [&journal, name = start.name] { journal.add(name); }});
    for (const auto& step : domains.shutdown_steps())
        s.hooks.on_shutdown({step.name, step.layouts, [&journal, name = step.name] { journal.add(name); }});
    s.spawn_thread = [&](std::function<void()> body) {
        // Written before the body runs, so "thread" followed by a name means that step was given
        // its own thread. A step without it, such as cleanup_old_backend, ran directly in the
        // hook.
        journal.add("thread");
        body();
    };
    // Records the wait without waiting; the 1500000000ns in the expected lists is 1.5 seconds.
    s.sleep = [&](std::chrono::nanoseconds d) { journal.add("sleep " + std::to_string(d.count()) + "ns"); };
    return s;
}

// Each lookup makes a new window, which is enough because windows are told apart in the journal by
// label. With with_main false only "main" is missing; other labels still resolve.
lib::WindowLookup windows(Journal& journal, bool with_main = true) {
    return [&journal, with_main](const std::string& label) -> shell::WindowHandlePtr {
        if (label == "main" && !with_main) return nullptr;
        return std::make_shared<FakeWindow>(label, journal);
    };
}

}  // namespace

TEST(Startup, SetupHookRunsItsStepsInOrder) {
    struct Case {
        bool packaged;
        std::vector<std::string> expected;
    };
    // The last "thread" covers the sleep and both window steps, so the splash screen delay does
    // not block the setup hook. The main window is shown before the splash screen closes, so there
    // is no moment without a window.
    const Case cases[] = {
        {false,
         {"cleanup_old_backend", "thread", "auto_start_ollama", "thread", "start_sidecar_on_launch(app)", "thread",
          "start_dev_tts_server", "thread", "sleep 1500000000ns", "show main", "close splashscreen"}},
        {true,  // packaged layout: no speech server
         {"cleanup_old_backend", "thread", "auto_start_ollama", "thread", "start_sidecar_on_launch(app)", "thread",
          "sleep 1500000000ns", "show main", "close splashscreen"}},
    };
    for (const auto& c : cases) {
        Journal journal;
        auto app = std::make_shared<FakeApp>(journal);
        // The journal is new for each case; otherwise lines from the development run would precede
        // the packaged ones.
        ASSERT_TRUE(setup_with(app, windows(journal), fake_services(journal, c.packaged)));
        EXPECT_EQ(journal.lines, c.expected) << (c.packaged ? "packaged" : "development");
    }
}

TEST(Startup, MissingWindowStopsTheSetup) {
    Journal journal;
    auto result = setup_with(std::make_shared<FakeApp>(journal), windows(journal, false), fake_services(journal, true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "window \"main\" is missing");
}

TEST(Startup, ExitRequestIsPreventedOnlyWhileAnExitFlowListens) {
    Journal journal;
    auto app = std::make_shared<FakeApp>(journal);
    const auto services = fake_services(journal, true);
    int prevented = 0;
    for (int i = 0; i < 2; ++i) {  // a repeated request is handled the same way
        // The callback is what holds back the exit, so counting its calls tells whether the
        // request was stopped.
        shell::RunEvent request{shell::RunEventKind::ExitRequested, [&] { ++prevented; }};
        on_run_event(app, request, {true, true}, services);
    }
    EXPECT_EQ(prevented, 2);
    EXPECT_THAT(journal.lines, ElementsAre("emit app-exit-requested null", "emit app-exit-requested null"));

    // Signed out (sign-in screen, wizard, lock screen) nobody listens: the request goes through.
    for (ExitState state : {ExitState{true, false}, ExitState{false, true}, ExitState{false, false}}) {
        shell::RunEvent request{shell::RunEventKind::ExitRequested, [&] { ++prevented; }};
        on_run_event(app, request, state, services);
    }
    // Both flags are true again, so only the event kind can keep this one from being treated as an
    // exit request.
    shell::RunEvent ready{shell::RunEventKind::Ready, {}};
    on_run_event(app, ready, {true, true}, services);
    EXPECT_EQ(prevented, 2);
    EXPECT_EQ(journal.lines.size(), 2u);
}

// The sidecar stops in both layouts, the speech servers only in development, and always after the
// sidecar.
TEST(Startup, LoopEndingUnderMainStopsTheBackend) {
    struct Case {
        bool main_exists;
        bool packaged;
        std::vector<std::string> expected;
    } cases[] = {
        {true, true, {"stop_sidecar"}},
        {true, false, {"stop_sidecar", "stop_dev_tts_servers"}},
        {false, false, {}},  // its destruction stopped them already
    };
    for (const auto& c : cases) {
        Journal journal;
        shell::RunEvent exit{shell::RunEventKind::Exit, {}};
        on_run_event(std::make_shared<FakeApp>(journal), exit, {c.main_exists, false},
                     fake_services(journal, c.packaged));
        // The booleans print as digits, so a failure marked 10 means that main existed in the
        // development layout.
        EXPECT_EQ(journal.lines, c.expected) << c.main_exists << c.packaged;
    }
}

TEST(Startup, DestroyingMainStopsTheBackendAndDevelopmentServers) {
    struct Case {
        std::string label;
        shell::WindowEventKind kind;
        bool packaged;
        std::vector<std::string> expected;
    };
    // Only the destruction of "main" triggers the shutdown steps. A close request for it stops
    // nothing, nor does destroying another window.
    const Case cases[] = {
        {"main", shell::WindowEventKind::Destroyed, true, {"stop_sidecar"}},
        {"main", shell::WindowEventKind::Destroyed, false, {"stop_sidecar", "stop_dev_tts_servers"}},
        {"main", shell::WindowEventKind::CloseRequested, false, {}},
        {"splashscreen", shell::WindowEventKind::Destroyed, false, {}},
        {"visualizer", shell::WindowEventKind::Destroyed, false, {}},
    };
    for (const auto& c : cases) {
        Journal journal;
        on_main_window_event(c.label, c.kind, fake_services(journal, c.packaged));
        EXPECT_EQ(journal.lines, c.expected) << c.label;
    }
}

TEST(Startup, ContextIsBuiltOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    auto context = build_context_on_thread([&stack] {
        // Asked inside the builder, because pthread_self() must name the thread that builds the
        // context, not the test's own. pthread_getattr_np fills the attributes from the running
        // thread, and they have to be destroyed afterwards.
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        shell::Context c;
        c.product_name = "Zorvs";
        return c;
    });
    EXPECT_EQ(context.product_name, "Zorvs");
    // At least, not exactly, since the system may round a stack size up.
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(StartupDeathTest, FailingContextBuilderExitsWith101) {
    // EXPECT_EXIT runs the statement in a child process, so exit code 101 doesn't end the test
    // run, and matches the message against the child's stderr. The lambda spells out its return
    // type because a body that only throws would be deduced as void.
    EXPECT_EXIT(build_context_on_thread([]() -> shell::Context { throw std::runtime_error("broken"); }),
                ::testing::ExitedWithCode(101), "generated application context failed during its creation");
}
