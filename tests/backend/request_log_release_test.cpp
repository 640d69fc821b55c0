// The request log of a release build: compiled here without the test build's
// definitions. It may say that a request came; never what it carried.
#include "core/request_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorvs::backend {
namespace {

namespace fs = std::filesystem;

#ifdef ZORVS_BACKEND_TEST_HOOKS
#error "this test must be built as a release build builds the log"
#endif

TEST(ReleaseRequestLog, HoldsNoArgumentValueNoSecretAndNoRequestKey) {
    char pattern[] = "/tmp/zorvs-request-log-XXXXXX";
    const fs::path directory = ::mkdtemp(pattern);
    const fs::path path = directory / "requests.log";
    RequestLog log(path);

    Request owner_field;
    owner_field.id = "req_7";
    owner_field.request_key = "rk_0123456789abcdef";
    owner_field.command = "set-owner-info-field";
    owner_field.args = {"alice", "--field", "bank-pin", "--value", "MARKER-owner-secret-4471", "--secret", "true"};
    owner_field.secrets.emplace("password", SecretString("MARKER-master-password"));
    Request chat;
    chat.id = "req_8";
    chat.command = "send-message";
    chat.args = {"alice", "zorv_1", "MARKER-chat-text about the surprise party"};
    log.record(owner_field, "server");
    log.record(chat, "oneshot");

    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* marker : {"MARKER", "bank-pin", "--value", "alice", "zorv_1", "rk_0123456789abcdef"}) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << text;
    }
    // Still a log: what came, in which mode, how many arguments, which secrets.
    EXPECT_NE(text.find(R"("command":"set-owner-info-field")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("arg_count":7)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("secret_names":["password"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("mode":"oneshot")"), std::string::npos) << text;
    fs::remove_all(directory);
}

}  // namespace
}  // namespace zorvs::backend
