/*
 * Turns a release manifest into an installed program in steps that the caller starts separately:
 * check() finds a newer release, download() brings its bytes into memory, and install_verified()
 * puts them in place. check() and download() share one HTTP path, fetch(), which passes every
 * address through check_address() first. The bytes from download() are unverified; the signature
 * is tested only inside install_verified(), ahead of any write. Apart from the one-time curl setup
 * no state is kept between calls, so the caller carries the release's url and signature from one
 * step to the next. Expected failures come back as error results with a readable message.
 */
#include "shell/updater.hpp"

#include "shell/json_input.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace zorvs::shell::updater {
namespace {

// The result is a view into the caller's text, which must outlive it. The casts matter because
// std::isspace is undefined for negative char values, which bytes above 127 can be.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Accepts plain decimal digits only. "0" passes, while "01", "+1", "1a" and a value beyond 64 bits
// give nothing. compare_versions() relies on this to tell numeric identifiers from textual ones.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept, so there is always at least one: "1..3" gives "1", "" and "3", and an
// empty text gives one empty piece. Callers use this to notice a missing version part. The pieces
// are views into the given text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    // Decoded data is never longer than its base64 text, so the text's size is enough room; the
    // real length is set afterwards.
    std::string out(text.size(), '\0');
    size_t length = 0;
    // Line breaks and spaces are skipped. With no end pointer passed, libsodium fails on any other
    // character left over instead of returning the part before it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n ",
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Blank lines are dropped and carriage returns trimmed, so verify_minisign() can address lines by
// fixed index whatever the line endings. The lines are copied because the text may be a decoded
// buffer that dies in minisign_lines().
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : split(text, '\n')) {
        line = trim(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

// A minisign file given as its text, or as base64 of its text.
std::vector<std::string> minisign_lines(std::string_view value) {
    value = trim(value);
    // The comment prefix decides the form. A bare key line is also valid base64, but it decodes to
    // key bytes without that prefix, so it falls through and is returned as it stands.
    if (value.rfind("untrusted comment:", 0) != 0) {
        if (auto decoded = base64_decode(value); decoded && decoded->rfind("untrusted comment:", 0) == 0)
            return lines_of(*decoded);
    }
    return lines_of(value);
}

constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
    // Eight raw bytes, not printable text; compared with the id inside a signature to see whether
    // both belong to the same key pair.
    std::string key_id;
    std::string key;  // 32 bytes
};

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = minisign_lines(text);
    if (lines.empty()) return fail("the updater's public key is not set");
    // The key line is the last one: a bare key line has no comment above it.
    auto decoded = base64_decode(lines.back());
    // The decoded line is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The exact
    // size check makes the cuts below valid and gives verify() the full key it reads.
    if (!decoded || decoded->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
        decoded->compare(0, 2, "Ed") != 0)
        return fail("the updater's public key is not a minisign public key");
    return PublicKey{decoded->substr(2, kKeyIdBytes), decoded->substr(2 + kKeyIdBytes)};
}

// libsodium reads a fixed 64 bytes of signature and 32 of key without seeing the strings' lengths,
// so callers must check both sizes first.
bool verify(std::string_view signature, std::string_view message, const std::string& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = trim(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Build metadata goes before the dash is looked for, since it may hold dashes itself:
    // "1.2.3+build-7" must not become a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view core = text, pre;
    // The first dash splits, so later ones stay in the pre-release: "v1.2.3-rc-1.2" gives core
    // "1.2.3" and identifiers "rc-1" and "2".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
    }
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (!pre.empty())
        for (auto id : split(pre, '.')) {
            if (id.empty()) return std::nullopt;
            v.pre_release.emplace_back(id);
        }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    // Compares instead of subtracting, because the difference of two unsigned numbers would wrap
    // around.
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = order(a.major, b.major)) return c;
    if (int c = order(a.minor, b.minor)) return c;
    if (int c = order(a.patch, b.patch)) return c;
    // A pre-release ranks below its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return order(a.pre_release.empty() ? 1 : 0, b.pre_release.empty() ? 1 : 0);
    // The first differing identifier decides. For "beta.2" against "beta.10", "beta" ties and then
    // 2 < 10 as numbers gives -1; as text, "10" would have come first.
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        auto nx = number(x), ny = number(y);
        if (nx && ny) {
            if (int c = order(*nx, *ny)) return c;
        } else if (nx || ny) {
            return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the longer list ranks higher: "beta" comes before
    // "beta.1".
    return order(a.pre_release.size(), b.pre_release.size());
}

Result<Release> parse_manifest(const nlohmann::json& manifest, std::string_view platform) {
    if (!manifest.is_object()) return fail("the release manifest is not a JSON object");
    auto version = manifest.find("version");
    // The version must parse here, because check() later dereferences parse_version() of it
    // without testing again.
    if (version == manifest.end() || !version->is_string() || !parse_version(version->get<std::string>()))
        return fail("the release manifest has no valid version");
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return fail("the release manifest lists no platforms");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return fail("the release manifest has no entry for " + std::string(platform));
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
        return fail("the release manifest's " + std::string(platform) + " entry has no url");
    if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
        return fail("the release manifest's " + std::string(platform) + " entry has no signature");
    Release r;
    r.version = version->get<std::string>();
    r.url = url->get<std::string>();
    r.signature = signature->get<std::string>();
    // The date and notes are optional: a missing value or one of the wrong type leaves the field
    // empty and does not reject the release.
    if (auto d = manifest.find("pub_date"); d != manifest.end() && d->is_string()) r.date = d->get<std::string>();
    if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string()) r.notes = n->get<std::string>();
    r.raw = manifest;
    return r;
}

Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
    if (sodium_init() < 0) return fail("the signature check is unavailable");
    auto key = parse_public_key(public_key);
    if (!key) return fail(key.error());
    auto lines = minisign_lines(signature);
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind("trusted comment: ", 0) != 0)
        return fail("the update's signature is not a minisign signature");
    auto sig = base64_decode(lines[1]);
    // The decoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all.
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
        return fail("the update's signature is not a minisign signature");
    const std::string algorithm = sig->substr(0, 2);
    const std::string key_id = sig->substr(2, kKeyIdBytes);
    const std::string signature_bytes = sig->substr(2 + kKeyIdBytes);
    if (algorithm != "Ed" && algorithm != "ED") return fail("the update's signature uses an unknown algorithm");
    if (key_id != key.value().key_id) return fail("the update was signed with a different key");

    bool holds = false;
    // "ED" marks the pre-hashed form, where the signature covers the 64-byte digest of the data;
    // "Ed" covers the data itself. Mixing them up would make a genuine signature fail.
    if (algorithm == "ED") {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        holds = verify(signature_bytes, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                       key.value().key);
    } else {
        holds = verify(signature_bytes, data, key.value().key);
    }
    if (!holds) return fail("the update's signature does not match: it was not made by our key for this file");

    const std::string trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
    auto global = base64_decode(lines[3]);
    // The second signature covers the raw 64 signature bytes followed by the comment text without
    // its prefix. The size test must come first, as verify() reads 64 bytes regardless.
    if (!global || global->size() != crypto_sign_BYTES ||
        !verify(*global, signature_bytes + trusted_comment, key.value().key))
        return fail("the update's signature does not match: its trusted comment was altered");
    return success();
}

Status check_address(std::string_view url, Transport transport) {
    if (url.rfind("https://", 0) == 0 && url.size() > 8) return success();
    if (transport == Transport::HttpsOrLoopbackHttp) {
        constexpr std::string_view loopback = "http://127.0.0.1";
        if (url.rfind(loopback, 0) == 0 &&
            (url.size() == loopback.size() || url[loopback.size()] == ':' || url[loopback.size()] == '/'))
            return success();
    }
    return fail("update addresses must use https: " + std::string(url));
}

namespace {

void init_curl() {
    // Global curl setup must run once before the first handle is made; call_once holds that even
    // if fetches begin on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, reached by on_body() through a raw pointer. It lives on fetch()'s stack,
// which is long enough because curl_easy_perform() returns only when the transfer is over.
struct Transfer {
    std::string body;
    const DownloadEvents* events = nullptr;
    CURL* curl = nullptr;
    bool started = false;
};

// Reports the start at most once, from the first body chunk or, for an empty body, from fetch()
// after success. Waiting until then lets the length header be read; curl gives -1 when the length
// is unknown, which is passed on as no value.
void announce_start(Transfer& t) {
    if (t.started) return;
    t.started = true;
    if (!t.events || !t.events->started) return;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    announce_start(t);
    t.body.append(data, length);
    if (t.events && t.events->progress) t.events->progress(length);
    // Curl treats any count other than the one it handed over as a write error and ends the
    // transfer.
    return length;
}

Result<std::string> fetch(const std::string& url, Transport transport, long total_timeout_seconds,
                          const DownloadEvents* events) {
    if (auto allowed = check_address(url, transport); !allowed) return fail(allowed.error());
    init_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return fail("cannot start an HTTP request");
    Transfer t;
    t.events = events;
    t.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, transport == Transport::HttpsOnly ? "https" : "http,https");
    // Redirects may lead only to https, even when the transport lets the first address use plain
    // http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Zero means no limit on the whole transfer, which download() uses because a large file may
    // rightly take long; the low-speed limit below still applies.
    if (total_timeout_seconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_timeout_seconds);
    // A stalled download ends instead of hanging the card for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above: less than 1 byte per second over 60 seconds ends the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "zorvs-updater");
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An error page is no download: no body, no Started event.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status must be read before the cleanup, which frees the handle it is read from.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && status < 400) announce_start(t);
    curl_easy_cleanup(curl);
    if (code == CURLE_HTTP_RETURNED_ERROR)
        return fail("request to " + url + " failed with status " + std::to_string(status));
    if (code != CURLE_OK) return fail("request to " + url + " failed: " + curl_easy_strerror(code));
    if (status >= 400) return fail("request to " + url + " failed with status " + std::to_string(status));
    return std::move(t.body);
}

}  // namespace

Result<std::optional<Release>> check(const Settings& settings) {
    auto current = parse_version(settings.current_version);
    if (!current) return fail("the application's version is not a valid version: " + settings.current_version);
    if (settings.endpoints.empty()) return fail("the updater has no endpoints");
    std::string errors;
    // A failed fetch or invalid manifest moves on to the next endpoint and its error is collected;
    // the errors are shown only if none succeeds.
    for (const auto& endpoint : settings.endpoints) {
        auto body = fetch(endpoint, settings.transport, 60, nullptr);
        if (!body) {
            errors += (errors.empty() ? "" : "; ") + body.error();
            continue;
        }
        // The server's text is outside input: depth-checked, never thrown from.
        auto parsed = parse_outside_json(body.value());
        // Unparsable text becomes a discarded value, which is not an object, so parse_manifest()
        // reports it like any other wrong manifest.
        const nlohmann::json json = parsed ? std::move(parsed).value()
                                           : nlohmann::json(nlohmann::json::value_t::discarded);
        auto release = parse_manifest(json, settings.platform);
        if (!release) {
            errors += (errors.empty() ? "" : "; ") + endpoint + ": " + release.error();
            continue;
        }
        // An equal or older version is a success with no release, and later endpoints are not
        // asked. With "1.3.0-beta.1" running, "1.3.0" is offered.
        if (compare_versions(*parse_version(release.value().version), *current) <= 0) return std::optional<Release>{};
        return std::optional<Release>{std::move(release).value()};
    }
    return fail("Could not fetch a valid release manifest: " + errors);
}

Result<std::string> download(const std::string& url, Transport transport, const DownloadEvents& events) {
    return fetch(url, transport, 0, &events);
}

namespace {

Status installed_system_wide(const std::filesystem::path& folder) {
    return fail("Zorvs is installed for the whole system (in " + folder.string() +
                ") and cannot update itself. Install the new version with your system's package manager.");
}

// Separates refusals by permission or a read-only file system, which get the package-manager
// advice, from faults such as a full disk, which are reported as they are.
bool permission_refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

Status check_replaceable(const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path path(target);
    if (target.empty() || !path.is_absolute()) return fail("no program to replace");
    const fs::path folder = path.parent_path();
    // The package manager owns what lies under /usr, even for root.
    const fs::path usr("/usr");
    // Compares whole path components, not characters: "/usr/bin" matches "/usr", but "/usrdata"
    // does not. If all of "/usr" was matched, the folder is that directory or lies below it.
    const auto end = std::mismatch(usr.begin(), usr.end(), folder.begin(), folder.end()).first;
    if (end == usr.end()) return installed_system_wide(folder);
    // The folder's permission is tested, not the program's, because creating the temporary file
    // and renaming it both change the folder. Other errors pass here and surface when the
    // temporary file is made.
    if (::access(folder.c_str(), W_OK) != 0 && permission_refused(errno)) return installed_system_wide(folder);
    return success();
}

Status install_verified(const std::string& bytes, const std::string& signature, const std::string& public_key,
                        const std::string& target) {
    if (auto verified = verify_minisign(bytes, signature, public_key); !verified) return verified;
    if (auto replaceable = check_replaceable(target); !replaceable) return replaceable;
    namespace fs = std::filesystem;
    const fs::path path(target);
    // Beside the target, so both are on one file system and the rename can swap them in a single
    // step. mkstemp() needs the six X at the end and overwrites them in this string, which then
    // names the real file.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0 && permission_refused(errno)) return installed_system_wide(path.parent_path());
    if (fd < 0) return fail("cannot write beside " + target + ": " + std::strerror(errno));
    auto abandon = [&](const std::string& what) {
        // The message is built before close and unlink, either of which may change errno.
        const std::string message = what + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(message);
    };
    std::size_t written = 0;
    // One write may take only part of the data, so it goes on from the count reached; an
    // interrupting signal just repeats the attempt.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write the update");
        }
        written += static_cast<std::size_t>(n);
    }
    struct stat old {};
    // mkstemp() creates the file for its owner alone, so the old program's mode is carried over
    // with owner access added: 0644 becomes 0744. With no old file, 0755 is used.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) | 0700 : 0755;
    if (::fchmod(fd, mode) != 0) return abandon("cannot make the update executable");
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // program's name on an incomplete file.
    if (::fsync(fd) != 0) return abandon("cannot flush the update");
    ::close(fd);
    // Replaces the directory entry, not the old file's contents, so a running copy keeps its old
    // file. The descriptor is already closed here, so this failure cleans up by itself instead of
    // calling abandon().
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string message = std::string("cannot replace ") + target + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return fail(message);
    }
    // Flushing the folder makes the rename itself last through a crash. Failures here are ignored,
    // as the new program is already in place.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return success();
}

}  // namespace zorvs::shell::updater
