// Skills and games: a Zorv's skills, and chess games in which a Zorv plays.
// The backend keeps every skill and game; these commands check identifiers
// (and a player's colour), forward and hand the reply back.
#include "bridge/guards.hpp"
#include "skills/entries.hpp"
#include "skills/records.hpp"

#include <string_view>

namespace zorvs::skills {

namespace {

using lib::Forward;

// A game command: user id, "--zorv-id", Zorv id, then its own flags; the
// master password only in the secrets.
Forward game(const char* backend_command) {
    return Forward(backend_command).id("userId", "user_id").flag("zorvId", "--zorv-id").secret("password");
}

// The builder checks the user id; the Zorv id, sent as a flag's value, and a
// player's colour are checked here in that order, before anything is sent.
// A refused request's secrets are wiped as it goes.
lib::CommandHandler game_command(Forward forward, std::string colour_key = {}, std::string colour_field = {}) {
    return [forward = std::move(forward), colour_key = std::move(colour_key),
            colour_field = std::move(colour_field)](shell::Invoke& call, const shell::AppHandlePtr& app) {
        const auto reply = [&]() -> Result<nlohmann::json> {
            Forward::Request request = TRY(forward.build(call));
            TRY(bridge::validate_identifier(request.args.at(2), "zorv_id"));
            if (!colour_key.empty()) {
                // Decoded by the builder already: present and a text.
                const std::string colour = TRY(shell::text_argument(call, colour_key));
                if (colour != "white" && colour != "black") return fail(colour_field + " must be 'white' or 'black'");
            }
            return lib::call_backend(std::move(request), app);
        }();
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.resolve(reply.value());
    };
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    // Skills: identified by user and Zorv alone, no secrets.
    registry.add("get_zorv_skills", Forward("get-zorv-skills")
                                        .id("userId", "user_id")
                                        .id("zorvId", "zorv_id")
                                        .reply_as<SkillsResponse>("Failed to parse get-zorv-skills response: "));
    registry.add("save_zorv_skills", Forward("save-zorv-skills")
                                         .id("userId", "user_id")
                                         .id("zorvId", "zorv_id")
                                         .text("skillsJson")
                                         .reply_as<SkillsResponse>("Failed to parse save-zorv-skills response: "));
    registry.add("add_skill_xp", Forward("add-skill-xp")
                                     .id("userId", "user_id")
                                     .id("zorvId", "zorv_id")
                                     .text("skillId")
                                     .integer("xpAmount", shell::ArgKind::Integer32)
                                     .optional_text("evidenceBlockId"));
    registry.add("unlock_skill",
                 Forward("unlock-skill").id("userId", "user_id").id("zorvId", "zorv_id").text("skillId"));

    // Game lifecycle.
    registry.add("start_game", game_command(game("start-game")
                                                .flag("gameType", "--game-type")
                                                .flag("opponentType", "--opponent-type")
                                                .flag("zorvColor", "--zorv-color")
                                                .optional_flag("opponentId", "--opponent-id")));
    registry.add("get_game_state", game_command(game("get-game-state")));
    registry.add("get_game_stats", game_command(game("get-game-stats").optional_flag("gameType", "--game-type")));
    registry.add("end_game",
                 game_command(game("end-game").flag("result", "--result").flag("termination", "--termination")));
    registry.add("abandon_game", game_command(game("abandon-game")));
    registry.add("add_game_chat",
                 game_command(game("add-game-chat").flag("message", "--message").flag("senderType", "--sender-type")));

    // Moves and draws.
    registry.add("make_move",
                 game_command(game("make-move").flag("chessMove", "--move").flag("playerType", "--player-type")));
    registry.add("request_zorv_move", game_command(game("request-zorv-move")));
    registry.add("offer_draw", game_command(game("offer-draw").flag("offeringPlayer", "--offering-player"),
                                            "offeringPlayer", "offering_player"));
    registry.add("respond_to_draw", game_command(game("respond-to-draw")
                                                     .boolean_flag("accepting", "--accepting")
                                                     .flag("respondingPlayer", "--responding-player"),
                                                 "respondingPlayer", "responding_player"));
    registry.add("resign_game", game_command(game("resign-game").flag("resigningPlayer", "--resigning-player"),
                                             "resigningPlayer", "resigning_player"));
}

}  // namespace zorvs::skills
