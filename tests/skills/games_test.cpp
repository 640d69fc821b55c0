// Chess against a Zorv through the real bridge, the stand-in and Stockfish:
// the engine's moves, the refusal of illegal ones, the ends of a game by the
// rules, by resignation and by agreement, and what they add to the Zorv's
// record and experience.
#include "support.hpp"

#include "../support/fake_chat_server.hpp"

namespace zorvs::skills::test {
namespace {

// Runs each game command with the owner's credentials and returns the reply as parsed JSON. The
// helpers check that a reply arrived, and except for start() they leave its `success` field to the
// test, so they serve for refusals as well.
class GamesTest : public SkillsTest {
protected:
    void SetUp() override {
        SkillsTest::SetUp();
        zorv_ = account_with_zorvs().at(0);
    }
    // An empty `zorv` means the fixture's own; tests with a second or unknown Zorv pass its id.
    json with(json extra, const std::string& zorv = {}) const {
        json args = {{"userId", kUser}, {"zorvId", zorv.empty() ? zorv_ : zorv}, {"password", kPassword}};
        // Calls written as with({}) pass a null value, not an empty object, and update() throws on
        // null.
        if (extra.is_object()) args.update(extra);
        return args;
    }
    // A game against the owner; the Zorv plays `zorv_colour`.
    json start(const std::string& zorv_colour) {
        Reply reply = run("start_game", with({{"gameType", "chess"},
                                              {"opponentType", "human"},
                                              {"zorvColor", zorv_colour},
                                              {"opponentId", nullptr}}));
        EXPECT_TRUE(reply.ok) << reply.error;
        // Later steps make no sense without a running game, so the backend's own verdict is
        // checked here as well.
        EXPECT_EQ(reply.value["success"], true) << reply.text;
        return json::parse(reply.text);
    }
    // Plays as the human, whose colour is whichever one the Zorv was not given in start().
    json move(const std::string& uci) {
        Reply reply = run("make_move", with({{"chessMove", uci}, {"playerType", "human"}}));
        EXPECT_TRUE(reply.ok) << reply.error;
        return json::parse(reply.text);
    }
    json zorv_move() {
        Reply reply = run("request_zorv_move", with({}));
        EXPECT_TRUE(reply.ok) << reply.error;
        return json::parse(reply.text);
    }
    json stats() {
        Reply reply = run("get_game_stats", with({{"gameType", "chess"}}));
        EXPECT_TRUE(reply.ok) << reply.error;
        // Gives null when the reply has no statistics.
        return json::parse(reply.text).value("stats", json());
    }
    std::string zorv_;
};

// The Zorv moves only when asked, so the board stays at the starting position until then and
// Black's early e7e5 is out of turn.
TEST_F(GamesTest, TheZorvAsWhiteMovesOnceForOnePositionAndIllegalMovesAreRefused) {
    const json game = start("white");
    EXPECT_EQ(game["white_player"]["type"], "zorv");
    EXPECT_EQ(game["white_player"]["id"], zorv_);
    EXPECT_EQ(game["black_player"]["type"], "human");
    EXPECT_EQ(game["your_color"], "black");
    EXPECT_EQ(game["fen"], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(move("e7e5")["error"], "Not your turn");

    const json first = zorv_move();
    ASSERT_EQ(first["success"], true) << first.dump();
    const json state = first["game_state"];
    ASSERT_EQ(state["moves"].size(), 1u);
    EXPECT_EQ(state["moves"][0]["player"], "white");
    EXPECT_EQ(state["moves"][0]["uci"], first["move"]);
    EXPECT_EQ(state["moves"][0]["move_number"], 1);
    EXPECT_EQ(state["total_moves"], 1);
    // The side to move is the second field of a FEN, right after its first space. Finding " b " at
    // that very space shows that it is now Black's turn.
    EXPECT_EQ(state["fen"].get<std::string>().find(" b "), state["fen"].get<std::string>().find(' '));
    EXPECT_EQ(state["is_game_over"], false);
    EXPECT_TRUE(state["pending_draw_offer"].is_null());

    // Asked again for the same position (a resend): the same move, not a second one.
    const json again = zorv_move();
    // The whole reply must match, not just the move, so a resend cannot be told from the first
    // request. The state read below confirms that only one move was stored.
    EXPECT_EQ(again, first);
    Reply current = run("get_game_state", with({}));
    ASSERT_TRUE(current.ok);
    EXPECT_EQ(current.value["has_active_game"], true);
    EXPECT_EQ(current.value["game"]["total_moves"], 1);
    // The game record keeps this key for its own use, and it must not reach the page.
    EXPECT_FALSE(current.value["game"].contains("position_keys"));

    // In turn: a pawn going three squares, a move of White's pawn, a square off the board, nothing
    // at all, and a legal move with a word added. The last one must be refused whole, not trimmed
    // to its legal part. The error repeats the text as given.
    for (const char* illegal : {"e7e4", "e2e4", "h9h8", "", "e7e5 quit"}) {
        SCOPED_TRACE(illegal);
        const json refused = move(illegal);
        EXPECT_EQ(refused["success"], false);
        EXPECT_EQ(refused["error"], std::string("Illegal move: ") + illegal);
    }
    const json played = move("e7e5");
    EXPECT_EQ(played["success"], true) << played.dump();
    // Moves are numbered singly for both sides, so Black's first reply is number 2, where chess
    // notation would still call it move 1.
    EXPECT_EQ(played["move_number"], 2);
    EXPECT_EQ(played["game_over"], false);
    EXPECT_EQ(zorv_move()["game_state"]["moves"].size(), 3u);  // a new position gets a new move
}

// Each case puts a started game one move before its end and lets the human play that move. The
// Zorv therefore gets the colour that is not to move in the position. In the fifty-move case the
// FEN's clock stands at 99, and the quiet rook move brings it to 100 half-moves, fifty for each
// side.
TEST_F(GamesTest, APositionOverByTheRulesEndsTheGameWithItsResultCountedOnce) {
    const struct Case {
        const char* what;
        const char* zorv_colour;
        const char* fen;
        const char* move;
        const char* san;
        const char* result;
        const char* termination;
        const char* draw_reason;  // nullptr: none
        const char* counted;      // the Zorv's column in its record
    } cases[] = {
        {"fool's mate", "white", "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", "Qh4#", "0-1",
         "checkmate", nullptr, "losses"},
        {"stalemate", "black", "k7/8/1K6/2Q5/8/8/8/8 w - - 0 1", "c5c7", "Qc7", "1/2-1/2", "stalemate", nullptr,
         "draws"},
        {"bare kings", "black", "k7/8/8/8/8/8/1r6/K7 w - - 0 1", "a1b2", "Kxb2", "1/2-1/2", "draw",
         "insufficient_material", "draws"},
        {"fifty moves", "black", "k7/8/8/8/8/8/8/KR6 w - - 99 80", "b1b2", "Rb2", "1/2-1/2", "draw", "fifty_move_rule",
         "draws"},
    };
    // Each case should add exactly one game to the record, so this is the total expected after
    // each.
    int games = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json game = start(c.zorv_colour);
        // Replaces the board of the game just started, which saves playing all the moves that lead
        // there.
        place_game(game["game_id"], c.fen);
        const json over = move(c.move);
        ASSERT_EQ(over["success"], true) << over.dump();
        EXPECT_EQ(over["san"], c.san);
        EXPECT_EQ(over["game_over"], true);
        EXPECT_EQ(over["result"], c.result);
        EXPECT_EQ(over["termination"], c.termination);
        EXPECT_EQ(over["draw_reason"], c.draw_reason ? json(c.draw_reason) : json(nullptr));
        EXPECT_EQ(over["game_state"]["status"], "completed");
        ++games;

        // The page then records the end; the game is counted once, as the engine judged it.
        Reply ended = run("end_game", with({{"result", "1-0"}, {"termination", "unknown"}}));
        ASSERT_TRUE(ended.ok) << ended.error;
        EXPECT_EQ(ended.value["result"], c.result);
        const json record = stats();
        // Both the final move and end_game have been through by now; counting at each of them
        // would give two.
        EXPECT_EQ(record["total_games"], games);
        EXPECT_EQ(run("get_game_state", with({})).value["has_active_game"], false);
        // The finished game must be gone for moves as well as for queries.
        EXPECT_EQ(move("a2a3")["error"], "No active game");
    }
    const json record = stats();
    // The Zorv was White in the fool's mate and lost it; the other three positions are draws.
    EXPECT_EQ(record["losses"], 1);
    EXPECT_EQ(record["draws"], 3);
    EXPECT_EQ(record["wins"], 0);
    EXPECT_LT(record["elo"].get<int>(), 1200);
}

// Plays two short games in which the Zorv wins by resignation and then draws by agreement, and
// checks that the totals, the rating and the recorded experience events agree.
TEST_F(GamesTest, ResignationAndAgreedDrawsAreRecordedInTheStatisticsAndEarnExperience) {
    // The Zorv's chess skill is locked, so its experience goes to its branch.
    json tree = json::array({{{"id", "board_games"},
                              {"name", "Board Games"},
                              {"category", "board_games"},
                              {"nodeType", "sun"},
                              {"level", 0},
                              {"xp", 0},
                              {"maxXP", 1000},
                              {"unlocked", true},
                              {"icon", "🎮"}},
                             {{"id", "chess"},
                              {"name", "Chess"},
                              {"category", "board_games"},
                              {"nodeType", "planet"},
                              {"level", 0},
                              {"xp", 0},
                              {"maxXP", 500},
                              {"unlocked", false},
                              {"icon", "♟️"},
                              {"parentSkill", "board_games"}}});
    // The skills travel as JSON text inside the arguments, hence the dump() of an object with a
    // `skills` key.
    ASSERT_TRUE(
        run("save_zorv_skills", {{"userId", kUser}, {"zorvId", zorv_}, {"skillsJson", json{{"skills", tree}}.dump()}})
            .ok);

    // The owner (white) resigns: the Zorv wins.
    start("black");
    // The human plays White here and may resign only for that side, so the Zorv cannot be made to
    // give up.
    EXPECT_EQ(run("resign_game", with({{"resigningPlayer", "black"}})).value["error"], "You do not play black");
    Reply resigned = run("resign_game", with({{"resigningPlayer", "white"}}));
    ASSERT_TRUE(resigned.ok) << resigned.error;
    EXPECT_EQ(resigned.value["success"], true) << resigned.text;
    EXPECT_EQ(resigned.value["result"], "0-1");

    // The Zorv offers a draw and the owner accepts it.
    const json second = start("black");
    // Accepting before there is an offer must fail and leave the game running, as the next steps
    // go on with it.
    EXPECT_EQ(run("respond_to_draw", with({{"accepting", true}, {"respondingPlayer", "white"}})).value["error"],
              "No draw offer to answer");
    // The offer is placed into the stored game along with the starting position, since the test
    // has no command that makes the Zorv offer one.
    place_game(second["game_id"], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               {{"offered_by", "black"}, {"timestamp", 1.5}});
    Reply accepted = run("respond_to_draw", with({{"accepting", true}, {"respondingPlayer", "white"}}));
    ASSERT_TRUE(accepted.ok) << accepted.error;
    EXPECT_EQ(accepted.value["success"], true) << accepted.text;
    EXPECT_EQ(accepted.value["game_state"]["result"], "1/2-1/2");
    EXPECT_EQ(accepted.value["game_state"]["status"], "completed");

    const json record = stats();
    EXPECT_EQ(record["total_games"], 2);
    EXPECT_EQ(record["wins"], 1);
    EXPECT_EQ(record["draws"], 1);
    EXPECT_EQ(record["losses"], 0);
    // The win earns 50 and the draw 25. The events below show the same split: 50 in the first, and
    // a running total of 75 after the second.
    EXPECT_EQ(record["total_xp_earned"], 75);
    EXPECT_GT(record["elo"].get<int>(), 1200);

    const auto gains = chain_events("xp_gained");
    ASSERT_EQ(gains.size(), 2u);
    // The experience is booked on the unlocked parent skill, not on chess itself.
    EXPECT_EQ(gains[0]["payload"]["skill_id"], "board_games");
    EXPECT_EQ(gains[0]["payload"]["xp_amount"], 50);
    EXPECT_EQ(gains[1]["payload"]["new_xp"], 75);
}

// The Zorv answers an offer when it is next asked to move. It either accepts, which ends the game
// without a move, or plays on, which clears the offer.
TEST_F(GamesTest, TheZorvTakesADrawOnlyWhenItIsNotAheadAndAMoveDeclinesTheOffer) {
    const struct Case {
        const char* what;
        const char* fen;  // black (the Zorv) to move
        // Also decides the expected status and whether the answer contains a move.
        bool accepted;
    } cases[] = {
        {"a queen down", "k7/8/8/8/8/8/8/KQ6 b - - 0 1", true},
        {"a queen up", "kq6/8/8/8/8/8/8/K7 b - - 0 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json game = start("black");
        place_game(game["game_id"], c.fen);
        Reply offered = run("offer_draw", with({{"offeringPlayer", "white"}}));
        ASSERT_TRUE(offered.ok) << offered.error;
        EXPECT_EQ(offered.value["pending_draw_offer"]["offered_by"], "white");
        // The first offer has to stay in place when a second one comes.
        EXPECT_EQ(run("offer_draw", with({{"offeringPlayer", "white"}})).value["error"],
                  "A draw offer is already pending");

        const json answer = zorv_move();
        ASSERT_EQ(answer["success"], true) << answer.dump();
        EXPECT_EQ(answer["game_state"]["is_draw"], c.accepted);
        EXPECT_EQ(answer["game_state"]["status"], c.accepted ? "completed" : "active");
        EXPECT_TRUE(answer["game_state"]["pending_draw_offer"].is_null());
        // An accepted draw carries no move, so null is expected exactly when the offer was taken.
        EXPECT_EQ(answer["move"].is_null(), c.accepted);
        // Only the declined game is still running. Abandoning it closes it without a result, which
        // the totals after the loop depend on.
        if (!c.accepted) {
            EXPECT_EQ(run("abandon_game", with({})).value["success"], true);
        }
    }
    const json record = stats();
    EXPECT_EQ(record["draws"], 1);
    EXPECT_EQ(record["total_games"], 1);  // an abandoned game is not counted
}

// The refusals come on two levels. A wrong password fails the command itself, while an unknown
// Zorv or a Zorv set against itself gives a normal reply whose `success` or `error` field tells
// the story.
TEST_F(GamesTest, GameCommandsNeedTheOwnersPasswordAndOneOfTheirZorvs) {
    // With a game running, the refusals below cannot come from the lack of one.
    start("white");
    Reply wrong = run("get_game_state", {{"userId", kUser}, {"zorvId", zorv_}, {"password", "nope"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "Invalid password");
    Reply stranger = run("request_zorv_move", with({}, "zorv_of_someone_else"));
    ASSERT_TRUE(stranger.ok) << stranger.error;
    EXPECT_EQ(stranger.value["success"], false);
    EXPECT_EQ(stranger.value["error"], "Zorv not found");
    Reply self =
        run("start_game",
            with({{"gameType", "chess"}, {"opponentType", "zorv"}, {"zorvColor", "white"}, {"opponentId", zorv_}}));
    EXPECT_EQ(self.value["error"], "A Zorv cannot play itself");
}

TEST_F(GamesTest, TwoZorvsPlayEachOtherWithEachMovingOnItsOwnTurn) {
    const auto second = [&] {
        // This is one more creation within the same test, so the limiter is cleared first to keep
        // it from holding the request back.
        bridge::reset_rate_limiter_for_testing();
        json args = zorv_arguments(kUser, kPassword);
        args["name"] = "Bea";  // the same arguments again would be a resend of the first creation
        Reply created = call("create_zorv", args);
        EXPECT_TRUE(created.ok) << created.error;
        return created.value.value("zorv_id", "");
    }();
    // Equal ids would mean that the creation was taken for a resend, and the game below would then
    // be a Zorv against itself.
    ASSERT_NE(second, zorv_);
    Reply started =
        run("start_game",
            with({{"gameType", "chess"}, {"opponentType", "zorv"}, {"zorvColor", "white"}, {"opponentId", second}}));
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_EQ(started.value["success"], true) << started.text;
    EXPECT_EQ(started.value["black_player"]["id"], second);
    // No human takes part, so there is no side to call the reader's own.
    EXPECT_FALSE(started.value.contains("your_color"));

    // White is to move, and the second Zorv plays Black.
    EXPECT_EQ(run("request_zorv_move", with({}, second)).value["error"], "It is not this Zorv's turn");
    // Even plies belong to White, the fixture's Zorv, and odd ones to the second. Each request
    // names the mover, so four successes show that the turn passes back and forth.
    for (int ply = 0; ply < 4; ++ply) {
        const std::string mover = ply % 2 == 0 ? zorv_ : second;
        Reply moved = run("request_zorv_move", with({}, mover));
        ASSERT_TRUE(moved.ok) << moved.error;
        ASSERT_EQ(moved.value["success"], true) << moved.text;
        EXPECT_EQ(moved.value["game_state"]["moves"].back()["player"], ply % 2 == 0 ? "white" : "black");
    }
    // Asked through the second Zorv, the same game must be found with all four moves.
    EXPECT_EQ(run("get_game_state", with({}, second)).value["game"]["total_moves"], 4);
}

// Runs the backend twice, first with no model server to reach and then with a fake one. It is
// stopped before the address changes and started after, because a process gets its environment
// when it starts. The game itself lasts across the restart.
TEST_F(GamesTest, TheZorvAnswersGameChatFromItsOwnModelAndSaysNothingWithoutOne) {
    // Nothing listens where the model server is said to be: the owner's line stands alone.
    bridge::stop_sidecar();
    ::setenv("ZORVS_BACKEND_MODEL_SERVER", "http://127.0.0.1:1", 1);
    start_backend();
    start("black");
    Reply alone = run("add_game_chat", with({{"message", "Your move, Ada."}, {"senderType", "human"}}));
    ASSERT_TRUE(alone.ok) << alone.error;
    ASSERT_EQ(alone.value["success"], true) << alone.text;
    // The owner's message is kept even though the model could not answer, and no error line takes
    // the Zorv's place.
    ASSERT_EQ(alone.value["game_state"]["chat_messages"].size(), 1u);
    EXPECT_EQ(alone.value["game_state"]["chat_messages"][0]["sender_type"], "human");
    EXPECT_EQ(alone.value["game_state"]["chat_messages"][0]["message"], "Your move, Ada.");
    EXPECT_EQ(run("add_game_chat", with({{"message", "  "}, {"senderType", "human"}})).value["error"],
              "Message must not be empty");

    // Has to outlive the chat request below, as the backend calls it while answering.
    zorvs::test::FakeChatServer server;
    bridge::stop_sidecar();
    ::setenv("ZORVS_BACKEND_MODEL_SERVER", server.url().c_str(), 1);
    start_backend();
    Reply answered = run("add_game_chat", with({{"message", "Scared yet?"}, {"senderType", "human"}}));
    ::unsetenv("ZORVS_BACKEND_MODEL_SERVER");
    // The variable is already unset here, so an assertion that ends the test from this point on
    // does not pass the address to later tests.
    ASSERT_TRUE(answered.ok) << answered.error;
    const auto chat = json::parse(answered.value["game_state"]["chat_messages"].dump());
    // The line from before the restart, the new question and the Zorv's answer. The blank message
    // was refused and left nothing behind.
    ASSERT_EQ(chat.size(), 3u);
    EXPECT_EQ(chat[2]["sender_type"], "zorv");
    EXPECT_EQ(chat[2]["sender_id"], zorv_);
    EXPECT_EQ(chat[2]["message"], "Hello there. I am your Zorv! Ask away.");
    const auto calls = server.calls_to("/api/chat");
    // One message from the owner leads to one request to the model.
    ASSERT_EQ(calls.size(), 1u);
    // The question comes last in the prompt, after whatever context is sent with it.
    EXPECT_EQ(calls[0].json()["messages"].back()["content"], "Scared yet?");
    EXPECT_THAT(calls[0].body, ::testing::HasSubstr("playing chess as black"));
}

// Over these levels the engine's skill is the level divided by 5, and its thinking time is 200 ms
// plus 8 ms for each level. Level 50 thus gives skill 10 and 600 ms.
TEST_F(GamesTest, TheZorvsChessSkillSetsTheEnginesStrength) {
    const struct Case {
        int level;
        int skill_level;
        int movetime_ms;
    } cases[] = {{0, 0, 200}, {50, 10, 600}, {100, 20, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        json chess = {{"id", "chess"},        {"name", "Chess"},  {"category", "board_games"},
                      {"nodeType", "planet"}, {"level", c.level}, {"xp", 0},
                      {"maxXP", 500},         {"unlocked", true}, {"icon", "♟️"}};
        // Saved before the game starts, so the move requested below is made with this round's
        // level.
        ASSERT_TRUE(
            run("save_zorv_skills",
                {{"userId", kUser}, {"zorvId", zorv_}, {"skillsJson", json{{"skills", json::array({chess})}}.dump()}})
                .ok);
        // The game of the round before is never ended, so this start has to succeed with one still
        // open.
        start("white");
        const json moved = zorv_move();
        ASSERT_EQ(moved["success"], true) << moved.dump();
        // Compares the whole object, so any further engine setting in the reply would fail the
        // test.
        EXPECT_EQ(moved["engine"], (json{{"skill_level", c.skill_level}, {"movetime_ms", c.movetime_ms}}));
    }
}

}  // namespace
}  // namespace zorvs::skills::test
