/*
 * Opens the account a voice command works on, finds the directory of the user's voice samples and
 * reads or writes single preferences in the account's database. Both forms of open_for_zorv check
 * the identifiers first, then open the account, and only then look for the Zorv, since that lookup
 * needs the open database. The path functions build on each other: checked_sample_path calls
 * voice_directory, which creates the directory when needed, and accepts a file only if its
 * resolved path lies below it. The preference functions take the database of a session that is
 * already open.
 */
#include "voice/voice_store.hpp"

#include "agents/zorv_store.hpp"
#include "storage/files.hpp"
#include "storage/session_proof.hpp"

#include <sys/stat.h>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so "/a/voices2/x" is not inside "/a/voices", as a plain prefix
// test would claim. The root itself does not count as inside. Both paths must be canonical,
// because ".." and symbolic links are not resolved here.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end();
}

}  // namespace

Result<Session> open_for_zorv(const Settings& settings, const std::string& user_id, const SecretString* password,
                              const std::optional<std::string>& zorv_id) {
    TRY(check_identifier(user_id, "user_id"));
    if (zorv_id) TRY(check_identifier(*zorv_id, "zorv_id"));
    // An empty password is treated like a missing one and opens the account locked instead of
    // failing as a wrong password.
    Session session = password != nullptr && !password->reveal().empty()
                          ? TRY(unlock_account(settings, user_id, password))
                          : TRY(open_locked_account(settings, user_id));
    if (zorv_id && !TRY(zorv_exists(*session.db, *zorv_id))) return fail(kZorvNotFound);
    return session;
}

Result<Session> open_for_zorv(const Settings& settings, const Request& request, const std::string& user_id,
                              const std::optional<std::string>& zorv_id) {
    TRY(check_identifier(user_id, "user_id"));
    if (zorv_id) TRY(check_identifier(*zorv_id, "zorv_id"));
    Session session = TRY(open_account_for(settings, request, user_id));
    if (zorv_id && !TRY(zorv_exists(*session.db, *zorv_id))) return fail(kZorvNotFound);
    return session;
}

Result<fs::path> voice_directory(const Settings& settings, const std::string& user_id) {
    const UserPaths paths = TRY(user_paths(settings, user_id));
    std::error_code ec;
    // Must come before create_directories, which would otherwise build a directory tree for a user
    // who does not exist.
    if (!fs::is_directory(paths.directory, ec)) return fail(kUserNotFound);
    const fs::path audio = paths.directory / "audio";
    const fs::path voices = audio / "voices";
    fs::create_directories(voices, ec);
    if (ec) return fail("Could not create the voice directory: " + ec.message());
    TRY(ensure_private_directory(audio));
    TRY(ensure_private_directory(voices));
    return voices;
}

Result<fs::path> checked_sample_path(const Settings& settings, const std::string& user_id, const std::string& path) {
    const fs::path directory = TRY(voice_directory(settings, user_id));
    const std::string refused = "Audio file is outside this user's voice directory: " + path;
    if (path.empty() || !fs::path(path).is_absolute()) return fail(refused);
    std::error_code ec;
    // Resolves symbolic links and "..", so a link in the voice directory that leads elsewhere is
    // judged by its target. The root is resolved as well, or a data directory reached through a
    // link would not match its own files.
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail("Audio file does not exist: " + path);
    const fs::path root = fs::canonical(directory, ec);
    if (ec || !strictly_inside(canonical, root)) return fail(refused);
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail("Audio file is not a regular file: " + path);
    return canonical;
}

Result<std::optional<std::string>> read_preference(Database& db, const std::string& key) {
    Statement statement = TRY(db.prepare("SELECT value FROM voice_preferences WHERE key = ?1"));
    statement.bind(1, key);
    // No row gives an empty optional, which a caller can tell from a stored empty string.
    if (!TRY(statement.step())) return std::optional<std::string>();
    return std::optional<std::string>(statement.text(0));
}

Status write_preference(Database& db, const std::string& key, const std::string& value) {
    // The conflict clause depends on key being the table's primary key. One statement both inserts
    // and replaces, so there is no gap between a lookup and a write.
    Statement statement = TRY(db.prepare(
        "INSERT INTO voice_preferences (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2"));
    statement.bind(1, key).bind(2, value);
    return statement.run();
}

}  // namespace zorvs::backend
