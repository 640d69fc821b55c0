// upload-avatar-to-ipfs: a Zorv's avatar image pinned through the account's
// Pinata key, with the same client as the backups; the CID is kept in the
// Zorv's record.
#include <filesystem>

#include "agents/zorv_store.hpp"
#include "backups/pinata.hpp"
#include "backups/zorv_backups.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "net/http.hpp"
#include "storage/database.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the avatar commands accept as an image.
constexpr std::size_t kAvatarLimit = 10 * 1024 * 1024;
constexpr const char* kAvatarKind = "avatar";

// Works in two halves: the image is found, read and pinned first, and only then is the CID written
// to the row. A failure before the pin returns leaves the stored record untouched.
Result<json> upload_avatar_to_ipfs(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    TRY(check_identifier(user_id, "user_id"));
    TRY(check_identifier(zorv_id, "zorv_id"));
    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    const json record = TRY(load_zorv_record(session, zorv_id));
    // The loaded record carries null for an absent path, so the type is tested before the text is
    // taken. Anything but a string becomes an empty path and is refused below.
    const std::string path = record.value("avatar_local_path", json()).is_string()
                                 ? record["avatar_local_path"].get<std::string>()
                                 : std::string();
    if (path.empty()) return fail("The Zorv has no avatar image to upload: choose one first");
    const SecretString token = TRY(pinata_token(session));
    // A failed read returns here, before anything is sent.
    auto bytes = read_small_file(path, kAvatarLimit);
    if (!bytes) return fail("Cannot read the avatar image: " + bytes.error());
    // The extension comes from the local file: Zorv z1 with a .png image is pinned as
    // zorv-avatar-z1.png, and a file without an extension adds nothing.
    const std::string name = "zorv-avatar-" + zorv_id + fs::path(path).extension().string();
    const std::string cid = TRY(pinata::pin_file(context.settings, token, name, bytes.value(), kAvatarKind));

    {
        // Opened only after the upload, so no transaction is held during the network call. The row
        // is read again inside it because it may have changed or gone in the meantime.
        Transaction transaction(*session.db);
        TRY(transaction.begin());
        auto select = TRY(session.db->prepare("SELECT record FROM zorvs WHERE zorv_id = ?"));
        select.bind(1, zorv_id);
        if (!TRY(select.step())) return fail("Zorv not found: " + zorv_id);
        // The stored JSON is edited, not the record loaded above. That one holds the opened
        // genesis prompt and computed fields, and writing it back would put the prompt unsealed
        // into the record column.
        std::optional<json> stored = parse_json_text(select.text(0));
        if (!stored || !stored->is_object()) return fail("Stored record of " + zorv_id + " is damaged");
        (*stored)["avatar_ipfs_cid"] = cid;
        auto update = TRY(session.db->prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?"));
        update.bind(1, to_line(*stored)).bind(2, zorv_id);
        TRY(update.run());
        TRY(transaction.commit());
    }
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"zorv_name", record.value("name", json()).is_string() ? record["name"] : json(nullptr)},
                {"avatar_ipfs_cid", cid},
                {"ipfs_gateway_url", join_url(context.settings.ipfs_gateway_url, "/ipfs/" + cid)},
                {"message", "Avatar uploaded to IPFS"},
                {"error", nullptr}};
}

}  // namespace

void register_avatar_upload_command(CommandRegistry& registry) {
    registry.add("upload-avatar-to-ipfs", upload_avatar_to_ipfs);
}

}  // namespace zorvs::backend
