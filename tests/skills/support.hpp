// An account with Zorvs in the real stand-in backend, the skills and game
// commands called as the dispatcher calls them, and a way to put a stored
// game at a chosen position (no command does that).
#pragma once

#include "../accounts/support.hpp"

#include "storage/session.hpp"

#include <gmock/gmock.h>

namespace zorvs::skills::test {

using accounts::test::Reply;
using nlohmann::json;

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "pw-alice-1";

inline const lib::CommandRegistry& skills_registry() {
    static const lib::CommandRegistry table = [] {
        lib::CommandRegistry r;
        accounts::register_commands(r);
        agents::register_commands(r);
        chat::register_commands(r);
        skills::register_commands(r);
        return r;
    }();
    return table;
}

class SkillsTest : public accounts::test::BackendTest {
protected:
    // BackendTest::call knows only the account areas' commands.
    Reply run(const std::string& command, json args) {
        return zorvs::test::call_handler(skills_registry(), command, std::move(args), app_);
    }

    // An account holding `count` Zorvs; their ids in order.
    std::vector<std::string> account_with_zorvs(int count = 1) {
        start_backend();
        create_account(kUser, kPassword);
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            Reply created = call("create_zorv", zorv_arguments(kUser, kPassword));
            EXPECT_TRUE(created.ok) << created.error;
            ids.push_back(created.value.value("zorv_id", ""));
            bridge::reset_rate_limiter_for_testing();
        }
        return ids;
    }

    std::vector<json> chain_events(const std::string& event_type) const {
        std::vector<json> found;
        for (const auto& event : app_->events()) {
            if (event.name == "chain-state-event" && event.payload.value("event_type", "") == event_type)
                found.push_back(event.payload);
        }
        return found;
    }

    // Puts the stored game at `fen` (and, when given, a pending draw offer).
    void place_game(const std::string& game_id, const std::string& fen, const json& offer = nullptr) {
        auto db = backend::open_account_database(backend_settings(), kUser);
        ASSERT_TRUE(db.ok()) << db.error();
        auto update = db.value()->prepare(
            "UPDATE games SET record = json_set(record, '$.fen', ?1, '$.pending_draw_offer', json(?2),"
            " '$.current_turn', ?3) WHERE game_id = ?4");
        ASSERT_TRUE(update.ok()) << update.error();
        const std::string turn = fen.find(" b ") != std::string::npos ? "black" : "white";
        update.value().bind(1, fen).bind(2, offer.dump()).bind(3, turn).bind(4, game_id);
        ASSERT_TRUE(update.value().run().ok());
        ASSERT_EQ(db.value()->changes(), 1);
    }
};

}  // namespace zorvs::skills::test
