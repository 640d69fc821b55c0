// What each command sends the backend, what it refuses before sending, and
// what the backend answers where it has nothing real to do yet.
#include "agents/support.hpp"

#include "backend_domains.hpp"

namespace zorvs::agents::test {
namespace {

using ::testing::HasSubstr;

// Adds nothing to the shared fixture. Each test here begins with start_with_zorv(), because
// zorv_id_ stays empty until that call has created the account and its Zorv.
class AgentRequestTest : public AgentTest {};

// Runs a table through expect_forwarded(), which looks only at the request that was sent and
// ignores the reply. A row therefore passes even when the backend turns the command down, so
// made-up addresses and paths will do. The helper expects exactly one logged request per backend
// command, so a second row for the same command would break the count.
TEST_F(AgentRequestTest, ArgumentVectorsAndSecretsReachTheBackendAsDeclared) {
    start_with_zorv();
    const std::string z = zorv_id_;
    // The last column lists secret names in sorted order, so "password" comes before "wallet_wif"
    // although the page passes walletWif first. Arguments are compared as whole arrays: a swapped
    // pair, or an empty import path dropped instead of sent as "", fails the row. save_image
    // carries no secret and expects an empty array.
    const std::vector<Forwarded> cases = {
        {"transfer_zorv",
         {{"userId", "alice"},
          {"zorvId", z},
          {"recipientAddress", "bitcoincash:qrecipient"},
          {"recipientPublicKey", "02abc"},
          {"walletWif", "Kwif-secret"},
          {"password", kPassword}},
         "transfer-zorv",
         {"alice", "--zorv-id", z, "--recipient-address", "bitcoincash:qrecipient", "--recipient-public-key", "02abc"},
         {"password", "wallet_wif"}},
        {"prepare_transfer_wc",
         {{"userId", "alice"},
          {"zorvId", z},
          {"recipientAddress", "bitcoincash:qr"},
          {"recipientPublicKey", "03def"},
          {"senderAddress", "bitcoincash:qs"},
          {"masterPassword", kPassword}},
         "prepare-transfer-wc",
         {"alice", z, "bitcoincash:qr", "03def", "bitcoincash:qs"},
         {"password"}},
        // The pending id and the transaction id are not identifiers of ours: sent as they are.
        {"finalize_transfer_wc",
         {{"userId", "alice"},
          {"pendingTransferId", "p/../1"},
          {"transferTxid", "ab cd"},
          {"masterPassword", kPassword}},
         "finalize-transfer-wc",
         {"alice", "p/../1", "ab cd"},
         {"password"}},
        {"export_zorv",
         {{"zorvId", z}, {"exportPath", "relative/path"}, {"exportPassword", "e"}, {"masterPassword", kPassword}},
         "export-zorv",
         {z, "relative/path"},
         {"export_password", "master_password"}},
        {"import_zorv",
         {{"importPath", ""}, {"importPassword", "i"}, {"masterPassword", kPassword}},
         "import-zorv",
         {""},
         {"import_password", "master_password"}},
        {"upload_avatar_to_ipfs",
         {{"userId", "alice"}, {"zorvId", z}, {"password", kPassword}},
         "upload-avatar-to-ipfs",
         {"alice", z},
         {"password"}},
        {"save_image",
         {{"userId", "alice"}, {"zorvId", z}, {"imageUrl", "ftp://127.0.0.1/x.png"}},
         "save-image",
         {"alice", z, "ftp://127.0.0.1/x.png"},
         json::array()},
        {"delete_zorv",
         {{"userId", "alice"}, {"zorvId", z}, {"password", kPassword}, {"sweepAddress", "bitcoincash:qsweep"}},
         "delete-zorv",
         {"alice", z, "--sweep-address", "bitcoincash:qsweep"},
         {"password"}},
    };
    // An ASSERT inside a helper only leaves the helper. This wrapper also ends the test, so the
    // log is not searched after a row has already failed.
    ASSERT_NO_FATAL_FAILURE(expect_forwarded(cases));
    // Secret values never travel in the argument list, nor into the request log.
    const std::string log = read_bytes(request_log_path());
    // Only the longer secrets are searched for. The one-letter export and import passwords would
    // match ordinary text such as "export-zorv" and prove nothing.
    for (const char* secret : {"Kwif-secret", kPassword}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Pairs each malformed id with otherwise plausible arguments and shows that the refusal comes
// before anything is sent. The proof is the request count, which must be the same before and after
// the loop.
TEST_F(AgentRequestTest, EveryIdIsCheckedBeforeTheBackendIsAsked) {
    start_with_zorv();
    const std::string z = zorv_id_;
    // Nothing in this test creates the file. The row that uses it has to fail on its zorv_id,
    // whether or not the path exists.
    const json avatar = (avatars() / "cropped_1.png").string();
    // The refusal is a fragment to look for in the error, so a row can name just the offending
    // field or, as in the last two, the exact reason.
    struct Case {
        const char* command;
        json args;
        const char* refusal;
    };
    // The two save_image rows break one id each and keep the other valid, so the field named in
    // the error shows which check fired. Between them the rows cover a slash, a backslash, a bare
    // "..", a ".." inside a longer id, an empty id and one of 257 characters.
    const Case cases[] = {
        // A difference on purpose: identifier checks where ids were forwarded unchecked (save_image's two ids).
        {"save_image", {{"userId", "alice"}, {"zorvId", "a/b"}, {"imageUrl", "http://127.0.0.1/x.png"}}, "zorv_id"},
        {"save_image", {{"userId", "al/ice"}, {"zorvId", z}, {"imageUrl", "http://127.0.0.1/x.png"}}, "user_id"},
        {"update_zorv_avatar", {{"userId", "alice"}, {"zorvId", "a/b"}, {"avatarPath", avatar}}, "zorv_id"},
        {"get_trait_definitions", {{"userId", "alice"}, {"zorvId", ".."}}, "zorv_id"},
        {"upload_avatar_to_ipfs", {{"userId", "a\\b"}, {"zorvId", z}, {"password", kPassword}}, "user_id"},
        {"export_zorv",
         {{"zorvId", "x/../y"}, {"exportPath", "/tmp/x"}, {"exportPassword", "e"}, {"masterPassword", kPassword}},
         "zorv_id"},
        {"transfer_zorv",
         {{"userId", "alice"},
          {"zorvId", "a/b"},
          {"recipientAddress", "r"},
          {"recipientPublicKey", "k"},
          {"walletWif", "w"},
          {"password", kPassword}},
         "zorv_id"},
        {"prepare_transfer_wc",
         {{"userId", ""},
          {"zorvId", z},
          {"recipientAddress", "r"},
          {"recipientPublicKey", "k"},
          {"senderAddress", "s"},
          {"masterPassword", kPassword}},
         "user_id cannot be empty"},
        {"finalize_transfer_wc",
         {{"userId", std::string(257, 'u')}, {"pendingTransferId", "p"}, {"transferTxid", "t"}, {"masterPassword", "m"}},
         "user_id is too long"},
    };
    // Taken after start_with_zorv(), so requests made while setting up the account and the Zorv do
    // not count.
    const std::size_t before = requests().size();
    for (const Case& c : cases) {
        Reply reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok) << c.command << " " << c.args.dump();
        EXPECT_THAT(reply.error, HasSubstr(c.refusal)) << c.command;
    }
    EXPECT_EQ(requests().size(), before);
}

// The backend does not rely on the native side's checks: a request that
// reaches it another way meets the same rule.
TEST_F(AgentRequestTest, TheBackendAppliesTheIdentifierRuleItself) {
    // Creates a real Zorv first, because the bad id below is built from its id.
    start_with_zorv();
    // The registry is built inside the test process and called through dispatch(), so the page
    // commands and their own id checks are not involved.
    const backend::CommandRegistry registry = backend::build_command_registry();
    const backend::Context context{backend_settings()};
    // A real id with "../" in front: the tail names an existing Zorv, so the path characters are
    // what is wrong with it.
    const std::string bad = "../" + zorv_id_;
    // The id does not have the same place in every command: it is the first argument for
    // export-zorv, follows the --zorv-id flag for transfer-zorv and is second in the others. A new
    // backend command that takes a Zorv id belongs in this table as well.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"update-zorv-config", {"alice", bad, "m", "", "", "", ""}},
        {"update-zorv-avatar", {"alice", bad, (avatars() / "cropped_1.png").string()}},
        {"save-image", {"alice", bad, "http://127.0.0.1:9/x.png"}},
        {"get-trait-definitions", {"alice", bad}},
        {"upload-avatar-to-ipfs", {"alice", bad}},
        {"export-zorv", {bad, (root() / "out.zorvexport").string()}},
        {"reset-zorv", {"alice", bad}},
        {"delete-zorv", {"alice", bad}},
        {"transfer-zorv", {"alice", "--zorv-id", bad, "--recipient-address", "r", "--recipient-public-key", "k"}},
        {"prepare-transfer-wc", {"alice", bad, "r", "k", "s"}},
    };
    for (const auto& [command, args] : cases) {
        backend::Request request;
        request.command = command;
        request.args = args;
        // Every request gets all three secrets, whether its command uses them or not, so a missing
        // password cannot be the reason for a refusal. transfer-zorv gets no wallet_wif here and
        // must still answer with the id error, so the id has to be checked before that key is
        // missed.
        request.secrets.emplace("password", backend::SecretString(std::string(kPassword)));
        request.secrets.emplace("master_password", backend::SecretString(std::string(kPassword)));
        request.secrets.emplace("export_password", backend::SecretString(std::string("e")));
        auto reply = backend::dispatch(registry, context, request);
        ASSERT_FALSE(reply.ok()) << command;
        // Compared as a whole text, not a fragment: all the commands must give the same message
        // for the same fault.
        EXPECT_EQ(reply.error(), "Invalid zorv_id: path characters are not allowed") << command;
    }
    // The export row named a writable target, so this shows that the refusal came before any
    // output file was created.
    EXPECT_FALSE(fs::exists(root() / "out.zorvexport"));
}

// Shows two ways of failing that a caller must tell apart. The transfer call itself succeeds and
// reports the problem inside its value, while the upload comes back as an error reply.
TEST_F(AgentRequestTest, TransferRefusesAnUnusableRecipientAndUploadIsNotAvailableYet) {
    start_with_zorv();
    Reply transfer = call("transfer_zorv", {{"userId", "alice"},
                                            {"zorvId", zorv_id_},
                                            {"recipientAddress", "bitcoincash:qr"},
                                            {"recipientPublicKey", "02ab"},
                                            {"walletWif", "w"},
                                            {"password", kPassword}});
    // ok only says that a reply arrived in the expected shape. The outcome is in "success", which
    // is false here, with the reason in "error".
    ASSERT_TRUE(transfer.ok) << transfer.error;
    EXPECT_EQ(transfer.value.at("success"), false);
    EXPECT_THAT(transfer.value.at("error").get<std::string>(),
                HasSubstr("Recipient address bitcoincash:qr is not usable"));
    Reply upload = call("upload_avatar_to_ipfs", {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_FALSE(upload.ok);
    EXPECT_THAT(upload.error, HasSubstr("no avatar image to upload"));
}

TEST_F(AgentRequestTest, TraitCatalogueComesBackAsTypedRecords) {
    start_with_zorv();
    Reply traits = call("get_trait_definitions", {{"userId", "alice"}, {"zorvId", zorv_id_}});
    ASSERT_TRUE(traits.ok) << traits.error;
    EXPECT_EQ(traits.value.at("success"), true);
    const auto& catalogue = traits.value.at("traits");
    // Every warning trait of the relationship view is in the catalogue, flagged as one.
    for (const char* id : {"manipulative", "gaslighting", "toxic", "narcissistic", "passive-aggressive", "controlling",
                           "two-faced", "deceptive", "disloyal", "love-bombing", "ghosting", "breadcrumbing", "jealous",
                           "petty", "condescending", "antagonistic"}) {
        // Stops at the first missing trait and names it, because at() on the next line would throw
        // for an absent key.
        ASSERT_TRUE(catalogue.contains(id)) << id;
        EXPECT_EQ(catalogue.at(id).at("is_warning"), true) << id;
    }
    // A counterexample: without it, a catalogue that flagged every trait as a warning would pass
    // the loop above.
    EXPECT_EQ(catalogue.at("trustworthy").at("is_warning"), false);
    // Written in the record's field order.
    std::vector<std::string> keys;
    // The keys are collected into a vector, so their order counts. A JSON object that sorts its
    // keys would give "category" before "name" and fail.
    for (const auto& [key, value] : catalogue.at("honest").items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "category", "description", "icon", "color", "polarity", "is_warning"}));

    // "zorv_missing" is a well-formed id, so it passes the identifier check and fails only when
    // the Zorv is looked up.
    Reply unknown = call("get_trait_definitions", {{"userId", "alice"}, {"zorvId", "zorv_missing"}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_THAT(unknown.error, HasSubstr("Zorv not found"));
}

}  // namespace
}  // namespace zorvs::agents::test
