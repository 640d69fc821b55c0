// Chess games in which a Zorv plays: against its owner or against another of
// the owner's Zorvs. The engine judges every move and plays the Zorvs' moves
// at a strength set by their chess skill; their remarks come from their own
// models. Every command carries the master password and names a Zorv of the
// signed-in account.
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include <sodium.h>

#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "core/args.hpp"
#include "games/register.hpp"
#include "core/registry.hpp"
#include "games/chess.hpp"
#include "games/store.hpp"
#include "skills/skills.hpp"
#include "storage/clock.hpp"

namespace zorvs::backend {

namespace {

using games::EngineLease;
using games::Position;
using games::Verdict;

// A remark is fetched while the user's lock is held, so a larger value lets a slow model keep that
// user's other game commands waiting longer.
constexpr long kRemarkTimeoutSeconds = 20;
// The Zorv considers a draw fair when it is not ahead by more than this.
constexpr int kAcceptDrawBelowCentipawns = 30;
// A Zorv offers a draw itself only in a long, level game.
constexpr int kOfferDrawAfterPlies = 80;
// Compared with the absolute score, so a Zorv slightly behind offers as readily as one slightly
// ahead: -15 and 15 both qualify, 16 does not.
constexpr int kOfferDrawWithinCentipawns = 15;
// Counted from `last_zorv_offer_ply`, which both sides share when two Zorvs play. An offer made at
// ply 80 rules out the next one until ply 100.
constexpr int kPliesBetweenOffers = 20;

// A refusal the page can show. It travels as a successful Result holding `success: false`, unlike
// `fail` and TRY, which hand back an error in place of a reply.
json failed(const std::string& error) { return {{"success", false}, {"error", error}}; }

// A missing key, a null and a value that is not a string all give an empty string, so fields such
// as `result`, null while a game runs, can be read without a check first.
std::string text_of(const json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Anything but "white" gives "white", so a colour taken from a request has to be checked before it
// gets here.
std::string other_colour(const std::string& colour) { return colour == "white" ? "black" : "white"; }
// The side to move is the second field of a FEN, so the one character after the first space
// decides: "... w KQkq - 0 1" gives white. Text without a space also gives white.
std::string colour_to_move(const std::string& fen) {
    const auto space = fen.find(' ');
    return space != std::string::npos && fen.compare(space + 1, 1, "b") == 0 ? "black" : "white";
}
// `at` throws when the key is absent, so `colour` must be exactly "white" or "black".
const json& player(const json& game, const std::string& colour) { return game.at(colour + "_player"); }
bool is_human(const json& game, const std::string& colour) { return text_of(player(game, colour), "type") == "human"; }

// Game commands of one user run one at a time: a resent request waits for the
// first and then finds its answer.
std::mutex& user_lock(const std::string& user_id) {
    // Guards the map alone. It is released on return, and the caller then locks the user's own
    // mutex, so one user's long command does not hold up another's.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[user_id];
    // Entries are not removed, which keeps the returned reference valid after `guard` is released.
    // Erasing one while a command holds or awaits it would leave that command with a dead mutex.
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// What a command body works with. It lives in `with_call` for as long as the body runs, so bodies
// may capture and use it by reference but must not keep it.
struct Call {
    Session session;
    std::string user_id;
    std::string zorv_id;
    ParsedArgs args;
};

// The account opened with its password, and the Zorv found in it.
Result<std::variant<Call, json>> open_call(const Context& context, const Request& request) {
    using Opened = std::variant<Call, json>;
    ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string user_id = args.positional(0);
    const auto zorv_id = args.flag("--zorv-id");
    // Arguments are checked before the account is unlocked, so a malformed request ends without
    // opening the database.
    if (!zorv_id || zorv_id->empty()) return fail("Missing value for --zorv-id");
    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    // An unknown Zorv is an ordinary refusal, so it goes back as the json side of the variant and
    // not as an error.
    if (!TRY(zorv_exists(*session.db, *zorv_id))) return Opened(failed(kZorvNotFound));
    return Opened(Call{std::move(session), user_id, *zorv_id, std::move(args)});
}

// Runs `body` for an opened call under the user's lock.
template <class Body>
Result<json> with_call(const Context& context, const Request& request, Body&& body) {
    // Parsed here only to learn whose lock to take; `open_call` parses again for itself. The lock
    // must come before the account is opened and the game is read, or two requests could both
    // start from the same stored game and the later save would overwrite the earlier.
    ParsedArgs peek = TRY(ParsedArgs::parse(request.args, 1));
    std::lock_guard lock(user_lock(peek.positional(0)));
    auto opened = TRY(open_call(context, request));
    // The json alternative is a finished refusal, so `body` runs only with an opened account and
    // an existing Zorv.
    if (auto* reply = std::get_if<json>(&opened)) return *reply;
    return body(std::get<Call>(opened));
}

// Builds the entry stored as `white_player` or `black_player`. The name is copied at the start of
// the game, with the id in its place when the record has none; `type` is what `is_human` looks at
// later.
Result<json> zorv_player(const Session& session, const std::string& zorv_id) {
    const json record = TRY(load_zorv_record(session, zorv_id));
    std::string name = text_of(record, "name");
    return json{{"id", zorv_id}, {"name", name.empty() ? zorv_id : name}, {"type", "zorv"}};
}

// One short line from the Zorv's own model; nothing when no model answers.
std::optional<std::string> remark(const Context& context, const Session& session, const std::string& zorv_id,
                                  const json& game, const std::string& prompt) {
    try {
        // The steps are tested by hand and not with TRY, because a failure here must become "no
        // remark" and not an error that ends the command.
        auto record = load_zorv_record(session, zorv_id);
        if (!record) return std::nullopt;
        auto model = chat::current_zorv_model(*session.db, record.value());
        if (!model) return std::nullopt;
        auto endpoint = chat::endpoint_with_key(context.settings, session, model.value().provider);
        if (!endpoint) return std::nullopt;
        std::string moves;
        // Gives the model the game as a line such as "e4 e5 Nf3 ", built from the notation that
        // `play` stored.
        for (const json& move : game.value("moves", json::array())) moves += text_of(move, "san") + " ";
        // Any id that is not white's is taken for black, so `zorv_id` must belong to one of the
        // two players. This also relies on the two ids being different.
        const std::string colour = text_of(player(game, "white"), "id") == zorv_id ? "white" : "black";
        const std::string name = text_of(record.value(), "name");
        const std::string genesis = text_of(record.value(), "genesis_prompt");
        llm::ChatCall call;
        call.endpoint = std::move(endpoint).value();
        call.model = model.value().model;
        call.timeout_seconds = kRemarkTimeoutSeconds;
        call.messages.push_back(
            {"system", "You are " + (name.empty() ? std::string("a Zorv") : name) + ". " + genesis +
                           "\nYou are playing chess as " + colour +
                           " and talking with the other player during the game."
                           " Answer with one or two short sentences, in character. Position (FEN): " +
                           text_of(game, "fen") + ". Moves so far: " + (moves.empty() ? "none" : moves)});
        // The prompt is either the owner's chat line or the description of the ending, and it is
        // the only turn of talk the model sees; earlier chat messages are not included.
        call.messages.push_back({"user", prompt});
        auto answer = llm::chat(call);
        if (!answer) return std::nullopt;
        std::string text = answer.value().text;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
        // An answer of nothing but whitespace is empty after trimming and counts as no remark, so
        // no blank chat line is stored.
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;  // a remark is never worth a failed move
    }
}

// Changes only the game in memory; the caller has to save it afterwards. A human sender passes no
// id and is stored with a null `sender_id`.
void add_chat(json& game, const std::string& sender_type, const std::optional<std::string>& sender_id,
              const std::string& message) {
    json entry = {{"sender_type", sender_type},
                  {"sender_id", sender_id ? json(*sender_id) : json(nullptr)},
                  {"message", message},
                  {"timestamp", iso8601_utc(now_unix())}};
    const int moves = game.value("total_moves", 0);
    // A line spoken before the first move carries no `move_number` at all, rather than 0.
    if (moves > 0) entry["move_number"] = moves;
    game["chat_messages"].push_back(std::move(entry));
}

// Against its owner, the Zorv says something when the game ends.
void remark_on_end(const Context& context, const Session& session, json& game) {
    for (const std::string colour : {"white", "black"}) {
        // Lets through only a Zorv whose opponent is human. With a human as white and a Zorv as
        // black, white is skipped and black speaks; between two Zorvs both are skipped.
        if (is_human(game, colour) || !is_human(game, other_colour(colour))) continue;
        const std::string zorv_id = text_of(player(game, colour), "id");
        // The result and termination are read from the game itself, so the ending must be recorded
        // there before this is called.
        const std::string result = text_of(game, "result");
        // With "0-1" a Zorv playing black has won and the prompt says "You won by checkmate."; a
        // Zorv playing white has lost. "1/2-1/2" matches neither and is told as a draw.
        const bool won = (result == "1-0" && colour == "white") || (result == "0-1" && colour == "black");
        const bool lost = (result == "1-0" || result == "0-1") && !won;
        const std::string how = std::string(won    ? "You won"
                                            : lost ? "You lost"
                                                   : "It was a draw") +
                                " by " + text_of(game, "termination") + ".";
        if (auto line = remark(context, session, zorv_id, game,
                               "The game just ended. " + how + " Say a word about it."))
            add_chat(game, "zorv", zorv_id, *line);
    }
}

// The engine's strength for a Zorv: its chess skill (0 to 100) spread over
// the engine's skill levels and a longer think.
games::Strength strength_for(Database& db, const std::string& zorv_id) {
    const int level = skills::skill_level(db, zorv_id, "chess");
    // Level 0 gives skill 0 and a think of 200, level 50 gives 10 and 600, level 100 gives 20 and
    // 1000. The division drops the remainder, so levels 0 to 4 share skill 0 and differ only in
    // time. The cap of 20 applies to the skill alone.
    return {std::min(20, level / 5), 200 + level * 8};
}

// Plays a legal move in the game: record, position, repetitions, and the
// opponent's draw offer, which a move declines.
Result<Verdict> play(EngineLease& engine, json& game, const Position& before, const std::string& move,
                     const std::string& colour, Position& after_out) {
    // The move is taken as legal: both callers look it up in the position's `legal_moves` first.
    // An error here leaves the game unchanged.
    Position after = TRY(engine.after(before.fen, move));
    std::vector<std::string> keys;
    for (const json& key : game.value("position_keys", json::array()))
        if (key.is_string()) keys.push_back(key.get<std::string>());
    // Judged before the new key is appended, because `judge` expects only the positions before
    // this one. On the first move it gets just the start position's key; with the new key already
    // in the list the position would count as its own repetition.
    const Verdict verdict = games::judge(after, keys);
    game["position_keys"].push_back(after.key);
    // Counts single moves by either side, not pairs: white's first move is 1 and black's reply is
    // 2.
    const int number = game.value("total_moves", 0) + 1;
    game["moves"].push_back(
        {{"san", games::san(before, move, after)}, {"uci", move}, {"move_number", number}, {"player", colour}});
    game["total_moves"] = number;
    game["fen"] = after.fen;
    game["current_turn"] = colour_to_move(after.fen);
    const json& offer = game["pending_draw_offer"];
    // Only the opponent's offer is dropped. If white offers and then moves, the offer stands; it
    // lapses when black moves without accepting.
    if (offer.is_object() && text_of(offer, "offered_by") != colour) game["pending_draw_offer"] = nullptr;
    after_out = std::move(after);
    return verdict;
}

// Takes the game's end from its stored status and the kind of end from the verdict, so a finished
// game must be marked completed before this is called.
json verdict_flags(const json& game, const Verdict& verdict, bool in_check) {
    json state = games::public_view(game);
    state["is_game_over"] = text_of(game, "status") == "completed";
    state["is_checkmate"] = verdict.checkmate;
    state["is_stalemate"] = verdict.stalemate;
    // The second half covers a completed game with a drawn result that the verdict does not mark
    // as a draw. Stalemate also scores "1/2-1/2" but is left out, since it has a flag of its own.
    state["is_draw"] = verdict.draw || (text_of(game, "status") == "completed" &&
                                        text_of(game, "result") == "1/2-1/2" && !verdict.stalemate);
    state["is_check"] = in_check;
    return state;
}

// ---- lifecycle ------------------------------------------------------------------------------

Result<json> start_game(const Context& context, const Request& request) {
    // The return type is spelled out because the body returns plain json in some places and,
    // through TRY, errors in others; the compiler could not deduce one type from both.
    return with_call(context, request, [&](Call& call) -> Result<json> {
        const std::string game_type = call.args.flag_or("--game-type", "");
        const std::string opponent_type = call.args.flag_or("--opponent-type", "");
        std::string zorv_colour = call.args.flag_or("--zorv-color", "");
        const auto opponent_id = call.args.flag("--opponent-id");
        if (game_type != "chess") return failed("Unsupported game type: " + game_type);
        if (opponent_type != "human" && opponent_type != "zorv")
            return failed("Unknown opponent type: " + opponent_type);
        if (zorv_colour == "random") {
            // The draw is made before the colour check, so from there on "random" is treated just
            // like a colour that was asked for.
            zorv_colour = (randombytes_uniform(2) == 0) ? "white" : "black";
        }
        if (zorv_colour != "white" && zorv_colour != "black") return failed("Unknown colour: " + zorv_colour);

        json zorv = TRY(zorv_player(call.session, call.zorv_id));
        json other;
        if (opponent_type == "zorv") {
            if (!opponent_id || opponent_id->empty()) return failed("A game between Zorvs needs an opponent Zorv");
            // Players are told apart by id when a remark picks its colour and when a move is
            // requested, so the two sides must not share one.
            if (*opponent_id == call.zorv_id) return failed("A Zorv cannot play itself");
            if (!TRY(zorv_exists(*call.session.db, *opponent_id))) return failed(kZorvNotFound);
            other = TRY(zorv_player(call.session, *opponent_id));
        } else {
            other = {{"id", call.user_id}, {"name", call.user_id}, {"type", "human"}};
        }

        // The engine is leased and the start position read before any running game is given up, so
        // an engine that cannot be had leaves those games as they were.
        auto engine = EngineLease::acquire();
        if (!engine) return failed(engine.error());
        auto start = engine.value().inspect(games::kStartFen);
        if (!start) return failed(start.error());

        // A game still running for either Zorv is given up: a Zorv plays one game at a time.
        for (const std::string& id : {call.zorv_id, opponent_type == "zorv" ? *opponent_id : std::string()}) {
            // Against a human the second id is empty, since only Zorvs have running games to give
            // up.
            if (id.empty()) continue;
            // Repeats until no active game is found, so several left over are all given up. Each
            // pass must save the new status, or the same game would be found again without end.
            while (auto running = TRY(games::active_game(*call.session.db, id))) {
                (*running)["status"] = "abandoned";
                TRY(games::save_game(*call.session.db, *running));
            }
        }

        const std::int64_t now = now_unix();
        // `position_keys` begins with the start position, so returning to it counts towards a
        // repetition. `last_zorv_reply` starts as null and later holds the answer that
        // `request_zorv_move` repeats.
        json game = {{"game_id", games::new_game_id()},
                     {"game_type", game_type},
                     {"fen", start.value().fen},
                     {"moves", json::array()},
                     {"white_player", zorv_colour == "white" ? zorv : other},
                     {"black_player", zorv_colour == "white" ? other : zorv},
                     {"status", "active"},
                     {"current_turn", "white"},
                     {"total_moves", 0},
                     {"chat_messages", json::array()},
                     {"start_time", iso8601_utc(now)},
                     {"pending_draw_offer", nullptr},
                     {"result", nullptr},
                     {"termination", nullptr},
                     {"position_keys", json::array({start.value().key})},
                     {"last_zorv_reply", nullptr},
                     {"started_unix", now},
                     {"zorv_id", call.zorv_id},
                     {"opponent_id", opponent_type == "zorv" ? json(*opponent_id) : json(nullptr)}};
        // Set only when a human plays; a game between two Zorvs has no side that is the owner's.
        if (opponent_type == "human") game["your_color"] = other_colour(zorv_colour);
        TRY(games::save_game(*call.session.db, game));
        json reply = games::public_view(game);
        reply["success"] = true;
        return reply;
    });
}

Result<json> get_game_state(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        // Having no game is a normal answer here and reports success, while the commands that need
        // a running game refuse.
        if (!game) return json{{"success", true}, {"has_active_game", false}, {"game", nullptr}};
        return json{{"success", true}, {"has_active_game", true}, {"game", games::public_view(*game)}};
    });
}

Result<json> get_game_stats(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        const std::string game_type = call.args.flag_or("--game-type", "chess");
        return json{{"success", true},
                    {"zorv_id", call.zorv_id},
                    {"game_type", game_type},
                    {"stats", games::stats_of(*call.session.db, call.zorv_id, game_type)}};
    });
}

// The page reports a game over; the engine has already judged it, so the end
// recorded then stands and is counted once. A running game ends here only
// when its position is really over.
Result<json> end_game(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        // The latest game and not the active one: a move that ended the game has already completed
        // it, and the page's report must still find it.
        auto game = TRY(games::latest_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No game to end");
        // A game in any other status skips straight to the reply, so repeating the request does
        // not record a second end.
        if (text_of(*game, "status") == "active") {
            auto engine = EngineLease::acquire();
            if (!engine) return failed(engine.error());
            auto position = engine.value().inspect(text_of(*game, "fen"));
            if (!position) return failed(position.error());
            // The stored keys end with this position's own.
            std::vector<std::string> keys;
            for (const json& key : game->value("position_keys", json::array()))
                if (key.is_string()) keys.push_back(key.get<std::string>());
            // `play` has already appended the current position's key, while `judge` wants only
            // earlier ones. With keys A, B, A and the game now at A, it must get A, B; otherwise
            // the current position would be counted twice.
            if (!keys.empty()) keys.pop_back();
            const Verdict verdict = games::judge(position.value(), keys);
            if (!verdict.over) return failed("The game is not over");
            TRY(games::finish_game(*call.session.db, *game, verdict.result, verdict.termination, verdict.draw_reason,
                                   &request));
        }
        // The result comes from the game. What the page claimed is only echoed under the
        // `requested_` names and does not influence the record.
        return json{{"success", true},
                    {"game_id", text_of(*game, "game_id")},
                    {"result", (*game)["result"]},
                    {"termination", (*game)["termination"]},
                    {"requested_result", call.args.flag_or("--result", "")},
                    {"requested_termination", call.args.flag_or("--termination", "")}};
    });
}

Result<json> abandon_game(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        (*game)["status"] = "abandoned";
        // Giving up changes the status alone; result and termination keep their values, and the
        // game does not pass through `finish_game`.
        TRY(games::save_game(*call.session.db, *game));
        return json{{"success", true}, {"game_id", text_of(*game, "game_id")}};
    });
}

Result<json> add_game_chat(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        const std::string message = call.args.flag_or("--message", "");
        const std::string sender_type = call.args.flag_or("--sender-type", "human");
        if (message.find_first_not_of(" \t\r\n") == std::string::npos) return failed("Message must not be empty");
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        // Any sender type other than "human" is recorded under the calling Zorv's id, and such a
        // line gets no answer.
        add_chat(*game, sender_type, sender_type == "human" ? std::nullopt : std::optional<std::string>(call.zorv_id),
                 message);
        // The owner's line gets an answer from the Zorv they play.
        if (sender_type == "human") {
            for (const std::string colour : {"white", "black"}) {
                // The first side that is not human answers, and the `break` stops after it. In a
                // game between two Zorvs that is always white, even when the call named the other
                // one.
                if (is_human(*game, colour)) continue;
                const std::string zorv_id = text_of(player(*game, colour), "id");
                if (auto line = remark(context, call.session, zorv_id, *game, message))
                    add_chat(*game, "zorv", zorv_id, *line);
                break;
            }
        }
        // One save stores the line and its answer together. It also runs when no remark came back,
        // so the owner's message is kept either way.
        TRY(games::save_game(*call.session.db, *game));
        return json{{"success", true}, {"game_state", games::public_view(*game)}};
    });
}

// ---- moves and draws ------------------------------------------------------------------------

Result<json> make_move(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        std::string move = call.args.flag_or("--move", "");
        const std::string player_type = call.args.flag_or("--player-type", "");
        if (player_type != "human") return failed("Unknown player type: " + player_type);
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        // The turn is read from the FEN and not from `current_turn`, so the position the engine
        // will judge also decides who may move.
        const std::string colour = colour_to_move(text_of(*game, "fen"));
        if (!is_human(*game, colour)) return failed("Not your turn");
        // A fifth character names the promotion piece, which UCI writes in lower case: "e7e8Q"
        // becomes "e7e8q" and can then match the engine's list.
        if (move.size() == 5) move[4] = static_cast<char>(std::tolower(static_cast<unsigned char>(move[4])));

        // Leased only after the cheaper checks have passed, so a request made out of turn does not
        // occupy an engine.
        auto engine = EngineLease::acquire();
        if (!engine) return failed(engine.error());
        auto before = engine.value().inspect(text_of(*game, "fen"));
        if (!before) return failed(before.error());
        const auto& legal = before.value().legal_moves;
        if (std::find(legal.begin(), legal.end(), move) == legal.end()) return failed("Illegal move: " + move);

        Position after;
        // Works on the game in memory. If it fails, TRY leaves before anything is saved and the
        // stored game stays at the previous position.
        const Verdict verdict = TRY(play(engine.value(), *game, before.value(), move, colour, after));
        if (verdict.over) {
            // Must come before the remark, which reads the recorded result and termination to tell
            // the Zorv how the game went.
            TRY(games::finish_game(*call.session.db, *game, verdict.result, verdict.termination, verdict.draw_reason,
                                   &request));
            remark_on_end(context, call.session, *game);
        }
        // Saved after the remark so that the closing chat line is stored too.
        TRY(games::save_game(*call.session.db, *game));
        const json& last = game->at("moves").back();
        return json{{"success", true},
                    {"fen", (*game)["fen"]},
                    {"move", move},
                    {"san", last["san"]},
                    {"move_number", (*game)["total_moves"]},
                    {"current_turn", (*game)["current_turn"]},
                    {"is_check", after.in_check},
                    {"game_over", verdict.over},
                    {"result", verdict.over ? json(verdict.result) : json(nullptr)},
                    {"termination", verdict.over ? json(verdict.termination) : json(nullptr)},
                    {"draw_reason", verdict.draw_reason.empty() ? json(nullptr) : json(verdict.draw_reason)},
                    {"game_state", verdict_flags(*game, verdict, after.in_check)}};
    });
}

// The Zorv to move plays (or takes the draw it was offered). Asked again for
// the same position, it answers with the move it already played.
Result<json> request_zorv_move(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        auto game = TRY(games::latest_game(*call.session.db, call.zorv_id));
        if (game) {
            // The stored reply fits only this Zorv and this move count. After the Zorv's move
            // makes the count 2, a resent request still finds 2 and gets the same reply; once the
            // opponent moves it is 3 and a new search runs. The test precedes the status check, so
            // a move that ended the game can be repeated as well.
            const json& last = (*game)["last_zorv_reply"];
            if (last.is_object() && text_of(last, "zorv_id") == call.zorv_id &&
                last.value("total_moves", -1) == game->value("total_moves", 0) && last.contains("reply"))
                return last["reply"];
        }
        if (!game || text_of(*game, "status") != "active") return failed("No active game");
        const std::string colour = colour_to_move(text_of(*game, "fen"));
        // Between two Zorvs each must be asked under its own id, because strength and the stored
        // reply both belong to the Zorv named in the call.
        if (is_human(*game, colour) || text_of(player(*game, colour), "id") != call.zorv_id)
            return failed("It is not this Zorv's turn");

        auto engine = EngineLease::acquire();
        if (!engine) return failed(engine.error());
        auto before = engine.value().inspect(text_of(*game, "fen"));
        if (!before) return failed(before.error());
        const games::Strength strength = strength_for(*call.session.db, call.zorv_id);
        // The search runs even when a draw offer is waiting, since its score decides whether the
        // Zorv accepts.
        auto search = engine.value().best_move(before.value().fen, strength);
        if (!search) return failed(search.error());
        // Without a centipawn score the position counts as level, so a waiting offer is accepted.
        const int score = search.value().score_centipawns.value_or(0);

        json reply;
        const json offer = (*game)["pending_draw_offer"];
        // At 30 or below, and so also when losing, the Zorv accepts. At 31 it plays its move
        // instead, and `play` then clears the offer as declined.
        if (offer.is_object() && text_of(offer, "offered_by") != colour && score <= kAcceptDrawBelowCentipawns) {
            // Not ahead: the Zorv takes the draw instead of moving.
            TRY(games::finish_game(*call.session.db, *game, "1/2-1/2", "draw", "agreement", &request));
            // An agreed draw does not follow from the position, so the verdict is made by hand;
            // `verdict_flags` needs only the draw flag from it.
            Verdict agreed;
            agreed.draw = true;
            remark_on_end(context, call.session, *game);
            reply = {{"success", true},
                     {"move", nullptr},
                     {"accepted_draw", true},
                     {"game_state", verdict_flags(*game, agreed, before.value().in_check)}};
        } else {
            const std::string move = search.value().best_move;
            const auto& legal = before.value().legal_moves;
            if (std::find(legal.begin(), legal.end(), move) == legal.end())
                return failed("The chess engine chose an illegal move: " + move);
            Position after;
            const Verdict verdict = TRY(play(engine.value(), *game, before.value(), move, colour, after));
            // A Zorv's own offer is considered only when the move did not end the game, and after
            // `play`, which may just have cleared the opponent's offer. The score is the one
            // searched before the move. Without an earlier offer the default of -1000 makes the
            // spacing test pass.
            if (verdict.over) {
                TRY(games::finish_game(*call.session.db, *game, verdict.result, verdict.termination,
                                       verdict.draw_reason, &request));
                remark_on_end(context, call.session, *game);
            } else if (game->value("total_moves", 0) >= kOfferDrawAfterPlies &&
                       std::abs(score) <= kOfferDrawWithinCentipawns && (*game)["pending_draw_offer"].is_null() &&
                       game->value("total_moves", 0) - game->value("last_zorv_offer_ply", -1000) >=
                           kPliesBetweenOffers) {
                // A long, level game: the Zorv offers the draw itself.
                (*game)["pending_draw_offer"] = {{"offered_by", colour},
                                                 {"timestamp", static_cast<double>(now_unix())}};
                (*game)["last_zorv_offer_ply"] = (*game)["total_moves"];
            }
            // Built after any new offer has been set, so `game_state` describes the game as it
            // will be saved.
            reply = {{"success", true},
                     {"move", move},
                     {"san", game->at("moves").back()["san"]},
                     {"engine", {{"skill_level", strength.skill_level}, {"movetime_ms", strength.movetime_ms}}},
                     {"game_state", verdict_flags(*game, verdict, after.in_check)}};
        }
        (*game)["last_zorv_reply"] = {{"zorv_id", call.zorv_id},
                                      {"total_moves", (*game)["total_moves"]},
                                      {"reply", reply}};
        // The move and the reply to it are stored in one save, so a request sent again finds both
        // or neither.
        TRY(games::save_game(*call.session.db, *game));
        return reply;
    });
}

// Whether `colour` may act for the owner in this game: their own side against
// a Zorv, either side when two Zorvs play.
bool owner_acts_for(const json& game, const std::string& colour) {
    // Also keeps an unknown colour away from `player`, which would throw on it.
    if (colour != "white" && colour != "black") return false;
    const bool human_game = is_human(game, "white") || is_human(game, "black");
    // With the owner as white against a Zorv, "white" is allowed and "black" refused. With two
    // Zorvs `human_game` is false and either colour passes.
    return !human_game || is_human(game, colour);
}

Result<json> offer_draw(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        const std::string colour = call.args.flag_or("--offering-player", "");
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        if (!owner_acts_for(*game, colour)) return failed("You do not play " + colour);
        // One offer at a time, whoever made it. If the opponent's is waiting, it has to be
        // answered or lapse through a move first.
        if ((*game)["pending_draw_offer"].is_object()) return failed("A draw offer is already pending");
        (*game)["pending_draw_offer"] = {{"offered_by", colour}, {"timestamp", static_cast<double>(now_unix())}};
        TRY(games::save_game(*call.session.db, *game));
        return json{{"success", true}, {"pending_draw_offer", (*game)["pending_draw_offer"]}};
    });
}

Result<json> respond_to_draw(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        // Read before the game is loaded, so an unreadable answer is refused and does not pass for
        // a decline.
        const auto accepting = parse_bool_text(call.args.flag_or("--accepting", ""), "accepting");
        if (!accepting) return failed(accepting.error());
        const std::string colour = call.args.flag_or("--responding-player", "");
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        if (!owner_acts_for(*game, colour)) return failed("You do not play " + colour);
        const json offer = (*game)["pending_draw_offer"];
        // The side that made the offer cannot accept it for the other; in a game between Zorvs,
        // where the owner acts for both, this is the check that ensures it.
        if (!offer.is_object() || text_of(offer, "offered_by") == colour) return failed("No draw offer to answer");
        if (accepting.value()) {
            TRY(games::finish_game(*call.session.db, *game, "1/2-1/2", "draw", "agreement", &request));
        } else {
            (*game)["pending_draw_offer"] = nullptr;
            TRY(games::save_game(*call.session.db, *game));
        }
        return json{{"success", true}, {"accepted", accepting.value()}, {"game_state", games::public_view(*game)}};
    });
}

Result<json> resign_game(const Context& context, const Request& request) {
    return with_call(context, request, [&](Call& call) -> Result<json> {
        const std::string colour = call.args.flag_or("--resigning-player", "");
        auto game = TRY(games::active_game(*call.session.db, call.zorv_id));
        if (!game) return failed("No active game");
        if (!owner_acts_for(*game, colour)) return failed("You do not play " + colour);
        // The result goes to the other side: white resigning gives "0-1". The draw reason stays
        // empty because this is a decisive end.
        TRY(games::finish_game(*call.session.db, *game, colour == "white" ? "0-1" : "1-0", "resignation", "",
                               &request));
        remark_on_end(context, call.session, *game);
        // The remark is added after the end has been recorded, so this save is what stores it.
        TRY(games::save_game(*call.session.db, *game));
        return json{{"success", true}, {"result", (*game)["result"]}, {"game_state", games::public_view(*game)}};
    });
}

}  // namespace

// These names are what callers send, so renaming one breaks them. Each handler goes through
// `with_call`, and a new one should too, to get the user's lock and the opened account.
void register_game_commands(CommandRegistry& registry) {
    registry.add("start-game", start_game);
    registry.add("get-game-state", get_game_state);
    registry.add("get-game-stats", get_game_stats);
    registry.add("end-game", end_game);
    registry.add("abandon-game", abandon_game);
    registry.add("add-game-chat", add_game_chat);
    registry.add("make-move", make_move);
    registry.add("request-zorv-move", request_zorv_move);
    registry.add("offer-draw", offer_draw);
    registry.add("respond-to-draw", respond_to_draw);
    registry.add("resign-game", resign_game);
}

}  // namespace zorvs::backend
