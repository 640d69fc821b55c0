// The real bridge and the real stand-in backend, with the voice commands
// answered by their own registration and every other command by the shared
// table.
#pragma once

#include "../accounts/support.hpp"
#include "storage/session.hpp"

#include <unistd.h>

namespace zorvs::voice::test {

namespace fs = std::filesystem;
using accounts::test::Reply;

inline bool program_installed(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

class VoiceBackendTest : public accounts::test::BackendTest {
protected:
    Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        static const lib::CommandRegistry voice_table = [] {
            lib::CommandRegistry r;
            voice::register_commands(r);
            return r;
        }();
        auto found = voice_table.entries().find(command);
        if (found == voice_table.entries().end()) return BackendTest::call(command, std::move(args));
        std::string answer;
        shell::Invoke invoke{command, std::move(args), "main", shell::Resolver([&](std::string t) { answer = t; })};
        found->second.handler(invoke, app_);
        EXPECT_TRUE(invoke.resolver.answered()) << command;
        Reply reply;
        const auto envelope = nlohmann::json::parse(answer);
        reply.ok = envelope.at("ok").get<bool>();
        if (!reply.ok) {
            reply.error = envelope.at("error").get<std::string>();
            return reply;
        }
        const std::string prefix = "{\"ok\":true,\"value\":";
        reply.text = answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
        reply.value = nlohmann::ordered_json::parse(reply.text);
        return reply;
    }

    nlohmann::json last_request(const std::string& command) const {
        auto matching = requests_of(command);
        return matching.empty() ? nlohmann::json(nullptr) : matching.back();
    }
};

}  // namespace zorvs::voice::test
