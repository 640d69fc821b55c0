/*
 * Pins down the bridge's input guards: which identifier values are refused and with what exact
 * text, and how long a repeated operation must wait. The rate limiter keeps its windows in state
 * shared by the whole process, so its tests go through a fixture that clears them before and after
 * each one. Exact boundaries are tested with made-up time points passed to check_rate_limit_at,
 * while check_rate_limit is left to the real clock.
 */
#include "bridge/guards.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvs::bridge {
namespace {

// Folds success and refusal into one string, so a table row needs a single expected value.
std::string outcome(const Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(ValidateIdentifier, Table) {
    const std::string path_text = "user_id contains invalid characters (path traversal attempt)";
    struct Case {
        std::string value;
        std::string name;
        std::string expected;
    };
    // The order of the checks shows where a value breaks two rules: the last row is 300 characters
    // long, over the limit, yet gets the traversal message.
    const Case cases[] = {
        {"", "user_id", "user_id cannot be empty"},
        {"a..b", "user_id", path_text},
        {"a.b", "user_id", "ok"},
        {".", "user_id", "ok"},
        {"a/b", "user_id", path_text},
        {"a\\b", "user_id", path_text},
        {"..\t", "user_id", path_text},  // traversal is checked before control characters
        {"a\tb", "user_id", "user_id contains invalid control characters"},
        {std::string("a\0b", 3), "user_id", "user_id contains invalid control characters"},
        {"a\x7f", "user_id", "user_id contains invalid control characters"},
        {"a\xc2\x85", "user_id", "user_id contains invalid control characters"},  // U+0085
        {"a\xc2\x9f", "user_id", "user_id contains invalid control characters"},  // U+009F
        {"a\xc2\xa0", "user_id", "ok"},                                           // U+00A0
        {"a\xe2\x80\xa8\xe2\x80\xa9", "user_id", "ok"},                           // U+2028, U+2029
        {"with blanks ", "user_id", "ok"},
        {"zorv-ü-名", "zorv_id", "ok"},
        {std::string(256, 'a'), "zorv_id", "ok"},
        {std::string(257, 'a'), "zorv_id", "zorv_id is too long (max 256 characters)"},
        {[] {
             // In UTF-8 é takes two bytes, so this is 256 bytes, the longest value still accepted.
             std::string s;
             for (int i = 0; i < 128; ++i) s += "é";
             return s;
         }(),
         "username", "ok"},
        {[] {
             // Only 129 characters but 258 bytes: the limit of 256 is measured in bytes.
             std::string s;
             for (int i = 0; i < 129; ++i) s += "é";
             return s;
         }(),
         "username", "username is too long (max 256 characters)"},
        {std::string(299, 'a') + "/", "entity_id", "entity_id contains invalid characters (path traversal attempt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        EXPECT_EQ(outcome(validate_identifier(c.value, c.name)), c.expected);
    }
}

class RateLimit : public ::testing::Test {
protected:
    void SetUp() override { reset_rate_limiter_for_testing(); }
    void TearDown() override { reset_rate_limiter_for_testing(); }
    // Taken anew for each test, since the fixture object is rebuilt; at() counts from it.
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point at(double ms) const {
        return t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double, std::milli>(ms));
    }
};

// The call at 499.5 has half a millisecond left and is told 1, not 0. The second call at 500 is
// refused for the full 500, because the accepted one just before it opened a new window.
TEST_F(RateLimit, WindowArithmetic) {
    struct Step {
        double at_ms;
        const char* expected;
    };
    // A refusal does not move the window: 500 ms after the accepted call passes.
    const Step steps[] = {
        {0, "ok"},
        {300, "Please wait 200 ms before retrying this action"},
        {499.5, "Please wait 1 ms before retrying this action"},
        {500, "ok"},
        {500, "Please wait 500 ms before retrying this action"},
        {1000.9, "ok"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at_ms);
        EXPECT_EQ(outcome(check_rate_limit_at("send_message", at(step.at_ms))), step.expected);
    }
}

TEST_F(RateLimit, IntervalsPerOperation) {
    struct Row {
        const char* operation;
        std::uint64_t interval_ms;
    };
    const Row rows[] = {{"mint_zorv", 5000},     {"create_zorv", 5000},   {"send_message", 500},
                        {"save_api_key", 1000},  {"analyze_image", 1000}, {"anchor_session", 2000},
                        {"generate_speech", 100}};
    // All rows can start at time 0 because windows are kept per name. For mint_zorv the call at 1
    // ms is told to wait 4999 ms, and the call at exactly 5000 ms passes, so the end of the
    // interval is already outside the window.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(outcome(check_rate_limit_at(row.operation, at(0))), "ok");  // first call always passes
        EXPECT_EQ(outcome(check_rate_limit_at(row.operation, at(1))),
                  "Please wait " + std::to_string(row.interval_ms - 1) + " ms before retrying this action");
        EXPECT_EQ(outcome(check_rate_limit_at(row.operation, at(row.interval_ms))), "ok");
    }
}

TEST_F(RateLimit, UnlistedNamesNeverRefusedAndWindowIsPerName) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(check_rate_limit("save_owner_key").ok());
        EXPECT_TRUE(check_rate_limit("prepare_zorv_mint").ok());
        EXPECT_TRUE(check_rate_limit("Send_message").ok());  // names compare exactly
    }
    // send_message and send_message_streaming pass the same name, whatever the Zorv.
    EXPECT_TRUE(check_rate_limit("send_message").ok());
    // Runs on the real clock, so the refusal relies on this call coming within 500 ms of the one
    // above.
    EXPECT_FALSE(check_rate_limit("send_message").ok());
    EXPECT_TRUE(check_rate_limit("create_zorv").ok());  // another name, its own window
}

// Passes only if looking up the last call and recording the new one are a single step; otherwise
// two threads could both find the window open. The 5000 ms interval leaves ample time for all 16
// threads to start inside it.
TEST_F(RateLimit, ConcurrentCallsAcceptExactlyOne) {
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            if (check_rate_limit("create_zorv").ok()) ++accepted;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
}  // namespace zorvs::bridge
