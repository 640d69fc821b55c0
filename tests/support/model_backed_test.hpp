// A real bridge and stand-in backend whose Zorvs answer from a fake model
// server on 127.0.0.1, with Zorvs made through the commands as the page
// makes them.
#pragma once

#include "../accounts/support.hpp"
#include "fake_chat_server.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace zorvs::test {

struct MadeZorv {
    std::string id;
    std::string commitment;  // the genesis block's hash
    std::string public_key;
};

// The backend's local model server is a fake one; the test starts the backend.
class ChatServerTest : public accounts::test::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        server_ = std::make_unique<FakeChatServer>();
        ::setenv("ZORVS_BACKEND_MODEL_SERVER", server_->url().c_str(), 1);
    }
    void TearDown() override {
        BackendTest::TearDown();
        server_.reset();
        ::unsetenv("ZORVS_BACKEND_MODEL_SERVER");
    }

    std::unique_ptr<FakeChatServer> server_;
};

class ModelBackedTest : public ChatServerTest {
protected:
    void SetUp() override {
        ChatServerTest::SetUp();
        start_backend();
    }

    MadeZorv make_zorv(const std::string& user, const std::string& password, const std::string& name) {
        nlohmann::json args = zorv_arguments(user, password);
        args["name"] = name;
        bridge::reset_rate_limiter_for_testing();  // creation is rate-limited per process
        accounts::test::Reply created = call("create_zorv", args);
        EXPECT_TRUE(created.ok) << created.error;
        MadeZorv zorv{created.value.value("zorv_id", std::string()), {}, {}};
        accounts::test::Reply listed = call("list_zorvs", {{"userId", user}, {"password", password}});
        EXPECT_TRUE(listed.ok) << listed.error;
        for (const auto& record : listed.value) {
            if (record["zorv_id"] != zorv.id) continue;
            zorv.commitment = record["genesis_block_hash"].get<std::string>();
            zorv.public_key = record.value("public_key", std::string());
        }
        EXPECT_FALSE(zorv.commitment.empty());
        return zorv;
    }
};

}  // namespace zorvs::test
