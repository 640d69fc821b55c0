/*
 * Downloads a speech model from a configured source, verifies it and moves it into place as a
 * whole. fetch_model drives the rest: model_directory gives the target, get reads the manifest
 * into memory, parse_model_manifest turns it into checked entries, and get then streams each file
 * to disk for file_sha256 to hash. A Transfer links curl's callbacks to the sink, the cancel flag
 * and the progress report. The completion mark is written after every digest has matched and
 * before the rename, and model_present looks for nothing but that mark.
 */
#include "voice/model_files.hpp"

#include "net/http.hpp"
#include "storage/files.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompleteMark = ".complete";
constexpr std::size_t kMaxManifest = 1024 * 1024;

// Manifest names become paths under the model folder. Besides "..", any part that begins with a
// dot is refused, so "a/.b" fails; this also keeps a manifest from naming the completion mark
// itself.
bool safe_name(const std::string& name) {
    if (name.empty() || name.size() > 512 || name.front() == '/') return false;
    for (const auto& part : fs::path(name)) {
        const std::string p = part.string();
        if (p.empty() || p == "." || p == ".." || p.front() == '.') return false;
    }
    return name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Upper-case digits are refused because fetch_model compares digests as plain text with the
// lower-case output of file_sha256.
bool hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string join(const std::string& base, const std::string& path) {
    std::string out = base;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out + "/" + path;
}

// Percent-encodes each path part of a file name for its URL.
std::string url_path(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Taking each byte as unsigned keeps the shifts below within the table: the UTF-8 bytes C3 A9
    // become %C3%A9, while '/' passes through and still separates folders.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One download's sink and hooks: with memory set, the bytes go there up to limit; otherwise they
// go to file, where limit is not applied.
struct Transfer {
    std::FILE* file = nullptr;
    std::string* memory = nullptr;
    std::size_t limit = 0;
    JobState* job = nullptr;
    std::function<void(std::uint64_t)> progress;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->memory) {
        // curl takes a count other than length as a write error and stops, so refusing the chunk
        // ends an oversized manifest.
        if (t->memory->size() + length > t->limit) return 0;
        t->memory->append(data, length);
        return length;
    }
    return std::fwrite(data, 1, length, t->file);
}

int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which get turns into
    // "cancelled".
    if (t->job && t->job->cancelled()) return 1;
    if (t->progress) t->progress(static_cast<std::uint64_t>(now));
    return 0;
}

Status get(const std::string& url, Transfer& transfer) {
    // No total limit: a stalled transfer ends; a slow but moving one may take
    // as long as it needs.
    CURL* curl = open_curl(url, 0L, 15L);
    if (!curl) return fail("Could not create an HTTP client");
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off in curl by default; without this, on_progress would not run and a
    // cancel would go unnoticed during the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
    if (code != CURLE_OK) return fail(std::string("Could not fetch ") + url + ": " + curl_easy_strerror(code));
    // The body may already be in the sink when the status is checked, so callers must not use it
    // unless get succeeds.
    if (status != 200) return fail("Could not fetch " + url + ": HTTP " + std::to_string(status));
    return success();
}

}  // namespace

Result<std::vector<ModelFile>> parse_model_manifest(const std::string& text) {
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return fail(std::string("The model manifest is not JSON: ") + e.what());
    }
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array() ||
        manifest["files"].empty())
        return fail("The model manifest names no files");
    std::vector<ModelFile> files;
    for (const auto& entry : manifest["files"]) {
        // The order of the tests matters: entry is const, and nlohmann's const operator[] needs
        // the key to exist. is_number_unsigned refuses -1 and 1.5.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("sha256") ||
            !entry["sha256"].is_string() || !entry.contains("size") || !entry["size"].is_number_unsigned())
            return fail("The model manifest has a malformed entry");
        ModelFile file{entry["name"].get<std::string>(), entry["size"].get<std::uint64_t>(),
                       entry["sha256"].get<std::string>()};
        if (!safe_name(file.name)) return fail("The model manifest names an unsafe file: " + file.name);
        if (!hex_digest(file.sha256)) return fail("The model manifest has a malformed digest for " + file.name);
        files.push_back(std::move(file));
    }
    return files;
}

Result<fs::path> model_directory(const Settings& settings, const std::string& group, const std::string& model) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    // group may span several folders, as "a/b", but model must be a single one, because
    // fetch_model builds the staging folder's name by putting a dot before it.
    if (!safe_name(group) || !safe_name(model) || model.find('/') != std::string::npos)
        return fail("Invalid model name: " + model);
    return settings.data_root / "models" / group / model;
}

bool model_present(const Settings& settings, const std::string& group, const std::string& model) {
    auto directory = model_directory(settings, group, model);
    std::error_code ec;
    return directory && fs::is_regular_file(directory.value() / kCompleteMark, ec);
}

Result<std::string> file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Could not read " + path.filename().string());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = in.gcount();
        // The last read usually comes up short and ends the loop, yet its bytes count: a
        // 100000-byte file is hashed as 65536 and then 34464 bytes.
        if (n > 0)
            crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Status fetch_model(const Settings& settings, const std::string& group, const std::string& model, JobState& job) {
    if (settings.speech_model_source.empty()) return fail(kNoModelSource);
    const fs::path target = TRY(model_directory(settings, group, model));
    const std::string base = join(join(settings.speech_model_source, url_path(group)), url_path(model));

    std::string manifest_text;
    Transfer manifest{nullptr, &manifest_text, kMaxManifest, &job, {}};
    TRY(get(join(base, "manifest.json"), manifest));
    const std::vector<ModelFile> files = TRY(parse_model_manifest(manifest_text));
    std::uint64_t total = 0;
    for (const ModelFile& file : files) total += file.size;
    job.update({{"files_total", files.size()},
                {"total_bytes", total},
                {"files_completed", 0},
                {"downloaded_bytes", 0},
                {"percentage", 0.0},
                {"status", "downloading"}});

    // Everything lands in a staging folder first: a failed or cancelled
    // download leaves no half model behind.
    std::error_code ec;
    // Staging sits beside the target, ready for the rename. Its leading dot cannot clash with a
    // model, as safe_name refuses such names, and the random part keeps runs apart.
    const fs::path staging = target.parent_path() / ("." + model + ".partial-" + random_hex(4));
    fs::create_directories(staging, ec);
    if (ec) return fail("Could not create the model folder: " + ec.message());
    struct Cleanup {
        fs::path path;
        // Runs on each return below. After a successful rename the staging path no longer exists,
        // so nothing is removed.
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{staging};

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t done_bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ModelFile& file = files[i];
        const fs::path destination = staging / file.name;
        fs::create_directories(destination.parent_path(), ec);
        // The x mode fails if the file exists, so a manifest that lists one name twice ends here
        // instead of overwriting.
        std::FILE* out = std::fopen(destination.c_str(), "wbx");
        if (!out) return fail("Could not write " + file.name);
        // done_bytes covers finished files and now the current one. With 300 MB in total, 100 MB
        // done, 50 MB now and 10 seconds gone, this reports 50 percent, 15 million bytes per
        // second and 10 seconds left. Testing total > so_far keeps the unsigned subtraction from
        // wrapping when more arrives than the manifest stated.
        Transfer transfer{out, nullptr, 0, &job, [&](std::uint64_t now) {
                              const std::uint64_t so_far = done_bytes + now;
                              const double seconds =
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                              const double speed = seconds > 0 ? so_far / seconds / 1e6 : 0.0;
                              const double left = speed > 0 && total > so_far ? (total - so_far) / (speed * 1e6) : 0.0;
                              job.update({{"downloaded_bytes", so_far},
                                          {"percentage", total ? 100.0 * so_far / total : 0.0},
                                          {"speed_mbps", speed},
                                          {"eta_seconds", left}});
                          }};
        job.update({{"current_file", file.name}});
        Status fetched = get(join(base, url_path(file.name)), transfer);
        // Closing flushes the buffered tail, so it must come before the digest is taken, and a
        // full disk may show only here. It also comes before the returns, so the handle is
        // released on failure.
        const bool closed = std::fclose(out) == 0;
        if (!fetched) return fetched;
        if (!closed) return fail("Could not write " + file.name);
        const std::string digest = TRY(file_sha256(destination));
        if (digest != file.sha256) return fail("The file " + file.name + " does not match its SHA-256 digest");
        done_bytes += file.size;
        job.update({{"files_completed", i + 1},
                    {"downloaded_bytes", done_bytes},
                    {"percentage", total ? 100.0 * done_bytes / total : 100.0}});
    }
    TRY(write_file_atomically(staging / kCompleteMark, "ok\n"));
    // A directory cannot be renamed over one that has files in it, so an earlier copy has to go
    // first.
    fs::remove_all(target, ec);
    fs::create_directories(target.parent_path(), ec);
    fs::rename(staging, target, ec);
    if (ec) return fail("Could not put the model in place: " + ec.message());
    job.update({{"percentage", 100.0}, {"current_file", ""}, {"eta_seconds", 0}});
    return success();
}

}  // namespace zorvs::backend
