// A short chat history written straight into a Zorv's chain, as chatting
// would leave it, for tests that carry a Zorv elsewhere and check that its
// memory came along.
#pragma once

#include "memory/chain_store.hpp"
#include "storage/session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvs::backups::test {

inline constexpr const char* kMossAnswer = "Moss keeps the forest floor damp.";

// Two exchanges, "Tell me about moss 0" and "... 1", each answered with kMossAnswer.
inline void write_moss_exchanges(const backend::Settings& settings, const std::string& user, const char* password,
                                 const std::string& zorv_id) {
    backend::SecretString secret(password);
    auto session = backend::unlock_account(settings, user, &secret);
    ASSERT_TRUE(session.ok()) << session.error();
    for (int i = 0; i < 2; ++i) {
        backend::Exchange exchange;
        exchange.user_message = "Tell me about moss " + std::to_string(i);
        exchange.response = kMossAnswer;
        exchange.reply.model_used = "llama3.2";
        auto written = backend::append_exchange(session.value(), zorv_id, exchange);
        ASSERT_TRUE(written.ok()) << written.error();
    }
}

}  // namespace zorvs::backups::test
