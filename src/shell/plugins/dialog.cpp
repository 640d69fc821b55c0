/*
 * Shows native GTK file choosers and message boxes for page commands and answers each call once
 * the user responds. DialogPlugin::invoke picks a builder by command, and the builder reads its
 * options from the call, creates the widget, then moves the call into a heap-allocated DialogJob
 * handed to the "response" signal. Nothing blocks: invoke returns while the dialog is on screen,
 * and the signal handler later resolves the call, destroys the widget and deletes the job. File
 * choices are also granted to the scopes held in the job before the page receives them.
 */
#include "shell/native_window.hpp"
#include "shell/plugins/plugin_factories.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace zorvs::shell::plugins {
namespace {

// Everything a running dialog needs when the user answers; freed with the dialog.
struct DialogJob {
    // Kept whole because its resolver must stay alive until the user answers, long after invoke
    // has returned.
    Invoke call;
    // A copy taken from the plugin, so the file handler can grant paths without a pointer back to
    // it.
    Scopes scopes;
    // Only the message handler reads this: Question answers with a boolean, Message with a string.
    // The file handler goes by the multiple flag instead.
    enum class Kind { Open, Save, Message, Question } kind = Kind::Open;
    // Decides the shape of the answer: an array of paths when true, a single string when false.
    bool multiple = false;
};

// Returns a reference either into the call's own arguments or to a shared empty object, so callers
// can look keys up without checking. The first kind is valid only as long as the call is not moved
// or destroyed.
const nlohmann::json& options_of(const Invoke& call) {
    static const nlohmann::json none = nlohmann::json::object();
    auto found = call.args.find("options");
    return found != call.args.end() && found->is_object() ? *found : none;
}

// A key that is missing or holds something other than a string gives the fallback, so a wrongly
// typed option is ignored rather than rejected.
std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool flag(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// "png" → "*.[pP][nN][gG]": GTK's patterns are case-sensitive, file names on a
// desktop seldom agree on case.
std::string any_case_pattern(const std::string& extension) {
    // A lone star means any file, including names without a dot, which "*.*" would miss.
    if (extension == "*") return "*";
    std::string out = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += static_cast<char>(g_ascii_tolower(c));
            out += static_cast<char>(g_ascii_toupper(c));
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Wildcard characters go into a bracket set so that they match themselves: "c*"
            // becomes "*.[cC][*]".
            out += '[';
            out += static_cast<char>(c);
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Malformed input is skipped piece by piece: without a filters array nothing is added, entries
// that are not objects are passed over, and so are extensions that are not strings.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
        if (auto extensions = f.find("extensions"); extensions != f.end() && extensions->is_array())
            for (const auto& e : *extensions)
                if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// With "/home/u/a.txt", saving opens /home/u with "a.txt" typed in as the name, even if no such
// file exists yet. Opening selects the file if it exists and otherwise falls back to showing
// /home/u. An existing directory is simply entered in both modes.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    std::error_code ec;
    const std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (saving) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (std::filesystem::exists(p, ec)) {
        gtk_file_chooser_set_filename(chooser, p.c_str());
    } else if (p.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    // Stays null for Cancel, for closing the window and for an empty selection, which is how the
    // page learns that nothing was chosen.
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::json chosen = nlohmann::json::array();
        for (GSList* n = names; n; n = n->next) {
            const std::string path = static_cast<char*>(n->data);
            job->scopes.grant_user_path(path);  // before the page hears of it, so it can load it at once
            chosen.push_back(path);
            // GTK hands over both the strings and the list, so each name is freed here, after
            // being copied, and the list nodes after the loop.
            g_free(n->data);
        }
        g_slist_free(names);
        if (job->multiple) answer = chosen;
        else if (!chosen.empty()) answer = chosen.front();
    }
    job->call.resolver.resolve(answer);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete job;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    // Every other response, including the one GTK sends when the window is closed, counts as a
    // refusal: false for a question, "Cancel" for a message.
    const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    if (job->kind == DialogJob::Kind::Question) job->call.resolver.resolve(yes);
    else job->call.resolver.resolve(yes ? "Ok" : "Cancel");
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete job;
}

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

class DialogPlugin final : public Plugin {
public:
    std::string name() const override { return "dialog"; }
    void setup(const Context&, const Scopes& scopes) override { scopes_ = scopes; }

    // Called on the main thread; the dialog answers later from its response signal.
    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        if (command == "open" || command == "save") return file_dialog(command == "save", std::move(call));
        if (command == "message" || command == "ask" || command == "confirm")
            return message_dialog(command, std::move(call));
        call.resolver.reject("Command plugin:dialog|" + command + " not found");
    }

private:
    void file_dialog(bool saving, Invoke call) {
        // A copy, not a reference, so the options do not depend on the call, which is moved away
        // further down.
        const nlohmann::json options = options_of(call);
        const bool directory = flag(options, "directory");
        // Saving always yields one path, so the multiple option is dropped there and the answer
        // stays a string.
        const bool multiple = !saving && flag(options, "multiple");
        GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        const std::string title = text_or(options, "title", saving ? "Save File" : "Open File");
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), native_window(call.window_label), action,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        // Limits the choice to files with a local path, since the answer and the grant both work
        // on file names.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // GTK then asks about replacing an existing file itself, before the accept response
        // arrives.
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (options.contains("canCreateDirectories") && options["canCreateDirectories"].is_boolean())
            gtk_file_chooser_set_create_folders(chooser, options["canCreateDirectories"].get<bool>());
        add_filters(chooser, options);
        apply_default_path(chooser, text_or(options, "defaultPath", ""), saving);
        // The call is given up here, so everything needed from it, such as the window label, has
        // to be read earlier. From now on the response handler owns the job.
        auto* job = new DialogJob{std::move(call), scopes_, saving ? DialogJob::Kind::Save : DialogJob::Kind::Open,
                                  multiple};
        g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job);
        gtk_widget_show(dialog);
    }

    void message_dialog(const std::string& command, Invoke call) {
        auto message = text_argument(call, "message");
        // Checked before any widget exists, so a rejected call leaves nothing to destroy.
        if (!message) return call.resolver.reject(message.error());
        const nlohmann::json& args = call.args;
        const bool question = command != "message";
        // The text is passed through "%s" so that percent signs in it are shown as they are. No
        // stock buttons are requested because labels can be set by the caller and are added below.
        GtkWidget* dialog = gtk_message_dialog_new(native_window(call.window_label),
                                                   GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   message_type(text_or(args, "kind", "info")), GTK_BUTTONS_NONE, "%s",
                                                   message.value().c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "").c_str());
        GtkDialog* d = GTK_DIALOG(dialog);
        if (command == "ask") {
            gtk_dialog_add_button(d, text_or(args, "noButtonLabel", "_No").c_str(), GTK_RESPONSE_NO);
            gtk_dialog_add_button(d, text_or(args, "yesButtonLabel", "_Yes").c_str(), GTK_RESPONSE_YES);
        } else if (command == "confirm") {
            gtk_dialog_add_button(d, text_or(args, "cancelButtonLabel", "_Cancel").c_str(), GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(d, text_or(args, "okButtonLabel", "_OK").c_str(), GTK_RESPONSE_OK);
        } else {
            gtk_dialog_add_button(d, text_or(args, "okButtonLabel", "_OK").c_str(), GTK_RESPONSE_OK);
        }
        // args refers into call, so this move must come after the last label has been read.
        auto* job = new DialogJob{std::move(call), scopes_,
                                  question ? DialogJob::Kind::Question : DialogJob::Kind::Message, false};
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
        gtk_widget_show(dialog);
    }

    Scopes scopes_;
};

}  // namespace

PluginPtr make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace zorvs::shell::plugins
