// The peer conversation commands: sessions, conversation turns, blocks from
// the hub and the signer for the hub. Only the user id (and the answering
// Zorv's id where there is one) is checked; session ids, lists and block JSON
// go on exactly as the page sent them, each flag and value as two elements.
#include "relationships/command_groups.hpp"
#include "relationships/records.hpp"

#include <string>

namespace zorvs::relationships {
namespace {

using lib::Forward;

// Builds the text each typed command passes to reply_as along with its record type. For
// "get-p2p-sessions" it gives "Failed to parse get-p2p-sessions response: ", with the closing
// colon and space leaving room for a detail to follow. The backend name is written out again at
// each call, so renaming a command means changing both places.
std::string prefix_for(const std::string& backend_command) {
    return "Failed to parse " + backend_command + " response: ";
}

// Starts every chain in this group, directly or through for_user_and_zorv, so each command here
// takes a user id. The first name is the page's spelling and the second is the snake_case one.
Forward for_user(const char* backend_command) { return Forward(backend_command).id("userId", "user_id"); }

// Extends for_user instead of starting a new Forward, so the user id is always declared before the
// Zorv id. The conversation commands that name no single answering Zorv use for_user alone.
Forward for_user_and_zorv(const char* backend_command) { return for_user(backend_command).id("zorvId", "zorv_id"); }

}  // namespace

// Each entry pairs the page's snake_case command name with the backend's hyphenated one. A chain
// that ends in reply_as has its reply read into a record. A chain without it has none, so a change
// in the shape of that reply goes unnoticed here. The password is declared through secret in every
// chain and is given no flag name, unlike the other values.
void register_p2p_commands(lib::CommandRegistry& registry) {
    // Sessions.
    registry.add("create_p2p_session", for_user_and_zorv("create-p2p-session")
                                           .flag("localZorvs", "--local-zorv-ids")
                                           .flag("remoteCommitments", "--remote-commitments")
                                           .flag("topic", "--topic")
                                           .secret("password")
                                           .reply_as<P2PSessionResponse>(prefix_for("create-p2p-session")));
    // Nothing narrows the query: the two ids and the password are its whole input.
    registry.add("get_p2p_sessions", for_user_and_zorv("get-p2p-sessions")
                                         .secret("password")
                                         .reply_as<P2PSessionsResponse>(prefix_for("get-p2p-sessions")));

    // Conversation turns: the backend's JSON goes to the page as it came.
    registry.add("start_p2p_conversation", for_user("start-p2p-conversation")
                                               .flag("localZorvs", "--local-zorv-ids")
                                               .flag("remoteConnections", "--remote-connections")
                                               .flag("sessionId", "--session-id")
                                               .flag("initialPrompt", "--initial-prompt")
                                               .secret("password"));
    // Takes a conversationId where the start command takes an initialPrompt, because the
    // conversation must already exist by this point.
    registry.add("continue_p2p_conversation", for_user("continue-p2p-conversation")
                                                  .flag("conversationId", "--conversation-id")
                                                  .flag("sessionId", "--session-id")
                                                  .flag("localZorvs", "--local-zorv-ids")
                                                  .flag("remoteConnections", "--remote-connections")
                                                  .secret("password"));
    registry.add("send_p2p_user_message", for_user("send-p2p-user-message")
                                              .flag("conversationId", "--conversation-id")
                                              .flag("sessionId", "--session-id")
                                              .flag("message", "--message")
                                              .flag("localZorvs", "--local-zorv-ids")
                                              .flag("remoteConnections", "--remote-connections")
                                              .secret("password"));
    // blockData is an ordinary flag value, so the block's JSON is not parsed here. The commitment
    // of its sender travels beside it as a separate value.
    registry.add("inject_p2p_block", for_user("inject-p2p-block")
                                         .flag("conversationId", "--conversation-id")
                                         .flag("sessionId", "--session-id")
                                         .flag("blockData", "--block-data")
                                         .flag("fromCommitment", "--from-commitment")
                                         .flag("localZorvs", "--local-zorv-ids")
                                         .flag("remoteConnections", "--remote-connections")
                                         .secret("password"));
    // The page's key "context" becomes --conversation-context. Flag names are not derived from
    // keys (localZorvs likewise becomes --local-zorv-ids), so both spellings must be given.
    registry.add("process_p2p_message", for_user_and_zorv("process-p2p-message")
                                            .flag("fromName", "--from-name")
                                            .flag("fromCommitment", "--from-commitment")
                                            .flag("message", "--message")
                                            .flag("context", "--conversation-context")
                                            .secret("password")
                                            .reply_as<ProcessP2PMessageResponse>(prefix_for("process-p2p-message")));

    // The hub can only tell who speaks by a signature from the speaking Zorv's key.
    registry.add("sign_p2p_hub_message", for_user_and_zorv("sign-p2p-hub-message")
                                             .flag("purpose", "--purpose")
                                             .flag("sessionId", "--session-id")
                                             .flag("content", "--content")
                                             .flag("timestamp", "--timestamp")
                                             .flag_unless_blank("conversationId", "--conversation-id")
                                             .secret("password"));
}

}  // namespace zorvs::relationships
