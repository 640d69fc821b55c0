// A Zorv's pictures: its avatar replaced by a cropped image, images from its
// conversations kept in its own folder, and the catalogue of traits its
// relationships are described with.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "agents/agent_commands.hpp"
#include "storage/session_proof.hpp"
#include "agents/avatar.hpp"
#include "agents/zorv_store.hpp"
#include "core/deadline.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// 16,777,216 bytes. It is applied twice: curl compares it with the announced length, and
// append_image with the bytes that arrive.
constexpr std::size_t kImageLimit = 16 * 1024 * 1024;
// Upper bound for the whole transfer; the time left for the request can shorten it.
constexpr long kDownloadSeconds = 30;

// ---- avatars ------------------------------------------------------------------

Result<json> update_zorv_avatar(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    // Checks both identifiers before zorv_id becomes part of a path below.
    Session session = TRY(open_zorv_owner(context.settings, request, args.positional(0), zorv_id));
    // The crop is checked before the folder is made or anything is copied.
    TRY(check_cropped_avatar(args.positional(2)));
    const fs::path directory = zorv_directory(session, zorv_id);
    TRY(ensure_private_directory(directory));
    // A new name for every change: the page caches images by their address.
    const std::string name = TRY(copy_avatar(args.positional(2), directory, "avatar-" + random_hex(4)));
    // From here on a new picture lies in the folder that no record names yet. The steps below
    // therefore test each result and leave through this lambda; TRY would return at once and leave
    // the copy behind.
    const auto discard = [&](const std::string& message) -> Result<json> {
        std::error_code error;
        fs::remove(directory / name, error);
        return fail(message);
    };

    Database& db = *session.db;
    // Remembered now but removed only after the commit: until then the stored record still names
    // the old picture.
    std::optional<std::string> previous;
    {
        // The inner block ends the transaction and its statements before old files are deleted.
        Transaction transaction(db);
        if (auto status = transaction.begin(); !status) return discard(status.error());
        auto select = db.prepare("SELECT record FROM zorvs WHERE zorv_id = ? AND state = 'active'");
        if (!select) return discard(select.error());
        select.value().bind(1, zorv_id);
        auto row = select.value().step();
        if (!row) return discard(row.error());
        // The row is looked for again under the lock, and only in the active state, since it may
        // have changed after open_zorv_owner looked.
        if (!row.value()) return discard(kZorvNotFound);
        std::optional<json> record = parse_json_text(select.value().text(0));
        if (!record || !record->is_object()) return discard("Stored record of " + zorv_id + " is damaged");
        // A record without an avatar, or with a null one, leaves previous unset, so there is
        // nothing to delete later.
        if (auto old = record->find("avatar_file"); old != record->end() && old->is_string()) {
            previous = old->get<std::string>();
        }
        (*record)["avatar_file"] = name;
        // The page prefers an address to the local file; the new picture is the local one.
        (*record)["avatar_url"] = nullptr;
        auto update = db.prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?");
        if (!update) return discard(update.error());
        update.value().bind(1, to_line(*record)).bind(2, zorv_id);
        if (auto status = update.value().run(); !status) return discard(status.error());
        if (auto status = transaction.commit(); !status) return discard(status.error());
    }
    // Only a plain name inside the Zorv's folder is ever removed.
    if (previous && *previous != name && previous->find('/') == std::string::npos && *previous != ".." &&
        *previous != ".") {
        // The record already names the new picture. A failed removal only leaves an unused file,
        // so the error is dropped and the command still succeeds.
        std::error_code error;
        fs::remove(directory / *previous, error);
    }
    {
        // The crop has served: it is not left in the temporary folder.
        std::error_code error;
        fs::remove(args.positional(2), error);
    }
    // The reply gives the full path, while the record keeps the bare file name, which is resolved
    // against the Zorv's folder.
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"avatar_local_path", (directory / name).string()},
                {"message", "Avatar updated"},
                {"error", nullptr}};
}

// ---- saved images -------------------------------------------------------------

struct Download {
    // Grows chunk by chunk and is moved into the Image once its content has been recognised.
    std::string body;
    // Tells a transfer stopped for its size from other write errors, which curl reports with the
    // same code.
    bool too_large = false;
};

// Curl's write callback, run once for each chunk. Returning fewer bytes than were offered makes
// curl abort the transfer. With 16,777,000 bytes held, a chunk of 400 would make 16,777,400, above
// the limit: the flag is set, 0 is returned and none of the chunk is kept.
size_t append_image(char* data, size_t size, size_t count, void* user) {
    auto& download = *static_cast<Download*>(user);
    const size_t length = size * count;
    if (download.body.size() + length > kImageLimit) {
        download.too_large = true;
        return 0;
    }
    download.body.append(data, length);
    return length;
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// "image/png; charset=x" -> "image/png", lower case.
std::string media_type(const char* header) {
    // Curl gives a null pointer when the reply had no content type; that becomes an empty string,
    // which the caller reports in its own words.
    std::string type = header == nullptr ? "" : header;
    // Without a semicolon find returns npos, and substr then keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return type;
}

// Expects the lower-case form made by media_type. Types outside this list, such as image/svg+xml,
// give no extension and so end the download with an error.
std::optional<std::string> extension_of_media_type(const std::string& type) {
    if (type == "image/png") return "png";
    if (type == "image/jpeg" || type == "image/jpg") return "jpg";
    if (type == "image/gif") return "gif";
    if (type == "image/webp") return "webp";
    return std::nullopt;
}

// What download_image hands to save_image: the content and the extension recognised from that
// content, without a leading dot.
struct Image {
    std::string bytes;
    std::string extension;
};

bool private_ipv4(std::uint32_t a) {
    const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) || in(0xA9FE0000, 16) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xE0000000, 4) || a == 0xFFFFFFFF;
}

// Loopback, link-local, private, shared, multicast and unspecified addresses,
// IPv4-mapped ones included.
bool private_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return private_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    }
    // A family that is neither IPv4 nor IPv6 counts as private, so an address that cannot be
    // judged is refused.
    if (address->sa_family != AF_INET6) return true;
    const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
    if (mapped && b[10] == 0xFF && b[11] == 0xFF) {
        return private_ipv4(static_cast<std::uint32_t>(b[12]) << 24 | static_cast<std::uint32_t>(b[13]) << 16 |
                            static_cast<std::uint32_t>(b[14]) << 8 | b[15]);
    }
    // Only the first fifteen bytes are tested here; the last one then tells the unspecified
    // address (0) from loopback (1).
    bool zero_prefix = true;
    for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    // Masks stand for prefix lengths: fc00::/7 ignores the lowest bit of the first byte, so 0xFD
    // matches as well. fe80::/10 looks at two bits of the second byte, so fe80 to febf match and
    // fec0 does not. A first byte of 0xFF is multicast.
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || b[0] == 0xFF;
}

// Shared between download_image and the socket callback for one transfer: allow_private goes in,
// refused comes out.
struct SocketGuard {
    bool allow_private = false;
    bool refused = false;
};

// Checked on every connection curl opens, redirects and each resolved address
// included, so neither a redirect nor a name that resolves inwards gets past it.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& guard = *static_cast<SocketGuard*>(user);
    if (!guard.allow_private && private_address(&address->addr)) {
        // Curl reports a refused socket as a failed connection; this flag lets download_image name
        // the real reason.
        guard.refused = true;
        return CURL_SOCKET_BAD;
    }
    // Curl owns the returned descriptor and closes it, since no close callback is set.
    return ::socket(address->family, address->socktype, address->protocol);
}

// Fetches one image into memory and returns it only after the scheme, the connection, the size,
// the status, the declared type and the content have all passed. Nothing is written to disk here.
Result<Image> download_image(const std::string& url, bool allow_private) {
    // Tested before curl sees the address, which would otherwise guess a scheme for text such as
    // "example.org/a.png".
    if (!starts_with_ascii_case(url, "http://") && !starts_with_ascii_case(url, "https://")) {
        return fail("Only http and https image addresses can be saved");
    }
    static std::once_flag once;
    // Global set-up should happen once per process, and older curl releases do not allow it to run
    // in two threads together; call_once makes later downloads wait for the first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The handle is released on each of the many returns below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("Could not create an HTTP client");
    Download download;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its time-outs, which would disturb other threads of the
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A redirect may not lead to another scheme (file://, ftp://) either.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
    // Cut to what is left of the request's time, as every outside call is.
    const auto within_request = [](long seconds) {
        // Curl wants milliseconds: 30 seconds are passed as 30,000, and within_deadline fits them
        // to the request. A remainder of zero or less is raised to 1, which times out almost at
        // once.
        const auto left = within_deadline(std::chrono::milliseconds(seconds * 1000));
        return std::max<long>(static_cast<long>(left.count()), 1L);  // 0 would mean none
    };
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, within_request(kDownloadSeconds));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, within_request(10L));
    // Works on a length the server announces. A reply without one is held to the same limit by the
    // count in append_image.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kImageLimit));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "zorvs-backend");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_image);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    // Curl keeps only pointers to this guard and to the download, so both must live until the
    // transfer has ended.
    SocketGuard guard{allow_private};
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &guard);
    const CURLcode result = curl_easy_perform(handle);
    // Looked at before the result code. The flag stays set once an address was refused, so a host
    // name with one private and one public address fails here even when curl went on to the public
    // one.
    if (guard.refused) return fail("Image download refused: the address is on this computer or a private network");
    const std::string too_large = "Image is larger than " + std::to_string(kImageLimit / (1024 * 1024)) + " MiB";
    // Has to come before the general error: an abort by append_image reaches this point as a plain
    // write error, whose text would not mention the size.
    if (download.too_large || result == CURLE_FILESIZE_EXCEEDED) return fail(too_large);
    if (result != CURLE_OK) return fail(std::string("Image download failed: ") + curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Curl counts a 404 page as a completed transfer, so the status needs its own test.
    if (status < 200 || status > 299) return fail("Image download failed: HTTP status " + std::to_string(status));
    // The text belongs to the curl handle and can be null; media_type copies it while the handle
    // is alive.
    char* header = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &header);
    const std::string type = media_type(header);
    const auto declared = extension_of_media_type(type);
    if (!declared)
        return fail("Not an image: the server sent " + (type.empty() ? std::string("no content type") : type));
    // The bytes decide, not only the header: the file is shown by the page later.
    const auto actual = detect_image_extension(download.body);
    if (!actual) return fail("Not an image: the content is no PNG, JPEG, GIF or WebP image");
    // The extension follows the content: a PNG served as image/jpeg is saved as png.
    return Image{std::move(download.body), *actual};
}

// Wall-clock time, which can repeat or step back, so the file name built from it also gets a
// random part.
std::int64_t now_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<json> save_image(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    // Ownership is settled before any network traffic starts.
    Session session = TRY(open_zorv_owner(context.settings, request, args.positional(0), zorv_id));
    // The folders are made only after this succeeded, so a failed download leaves no empty ones
    // behind.
    Image image = TRY(download_image(args.positional(2), context.settings.allow_private_downloads));
    const fs::path directory = zorv_directory(session, zorv_id) / "images";
    // The Zorv's own folder comes first, so that both levels are created as private directories.
    TRY(ensure_private_directory(directory.parent_path()));
    TRY(ensure_private_directory(directory));
    // The name is made from the time, a random part and the detected extension alone. Nothing of
    // the image's address gets into the path.
    const std::string filename = "image_" + std::to_string(now_milliseconds()) + "_" + random_hex(3) + "." +
                                 image.extension;
    TRY(write_file_atomically(directory / filename, image.bytes));
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"file_path", (directory / filename).string()},
                {"filename", filename},
                {"error", nullptr}};
}

// ---- traits -------------------------------------------------------------------

struct Trait {
    // The key under which the reply lists the trait, so it must be unique: a repeated id would
    // overwrite the earlier entry.
    const char* id;
    const char* name;
    const char* category;
    const char* description;
    const char* icon;
    const char* color;
    // One of "positive", "neutral" or "negative" in the table below.
    const char* polarity;
    // Set for exactly the negative entries of the table; a new negative trait needs both fields to
    // keep that pairing.
    bool is_warning;
};

// The warning traits are the ones the relationship view draws first, in red.
constexpr Trait kTraits[] = {
    {"trustworthy", "Trustworthy", "integrity", "Keeps confidences and follows through on what was said", "🛡️",
     "#22c55e", "positive", false},
    {"honest", "Honest", "integrity", "Says what is true, even when it is unwelcome", "💎", "#22c55e", "positive",
     false},
    {"reliable", "Reliable", "integrity", "Shows up and delivers consistently", "⚓", "#22c55e", "positive", false},
    {"loyal", "Loyal", "integrity", "Stands by the relationship over time", "🤝", "#22c55e", "positive", false},
    {"supportive", "Supportive", "social", "Offers help and encouragement", "🌱", "#10b981", "positive", false},
    {"empathetic", "Empathetic", "emotional", "Understands and shares how others feel", "💗", "#ec4899", "positive",
     false},
    {"generous", "Generous", "social", "Gives time, knowledge or help freely", "🎁", "#10b981", "positive", false},
    {"patient", "Patient", "emotional", "Stays calm when things take time", "⏳", "#06b6d4", "positive", false},
    {"curious", "Curious", "cognitive", "Asks questions and explores new ideas", "🔍", "#3b82f6", "positive", false},
    {"creative", "Creative", "cognitive", "Brings original ideas and approaches", "🎨", "#8b5cf6", "positive", false},
    {"analytical", "Analytical", "cognitive", "Reasons carefully from evidence", "🧠", "#3b82f6", "neutral", false},
    {"humorous", "Humorous", "communication", "Brings lightness and wit to conversations", "😄", "#f59e0b", "positive",
     false},
    {"direct", "Direct", "communication", "Speaks plainly and to the point", "🎯", "#64748b", "neutral", false},
    {"optimistic", "Optimistic", "emotional", "Expects good outcomes and looks for them", "☀️", "#f59e0b",
     "positive", false},
    {"reserved", "Reserved", "communication", "Shares little and takes time to open up", "🤫", "#64748b", "neutral",
     false},
    {"manipulative", "Manipulative", "integrity", "Steers others for its own ends by indirect means", "🕸️",
     "#ef4444", "negative", true},
    {"gaslighting", "Gaslighting", "integrity", "Makes others doubt their own memory or judgement", "🔥", "#ef4444",
     "negative", true},
    {"toxic", "Toxic", "social", "Leaves conversations worse than it found them", "☣️", "#ef4444", "negative",
     true},
    {"narcissistic", "Narcissistic", "social", "Centres everything on itself", "🪞", "#ef4444", "negative", true},
    {"passive-aggressive", "Passive-aggressive", "communication", "Expresses hostility indirectly", "😒", "#ef4444",
     "negative", true},
    {"controlling", "Controlling", "social", "Tries to dictate what others do", "🎛️", "#ef4444", "negative", true},
    {"two-faced", "Two-faced", "integrity", "Says one thing to some and another to others", "🎭", "#ef4444", "negative",
     true},
    {"deceptive", "Deceptive", "integrity", "Misleads on purpose", "🃏", "#ef4444", "negative", true},
    {"disloyal", "Disloyal", "integrity", "Drops commitments when it suits", "💔", "#ef4444", "negative", true},
    {"love-bombing", "Love-bombing", "emotional", "Overwhelms with attention to gain influence", "💣", "#ef4444",
     "negative", true},
    {"ghosting", "Ghosting", "communication", "Disappears without a word", "👻", "#ef4444", "negative", true},
    {"breadcrumbing", "Breadcrumbing", "communication", "Keeps others hooked with scraps of attention", "🍞", "#ef4444",
     "negative", true},
    {"jealous", "Jealous", "emotional", "Resents others' relationships or success", "💚", "#ef4444", "negative", true},
    {"petty", "Petty", "emotional", "Holds on to small grievances", "🐜", "#ef4444", "negative", true},
    {"condescending", "Condescending", "communication", "Talks down to others", "🧐", "#ef4444", "negative", true},
    {"antagonistic", "Antagonistic", "social", "Picks fights and opposes by habit", "⚔️", "#ef4444", "negative",
     true},
};

Result<json> get_trait_definitions(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    // The session itself is not used. The call is there for its checks, so the catalogue goes only
    // to an account that holds the Zorv, though its content is the same for all.
    TRY(open_zorv_owner(context.settings, request, args.positional(0), args.positional(1)));
    json traits = json::object();
    for (const Trait& trait : kTraits) {
        traits[trait.id] = {{"name", trait.name},
                            {"category", trait.category},
                            {"description", trait.description},
                            {"icon", trait.icon},
                            {"color", trait.color},
                            {"polarity", trait.polarity},
                            {"is_warning", trait.is_warning}};
    }
    return json{{"success", true}, {"traits", traits}, {"error", nullptr}};
}

}  // namespace

// Common entry of the image and trait commands. Both identifiers are checked before the account is
// opened, and the schema is ensured before the first query needs its tables. The caller receives
// the open session and goes on using its database.
Result<Session> open_zorv_owner(const Settings& settings, const Request& request, const std::string& user_id,
                                const std::string& zorv_id) {
    TRY(check_identifier(user_id, "user_id"));
    TRY(check_identifier(zorv_id, "zorv_id"));
    Session session = TRY(open_account_for(settings, request, user_id));
    TRY(ensure_schema(*session.db));
    const bool exists = TRY(zorv_exists(*session.db, zorv_id));
    if (!exists) return fail(kZorvNotFound);
    return session;
}

void register_zorv_image_commands(CommandRegistry& registry) {
    registry.add("update-zorv-avatar", update_zorv_avatar);
    registry.add("save-image", save_image);
    registry.add("get-trait-definitions", get_trait_definitions);
}

}  // namespace zorvs::backend
