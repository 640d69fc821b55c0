/*
 * Fetches an update archive into the updates directory and checks its SHA-256. A download takes
 * its size limit from the sizes recorded earlier by URL, then http_get drives two handlers that
 * judge the response, open the file, write the chunks and report progress. Verification hashes the
 * stored file and, on a match, can record its canonical path and digest. Announced sizes and
 * verified archives are each guarded by their own mutex, and a size must be recorded before the
 * download that should obey it starts.
 */
#include "bridge/updates/download.hpp"

#include "bridge/text.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zorvs::bridge::updates {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressStep = 102400;
constexpr auto kDownloadTimeout = std::chrono::seconds(3600);

std::mutex g_sizes_mutex;
std::map<std::string, std::uint64_t> g_announced_sizes;
std::atomic<std::uint64_t> g_ceiling{kDownloadCeiling};

// Unset and not valid UTF-8 are treated alike, so the caller falls through to its next choice; an
// empty value is returned as it is.
std::optional<std::string> usable_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

fs::path data_dir() {
    if (auto xdg = usable_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return *xdg;
    std::string home = ".";
    if (auto h = usable_variable("HOME")) home = *h;
    else if (auto p = usable_variable("USERPROFILE")) home = *p;
    return fs::path(home) / ".local" / "share";
}

// write may take only part of the data, so the view shrinks by what was accepted until nothing is
// left. The error is set only when this returns false.
bool write_all(int fd, std::string_view data, int& error) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Owns one descriptor, with -1 for none, and closes it on destruction or replacement. Copying is
// off because two owners would close the same number twice. Do not pass reset the descriptor it
// already holds: it would be closed and then kept.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

void remember_announced_size(const std::string& url, std::uint64_t size) {
    std::lock_guard lock(g_sizes_mutex);
    g_announced_sizes[url] = size;
}

std::optional<std::uint64_t> announced_size(const std::string& url) {
    std::lock_guard lock(g_sizes_mutex);
    const auto found = g_announced_sizes.find(url);
    if (found == g_announced_sizes.end()) return std::nullopt;
    return found->second;
}

void set_download_ceiling_for_testing(std::uint64_t bytes) { g_ceiling = bytes; }

Result<fs::path> get_updates_dir() {
    const fs::path dir = data_dir() / "Zorvs" / "updates";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create updates directory: " + errno_text(ec.value()));
    return dir;
}

// The last slash counts even inside a query: a.tgz?p=x/y is stored as y.
std::string download_file_name(const std::string& url) {
    const auto slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    return name.empty() ? std::string("zorvs-update.tar.gz") : name;
}

nlohmann::json to_json(const HeavyUpdateProgress& progress) {
    return nlohmann::json{{"downloaded", progress.downloaded}, {"total", progress.total}};
}

std::optional<HeavyUpdateProgress> ProgressCounter::add(std::uint64_t chunk_length) {
    downloaded_ += chunk_length;
    // The remainder is smaller than the chunk when the chunk reached or passed a multiple. From
    // 102,000 a chunk of 1,000 gives 103,000, remainder 600, so an event; a chunk of 300 gives
    // 102,300, remainder 102,300, so none. A total of 0 never matches once bytes have arrived.
    if (downloaded_ % kProgressStep < chunk_length || downloaded_ == total_)
        return HeavyUpdateProgress{downloaded_, total_};
    return std::nullopt;
}

Result<std::string> download_heavy_update(const std::string& url, const fs::path& updates_dir,
                                          const ProgressSink& progress, TransportPolicy policy) {
    const fs::path path = updates_dir / download_file_name(url);
    // symlink_status looks at a link itself, so even a dangling one is found, and unlink removes
    // the link and not its target. Without this step the open below could write through it.
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && ::unlink(path.c_str()) != 0)
        return fail("Failed to remove old download: " + errno_text(errno));

    // http_get reports only that a handler stopped it; this keeps the reason for the switch below.
    enum class Stop { None, Status, Create, Write, TooLarge } stop = Stop::None;
    const std::uint64_t bound = announced_size(url).value_or(g_ceiling.load());
    std::uint64_t written = 0;
    long status = 0;
    int error = 0;
    FileDescriptor file;
    std::optional<ProgressCounter> counter;
    HttpHandlers handlers;
    handlers.on_response = [&](const HttpResponse& response) {
        status = response.status;
        if (response.status < 200 || response.status > 299) {
            stop = Stop::Status;
            return false;
        }
        // A missing length counts as 0 and passes here; on_chunk then enforces the bound. The file
        // is opened after these checks, so a refused response creates none.
        if (response.content_length.value_or(0) > bound) {
            stop = Stop::TooLarge;
            return false;
        }
        counter.emplace(response.content_length.value_or(0));
        file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file.get() < 0) {
            error = errno;
            stop = Stop::Create;
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // The bytes written never exceed the bound, so the subtraction cannot wrap, whereas adding
        // the chunk size first could. With a bound of 1,000 and 900 written, a chunk of 150 is
        // refused before any of it is written.
        if (chunk.size() > bound - written) {
            stop = Stop::TooLarge;
            return false;
        }
        written += chunk.size();
        if (!write_all(file.get(), chunk, error)) {
            stop = Stop::Write;
            return false;
        }
        if (auto event = counter->add(chunk.size()); event && progress) progress(*event);
        return true;
    };
    const HttpResult result = http_get(url, kDownloadTimeout, policy, handlers);
    switch (result.outcome) {
        case HttpOutcome::RequestFailed: return fail("Download failed: " + result.error);
        case HttpOutcome::BodyFailed: return fail("Download stream error: " + result.error);
        // When the announced length was already too large, no file was opened and the unlink finds
        // nothing.
        case HttpOutcome::Stopped:
            if (stop == Stop::TooLarge) {
                // What came is not the archive; nothing of it is kept.
                file.reset(-1);
                ::unlink(path.c_str());
                return fail("Download stream error: the download is larger than " + std::to_string(bound) + " bytes");
            }
            if (stop == Stop::Status) return fail("Download server returned status: " + status_text(status));
            if (stop == Stop::Create) return fail("Failed to create download file: " + errno_text(error));
            return fail("Failed to write download data: " + errno_text(error));
        case HttpOutcome::Complete: break;
    }
    file.reset(-1);
    return path_text(path);
}

Result<Sha256Digest> sha256_file(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail("Failed to open file for verification: " + errno_text(errno));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to read file for hashing: " + errno_text(errno));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    Sha256Digest digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

std::string to_hex(const Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        // High half first: 0xAF gives "af", and the 32 bytes give 64 lower-case digits, which is
        // why the expected text is lower-cased before comparing.
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

void VerifiedArchives::remember(const fs::path& canonical_path, const Sha256Digest& digest) {
    std::lock_guard lock(mutex_);
    digests_[canonical_path] = digest;
}

// Paths are compared as given, so the caller must pass a canonical one. The digest is returned as
// a copy, which stays valid after the lock is released.
std::optional<Sha256Digest> VerifiedArchives::find(const fs::path& canonical_path) const {
    std::lock_guard lock(mutex_);
    auto it = digests_.find(canonical_path);
    if (it == digests_.end()) return std::nullopt;
    return it->second;
}

void VerifiedArchives::forget(const fs::path& canonical_path) {
    std::lock_guard lock(mutex_);
    digests_.erase(canonical_path);
}

VerifiedArchives& verified_archives() {
    // Never deleted, so threads still running while the process exits can go on using it.
    static auto* archives = new VerifiedArchives;
    return *archives;
}

Result<bool> verify_heavy_update(const fs::path& path, const std::string& expected_sha256, const fs::path& updates_dir,
                                 VerifiedArchives& verified) {
    const auto digest = TRY(sha256_file(path));
    std::string expected = expected_sha256;
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool match = to_hex(digest) == expected;
    if (match) {
        std::error_code ec;
        const fs::path file = fs::canonical(path, ec);
        // The second lookup runs only when the first succeeded; otherwise it could clear the first
        // error. Both paths have their links resolved, so a link in the directory to a file
        // elsewhere does not qualify, nor does a file in a subdirectory. Failing here does not
        // change the answer returned.
        const fs::path dir = ec ? fs::path() : fs::canonical(updates_dir, ec);
        if (!ec && file.parent_path() == dir) verified.remember(file, digest);
    }
    return match;
}

}  // namespace zorvs::bridge::updates
