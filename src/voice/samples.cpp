/*
 * Guards access to recorded voice files and hands new recordings to the backend. One path resolves
 * a file name, then walks its folders to prove that it belongs to the given user and to the
 * signed-in account. The other turns the page's JSON array into raw bytes, which are then piped to
 * a backend process whose printed JSON becomes the reply. The functions share no state, and the
 * failures they detect come back as error texts in a Result.
 */
#include "voice/samples.hpp"

#include "bridge/location.hpp"
#include "bridge/oneshot.hpp"
#include "bridge/process.hpp"
#include "bridge/text.hpp"
#include "lib/session.hpp"
#include "shell/invoke.hpp"
#include "voice/playback.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace zorvs::voice {

namespace fs = std::filesystem;

namespace {

// The folder name need not be the user id; the link between them is the content of the folder's
// "user_id" file. The comparison is byte for byte, so a trailing newline in that file makes it
// fail.
bool account_names_user(const fs::path& account, std::string_view user_id) {
    std::ifstream in(account / "user_id", std::ios::binary);
    if (!in) return false;
    // One byte more than 1024, so an id of up to 1024 bytes cannot match the mere beginning of a
    // longer file.
    std::string content(1025, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A short file sets the stream's fail bit, yet gcount still tells how much arrived. Without
    // the cut the zero padding would stay and a 36-byte id would never compare equal.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content == user_id;
}

}  // namespace

Result<fs::path> checked_voice_sample(std::string_view user_id, std::string_view path) {
    const std::string refused = "Audio file is outside this user's voice directory: " + bridge::quote_for_message(path);
    const fs::path given(path);
    // A relative path would be resolved against the process's working directory, which says
    // nothing about the user.
    if (!given.is_absolute()) return fail(refused);
    std::error_code ec;
    // Resolves links and ".." before any folder is compared: a link in the voices folder that
    // points to /tmp/x.wav is judged as /tmp/x.wav and refused below.
    const fs::path canonical = fs::canonical(given, ec);
    if (ec) return fail("Audio file does not exist: " + bridge::quote_for_message(path));
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail("Audio file is not a regular file: " + bridge::quote_for_message(path));
    const auto data = user_data_dir();
    if (!data) return fail(refused);
    // The file path has its links resolved, so the root needs the same treatment; a data folder
    // reached through a link would otherwise not match as a prefix.
    const fs::path users = canonical_or_lexical(*data / "zorvs" / "users");
    if (!inside(canonical, users)) return fail(refused);
    // For <users>/a1/audio/voices/x.wav this is a1/audio/voices/x.wav. The strict test above
    // guarantees a first component to dereference.
    const fs::path rest = canonical.lexically_relative(users);
    auto part = rest.begin();
    const fs::path account = users / *part;
    // <account>/audio/voices/<file...>
    if (++part == rest.end() || *part != "audio") return fail(refused);
    if (++part == rest.end() || *part != "voices") return fail(refused);
    // Something must follow "voices"; deeper subfolders pass too.
    if (++part == rest.end()) return fail(refused);
    if (!account_names_user(account, user_id)) return fail(refused);
    // Only the signed-in account's samples, whatever id the page names.
    if (!lib::inside_signed_in_account(canonical, {"audio/voices"})) return fail(refused);
    // The resolved path is returned, not the given one, so the caller works with the path that was
    // checked.
    return canonical;
}

Result<std::string> audio_bytes(const nlohmann::json& array, std::string_view command) {
    if (!array.is_array())
        return fail(
            shell::argument_type_error(command, "audioData", shell::describe_type_mismatch(array, "a sequence")));
    std::string bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        // The type test comes first because get throws on a string. An unsigned value above the
        // signed 64-bit range turns negative in the conversion and is refused as well; 3.0 is a
        // float and fails the type test.
        if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255) {
            const std::string reason = element.is_number_integer()
                                           ? "invalid value: integer `" + element.dump() + "`, expected u8"
                                           : shell::describe_type_mismatch(element, "u8");
            return fail(shell::argument_type_error(command, "audioData", reason));
        }
        // Values above 127 keep their bit pattern: 200 is stored as the byte 0xC8, even where char
        // is signed.
        bytes.push_back(static_cast<char>(element.get<std::int64_t>()));
    }
    return bytes;
}

Result<nlohmann::json> save_recorded_audio(const std::string& user_id, const std::string& bytes) {
    bridge::ProcessDescription description = TRY(bridge::prepare_backend_command());
    description.args.push_back("save-recorded-audio");
    description.args.push_back(user_id);
    bridge::SpawnOutcome spawned = bridge::spawn_process(description);
    if (!spawned.child) return fail("Failed to spawn backend: " + bridge::errno_text(spawned.error));
    if (!spawned.child->stdin_fd) {
        // The child already runs at this point, so it has to be ended and reaped before the early
        // return.
        bridge::kill_and_reap(spawned.child->pid);
        return fail("Failed to open stdin");
    }
    // No time-out is set on this run; the bound only keeps a wedged child
    // from holding its task for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
    bridge::RunResult run = bridge::run_child(std::move(*spawned.child), bytes, deadline);
    // run_child kills and reaps a child whose input could not be written: no
    // process is left behind.
    if (run.write_error != 0) return fail("Failed to write audio data: " + bridge::errno_text(run.write_error));
    if (!run.status) return fail("Failed to execute backend: " + bridge::errno_text(run.wait_error));
    if (!run.status->success())
        return fail(bridge::sanitize_backend_error(bridge::lossy_utf8(run.err), "Save recorded audio"));
    const std::string output = bridge::lossy_utf8(run.out);
    try {
        // parse accepts one value and nothing after it: empty output or trailing text throws and
        // ends in the error below.
        return nlohmann::json::parse(output);
    } catch (const std::exception& e) {
        return fail(std::string("Failed to parse JSON response: ") + e.what() + ". Output: " + output);
    }
}

}  // namespace zorvs::voice
