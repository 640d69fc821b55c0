// The GPU card's install flow, command by command, through the real bridge
// against the scriptable fake backend: the stand-in declines to install, so
// only a scripted backend can show a whole install with its progress.
#include "support.hpp"
#include "../support/scripted_backend.hpp"

namespace zorvs::models::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Plays a GPU install from the first status check to completion, with a scripted backend giving
// the replies. A test passes start_fake a list of replies for each backend command, then calls the
// bridge commands and compares what comes back with the script. The scripted backend also records
// what reached it, which shows the order of the requests, their arguments and whether a refused
// call got through. The requests helper depends on the path that start_fake stores, so start_fake
// has to come first.
class GpuFlowTest : public accounts::test::BackendTest {
protected:
    void start_fake(const json& replies) {
        // Installed before start_backend, so that the scripted backend is the one that gets
        // started.
        backend_ = zorvs::test::install_scripted_backend(root(), replies);
        start_backend();
    }
    std::vector<json> requests() const { return zorvs::test::scripted_requests(backend_); }
    fs::path backend_;
};

TEST_F(GpuFlowTest, AnInstallIsPolledToCompletionAndTheStatusThenShowsCuda) {
    const json downloading = {{"success", true},         {"status", "running"}, {"phase", "torch"},
                              {"downloaded_bytes", 400}, {"total_bytes", 1000}, {"speed_mbps", 12.5},
                              {"eta_seconds", 42}};
    // Replies for a command are used up in order: the first GPU check reports CUDA as absent and
    // the second, made after the install, as available.
    start_fake({
        {"check-gpu-acceleration",
         json::array({json{{"result", {{"success", true}, {"gpu_detected", true}, {"cuda_available", false}}}},
                      json{{"result", {{"success", true}, {"gpu_detected", true}, {"cuda_available", true}}}}})},
        {"install-gpu-acceleration", json::array({json{{"result", {{"success", true}, {"install_id", "inst-7"}}}}})},
        {"get-gpu-install-progress",
         json::array({json{{"result", downloading}},
                      json{{"result", {{"success", true}, {"status", "running"}, {"phase", "verifying"}}}},
                      json{{"result", {{"success", true}, {"status", "completed"}}}}})},
        {"uninstall-gpu-acceleration", json::array({json{{"error", "nothing to revert"}}})},
    });
    const json user = {{"userId", "alice"}};

    EXPECT_EQ(call("check_gpu_acceleration", user).value.at("cuda_available"), false);
    Reply install = call("install_gpu_acceleration", user);
    ASSERT_TRUE(install.ok) << install.error;
    // The id comes from the install reply and goes into the polls, so the inst-7 in the recorded
    // requests proves that it was carried through.
    const std::string id = install.value.at("install_id").get<std::string>();

    // What the card polls, passed through whole: its percentage and eta come from these fields.
    std::vector<json> polls;
    // The script completes on the third poll. The limit of five keeps a status that never
    // completes from looping forever, and the size check below then fails.
    for (int i = 0; i < 5; ++i) {
        Reply poll = call("get_gpu_install_progress", {{"userId", "alice"}, {"installId", id}});
        ASSERT_TRUE(poll.ok) << poll.error;
        polls.push_back(poll.value);
        if (poll.value.at("status") == "completed") break;
    }
    // Has to stop the test on a mismatch, because the lines below index the first two polls.
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0], downloading);
    EXPECT_EQ(polls[1].at("phase"), "verifying");
    EXPECT_EQ(call("check_gpu_acceleration", user).value.at("cuda_available"), true);

    // A backend error is the command's error, for the card to show.
    Reply uninstall = call("uninstall_gpu_acceleration", user);
    EXPECT_FALSE(uninstall.ok);
    EXPECT_EQ(uninstall.error, "nothing to revert");

    std::vector<json> expected = {
        {{"command", "check-gpu-acceleration"}, {"args", {"alice"}}},
        {{"command", "install-gpu-acceleration"}, {"args", {"alice"}}},
    };
    // The requests are compared as one ordered list, so the three polls must sit between the
    // install and the second check, with the user id before the install id.
    for (int i = 0; i < 3; ++i)
        expected.push_back({{"command", "get-gpu-install-progress"}, {"args", {"alice", "inst-7"}}});
    expected.push_back({{"command", "check-gpu-acceleration"}, {"args", {"alice"}}});
    expected.push_back({{"command", "uninstall-gpu-acceleration"}, {"args", {"alice"}}});
    EXPECT_EQ(requests(), expected);
}

TEST_F(GpuFlowTest, UserIdsThatAreNotIdentifiersNeverReachTheBackend) {
    start_fake({{"get-gpu-install-progress", json::array({json{{"result", {{"success", true}}}}})}});
    EXPECT_FALSE(call("install_gpu_acceleration", {{"userId", "../alice"}}).ok);
    EXPECT_FALSE(call("check_gpu_acceleration", {{"userId", "a/b"}}).ok);
    // A call that got through would be recorded here, so an empty list shows that both were
    // refused earlier, not by the backend.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zorvs::models::test
