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
        if (voice_table.entries().count(command) == 0) return BackendTest::call(command, std::move(args));
        return zorvs::test::call_handler(voice_table, command, std::move(args), app_);
    }

    nlohmann::json last_request(const std::string& command) const {
        auto matching = requests_of(command);
        return matching.empty() ? nlohmann::json(nullptr) : matching.back();
    }
};

}  // namespace zorvs::voice::test
