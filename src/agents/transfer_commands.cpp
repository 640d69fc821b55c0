// Handing a minted Zorv to another owner: in one call with a wallet key the
// caller supplies, or prepared here, signed by the user's own wallet and then
// finalised. Keys and passwords travel only as secrets.
#include "agents/command_groups.hpp"
#include "agents/records.hpp"

namespace zorvs::agents {
namespace {

using lib::Forward;

// The backend names the Zorv and the recipient by flags; the values are read,
// checked and kept secret like any forwarded command's.
void transfer_zorv(shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward = Forward("transfer-zorv")
                                       .id("userId")
                                       .id("zorvId", "zorv_id")
                                       .text("recipientAddress")
                                       .text("recipientPublicKey")
                                       .secret("walletWif", "wallet_wif")
                                       .secret("password");
    const auto reply = [&]() -> Result<nlohmann::json> {
        Forward::Request request = TRY(forward.build(call));
        std::vector<std::string> values = std::move(request.args);
        request.args = {std::move(values.at(0)), "--zorv-id",
                        std::move(values.at(1)), "--recipient-address",
                        std::move(values.at(2)), "--recipient-public-key",
                        std::move(values.at(3))};
        return lib::call_backend(std::move(request), app);
    }();
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.answer_text(
        bridge::reply_as<TransferZorvResponse>(reply.value(), "Failed to parse transfer-zorv response: "));
}

}  // namespace

void register_transfer_commands(lib::CommandRegistry& registry) {
    registry.add("transfer_zorv", transfer_zorv);
    registry.add("prepare_transfer_wc", Forward("prepare-transfer-wc")
                                            .id("userId")
                                            .id("zorvId", "zorv_id")
                                            .text("recipientAddress")
                                            .text("recipientPublicKey")
                                            .text("senderAddress")
                                            .secret("masterPassword")
                                            .timeout(std::chrono::seconds(120)));
    // The pending id and the transaction id are the backend's and the chain's: sent as they came.
    registry.add("finalize_transfer_wc", Forward("finalize-transfer-wc")
                                             .id("userId")
                                             .text("pendingTransferId")
                                             .text("transferTxid")
                                             .secret("masterPassword")
                                             .timeout(std::chrono::seconds(60)));
}

}  // namespace zorvs::agents
