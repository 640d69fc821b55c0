// Handing a Zorv to another owner needs the wallet (the token's transaction,
// signing, broadcasting). Until the wallet serves it, these commands say so
// plainly rather than pretend a transfer happened.
#include "agents/agent_commands.hpp"

#include "storage/files.hpp"

namespace zorvs::backend {

namespace {

Handler not_available_yet(const char* command, bool checks_zorv) {
    return [command, checks_zorv](const Context&, const Request& request) -> Result<json> {
        if (!request.args.empty()) TRY(check_identifier(request.args[0], "user_id"));
        if (checks_zorv) {
            // transfer-zorv names the Zorv by a flag, the wallet-connection road by its place.
            std::string zorv_id;
            for (std::size_t i = 1; i + 1 < request.args.size(); ++i) {
                if (request.args[i] == "--zorv-id") zorv_id = request.args[i + 1];
            }
            if (zorv_id.empty() && request.args.size() > 1 && request.args[1].rfind("--", 0) != 0) {
                zorv_id = request.args[1];
            }
            TRY(check_identifier(zorv_id, "zorv_id"));
        }
        return fail(std::string("Zorv transfer (") + command + ") is not available yet");
    };
}

}  // namespace

void register_zorv_transfer_commands(CommandRegistry& registry) {
    registry.add("transfer-zorv", not_available_yet("transfer-zorv", true));
    registry.add("prepare-transfer-wc", not_available_yet("prepare-transfer-wc", true));
    registry.add("finalize-transfer-wc", not_available_yet("finalize-transfer-wc", false));
}

}  // namespace zorvs::backend
