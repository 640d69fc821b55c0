// Avatars, saved images and the trait catalogue of one Zorv. Every id names
// the backend's rows and folders, so each passes the identifier rule here,
// including the ones the page would have sent on unchecked.
#include "agents/avatar_files.hpp"
#include "agents/command_groups.hpp"
#include "agents/records.hpp"

namespace zorvs::agents {
namespace {

using lib::Forward;

// The page hands over the path save_cropped_avatar returned; anything else
// (another user's file, a link to a secret) never reaches the backend.
void update_zorv_avatar(shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward = Forward("update-zorv-avatar").id("userId").id("zorvId", "zorv_id").text("avatarPath");
    call.resolver.answer([&]() -> Result<nlohmann::json> {
        Forward::Request request = TRY(forward.build(call));
        TRY(check_avatar_source(request.args.at(2)));
        return lib::call_backend(std::move(request), app);
    }());
}

void save_cropped_avatar_command(shell::Invoke& call, const shell::AppHandlePtr&) {
    call.resolver.answer([&]() -> Result<nlohmann::json> {
        const std::string base64 = TRY(shell::text_argument(call, "base64Data"));
        return nlohmann::json(TRY(save_cropped_avatar(base64)));
    }());
}

}  // namespace

void register_avatar_commands(lib::CommandRegistry& registry) {
    registry.add("update_zorv_avatar", update_zorv_avatar);
    registry.add("save_cropped_avatar", save_cropped_avatar_command);
    registry.add("save_image", Forward("save-image")
                                   .id("userId")
                                   .id("zorvId", "zorv_id")
                                   .text("imageUrl")
                                   .reply_as<SaveImageResponse>("Failed to parse save-image response: "));
    registry.add("upload_avatar_to_ipfs",
                 Forward("upload-avatar-to-ipfs")
                     .id("userId")
                     .id("zorvId", "zorv_id")
                     .secret("password")
                     .reply_as<UploadAvatarToIpfsResponse>("Failed to parse upload-avatar-to-ipfs response: "));
    registry.add(
        "get_trait_definitions",
        Forward("get-trait-definitions").id("userId").id("zorvId", "zorv_id").reply_as<TraitsResponse>("Parse error: "));
}

}  // namespace zorvs::agents
