// The dialog plug-in under a real GTK display (a private Xvfb when none is
// set; skipped when neither is there): the chosen path answers the call and
// joins the file-access and asset scopes.
#include "shell/plugins/plugin_factories.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace zorvs::shell;

// Finds an open file chooser among this process's top-level windows, or returns null, which the
// test also uses to see that the dialog has gone. The widget is borrowed: GTK owns it, and the
// pointer is good only until the dialog is destroyed.
GtkWidget* open_file_chooser() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) found = GTK_WIDGET(w->data);
    // The list itself belongs to the caller, its widgets do not, so only the list is freed.
    g_list_free(toplevels);
    return found;
}

// Handles what is already queued without waiting for more. The cap of 200 rounds keeps a source
// that queues itself again and again from hanging the test.
void pump() {
    for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

// The file chooser checks a typed name asynchronously before it lets the answer through.
void pump_until(const std::vector<std::string>& replies) {
    // Monotonic time is in microseconds and ignores clock changes; this allows ten seconds.
    // Running out of time is not reported here, so callers must check the number of replies
    // afterwards.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (replies.empty() && g_get_monotonic_time() < deadline) {
        gtk_main_iteration_do(FALSE);
        // The iteration above does not block, so without this pause the loop would keep a core
        // busy.
        g_usleep(1000);
    }
}

// Starts Xvfb on a free display for this process when there is no display.
class PrivateDisplay {
public:
    // Leaves pid_ at -1 when a display is already set or Xvfb is not installed. The destructor
    // then has nothing to stop, and gtk_init_check decides whether the test runs.
    PrivateDisplay() {
        if (g_getenv("DISPLAY")) return;
        gchar* xvfb = g_find_program_in_path("Xvfb");
        if (!xvfb) return;
        // Test processes running side by side tend to start at different numbers: pid 1234 begins
        // at 200 + 34 = 234. The loop ends once a server is up, since pid_ is then no longer
        // negative.
        for (int n = 200 + getpid() % 300; n < 1000 && pid_ < 0; ++n) {
            // An X server claims its display number with this lock file, so an existing one means
            // the number is taken.
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (fs::exists(lock)) continue;
            const std::string display = ":" + std::to_string(n);
            gchar* argv[] = {xvfb, const_cast<gchar*>(display.c_str()), const_cast<gchar*>("-nolisten"),
                             const_cast<gchar*>("tcp"), nullptr};
            GPid pid;
            // DO_NOT_REAP_CHILD leaves the child to this class, so that the waitpid calls below
            // can collect it.
            if (!g_spawn_async(nullptr, argv, nullptr,
                               GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                           G_SPAWN_STDERR_TO_DEV_NULL),
                               nullptr, nullptr, &pid, nullptr))
                break;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            // The socket appears when the server is ready for clients; 100 waits of 50 ms give it
            // five seconds.
            for (int i = 0; i < 100 && !fs::exists(socket); ++i) g_usleep(50000);
            // No socket means the server failed to start, perhaps because another took the number
            // after the lock check. It is killed and reaped before the next number is tried.
            if (!fs::exists(socket)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                continue;
            }
            pid_ = pid;
            // GTK reads DISPLAY when it is initialised, so the object must be constructed before
            // gtk_init_check.
            g_setenv("DISPLAY", display.c_str(), TRUE);
        }
        g_free(xvfb);
    }
    ~PrivateDisplay() {
        if (pid_ < 0) return;
        // SIGTERM, unlike SIGKILL, lets the server remove its lock file and socket; the wait then
        // keeps it from staying a zombie.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    GPid pid_ = -1;
};

TEST(DialogPlugin, ChosenFileAnswersAndJoinsTheScopes) {
    // Static, so the server outlives the test body: GTK keeps its display connection open after
    // the test returns.
    static PrivateDisplay display;
    // Keeps the chooser's settings in memory, away from the user's own; FALSE respects a value
    // that is already set.
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    char pattern[] = "/tmp/zorvs-dialog-XXXXXX";
    // Canonical because the answer is later compared as text, which would differ if /tmp were a
    // link.
    const std::string dir = fs::canonical(mkdtemp(pattern)).string();
    const std::string chosen = dir + "/backup.json";

    // Both path scopes start empty, so whatever they admit later must have come from the dialog.
    Scopes scopes{std::make_shared<PathScope>(std::vector<std::string>{}, std::vector<std::string>{},
                                              LeadingDot::MatchedLiterally),
                  std::make_shared<PathScope>(std::vector<std::string>{}, std::vector<std::string>{},
                                              LeadingDot::MatchedLiterally),
                  nullptr};
    auto plugin = plugins::make_dialog();
    plugin->setup(Context{}, scopes);

    std::vector<std::string> replies;
    Invoke call;
    call.command = "plugin:dialog|save";
    call.args = {{"options", {{"title", "Save backup"}, {"defaultPath", chosen}}}};
    call.window_label = "main";
    // The resolver holds replies by reference, so the vector has to outlive the call, which is
    // answered only later from the main loop.
    call.resolver = Resolver([&](std::string text) { replies.push_back(std::move(text)); });
    plugin->invoke("save", std::move(call), nullptr);
    pump();

    EXPECT_TRUE(replies.empty()) << "the dialog answers when the user does";
    GtkWidget* dialog = open_file_chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Save backup");
    // Suggesting a path as the default grants nothing; only the user's acceptance does.
    EXPECT_FALSE(scopes.fs->check(chosen).ok());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    pump_until(replies);

    ASSERT_EQ(replies.size(), 1u);
    // The reply is compared as text. This works because nlohmann::json sorts object keys, putting
    // "ok" before "value".
    EXPECT_EQ(replies[0], nlohmann::json({{"ok", true}, {"value", chosen}}).dump());
    EXPECT_TRUE(scopes.fs->check(chosen).ok());
    EXPECT_TRUE(scopes.asset->check(chosen).ok());
    // The grant covers the chosen file alone, not the directory around it.
    EXPECT_FALSE(scopes.fs->check(dir + "/other.json").ok());
    pump();
    EXPECT_EQ(open_file_chooser(), nullptr) << "the dialog is gone";

    // Cancelling answers null and grants nothing.
    replies.clear();
    // This call carries no arguments, so the open dialog must also manage without options.
    Invoke again;
    again.command = "plugin:dialog|open";
    again.window_label = "main";
    again.resolver = Resolver([&](std::string text) { replies.push_back(std::move(text)); });
    plugin->invoke("open", std::move(again), nullptr);
    pump();
    ASSERT_NE(open_file_chooser(), nullptr);
    gtk_dialog_response(GTK_DIALOG(open_file_chooser()), GTK_RESPONSE_CANCEL);
    pump_until(replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"ok":true,"value":null})");
    fs::remove_all(dir);
}

}  // namespace
