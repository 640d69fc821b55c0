// The roster as the page receives it when the backend's reply is not the shape
// the record declares: the stand-in always writes every field, so a scripted
// backend replays a real roster element with one field taken out.
#include "support.hpp"
#include "support/scripted_backend.hpp"

namespace zorvs::agents::test {
namespace {

class RosterReplyTest : public AgentTest {};

TEST_F(RosterReplyTest, AnElementWithoutStatusFailsWithTheCodecsTextNamingIt) {
    start_with_zorv();
    json complete = roster_entry();
    ASSERT_TRUE(complete.contains("status"));
    bridge::stop_sidecar();

    json lacking = complete;
    lacking.erase("status");
    zorvs::test::install_scripted_backend(root(),
                                          {{"list-zorvs",
                                            json::array({json{{"result", json::array({complete})}},
                                                         json{{"result", json::array({complete, lacking})}}})}});
    start_backend();
    const json who = {{"userId", "alice"}, {"password", kPassword}};
    Reply whole = call("list_zorvs", who);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.value.at(0).at("zorv_id"), zorv_id_);

    Reply broken = call("list_zorvs", who);
    ASSERT_FALSE(broken.ok);
    EXPECT_THAT(broken.error, ::testing::StartsWith("Failed to parse list-zorvs response: "));
    EXPECT_THAT(broken.error, ::testing::HasSubstr("missing field `status`"));
}

}  // namespace
}  // namespace zorvs::agents::test
