/*
 * Turns four requests to the pinning service and its gateway into Results. The three account calls
 * share one path: build a request with a bearer header, send it, turn a failing status into text
 * through service_error, then read the answer defensively. fetch takes another path and no token:
 * it streams the body through a hash check into an unlinked file and hands the bytes back once the
 * check has passed. CIDs pass valid_cid both before they enter a URL and when they come back from
 * the service. No state is kept between calls.
 */
#include "backups/pinata.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backups/cid.hpp"
#include "net/http.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::pinata {

namespace {

using nlohmann::json;

// Also the limit for fetch, since both calls move whole files; unpin shares the shorter list limit
// below.
constexpr long kUploadTimeoutSeconds = 240;
constexpr long kListTimeoutSeconds = 25;

// The finished header line contains the token, so it is held as a SecretString just as the token
// is.
std::vector<SecretString> bearer(const SecretString& token) {
    std::vector<SecretString> headers;
    headers.emplace_back("Authorization: Bearer " + token.reveal());
    return headers;
}

// The service's own complaint, when it gives one, else the status.
std::string service_error(const HttpResponse& response) {
    std::string detail;
    // A body that is not a JSON object leaves the detail empty, and the message then carries the
    // status alone.
    if (auto parsed = parse_json_text(response.body); parsed && parsed->is_object()) {
        const json& body = *parsed;
        // A present "error" member wins: "message" is not looked at, even if the error has no
        // readable text. For {"error": {"reason": "A", "details": "B"}} the detail is B, because
        // details is tried before reason.
        if (body.contains("error")) {
            const json& error = body["error"];
            if (error.is_string()) detail = error.get<std::string>();
            else if (error.is_object() && error.contains("details") && error["details"].is_string())
                detail = error["details"].get<std::string>();
            else if (error.is_object() && error.contains("reason") && error["reason"].is_string())
                detail = error["reason"].get<std::string>();
        } else if (body.contains("message") && body["message"].is_string()) {
            detail = body["message"].get<std::string>();
        }
    }
    if (response.status == 401 || response.status == 403)
        return "Pinata refused the API key" + (detail.empty() ? std::string() : ": " + detail);
    return "Pinata answered HTTP " + std::to_string(response.status) + (detail.empty() ? "" : ": " + detail);
}

// A file no other process can open: unlinked from the start where the system
// allows it, else at once after it is made. It goes away with its descriptor.
class PrivateFile {
public:
    // With O_TMPFILE the path names the directory, and the kernel makes a file there that has no
    // name. Not every file system supports it, so a failure leads to the named file below.
    static Result<PrivateFile> create(const std::filesystem::path& directory) {
        PrivateFile file;
        file.fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (file.fd_ < 0) {
            std::string name = (directory / ("fetch-XXXXXX")).string();
            // mkostemp writes the chosen name over the X's in place, which is why it gets a
            // mutable buffer and why the unlink that follows finds the right file.
            file.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (file.fd_ < 0) return fail(std::string("Cannot make a file for the download: ") + std::strerror(errno));
            ::unlink(name.c_str());
        }
        return file;
    }
    // Hands the descriptor over and leaves -1 behind, so a single destructor closes it. The byte
    // count is not carried over: a file is moved before its first write, as create does.
    PrivateFile(PrivateFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PrivateFile& operator=(PrivateFile&&) = delete;
    ~PrivateFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // write may take part of the bytes: if 6 of 10 are accepted, the next turn offers the
            // remaining 4. A result of zero counts as failure, which keeps the loop from spinning
            // without progress.
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
            // Counts what really reached the file; read_all sizes its buffer by it.
            size_ += static_cast<std::size_t>(written);
        }
        return true;
    }
    // Everything written, read back into one buffer of exactly its size.
    Result<std::string> read_all() const {
        std::string bytes(size_, '\0');
        std::size_t done = 0;
        while (done < size_) {
            // pread names its own offset, so the file position, which the writes left at the end,
            // does not matter and needs no seek.
            const ssize_t got = ::pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ends before size_ bytes, and that is a failure rather than a
            // shorter result.
            if (got <= 0) return fail("Cannot read the download back");
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

private:
    PrivateFile() = default;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Beside the user data rather than in a temporary folder that may live in memory.
std::filesystem::path download_directory(const Settings& settings) {
    // Falls back to the system's temporary folder when no data root is set or it cannot be
    // prepared.
    if (!settings.data_root.empty() && ensure_private_directory(settings.data_root)) return settings.data_root;
    std::error_code error;
    return std::filesystem::temp_directory_path(error);
}

// A missing member and one of another type both read as empty, so callers have one case to test
// and no JSON exception to handle.
std::string text_member(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool valid_cid(const std::string& cid) {
    // Checks the shape and decodes nothing. Lengths 10 and 128 both pass; the empty string, which
    // text_member gives for a missing member, fails here.
    if (cid.size() < 10 || cid.size() > 128) return false;
    for (const char c : cid) {
        // isalnum is undefined for negative values, which a plain char above 0x7f can be; hence
        // the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

Result<std::string> pin_file(const Settings& settings, const SecretString& token, const std::string& name,
                             std::string_view bytes, const std::string& kind) {
    HttpRequest request{join_url(settings.pinata_api_url, "/pinning/pinFileToIPFS"), bearer(token),
                        kUploadTimeoutSeconds};
    // The inner double braces matter: they make an object such as {"zorvs_backup": "account"},
    // where single ones would make an array of two strings. list_pins reads the kind back from
    // this same place.
    const json metadata = {{"name", name}, {"keyvalues", {{kKindKey, kind}}}};
    const std::vector<FormPart> parts = {
        {"file", std::string(bytes), name, "application/octet-stream"},
        {"pinataMetadata", metadata.dump(), "", "application/json"},
        {"pinataOptions", json{{"cidVersion", 1}}.dump(), "", "application/json"},
    };
    auto response = http_post_form(request, parts);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    auto parsed = parse_json_text(response.value().body);
    // An unreadable answer, a missing hash and a hash of the wrong type all become the empty
    // string, which the next check refuses.
    const std::string cid = parsed && parsed->is_object() ? text_member(*parsed, "IpfsHash") : std::string();
    if (!valid_cid(cid)) return fail("Pinata's answer names no valid CID");
    return cid;
}

Status unpin(const Settings& settings, const SecretString& token, const std::string& cid) {
    if (!valid_cid(cid)) return fail("Not a CID: " + cid);
    HttpRequest request{join_url(settings.pinata_api_url, "/pinning/unpin/" + cid), bearer(token), kListTimeoutSeconds};
    auto response = http_delete(request);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    // Must come before the range check, which would report 404 as an error. Unpinning the same CID
    // twice therefore succeeds.
    if (response.value().status == 404) return success();
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    return success();
}

Result<std::vector<Pin>> list_pins(const Settings& settings, const SecretString& token) {
    // Requests a single page of up to 1000 pins.
    HttpRequest request{join_url(settings.pinata_api_url, "/data/pinList?status=pinned&pageLimit=1000"), bearer(token),
                        kListTimeoutSeconds};
    auto response = http_get(request);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    auto parsed = parse_json_text(response.value().body);
    // The order of the tests matters: indexing by name throws on a value that is not an object, so
    // that is ruled out first.
    if (!parsed || !parsed->is_object() || !parsed->contains("rows") || !(*parsed)["rows"].is_array())
        return fail("Pinata's pin list could not be read");
    std::vector<Pin> pins;
    for (const json& row : (*parsed)["rows"]) {
        if (!row.is_object()) continue;
        Pin pin;
        pin.cid = text_member(row, "ipfs_pin_hash");
        // Rows without a usable CID are left out and do not fail the list, so each pin returned
        // can go straight to unpin or fetch.
        if (!valid_cid(pin.cid)) continue;
        pin.date = text_member(row, "date_pinned");
        // A size that is missing or not an integer leaves the default of 0.
        if (auto size = row.find("size"); size != row.end() && size->is_number_integer()) pin.size_bytes = *size;
        if (auto metadata = row.find("metadata"); metadata != row.end() && metadata->is_object()) {
            pin.name = text_member(*metadata, "name");
            if (auto values = metadata->find("keyvalues"); values != metadata->end() && values->is_object())
                pin.kind = text_member(*values, kKindKey);
        }
        pins.push_back(std::move(pin));
    }
    return pins;
}

Result<std::string> fetch(const Settings& settings, const std::string& cid, std::size_t limit) {
    if (!valid_cid(cid)) return fail("Not a valid IPFS CID: " + cid);
    // Comes before the file and the request, so a CID no verifier can be made for costs neither.
    // The parameter cid does not hide the namespace, as a name before :: is not looked up among
    // variables.
    cid::Verifier verifier = TRY(cid::Verifier::create(cid));
    // The body goes to disk as it comes and is hashed on the way, so a gateway
    // sending more than it should costs no memory; only content that is what
    // its CID names is read back.
    PrivateFile file = TRY(PrivateFile::create(download_directory(settings)));
    // Borrows verifier and file by reference, so both must outlive the request. The hash sees the
    // pieces in the order they are written.
    const BodyChunk take = [&](std::string_view piece) {
        verifier.update(piece);
        return file.write(piece);
    };
    // The empty header list keeps the API token away from the gateway.
    HttpRequest request{join_url(settings.ipfs_gateway_url, "/ipfs/" + cid), {}, kUploadTimeoutSeconds, limit};
    auto response = http_get_streamed(request, take, "the download could not be written to disk");
    if (!response) return fail("Cannot fetch " + cid + " from the IPFS gateway: " + response.error());
    // Nothing but 200 will do, since another success status, such as 206, need not carry the whole
    // file. An error page has by now been written to the file too, and goes when the file closes.
    if (response.value().status != 200)
        return fail("The IPFS gateway answered HTTP " + std::to_string(response.value().status) + " for " + cid);
    // Has to stand before read_all: on a mismatch the function returns here, and the unverified
    // bytes never reach the caller.
    TRY(verifier.finish());
    return file.read_all();
}

}  // namespace zorvs::backend::pinata
