// The answers of sends, kept a short while by their request key: a send the
// native side resends after the backend died (the same key) is answered from
// what the first run stored, with no second model call and no second exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::chat {

inline constexpr std::int64_t kResentSendWindowSeconds = 600;

// The answer stored for this key within the window; none for an empty key.
Result<std::optional<nlohmann::json>> earlier_send_answer(const Session& session, const std::string& request_key);

// Stores the answer sealed, inside the exchange's transaction, and drops
// answers past the window. Nothing is stored for an empty key.
Status remember_send_answer(Database& db, const GuardedKey& key, const std::string& request_key,
                            const std::string& zorv_id, const nlohmann::json& answer);

}  // namespace zorvs::backend::chat
