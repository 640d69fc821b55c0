// Voice settings of a Zorv, the user's voice library, the visualizer settings
// of a Zorv and the Google speech credentials path.
#include "core/args.hpp"
#include "core/registry.hpp"
#include "memory/preview.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "voice/registration.hpp"
#include "voice/speech.hpp"
#include "voice/voice_store.hpp"

namespace zorvs::backend {

namespace {

json failure(const std::string& error) { return json{{"success", false}, {"error", error}}; }

// A missing password and an empty one count alike as none. This does not tell whether the password
// is right.
bool has_password(const Request& request) {
    const SecretString* password = request.secret("password");
    return password != nullptr && !password->reveal().empty();
}

// ---- voice settings ----

Result<json> voice_settings_reply(Database& db, const std::string& zorv_id) {
    // Shared by the get and update commands, so both answer in the same form. A Zorv without a row
    // gets the defaults set below: no voice reference and speech enabled.
    Statement statement = TRY(
        db.prepare("SELECT voice_library_ref, tts_enabled FROM voice_settings WHERE zorv_id = ?1"));
    statement.bind(1, zorv_id);
    json reply{{"success", true}, {"zorv_id", zorv_id}, {"voice_library_ref", nullptr}, {"tts_enabled", true}};
    if (TRY(statement.step())) {
        // A row can exist with no voice chosen; the stored NULL then leaves the reply's null in
        // place.
        if (auto ref = statement.optional_text(0)) reply["voice_library_ref"] = *ref;
        reply["tts_enabled"] = statement.integer(1) != 0;
    }
    return reply;
}

Result<bool> library_has(Database& db, const std::string& voice_id) {
    // Selects a constant because only the existence of a row matters: step gives true when there
    // is one and false when there is none.
    Statement statement = TRY(db.prepare("SELECT 1 FROM voice_library WHERE voice_id = ?1"));
    statement.bind(1, voice_id);
    return statement.step();
}

Result<json> get_voice_settings(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    // Refused before anything is opened, and as a failed Result, not as a reply with success
    // false.
    if (!has_password(request)) return fail(kInvalidPassword);
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), args.positional(1)));
    return voice_settings_reply(*session.db, args.positional(1));
}

Result<json> update_voice_settings(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    if (!has_password(request)) return fail(kInvalidPassword);
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), args.positional(1)));
    const std::string& zorv_id = args.positional(1);
    const std::optional<std::string> ref = args.flag("--voice-library-ref");
    // Has three states: not given, true and false. Only a given value is written, so a request
    // that changes the voice leaves the speech switch alone.
    std::optional<bool> enabled;
    if (auto text = args.flag("--tts-enabled")) enabled = TRY(parse_bool_text(*text, "--tts-enabled"));
    // An empty reference clears it; any other must name a voice of the library.
    if (ref && !ref->empty() && !TRY(library_has(*session.db, *ref)))
        return failure("Voice " + *ref + " is not in your voice library");
    Database& db = *session.db;
    // The new row and both columns are committed together, so no reader sees the voice changed but
    // the switch not yet.
    Transaction transaction(db);
    TRY(transaction.begin());
    // The updates below match nothing for a Zorv that has no row, so one is made first. An
    // existing row is left as it is.
    Statement ensure = TRY(db.prepare("INSERT OR IGNORE INTO voice_settings (zorv_id) VALUES (?1)"));
    ensure.bind(1, zorv_id);
    TRY(ensure.run());
    if (ref) {
        Statement update = TRY(db.prepare("UPDATE voice_settings SET voice_library_ref = ?2 WHERE zorv_id = ?1"));
        update.bind(1, zorv_id);
        // An empty reference is stored as NULL, the same value that deleting a voice leaves
        // behind, so "no voice" has a single form in the table.
        if (ref->empty()) update.bind_null(2);
        else update.bind(2, *ref);
        TRY(update.run());
    }
    if (enabled) {
        Statement update = TRY(db.prepare("UPDATE voice_settings SET tts_enabled = ?2 WHERE zorv_id = ?1"));
        update.bind(1, zorv_id).bind(2, static_cast<std::int64_t>(*enabled ? 1 : 0));
        TRY(update.run());
    }
    TRY(transaction.commit());
    // Read again after the commit, so the reply also shows the setting that was not part of the
    // request.
    return voice_settings_reply(db, zorv_id);
}

// ---- voice library ----

Result<json> get_voice_library(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), std::nullopt));
    Statement statement = TRY(session.db->prepare(
        "SELECT voice_id, name, voice_type, language, design_prompt, clone_audio_path, clone_audio_text"
        " FROM voice_library ORDER BY created_unix, voice_id"));
    // Starts as an object so that an empty library is answered as {} and not as null.
    json library = json::object();
    while (TRY(statement.step())) {
        // Turns a NULL column into a JSON null. It reads the statement's current row, so it must
        // be called before the next step.
        const auto optional = [&](int column) {
            auto text = statement.optional_text(column);
            return text ? json(*text) : json(nullptr);
        };
        // The voice id is the key of the entry and is not repeated inside it.
        library[statement.text(0)] = json{{"name", statement.text(1)},       {"voice_type", statement.text(2)},
                                          {"language", optional(3)},         {"design_prompt", optional(4)},
                                          {"clone_audio_path", optional(5)}, {"clone_audio_text", optional(6)}};
    }
    return json{{"success", true}, {"voice_library", library}};
}

Result<json> add_voice_to_library(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& user_id = args.positional(0);
    const std::string& name = args.positional(1);
    const std::string& voice_type = args.positional(2);
    // The result is dropped: this only ends the request if the user's data cannot be opened,
    // before any other argument is judged. The session for the insert is opened further down.
    TRY(open_for_zorv(context.settings, request, user_id, std::nullopt));
    // An empty name and one made only of spaces and tabs are both refused, since the search finds
    // nothing in either. An accepted name is stored as given, with its outer spaces.
    if (name.find_first_not_of(" \t") == std::string::npos) return failure("The voice needs a name");
    if (voice_type != "cloned" && voice_type != "designed") return failure("Unknown voice type: " + voice_type);
    // A cloned voice needs an engine that imitates a recording, which this
    // machine does not have: a library entry that could never speak would
    // only mislead. A designed one is an espeak-ng voice shaped by its
    // description (see design_voice), spoken through "custom:<voice id>".
    if (voice_type == "cloned")
        return failure(
            "Voice cloning is not available: it needs a voice-cloning speech engine, which is not "
            "installed on this machine");
    // A path that is sent along must pass the check even though a designed voice does not store
    // it.
    if (auto path = args.flag("--clone-audio-path"))
        if (auto checked = checked_sample_path(context.settings, user_id, *path); !checked)
            return failure(checked.error());
    const std::optional<std::string> language = args.flag("--language");
    const std::optional<std::string> prompt = args.flag("--design-prompt");
    // Worked out for the reply only. The row keeps the description and the language, not the pitch
    // and speed derived from them.
    const DesignedVoice designed = design_voice(prompt.value_or(""), language.value_or(""));
    Session session = TRY(open_for_zorv(context.settings, user_id, nullptr, std::nullopt));
    const std::string voice_id = "voice_" + random_hex(8);
    Statement insert = TRY(session.db->prepare(
        "INSERT INTO voice_library (voice_id, name, voice_type, language, design_prompt, created_unix)"
        " VALUES (?1, ?2, 'designed', ?3, ?4, ?5)"));
    // Flags that were not given are stored as NULL, while design_voice above gets empty texts for
    // them. The time is what the library listing sorts by, with the voice id deciding between
    // voices added in the same second.
    insert.bind(1, voice_id).bind(2, name).bind_optional(3, language).bind_optional(4, prompt).bind(5, now_unix());
    TRY(insert.run());
    return json{{"success", true},
                {"voice_id", voice_id},
                {"espeak_voice", designed.voice.name()},
                {"pitch", designed.pitch},
                {"speed", designed.speed}};
}

Result<json> delete_voice_from_library(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), std::nullopt));
    Database& db = *session.db;
    // The voice and the references to it go in one transaction, so no committed state has settings
    // pointing at the voice just deleted.
    Transaction transaction(db);
    TRY(transaction.begin());
    Statement remove = TRY(db.prepare("DELETE FROM voice_library WHERE voice_id = ?1"));
    remove.bind(1, args.positional(1));
    TRY(remove.run());
    // Must be read before the next statement runs, because the UPDATE below would replace the
    // count with its own.
    const bool removed = db.changes() > 0;
    // No Zorv keeps speaking with a voice that is gone.
    Statement unref = TRY(
        db.prepare("UPDATE voice_settings SET voice_library_ref = NULL WHERE voice_library_ref = ?1"));
    unref.bind(1, args.positional(1));
    TRY(unref.run());
    TRY(transaction.commit());
    // Tested only after the commit. An unknown id is answered as a failure, but settings that
    // still pointed to it have been cleared all the same.
    if (!removed) return failure("Voice not found: " + args.positional(1));
    return json{{"success", true}, {"voice_id", args.positional(1)}};
}

// ---- visualizer settings ----

// The screens' defaults for a Zorv that has stored none.
json default_visualizer_settings() {
    return json{{"enabled", false},
                {"waveform_style", 1},
                {"color_theme", "zorv-color"},
                {"gradient_style", "gradient-dark"},
                {"sensitivity", 50},
                {"animation_smoothness", "medium"},
                {"audio_offset_ms", 0},
                {"frequency_range", 20},
                {"output_monitor", 0}};
}

bool one_of(const json& value, std::initializer_list<const char*> allowed) {
    // The type comes first because get<std::string>() throws on a value that is not a string.
    if (!value.is_string()) return false;
    for (const char* a : allowed)
        if (value.get<std::string>() == a) return true;
    return false;
}

// Both bounds are allowed: for 0 to 100, both 0 and 100 pass and 101 does not. A number written
// with a fraction, such as 50.0, is parsed as floating point and refused.
bool integer_in(const json& value, std::int64_t low, std::int64_t high) {
    return value.is_number_integer() && value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
}

// The stored form: exactly the nine fields, each checked against its range.
Result<json> checked_visualizer_settings(const std::string& text) {
    json given;
    try {
        given = json::parse(text);
    } catch (const std::exception& e) {
        return fail(std::string("The visualizer settings are not JSON: ") + e.what());
    }
    if (!given.is_object()) return fail("The visualizer settings must be an object");
    // Starts from the defaults and overwrites them, so the result has exactly their keys. An
    // unknown key in the input is never looked at and so is not stored.
    json settings = default_visualizer_settings();
    for (auto& [key, value] : settings.items()) {
        if (!given.contains(key)) {
            // The one field that may be missing; it then keeps its default of 0. Any other missing
            // field refuses the whole text.
            if (key == "output_monitor") continue;
            return fail("The visualizer settings lack " + key);
        }
        // The value refers into the settings object, so this assignment changes it in place. Its
        // type and range are checked only after the loop.
        value = given[key];
    }
    // The first check that fails ends the function, so the error names one field even if several
    // are wrong.
    const auto bad = [](const std::string& key) { return fail("Invalid visualizer setting: " + key); };
    if (!settings["enabled"].is_boolean()) return bad("enabled");
    if (!integer_in(settings["waveform_style"], 1, 12)) return bad("waveform_style");
    if (!one_of(settings["color_theme"],
                {"zorv-color", "rainbow", "neon-cyan", "electric-purple", "matrix-green", "fire", "ice"}))
        return bad("color_theme");
    if (!one_of(settings["gradient_style"], {"solid", "gradient-dark", "gradient-complementary", "gradient-analogous"}))
        return bad("gradient_style");
    if (!integer_in(settings["sensitivity"], 0, 100)) return bad("sensitivity");
    if (!one_of(settings["animation_smoothness"], {"low", "medium", "high", "ultra"}))
        return bad("animation_smoothness");
    if (!integer_in(settings["audio_offset_ms"], -500, 500)) return bad("audio_offset_ms");
    if (!integer_in(settings["frequency_range"], 1, 100)) return bad("frequency_range");
    if (!integer_in(settings["output_monitor"], 0, 64)) return bad("output_monitor");
    return settings;
}

// Cannot report an error: a failed query, a missing row and text that is not JSON all give the
// defaults. The context preview that uses it therefore goes on without visualizer data. Only the
// syntax is tested here, as the ranges were checked on saving.
json stored_visualizer_settings(Database& db, const std::string& zorv_id) {
    auto statement = db.prepare("SELECT settings FROM visualizer_settings WHERE zorv_id = ?1");
    if (!statement) return default_visualizer_settings();
    statement.value().bind(1, zorv_id);
    auto row = statement.value().step();
    if (!row || !row.value()) return default_visualizer_settings();
    try {
        return json::parse(statement.value().text(0));
    } catch (const std::exception&) {
        return default_visualizer_settings();
    }
}

// The preview's settings carry the visualizer's.
Status visualizer_section(const Session& session, const std::string& zorv_id, json& active_context) {
    // Indexing creates "settings" if the context has none yet; what is already in it stays.
    active_context["settings"]["visualizer"] = stored_visualizer_settings(*session.db, zorv_id);
    return success();
}

Result<json> get_visualizer_settings(const Context& context, const Request& request) {
    // The third place holds the password of older callers; it is never read:
    // a password comes in the secrets or not at all.
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2, {}, 1));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), args.positional(1)));
    Statement statement = TRY(session.db->prepare("SELECT settings FROM visualizer_settings WHERE zorv_id = ?1"));
    statement.bind(1, args.positional(1));
    // The reply is the bare settings object, without a "success" field. Unlike in
    // stored_visualizer_settings, a failed query reaches the caller as an error here; only a
    // missing row or unreadable text gives the defaults.
    if (!TRY(statement.step())) return default_visualizer_settings();
    try {
        return json::parse(statement.text(0));
    } catch (const std::exception&) {
        return default_visualizer_settings();
    }
}

Result<json> save_visualizer_settings(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3, {}, 1));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), args.positional(1)));
    auto settings = checked_visualizer_settings(args.positional(2));
    // Bad settings are answered in the same three-field form as a successful save, and nothing is
    // written.
    if (!settings) return json{{"success", false}, {"message", nullptr}, {"error", settings.error()}};
    // Keeps one row per Zorv: the first save inserts it and later ones replace its settings. The
    // second parameter is used in both places but bound once.
    Statement statement = TRY(
        session.db->prepare("INSERT INTO visualizer_settings (zorv_id, settings) VALUES (?1, ?2)"
                            " ON CONFLICT(zorv_id) DO UPDATE SET settings = ?2"));
    // Stores the checked object written out anew, not the text that was sent, so dropped keys do
    // not reach the database.
    statement.bind(1, args.positional(1)).bind(2, settings.value().dump());
    TRY(statement.run());
    return json{{"success", true}, {"message", "Visualizer settings saved"}, {"error", nullptr}};
}

// ---- Google speech credentials ----

constexpr const char* kGooglePathKey = "google_tts_credentials_path";

Result<json> get_google_tts_path(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), std::nullopt));
    // A path that was never set, or was cleared, is answered as null with success true.
    const auto path = TRY(read_preference(*session.db, kGooglePathKey));
    return json{{"success", true}, {"path", path ? json(*path) : json(nullptr)}};
}

Result<json> set_google_tts_path(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(open_for_zorv(context.settings, request, args.positional(0), std::nullopt));
    const std::string& path = args.positional(1);
    // "none" (or nothing) clears it. The file is read only when a Google voice speaks.
    if (path.empty() || path == "none") {
        // Clearing removes the row instead of storing an empty text, so the get command finds
        // nothing and answers null.
        Statement remove = TRY(session.db->prepare("DELETE FROM voice_preferences WHERE key = ?1"));
        remove.bind(1, kGooglePathKey);
        TRY(remove.run());
        return json{{"success", true}, {"path", nullptr}};
    }
    // A relative path would depend on the working directory of whichever process reads it later.
    // Only the form is tested, so the path can be set before the file exists.
    if (!std::filesystem::path(path).is_absolute())
        return json{{"success", false}, {"path", nullptr}, {"error", "The credentials path must be absolute"}};
    TRY(write_preference(*session.db, kGooglePathKey, path));
    return json{{"success", true}, {"path", path}};
}

}  // namespace

void register_voice_library_commands(CommandRegistry& registry) {
    // Not a command: this hooks the visualizer settings into the context preview, which calls the
    // function for its own sessions.
    add_context_section(visualizer_section);
    registry.add("get-voice-settings", get_voice_settings);
    registry.add("update-voice-settings", update_voice_settings);
    registry.add("get-voice-library", get_voice_library);
    registry.add("add-voice-to-library", add_voice_to_library);
    registry.add("delete-voice-from-library", delete_voice_from_library);
    registry.add("get-visualizer-settings", get_visualizer_settings);
    registry.add("save-visualizer-settings", save_visualizer_settings);
    registry.add("get-google-tts-path", get_google_tts_path);
    registry.add("set-google-tts-path", set_google_tts_path);
}

}  // namespace zorvs::backend
