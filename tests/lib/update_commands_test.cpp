/*
 * Sends the download and install update commands through a dispatcher built from the full command
 * table, with the executable placed under /usr/lib, and checks that both answer with the same
 * refusal. The helper turns the resolver's callback into a future, so a test can read any reply as
 * a plain string.
 */
#include "app_domains.hpp"
#include "bridge/location.hpp"
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace zorvs;
using namespace zorvs::lib;

namespace {

// Runs one command to its reply, whether it answers at once or from a task.
std::string reply_of(const std::string& command, nlohmann::json args) {
    static const Dispatcher every_command(all_commands());
    // Shared with the callback, which a task may run after dispatch has returned.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto reply = answered->get_future();
    shell::Invoke call;
    call.command = command;
    call.args = std::move(args);
    call.resolver = shell::Resolver([answered](std::string text) { answered->set_value(std::move(text)); });
    EXPECT_TRUE(every_command.dispatch(call, nullptr)) << command;
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    return reply.get();
}

}  // namespace

TEST(BackendUpdate, ASystemWideInstallIsRefusedPlainlyBeforeAnythingIsFetched) {
    bridge::set_executable_path_for_testing("/usr/lib/zorvs/zorvs");
    const std::string refusal =
        "Zorvs is installed for the whole system (in /usr/lib/zorvs) and cannot update itself. Install the new "
        "version with your system's package manager.";
    // A closed port: were the download tried, its error would be a connection failure.
    const nlohmann::json refused = {{"ok", false}, {"error", refusal}};
    EXPECT_EQ(nlohmann::json::parse(reply_of("download_heavy_update", {{"url", "http://127.0.0.1:1/update.tar.gz"}})),
              refused);
    EXPECT_EQ(nlohmann::json::parse(reply_of("install_heavy_update", {{"archivePath", "/tmp/zorvs-update.tar.gz"}})),
              refused);
    // Clears the path set above, so that it does not carry over into tests that run later in this
    // process.
    bridge::set_executable_path_for_testing(std::nullopt);
}
