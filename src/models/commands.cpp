// Provider API keys: the keys travel only in a request's secrets and never come back.
#include "lib/domains.hpp"
#include "models/records.hpp"

namespace zorvs::models {

using lib::Forward;

void register_commands(lib::CommandRegistry& registry) {
    registry.add("save_api_key", Forward("save-api-key")
                                     .rate_limit("save_api_key")
                                     .id("userId")
                                     .text("provider")
                                     .secret("apiKey", "api_key")
                                     .secret("password")
                                     .reply_as<APIKeyResponse>("Failed to parse save-api-key response: "));
    registry.add("get_configured_api_keys",
                 Forward("get-configured-api-keys")
                     .id("userId")
                     .secret("password")
                     .reply_as<ConfiguredKeysResponse>("Failed to parse get-configured-api-keys response: "));
}

}  // namespace zorvs::models
