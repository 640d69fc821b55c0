// generate-speech, preview-voice and get-tts-progress.
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "voice/register.hpp"
#include "core/registry.hpp"
#include "storage/files.hpp"
#include "storage/session.hpp"
#include "voice/cloud.hpp"
#include "voice/registration.hpp"
#include "voice/voice_store.hpp"
#include "voice/speech.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Speech files are played right after they are written; a day later nobody
// will ask for them again.
constexpr auto kSpeechFileLifetime = std::chrono::hours(24);
// Counts the preview about to be written, so prune_previews leaves one fewer.
constexpr std::size_t kPreviewsKept = 3;

// How far each user's running generate-speech has got.
struct Progress {
    // A default Progress is also the answer for a user without an entry: not running, no Zorv, 0
    // of 0.
    bool in_progress = false;
    std::string zorv_id;
    std::size_t completed = 0;
    std::size_t total = 0;
};

// Guards the table below; set_progress and get_tts_progress hold it for each access.
std::mutex progress_mutex;
std::map<std::string, Progress>& progress_table() {
    static std::map<std::string, Progress> table;
    return table;
}

// A user has one entry, which each call replaces whole, so a reader never sees fields of two
// states mixed. The final state stays in the table after the run ends.
void set_progress(const std::string& user_id, Progress progress) {
    std::lock_guard lock(progress_mutex);
    progress_table()[user_id] = std::move(progress);
}

void remove_old_files(const fs::path& directory, std::chrono::system_clock::duration lifetime) {
    std::error_code ec;
    // The file clock, because last_write_time is given in it and its epoch may differ from the
    // system clock's.
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const auto written = it->last_write_time(entry_ec);
        // Clearing up is best effort: a file whose time cannot be read is kept, and a failed
        // removal does not stop the speech that is about to be made.
        if (!entry_ec && now - written > lifetime) fs::remove(it->path(), entry_ec);
    }
}

json speech_reply(bool ok, const json& audio_path, const json& total_chunks, const std::string& zorv_id,
                  const json& error) {
    return json{{"success", ok},
                {"audio_path", audio_path},
                {"total_chunks", total_chunks},
                {"zorv_id", zorv_id},
                {"error", error}};
}

// Unlocks the account, finds the Zorv's voice, splits the text and writes one numbered file per
// chunk, publishing progress as it goes. Problems with the arguments or the account return an
// error result, while a missing voice, an empty text or a failed synthesis return a normal reply
// with success false and a text to show.
Result<json> generate_speech(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    const std::string& text = args.positional(2);
    TRY(check_identifier(user_id, "user_id"));
    TRY(check_identifier(zorv_id, "zorv_id"));
    auto session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    const json record = TRY(load_zorv_record(session, zorv_id));
    // A missing field is turned into null, so that the one check below covers absent, null and
    // non-string values as well as an empty name.
    const json& voice = record.contains("voice_model") ? record["voice_model"] : json(nullptr);
    if (!voice.is_string() || voice.get<std::string>().empty())
        return speech_reply(false, nullptr, nullptr, zorv_id, "This Zorv has no voice: choose one on its card");
    const std::string voice_model = voice.get<std::string>();

    const std::vector<std::string> chunks = split_speech_chunks(text);
    // Also guarantees that written has a first element when the loop has succeeded, which the
    // final reply relies on.
    if (chunks.empty()) return speech_reply(false, nullptr, nullptr, zorv_id, "Nothing to speak: the text is empty");
    const fs::path directory = TRY(zorv_speech_directory(session, zorv_id));
    remove_old_files(directory, kSpeechFileLifetime);

    const std::string stem = new_speech_stem();
    const SpeechAccount account{context.settings, session};
    // Published before the first chunk is spoken, so a poll during it sees 0 of n. From here on
    // every way out of the function sets in_progress back to false.
    set_progress(user_id, {true, zorv_id, 0, chunks.size()});
    std::vector<fs::path> written;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The files of one run share the stem and are numbered from 1.
        const fs::path path = speech_chunk_path(directory, stem, i + 1);
        if (auto spoken = synthesize(chunks[i], voice_model, path, &account); !spoken) {
            std::error_code ec;
            // Speech is delivered whole or not at all. If the second of three chunks fails, i is
            // 1: the first file is removed and the progress ends at 1 of 3, no longer running.
            for (const fs::path& done : written) fs::remove(done, ec);
            set_progress(user_id, {false, zorv_id, i, chunks.size()});
            return speech_reply(false, nullptr, nullptr, zorv_id, spoken.error());
        }
        written.push_back(path);
        set_progress(user_id, {true, zorv_id, i + 1, chunks.size()});
    }
    set_progress(user_id, {false, zorv_id, chunks.size(), chunks.size()});
    // Only the first file's path is returned; the chunk count tells how many files share its stem.
    return speech_reply(true, written.front().string(), static_cast<std::int64_t>(chunks.size()), zorv_id, nullptr);
}

json preview_reply(bool ok, const json& audio_path, const std::string& voice_type, const json& voice,
                   const json& error) {
    return json{{"success", ok},
                {"audio_path", audio_path},
                {"voice_type", voice_type},
                {"engine", ok ? json("espeak-ng") : json(nullptr)},
                {"voice", voice},
                {"error", error}};
}

// Keeps the newest few previews of a user; the rest were heard already.
void prune_previews(const fs::path& directory) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) files.emplace_back(it->last_write_time(entry_ec), it->path());
    }
    // With fewer than three files the new preview still fits, so nothing has to go.
    if (files.size() < kPreviewsKept) return;
    // The pairs sort by time first, so the oldest files come first, and equal times fall back to
    // the path.
    std::sort(files.begin(), files.end());
    // Leaves two files to make room for the new one. With four files and a limit of three, i = 0
    // and i = 1 are removed and i = 2 stops the loop, as 2 + 3 exceeds 4.
    for (std::size_t i = 0; i + kPreviewsKept <= files.size(); ++i) fs::remove(files[i].second, ec);
}

// Needs no password, because no stored secret is read: the account only has to exist and supplies
// the folder for the file. Just the local engine is used, so a cloud or custom voice is turned
// down before any file is written.
Result<json> preview_voice(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& user_id = args.positional(0);
    const std::string& text = args.positional(1);
    const std::string& voice_type = args.positional(2);
    TRY(check_identifier(user_id, "user_id"));
    std::string reason;
    switch (probe_account(context.settings, user_id, &reason)) {
        case AccountState::missing: return fail(kUserNotFound);
        case AccountState::unreadable: return fail(reason.empty() ? "The account cannot be read now" : reason);
        // A damaged database does not matter here, since nothing below opens it.
        case AccountState::corrupted:
        case AccountState::present: break;
    }
    const std::string language = args.flag_or("--language", "");

    EspeakVoice voice;
    // A preset keeps the speed and pitch of the settings; a designed voice replaces both with its
    // own further down.
    EspeakDelivery delivery = EspeakDelivery::from(context.settings);
    if (voice_type == "preset") {
        const std::string preset = args.flag_or("--preset-voice", "");
        if (preset.empty()) return preview_reply(false, nullptr, voice_type, nullptr, "No preset voice was chosen");
        if (is_cloud_voice(preset) || parse_voice_model(preset).provider == "custom")
            return preview_reply(false, nullptr, voice_type, nullptr,
                                 "Voice " + preset + " cannot be previewed here: only local voices can");
        voice = nearest_espeak_voice(preset, language);
    } else if (voice_type == "design" || voice_type == "designed") {
        const DesignedVoice designed = design_voice(args.flag_or("--design-prompt", ""), language);
        voice = designed.voice;
        delivery = {designed.speed, designed.pitch};
    } else if (voice_type == "clone" || voice_type == "cloned") {
        // Refused whatever the sample: no engine here reads it.
        return preview_reply(false, nullptr, voice_type, nullptr,
                             "Voice cloning is not available: espeak-ng cannot imitate a recorded voice");
    } else {
        return preview_reply(false, nullptr, voice_type, nullptr, "Unknown voice type: " + voice_type);
    }

    const UserPaths paths = TRY(user_paths(context.settings, user_id));
    // Beside the Zorvs' own folders: the page plays a preview through the
    // asset protocol, whose scope grants those (a Zorv's folder is a hash,
    // never this name).
    const fs::path directory = paths.directory / "zorvs" / "previews";
    TRY(ensure_private_directory(directory));
    // Runs before the new file exists, so the preview made now cannot be the one removed.
    prune_previews(directory);
    const fs::path path = directory / ("preview_" + new_speech_stem() + ".wav");
    if (auto spoken = espeak_synthesize(text, voice, path, delivery); !spoken)
        return preview_reply(false, nullptr, voice_type, voice.name(), spoken.error());
    return preview_reply(true, path.string(), voice_type, voice.name(), nullptr);
}

Result<json> get_tts_progress(const Context&, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    Progress progress;
    {
        // The entry is copied under the lock and the reply is built after its release, so a poll
        // holds up the running synthesis only briefly.
        std::lock_guard lock(progress_mutex);
        auto found = progress_table().find(args.positional(0));
        if (found != progress_table().end()) progress = found->second;
    }
    return json{{"success", true},
                {"in_progress", progress.in_progress},
                {"zorv_id", progress.zorv_id.empty() ? json(nullptr) : json(progress.zorv_id)},
                {"completed_chunks", progress.completed},
                {"total_chunks", progress.total}};
}

}  // namespace

void register_voice_commands(CommandRegistry& registry) {
    registry.add("generate-speech", generate_speech);
    registry.add("preview-voice", preview_voice);
    registry.add("get-tts-progress", get_tts_progress);
    register_voice_library_commands(registry);
    register_voice_sample_commands(registry);
    register_voice_engine_commands(registry);
}

}  // namespace zorvs::backend
