// The memory chain through the real bridge and the real stand-in backend:
// session blocks, anchoring into signed permanent blocks, reads with and
// without the right password, the user's memory settings and the watchers.
#include "accounts/support.hpp"
#include "backups/fake_pinata.hpp"

#include "memory/chain_store.hpp"
#include "memory/chain_sync.hpp"
#include "memory/recall.hpp"
#include "skills/skill_list.hpp"
#include "storage/crypto.hpp"
#include "storage/database.hpp"
#include "storage/schema.hpp"

#include <gmock/gmock.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <sodium.h>
#include <sqlite3.h>

#include <cstring>

namespace zorvs::memory::test {
namespace {

namespace fs = std::filesystem;
using accounts::test::BackendTest;
using accounts::test::Reply;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The password SetUp creates alice with. The helpers below use it unless a test passes another.
constexpr const char* kPassword = "pw-alice-1";

// Gives each test a running backend, the account alice and one Zorv whose chain holds just its
// genesis block, number 0. Tests reach that chain in two ways: call() goes through the bridge to
// the backend, while unlocked() opens the same store in this process, for writes made without a
// command and for changing rows behind the backend's back. Open session blocks count down from -1;
// permanent blocks count up from 0.
class ChainTest : public BackendTest {
protected:
    // The order matters: the backend must run before the account can be made, and the Zorv needs
    // the account. GoogleTest skips a test's body after a fatal failure here, so a refused
    // creation does not lead to tests that run with an empty zorv_id_.
    void SetUp() override {
        BackendTest::SetUp();
        start_backend();
        create_account("alice", kPassword);
        Reply created = call("create_zorv", zorv_arguments("alice", kPassword));
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
    }

    // Merges more over the defaults, so a key given twice takes the caller's value:
    // who({{"password", "x"}}) keeps the user and the Zorv but sends x as the password.
    json who(json more = json::object()) const {
        json args = {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", kPassword}};
        args.update(more);
        return args;
    }

    // The conversation layer's side, in this process: the backend's own store.
    backend::Session unlocked() {
        // Each call opens a session of its own, with the database and the account's key, which
        // tests use to open and reseal rows themselves. A function that returns a value cannot use
        // ASSERT, so a failed unlock is recorded with EXPECT.
        backend::SecretString password(kPassword);
        auto session = backend::unlock_account(backend_settings(), "alice", &password);
        EXPECT_TRUE(session.ok()) << session.error();
        return std::move(session).value();
    }

    // Adds two session blocks in one write, the user's message first and the reply one number
    // below it: -1 and -2 in an empty session, then -3 and -4. Each call counts 42 tokens, which
    // is where totals such as 84 for two exchanges come from. Tests that use it stay under ten
    // open blocks, the default threshold for automatic anchoring, unless they change that setting.
    void exchange(const std::string& said, const std::string& answered) {
        backend::Session session = unlocked();
        backend::Exchange exchange;
        exchange.user_message = said;
        exchange.response = answered;
        exchange.reply.model_used = "llama3.2";
        exchange.reply.total_tokens = 42;
        auto written = backend::append_exchange(session, zorv_id_, exchange);
        ASSERT_TRUE(written.ok()) << written.error();
    }

    // Works with a wrong password too: the backend then still answers, with the contents sealed,
    // so the check on reply.ok holds in both cases. Both lists in the reply run from the newest
    // block to the oldest.
    json blocks(const std::string& password = kPassword) {
        Reply reply = call("get_zorv_blocks", who({{"password", password}}));
        EXPECT_TRUE(reply.ok) << reply.error;
        return json(reply.value);
    }

    // The limiter is cleared before the call and not after it. Anchors made back to back through
    // this helper therefore all reach the backend, while a plain call("anchor_session") that
    // follows one still meets the closed window.
    Reply anchor() {
        bridge::reset_rate_limiter_for_testing();
        // Held still, so that a slow machine cannot leave the window before a test means it to.
        bridge::stop_rate_limiter_clock_for_testing();
        return call("anchor_session", who());
    }

    // Takes the first entry of the roster, so it fits tests in which the account has one Zorv.
    std::string public_key() {
        Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}});
        EXPECT_TRUE(roster.ok) << roster.error;
        return roster.value.at(0).at("public_key").get<std::string>();
    }

    // Every link, hash and signature of the chain, oldest first.
    void expect_chain_verifies(const json& permanent, const std::string& public_hex) {
        // With no end pointer asked for, sodium_hex2bin fails on a character that is not hex
        // instead of stopping there, and it also fails when the text holds more bytes than the
        // buffer. A result of 0 thus means the whole text was read.
        unsigned char key[crypto_sign_PUBLICKEYBYTES];
        ASSERT_EQ(sodium_hex2bin(key, sizeof key, public_hex.data(), public_hex.size(), nullptr, nullptr, nullptr), 0);
        std::string previous;
        // The list is newest first, so walking it backwards meets each block after the one it
        // links to, whose hash is then in previous.
        for (auto it = permanent.rbegin(); it != permanent.rend(); ++it) {
            const json& block = *it;
            const std::int64_t number = block.at("block_number");
            // Block 0 has nothing before it and just gives its hash here, for block 1 to link to.
            // Recomputed hashes and signatures are checked from block 1 on.
            if (number > 0) {
                EXPECT_EQ(block.at("previous_hash"), previous) << "block " << number;
                // Recomputed from the fields as served, so a change to the time, the creator, the
                // content hash or the Merkle root of a block shows as a different hash. The Zorv's
                // id goes in as well, which ties the block to this chain.
                EXPECT_EQ(block.at("block_hash"),
                          backend::block_hash_of(zorv_id_, number, block.at("block_type"), block.at("timestamp"),
                                                 block.at("creator"), block.at("content_hash"), block.at("merkle_root"),
                                                 block.at("previous_hash")))
                    << "block " << number;
                const std::string signature_hex = block.at("signature");
                unsigned char signature[crypto_sign_BYTES];
                ASSERT_EQ(sodium_hex2bin(signature, sizeof signature, signature_hex.data(), signature_hex.size(),
                                         nullptr, nullptr, nullptr),
                          0);
                const std::string hash = block.at("block_hash");
                // The signature covers the hash as text: the characters of the string and their
                // count are passed, not the bytes they stand for in hex.
                EXPECT_EQ(crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(hash.data()),
                                                      hash.size(), key),
                          0)
                    << "block " << number;
            }
            // Set after the checks, since they need the hash of the block below.
            previous = block.at("block_hash");
        }
    }

    // Given by the backend in SetUp. Besides requests it goes into block hashes and into the
    // labels under which rows are sealed.
    std::string zorv_id_;
};

// Keeps the order of the list, so comparing the result checks the order of the blocks as well as
// which ones are there.
std::vector<std::int64_t> numbers_of(const json& list) {
    std::vector<std::int64_t> numbers;
    for (const json& block : list) numbers.push_back(block.at("block_number"));
    return numbers;
}

// Follows two exchanges from the open session into the chain. Session blocks -1 to -4 become
// permanent blocks 1 to 4, a summary is added as block 5, and the previews taken before and after
// must differ.
TEST_F(ChainTest, SessionBlocksAnchorIntoASignedLinkedChain) {
    exchange("What openings suit a careful chess player?", "The Caro-Kann is solid.");
    exchange("And for tea?", "Try a first-flush Darjeeling.");
    const json open = blocks();
    EXPECT_EQ(numbers_of(open.at("session_blocks")), (std::vector<std::int64_t>{-4, -3, -2, -1}));  // newest first
    // Index 0 is block -4, the last reply, and index 1 is block -3, the question it answers.
    EXPECT_EQ(open.at("session_blocks")[0].at("content").at("message_type"), "zorv_to_human");
    EXPECT_EQ(open.at("session_blocks")[0].at("content").at("response"), "Try a first-flush Darjeeling.");
    EXPECT_EQ(open.at("session_blocks")[0].at("model_used"), "llama3.2");
    EXPECT_EQ(open.at("session_blocks")[1].at("content").at("message_type"), "human_to_zorv");
    EXPECT_EQ(numbers_of(open.at("permanent_blocks")), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(call("check_sessions", who()).value.at("has_session"), true);
    // Taken while the blocks are still open, to have a content hash to compare with the one after
    // the anchor.
    Reply before = call("get_context_preview", who());
    ASSERT_TRUE(before.ok) << before.error;

    Reply anchored = anchor();
    ASSERT_TRUE(anchored.ok) << anchored.error;
    EXPECT_EQ(anchored.value.at("success"), true) << anchored.text;
    EXPECT_EQ(anchored.value.at("anchored_blocks"), 4);
    EXPECT_EQ(anchored.value.at("summary_block"), 5);
    // One anchor gives one event. Nobody watches this chain, so no chain-state-event comes with
    // it.
    ASSERT_EQ(app_->events().size(), 1u);
    EXPECT_EQ(app_->events()[0].name, "anchor-complete");
    EXPECT_EQ(app_->events()[0].payload, (json{{"zorv_id", zorv_id_}}));
    EXPECT_EQ(call("check_sessions", who()).value.at("has_session"), false);
    // A second anchor inside the window, for any Zorv, is refused before it is sent.
    Reply refused = call("anchor_session", who({{"zorvId", "zorv_other"}}));
    EXPECT_THAT(refused.error, ::testing::MatchesRegex("Please wait [0-9]+ ms before retrying this action"));
    // The backend has still seen one request, which shows that the second was turned away on the
    // bridge's side.
    EXPECT_EQ(requests_of("anchor-session").size(), 1u);
    EXPECT_EQ(app_->events().size(), 1u);

    const json chain = blocks();
    EXPECT_TRUE(chain.at("session_blocks").empty());
    const json& permanent = chain.at("permanent_blocks");
    ASSERT_EQ(numbers_of(permanent), (std::vector<std::int64_t>{5, 4, 3, 2, 1, 0}));
    // Oldest session block first: -1 became 1, -4 became 4; then the summary.
    EXPECT_EQ(permanent[4].at("content").at("user_message"), "What openings suit a careful chess player?");
    // With six blocks listed from 5 down to 0, index i holds block 5 - i: index 1 is block 4, the
    // last reply, and index 4 is block 1, the first question.
    EXPECT_EQ(permanent[1].at("content").at("response"), "Try a first-flush Darjeeling.");
    EXPECT_EQ(permanent[0].at("block_type"), "SUMMARY");
    EXPECT_EQ(permanent[0].at("content").at("summarized_blocks"), json({1, 2, 3, 4}));
    EXPECT_THAT(permanent[0].at("content").at("summary_text").get<std::string>(), HasSubstr("chess"));
    // Indexes 0 to 4 are blocks 5 to 1, the four messages and their summary, which share the
    // Merkle root of this anchor. Index 5 is the genesis block, older than the anchor, and is left
    // out.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(permanent[i].at("merkle_root"), json(anchored.value.at("merkle_root")));
    EXPECT_EQ(permanent[5].at("block_type"), "GENESIS");
    EXPECT_EQ(permanent[5].at("content").at("zorv_name"), "Ada");
    expect_chain_verifies(permanent, public_key());

    Reply after = call("get_context_preview", who());
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_NE(after.value.at("content_hash"), before.value.at("content_hash"));
    // The genesis block, four messages and one summary.
    EXPECT_EQ(after.value.at("active_context").at("chain").at("permanent_blocks"), 6);
    EXPECT_EQ(after.value.at("active_context").at("health").at("integrity_verified"), true);
    // Unchanged content, unchanged hash.
    EXPECT_EQ(call("get_context_preview", who()).value.at("content_hash"), after.value.at("content_hash"));

    Reply recalled = call("recall_last_context", who());
    ASSERT_TRUE(recalled.ok) << recalled.error;
    // The summary closes an anchor, so right after one it is the newest permanent block and the
    // one recalled.
    EXPECT_EQ(recalled.value.at("block_type"), "SUMMARY");
}

// The time of a block goes into its hash, so moving it by one second leaves block 2 with a stored
// hash that no longer fits. The stored hash itself is not touched: block 3 still links to it and
// the signature over it still holds, which is why just one issue is expected.
TEST_F(ChainTest, ATamperedBlockShowsInTheChainsHealth) {
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);
    {
        backend::Session session = unlocked();
        ASSERT_TRUE(session.db->execute("UPDATE memory_blocks SET created_unix = created_unix + 1 WHERE height = 2"));
    }
    Reply preview = call("get_context_preview", who());
    ASSERT_TRUE(preview.ok) << preview.error;
    const json health = json(preview.value.at("active_context").at("health"));
    EXPECT_EQ(health.at("integrity_verified"), false);
    EXPECT_EQ(health.at("overall_status"), "chain_broken");
    EXPECT_EQ(health.at("issues"), json({"Block #2 does not match its hash"}));
}

// The helper clears the limiter, so the second request does reach the backend. It finds no open
// blocks and must answer with the summary and tip of the anchor already made, without adding
// another summary.
TEST_F(ChainTest, AResentAnchorGetsTheSameAnswerAndChangesNothing) {
    exchange("hello", "hi");
    Reply first = anchor();
    ASSERT_EQ(first.value.at("success"), true) << first.text;
    Reply again = anchor();
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("success"), true);
    EXPECT_EQ(again.value.at("summary_block"), first.value.at("summary_block"));
    EXPECT_EQ(again.value.at("tip_hash"), first.value.at("tip_hash"));
    // The genesis block, two messages and one summary: the repeated request added nothing.
    EXPECT_EQ(blocks().at("permanent_blocks").size(), 4u);
    // After new blocks, an anchor is a new anchor again.
    exchange("more", "sure");
    // Blocks 0 to 3 exist by now, so the new question becomes block 4.
    EXPECT_EQ(anchor().value.at("first_block"), 4);
}

TEST_F(ChainTest, AZorvWithoutASigningKeyGetsOneKeptSealed) {
    {
        backend::Session session = unlocked();
        // Removes the signing key made along with the Zorv, before anything is anchored. The
        // anchor below then has to make a new key before it can sign.
        ASSERT_TRUE(session.db->execute("DELETE FROM zorv_secrets"));
    }
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);
    // Read after the anchor, because the key that signed these blocks did not exist before it.
    const std::string key = public_key();
    expect_chain_verifies(blocks().at("permanent_blocks"), key);
    backend::Session session = unlocked();
    auto sealed = session.db->prepare("SELECT sealed FROM zorv_secrets WHERE kind = 'identity_key'");
    // The first step must give a row, which shows that the new key was stored. The next check
    // derives the public key from what is stored and compares it with the one in the roster, so
    // both must belong to the same pair.
    ASSERT_TRUE(sealed.value().step().value());
    EXPECT_EQ(backend::signing_public_key(session, zorv_id_).value(), key);
}

// A wrong password does not make reading fail; it gives ciphertext and nonce in place of the
// content. One exchange is anchored and one left open, so that both the permanent and the session
// list have blocks to check.
TEST_F(ChainTest, AWrongPasswordReadsSealedContent) {
    exchange("my secret plan", "kept safe");
    ASSERT_EQ(anchor().value.at("success"), true);
    exchange("an open question", "an open answer");
    const json sealed = blocks("not-the-password");
    ASSERT_EQ(sealed.at("session_blocks").size(), 2u);
    for (const char* list : {"session_blocks", "permanent_blocks"}) {
        for (const json& block : sealed.at(list)) {
            // The genesis block is readable without the key, so it has no ciphertext to look for.
            if (block.at("block_type") == "GENESIS") continue;
            EXPECT_TRUE(block.at("content").contains("ciphertext")) << block.dump();
            EXPECT_TRUE(block.at("content").contains("nonce")) << block.dump();
        }
    }
    // Searches the whole reply and not just the contents, so that the text would also be found in
    // a summary or in a field beside the content.
    EXPECT_THAT(sealed.dump(), Not(HasSubstr("secret plan")));
    EXPECT_THAT(sealed.dump(), Not(HasSubstr("open question")));
    // Changes need the right password.
    for (const char* command : {"anchor_session", "discard_session", "discard_last_block", "get_context_preview"}) {
        // Without this, anchor_session could be refused for coming too soon after the anchor
        // above, and the refusal would not be about the password.
        bridge::reset_rate_limiter_for_testing();
        Reply refused = call(command, who({{"password", "not-the-password"}}));
        EXPECT_FALSE(refused.ok) << command;
        EXPECT_THAT(refused.error, HasSubstr("Invalid password")) << command;
    }
    // Two of the refused commands were discards, so both open blocks must still be there.
    EXPECT_EQ(blocks().at("session_blocks").size(), 2u);
}

// Follows relationship changes from the session block into the permanent one, then looks for their
// text on disk. They must move with their block, be readable with the right password and be stored
// sealed.
TEST_F(ChainTest, RelationshipChangesAreSealedAndFollowTheirBlock) {
    {
        backend::Session session = unlocked();
        backend::Exchange exchange;
        // Built by hand, because the exchange() helper has no argument for relationship changes.
        exchange.user_message = "How was the outing?";
        exchange.response = "Lovely.";
        exchange.reply.relationship_updates = {
            {"zorv_friend", {{"messages_sent_delta", 1}, {"shared_experience", {{"event", "a picnic by the lake"}}}}}};
        ASSERT_TRUE(backend::append_exchange(session, zorv_id_, exchange).ok());
    }
    // Collects the field just from blocks that have it, so the size of the result tells how many
    // blocks carry changes. An exchange writes two blocks, and one of them is expected to.
    const auto updates_of = [](const json& list) {
        json found = json::array();
        for (const json& block : list)
            if (block.contains("relationship_updates")) found.push_back(block.at("relationship_updates"));
        return found;
    };
    EXPECT_EQ(updates_of(blocks().at("session_blocks")).size(), 1u);
    ASSERT_EQ(anchor().value.at("success"), true);
    const json anchored = updates_of(blocks().at("permanent_blocks"));
    ASSERT_EQ(anchored.size(), 1u);
    EXPECT_EQ(anchored[0].at("zorv_friend").at("messages_sent_delta"), 1);
    // With a wrong password the field is left out of the block altogether, where the content would
    // be shown as ciphertext.
    EXPECT_TRUE(updates_of(blocks("wrong-password").at("permanent_blocks")).empty());

    bridge::stop_sidecar();  // every write has reached the files
    // Goes through each regular file under the data root, the database's side files included, and
    // reads it as raw bytes. The blocks have been both open and anchored by now, and SQLite may
    // leave the bytes of deleted rows in a file, so text once written plain by either step could
    // still be found.
    for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("picnic"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("How was the outing"), std::string::npos) << entry.path();
    }
}

// An exchange is written whole or not at all. The write is made to fail halfway, after the
// question and during the reply, and must then leave no trace.
TEST_F(ChainTest, AFailedExchangeWriteLeavesNoBlock) {
    {
        // The reply's block cannot be written: the owner's half must not stay behind.
        backend::Session session = unlocked();
        // The trigger lets block -1 through and refuses the details of block -2. In SQLite,
        // RAISE(ABORT) undoes just the statement that failed and keeps the transaction open, so
        // the rows of block -1 go away only if append_exchange rolls back itself.
        ASSERT_TRUE(session.db->execute(
            "CREATE TRIGGER refuse_reply BEFORE INSERT ON session_block_details WHEN NEW.block_number = -2"
            " BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        backend::Exchange exchange;
        exchange.user_message = "lost";
        exchange.response = "never stored";
        auto written = backend::append_exchange(session, zorv_id_, exchange);
        ASSERT_FALSE(written.ok());
        EXPECT_THAT(written.error(), HasSubstr("disk full"));
        ASSERT_TRUE(session.db->execute("DROP TRIGGER refuse_reply"));
    }
    EXPECT_TRUE(blocks().at("session_blocks").empty());
    EXPECT_EQ(call("check_sessions", who()).value.at("has_session"), false);
    exchange("kept", "stored");
    // The failed write used up no numbers: the next exchange starts at -1 again.
    EXPECT_EQ(numbers_of(blocks().at("session_blocks")), (std::vector<std::int64_t>{-2, -1}));
}

// An action takes one session block that changes in place. begin_action writes it and returns its
// number, and complete_action uses that number to add the result. This process writes both steps
// while the backend reads the same store through blocks().
TEST_F(ChainTest, ActionBlocksMoveFromInProgressToCompleted) {
    backend::Session session = unlocked();
    backend::ActionStart start;
    start.action_type = "web_search";
    start.action = "Searching for chess openings";
    start.parameters = {{"query", "chess openings"}};
    auto begun = backend::begin_action(session, zorv_id_, start);
    ASSERT_TRUE(begun.ok()) << begun.error();
    json action = blocks().at("session_blocks").at(0);
    EXPECT_EQ(action.at("block_type"), "ACTION");
    EXPECT_EQ(action.at("content").at("status"), "in_progress");
    ASSERT_TRUE(backend::complete_action(session, zorv_id_, begun.value().block_number,
                                         {{"success", true}, {"query", "chess openings"}, {"results", json::array()}}));
    // Still at index 0 and so read the same way. The parameters given at the start must survive
    // the completion.
    action = blocks().at("session_blocks").at(0);
    EXPECT_EQ(action.at("content").at("status"), "completed");
    EXPECT_EQ(action.at("content").at("result").at("success"), true);
    EXPECT_EQ(action.at("content").at("parameters").at("query"), "chess openings");
}

// Covers the three ways to drop open blocks: by number and time, the newest one, and the whole
// session. Numbers can be used twice: once -4 is discarded, the next exchange writes a new -4.
TEST_F(ChainTest, SessionBlocksAreDeletedOneByOneOrTheNewestDiscarded) {
    exchange("one", "first");
    exchange("two", "second");
    const json open = blocks().at("session_blocks");
    // Four blocks listed from -4 to -1, so the last index, 3, is block -1.
    const std::int64_t stamp = open.at(3).at("timestamp");  // block -1
    // One second off is enough for a refusal. As a number may come to mean another block later,
    // the time tells which block the caller saw.
    Reply wrong_time = call("delete_session_block", who({{"blockNumber", -1}, {"timestamp", stamp + 1}}));
    EXPECT_FALSE(wrong_time.ok);
    // Block 0 belongs to the permanent chain, which this command does not delete from.
    Reply permanent = call("delete_session_block", who({{"blockNumber", 0}}));
    EXPECT_FALSE(permanent.ok);
    Reply deleted = call("delete_session_block", who({{"blockNumber", -1}, {"timestamp", stamp}}));
    ASSERT_TRUE(deleted.ok) << deleted.error;
    // The backend receives its arguments by position and as text, so the number and the time
    // travel as strings.
    EXPECT_EQ(requests_of("delete-session-block").back().at("args"),
              json({"alice", zorv_id_, "-1", std::to_string(stamp)}));
    EXPECT_EQ(numbers_of(blocks().at("session_blocks")), (std::vector<std::int64_t>{-4, -3, -2}));

    Reply discarded = call("discard_last_block", who());
    ASSERT_TRUE(discarded.ok) << discarded.error;
    EXPECT_EQ(discarded.value.at("success"), true);
    EXPECT_EQ(discarded.value.at("block_number"), -4);
    exchange("three", "third");  // numbering goes on below the newest
    // Blocks -3 and -2 were left. The new question takes -4 and its reply -5, while the gap at -1
    // stays open.
    EXPECT_EQ(numbers_of(blocks().at("session_blocks")), (std::vector<std::int64_t>{-5, -4, -3, -2}));

    Reply all = call("discard_session", who());
    // Four open blocks remained, -5 to -2.
    EXPECT_EQ(all.value.at("discarded_blocks"), 4);
    Reply nothing = call("discard_last_block", who());
    // With nothing to discard the command answers with success false and an error inside its
    // record.
    EXPECT_EQ(nothing.value.at("success"), false);
    EXPECT_TRUE(nothing.value.contains("error"));
}

TEST_F(ChainTest, BlockPreferencesAreStoredAndDriveAutomaticAnchoring) {
    // Read as the dashboard reads them: without a password.
    Reply defaults = call("get_block_preferences", {{"userId", "alice"}});
    ASSERT_TRUE(defaults.ok) << defaults.error;
    // Compares the text of the reply and not its parsed value, so the names, the order of the
    // fields and the defaults are all fixed by this check.
    EXPECT_EQ(defaults.text,
              R"({"individual_auto_anchor":true,"individual_anchor_threshold":10,"group_auto_anchor":true,)"
              R"("group_anchor_threshold":5,"auto_sync_ipfs_on_anchor":true,"auto_sync_ipfs_periodic":true,)"
              R"("auto_sync_ipfs_interval":15})");
    // Changes one setting and sends nothing for the others. The full record comes back, and the
    // two reads below must give the same record whether or not a password is sent.
    Reply changed = call("update_block_preferences",
                         {{"userId", "alice"}, {"individualAnchorThreshold", 4}, {"password", kPassword}});
    ASSERT_TRUE(changed.ok) << changed.error;
    EXPECT_EQ(changed.value.at("individual_anchor_threshold"), 4);
    EXPECT_EQ(call("get_block_preferences", {{"userId", "alice"}, {"password", kPassword}}).value, changed.value);
    EXPECT_EQ(call("get_block_preferences", {{"userId", "alice"}}).value, changed.value);
    // Reading needs no password, but changing does: leaving it out gives the same error as a wrong
    // one.
    Reply unsigned_change = call("update_block_preferences", {{"userId", "alice"}, {"groupAutoAnchor", false}});
    EXPECT_THAT(unsigned_change.error, HasSubstr("Invalid password"));
    Reply refused = call("update_block_preferences",
                         {{"userId", "alice"}, {"groupAutoAnchor", false}, {"password", "x"}});
    EXPECT_THAT(refused.error, HasSubstr("Invalid password"));
    Reply out_of_range = call("update_block_preferences",
                              {{"userId", "alice"}, {"individualAnchorThreshold", -3}, {"password", kPassword}});
    EXPECT_FALSE(out_of_range.ok);  // the backend's own range; the native side forwards it

    exchange("one", "first");
    // Two open blocks are still below the threshold of 4 set above, so nothing is anchored yet.
    EXPECT_EQ(blocks().at("session_blocks").size(), 2u);
    exchange("two", "second");  // the fourth block reaches the threshold
    const json chain = blocks();
    EXPECT_TRUE(chain.at("session_blocks").empty());
    // The genesis block, the four messages and their summary, with no call to anchor_session in
    // this test.
    EXPECT_EQ(chain.at("permanent_blocks").size(), 6u);
}

// Settings stored through a command must steer a recall made directly in this process, since both
// work on the same store. Three conversations are anchored, two of them about chess.
TEST_F(ChainTest, MemoryConfigurationAndRecall) {
    Reply stored = call("get_memory_config", {{"userId", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(stored.ok) << stored.error;
    EXPECT_EQ(stored.value.at("success"), true);
    EXPECT_EQ(stored.value.at("config").at("max_recalls"), 5);
    Reply invalid = call("update_memory_config",
                         {{"userId", "alice"}, {"configJson", "{not json"}, {"password", kPassword}});
    // Text that is not JSON does not fail the call; the record says that the change did not
    // succeed.
    ASSERT_TRUE(invalid.ok) << invalid.error;
    EXPECT_EQ(invalid.value.at("success"), false);
    Reply updated = call("update_memory_config", {{"userId", "alice"},
                                                  {"configJson", R"({"max_recalls": 2, "recall_threshold": 0.1})"},
                                                  {"password", kPassword}});
    ASSERT_EQ(updated.value.at("success"), true) << updated.text;
    // Reads back the stored value, which was 5 before the update. The recall below passes no
    // options, so this limit applies to it.
    EXPECT_EQ(call("get_memory_config", {{"userId", "alice"}}).value.at("config").at("max_recalls"), 2);

    exchange("Tell me about chess openings", "The Sicilian defence is sharp.");
    exchange("What about gardening tomatoes?", "Tomatoes like sun and steady water.");
    exchange("Any chess endgame advice?", "Activate your king in the endgame.");
    ASSERT_EQ(anchor().value.at("success"), true);
    backend::Session session = unlocked();
    auto recalled = backend::recall(session, zorv_id_, "chess");
    ASSERT_TRUE(recalled.ok()) << recalled.error();
    ASSERT_EQ(recalled.value().size(), 2u);  // max_recalls
    // Without its first letter the word is found in both "Chess" and "chess".
    for (const auto& item : recalled.value()) EXPECT_THAT(item.text, HasSubstr("hess")) << item.text;
    // Results come with the highest relevance first.
    EXPECT_GE(recalled.value()[0].relevance, recalled.value()[1].relevance);
    // A query that matches nothing gives an empty list and not an error.
    EXPECT_TRUE(backend::recall(session, zorv_id_, "astronomy").value().empty());
}

// Two anchors make blocks 1 to 3 and 4 to 6, both about chess. Once the first group is aged, they
// differ mainly in time, so the order of the results shows the weight of recency.
TEST_F(ChainTest, RecallWeighsRecencyAndTheThreshold) {
    exchange("chess tonight?", "Gladly.");
    ASSERT_EQ(anchor().value.at("success"), true);
    exchange("chess tomorrow?", "Of course.");
    ASSERT_EQ(anchor().value.at("success"), true);
    // The update below reaches the genesis block and the first anchor's blocks, heights 0 to 3,
    // and moves them back 2592000 seconds, which is 30 days of 86400 seconds. Blocks 4 to 6 keep
    // their times.
    backend::Session session = unlocked();
    // The first conversation was a month ago.
    ASSERT_TRUE(
        session.db->execute("UPDATE memory_blocks SET created_unix = created_unix - 2592000 WHERE height <= 3"));
    backend::RecallOptions options;
    options.config = backend::MemoryConfig{};
    // With the semantic and relationship weights at zero, just keyword match and age count, half
    // each. The threshold of 0 and the limit of 20 keep results from being cut off, so the old
    // blocks stay visible for the comparison.
    options.config->semantic_weight = 0;
    options.config->relationship_weight = 0;
    options.config->keyword_weight = 0.5;
    options.config->temporal_weight = 0.5;
    options.config->recall_threshold = 0;
    options.config->max_recalls = 20;
    auto recalled = backend::recall(session, zorv_id_, "chess", options);
    ASSERT_TRUE(recalled.ok()) << recalled.error();
    ASSERT_GE(recalled.value().size(), 2u);
    EXPECT_GT(recalled.value()[0].block_number, 3) << "the newer conversation comes first";
    EXPECT_LT(recalled.value().back().recency, 0.1);  // decay 0.1 a day over 30 days

    // A percentage: a month-old block is held under 60 by its age, however well it matches.
    options.config->recall_threshold = 60;
    // Keywords can give at most half of the score, 50 points, and a recency under 0.1 gives less
    // than 5 more, so a month-old block ends below 55. A fresh block gets close to the full 50 for
    // its age and can pass 60.
    auto recent = backend::recall(session, zorv_id_, "chess", options);
    ASSERT_FALSE(recent.value().empty());
    for (const auto& item : recent.value()) EXPECT_GT(item.block_number, 3) << item.text;
}

// Recall keeps its index and each block's embedding between requests: a
// block is read and embedded once (by the backfill a reply leaves for after
// its line), a recall sends only its query, and the embeddings outlive the
// process's memory sealed beside their blocks.
TEST_F(ChainTest, RecallReadsAndEmbedsEachBlockOnce) {
    // Records each text the embedder is asked for, so the test can tell what was sent and what was
    // taken from storage. The mutex guards it, because the embedder may be called from another
    // thread than the one that reads the list.
    std::vector<std::string> embedded;
    std::mutex mutex;
    // Gives one vector for each text, in the order received. Texts with "chess" get (1, 0.1, 0.2)
    // and the others (0.1, 1, 0.2). As cosine similarity, two chess texts score 1 and a mixed pair
    // 0.24 / 1.05, about 0.23, so a semantic score above 0.9 means that chess met chess. The name
    // beside the function is what stored embeddings are filed under.
    backend::set_embedder({"fake-embed", [&](const std::vector<std::string>& texts) {
                               std::lock_guard lock(mutex);
                               std::vector<std::vector<double>> vectors;
                               for (const std::string& text : texts) {
                                   embedded.push_back(text);
                                   const bool chess = text.find("chess") != std::string::npos;
                                   vectors.push_back({chess ? 1.0 : 0.1, chess ? 0.1 : 1.0, 0.2});
                               }
                               return std::optional(vectors);
                           }});
    // Hands over the recorded texts and empties the list, so each check sees just what was sent
    // since the one before.
    const auto sent = [&] {
        std::lock_guard lock(mutex);
        std::vector<std::string> texts;
        texts.swap(embedded);
        return texts;
    };
    const auto numbers = [](const std::vector<backend::Recalled>& items) {
        std::vector<std::int64_t> out;
        for (const auto& item : items) out.push_back(item.block_number);
        return out;
    };
    // The configuration is passed in with the call. A threshold of 0 and a limit above the number
    // of blocks here keep either from hiding a result.
    backend::RecallOptions options;
    options.config = backend::MemoryConfig{};
    options.config->recall_threshold = 0;
    options.config->max_recalls = 50;

    exchange("chess openings?", "The Sicilian.");
    exchange("gardening tomatoes?", "Sun and water.");
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 1-4 and the summary, 5
    {
        backend::Session session = unlocked();
        auto unembedded = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(unembedded.ok()) << unembedded.error();
        // No block has been embedded yet, and the recall does not start doing so: it sends its
        // query and nothing else.
        EXPECT_EQ(sent(), (std::vector<std::string>{"chess"}));
        ASSERT_TRUE(backend::backfill_embeddings(session, zorv_id_));
        // Blocks 1 to 5. The genesis block is not among them.
        EXPECT_EQ(sent().size(), 5u);  // the five blocks
        ASSERT_TRUE(backend::backfill_embeddings(session, zorv_id_));
        EXPECT_TRUE(sent().empty());
        // The query is the last recall's: its embedding is kept, and the
        // blocks embedded since are scored with it.
        auto first = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_TRUE(sent().empty());
        // The query's vector was kept from before the backfill, yet the first result already has a
        // semantic score, so the new block vectors are compared with it without another request.
        EXPECT_GT(first.value().front().semantic, 0.9);
        auto again = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_TRUE(sent().empty());
        // The repeated recall must give the same blocks in the same order, and the loop below the
        // same relevance for each.
        ASSERT_EQ(numbers(again.value()), numbers(first.value()));
        for (std::size_t i = 0; i < first.value().size(); ++i)
            EXPECT_DOUBLE_EQ(again.value()[i].relevance, first.value()[i].relevance);
        // Only the last query is kept.
        ASSERT_TRUE(backend::recall(session, zorv_id_, "tomatoes", options).ok());
        EXPECT_EQ(sent(), (std::vector<std::string>{"tomatoes"}));
        auto back = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(back.ok()) << back.error();
        // "tomatoes" took the place of "chess" as the kept query, so this one has to be sent
        // again, and it must lead to the same results as before.
        EXPECT_EQ(sent(), (std::vector<std::string>{"chess"}));
        ASSERT_EQ(numbers(back.value()), numbers(first.value()));
        for (std::size_t i = 0; i < first.value().size(); ++i)
            EXPECT_DOUBLE_EQ(back.value()[i].relevance, first.value()[i].relevance);

        // The open session is searched with the chain but does not stay in its index.
        exchange("more chess tonight?", "Gladly.");
        options.include_session = true;
        auto with_session = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(with_session.ok()) << with_session.error();
        // Open blocks keep their negative numbers in the results: -1 is the question just written.
        // The next recall leaves the session out and must not return any number below 0.
        EXPECT_THAT(numbers(with_session.value()), ::testing::Contains(-1));
        options.include_session = false;
        auto without = backend::recall(session, zorv_id_, "chess", options);
        EXPECT_THAT(numbers(without.value()), Not(::testing::Contains(::testing::Lt(0))));
        // Drops whatever the recalls above sent, so that the count after the next backfill starts
        // from zero.
        sent();
    }
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 6, 7 and the summary, 8
    {
        backend::Session session = unlocked();
        ASSERT_TRUE(backend::backfill_embeddings(session, zorv_id_));
        // The five blocks embedded earlier are left alone, although this is a new session.
        EXPECT_EQ(sent().size(), 3u);  // the three new blocks
        auto grown = backend::recall(session, zorv_id_, "chess", options);
        ASSERT_TRUE(grown.ok()) << grown.error();
        // The last query was "chess" too, asked in a session that is closed by now. Its vector
        // outlives that session, so nothing is sent.
        EXPECT_TRUE(sent().empty());
        EXPECT_THAT(numbers(grown.value()), ::testing::Contains(6));
        for (const auto& item : grown.value()) {
            if (item.block_number >= 6) {
                EXPECT_GT(item.semantic, 0) << item.block_number;  // scored anew
            }
        }
        // Five embeddings from the first backfill and three from the second. Blocks of the open
        // session and the genesis block have no row.
        auto stored = session.db->prepare("SELECT COUNT(*) FROM memory_block_embeddings WHERE model = 'fake-embed'");
        ASSERT_TRUE(stored.ok());
        ASSERT_TRUE(stored.value().step().value());
        EXPECT_EQ(stored.value().integer(0), 8);
    }

    // A new password re-seals the embeddings; the session unlocked with it reads them back.
    Reply changed = call("change_master_password",
                         {{"userId", "alice"}, {"oldPassword", kPassword}, {"newPassword", "pw-alice-2"}});
    ASSERT_TRUE(changed.ok) << changed.error;
    ASSERT_EQ(changed.value.at("success"), true) << changed.text;
    // Unlocked by hand, because unlocked() would still use the old password.
    backend::SecretString password("pw-alice-2");
    auto session = backend::unlock_account(backend_settings(), "alice", &password);
    ASSERT_TRUE(session.ok()) << session.error();
    auto reread = backend::recall(session.value(), zorv_id_, "chess", options);
    ASSERT_TRUE(reread.ok()) << reread.error();
    // The query is sent again, but no block is: their vectors were opened with the new session's
    // key. The score above 0.9 below shows that they were really read and not just missing.
    EXPECT_EQ(sent(), (std::vector<std::string>{"chess"}));
    EXPECT_GT(reread.value().front().semantic, 0.9);

    // An embedder that gives nothing (a server without the model) is not asked
    // again for a while, by recalls or by the backfill; recall goes on without it.
    int asked = 0;
    // Under another model name none of the stored embeddings apply. Returning no value is how an
    // embedder says that it has no answer, unlike an empty list of vectors.
    backend::set_embedder({"missing-embed", [&](const std::vector<std::string>&) {
                               ++asked;
                               return std::optional<std::vector<std::vector<double>>>();
                           }});
    // Each round gives the embedder two chances to be asked, once by the recall and once by the
    // backfill. Of these six, only the first may lead to a call.
    for (int i = 0; i < 3; ++i) {
        auto lexical = backend::recall(session.value(), zorv_id_, "chess", options);
        ASSERT_TRUE(lexical.ok()) << lexical.error();
        EXPECT_FALSE(lexical.value().empty());
        // Word matches still find the blocks; the semantic part just counts as 0.
        EXPECT_EQ(lexical.value().front().semantic, 0);
        ASSERT_TRUE(backend::backfill_embeddings(session.value(), zorv_id_));
    }
    EXPECT_EQ(asked, 1);
    // The embedders hold references to local variables of this test, so the last one is taken out
    // before those variables go.
    backend::set_embedder({});
}

// The chain's hashes and signatures are checked once; blocks written after a
// preview are checked by the next one.
// More stored embeddings than one thread opens and more blocks than one thread
// scores: read back from the file after a change of model, they give every
// block the score it had when embedded (values a float holds exactly, so the
// stored copy is the embedder's own).
TEST_F(ChainTest, ManyStoredEmbeddingsReadBackToTheSameRecall) {
    // Builds a vector from the first number in a text, or from 0 if there is none. "chess note 12"
    // gives (5, 1, 1, 0.5, 0, 0.25): 12 % 7 is 5, 12 / 7 is 1 and 12 % 3 is 0. Whole numbers,
    // halves and quarters of this size lose nothing as floats.
    const auto embed = [](const std::vector<std::string>& texts) {
        std::vector<std::vector<double>> vectors;
        for (const std::string& text : texts) {
            const auto at = text.find_first_of("0123456789");
            const int n = at == std::string::npos ? 0 : std::stoi(text.substr(at));
            vectors.push_back({double(n % 7), double((n / 7) % 5), 1.0, 0.5, double(n % 3), 0.25});
        }
        return std::optional(vectors);
    };
    backend::set_embedder({"fake-embed", embed});
    backend::RecallOptions options;
    options.config = backend::MemoryConfig{};
    options.config->recall_threshold = 0;
    options.config->max_recalls = 100000;  // every block, each with its score
    constexpr int kBlocks = 4600;
    backend::Session session = unlocked();
    // Written to the session one by one and anchored together afterwards. The oldest session block
    // becomes block 1, so note i ends up as permanent block i and the summary as block 4601.
    for (int i = 1; i <= kBlocks; ++i)
        ASSERT_TRUE(backend::append_session_block(session, zorv_id_, "THOUGHT",
                                                  json{{"thought", "chess note " + std::to_string(i)}}));
    ASSERT_TRUE(backend::anchor_session(session, zorv_id_));
    // Allows for 512 blocks a pass. The chain has 4602 blocks with the genesis block and the
    // summary, and the loop runs for i from 0 to 8: nine passes, room for 4608.
    for (int i = 0; i * 512 < kBlocks + 2; ++i) ASSERT_TRUE(backend::backfill_embeddings(session, zorv_id_));
    // Gives block numbers with their semantic scores in the order of the results, so comparing two
    // of these lists checks order and exact scores together.
    const auto scored = [&] {
        auto found = backend::recall(session, zorv_id_, "chess note 12", options);
        EXPECT_TRUE(found.ok()) << found.error();
        std::vector<std::pair<std::int64_t, double>> out;
        // Falls back to an empty list when the recall failed, because EXPECT does not stop the
        // lambda. Both branches give a vector by value, which lives as long as the loop.
        for (const auto& item : found.ok() ? found.value() : std::vector<backend::Recalled>{})
            out.emplace_back(item.block_number, item.semantic);
        return out;
    };
    const auto embedded = scored();
    ASSERT_GE(embedded.size(), static_cast<std::size_t>(kBlocks));
    // The third, fourth and sixth parts of a vector are positive for any number and no part is
    // negative, so two of these vectors always have a similarity above 0. A score of 0 would mean
    // a block whose embedding was not found.
    std::size_t scored_semantically = 0;
    for (const auto& [number, semantic] : embedded) scored_semantically += semantic > 0 ? 1 : 0;
    EXPECT_GE(scored_semantically, static_cast<std::size_t>(kBlocks));

    backend::set_embedder({"other-embed", embed});  // none stored: the index lets its vectors go
    // Recall does not embed blocks itself, and no backfill has run under this name, so even the
    // best match has no semantic score.
    ASSERT_EQ(scored().front().second, 0.0);
    backend::set_embedder({"fake-embed", embed});  // all read again from the file
    // Exact equality, with no tolerance: reading the vectors back from the file may not change a
    // single score.
    EXPECT_EQ(scored(), embedded);
    backend::set_embedder({});
}

// A later preview has to combine what an earlier one verified with the blocks added since: totals
// must cover the whole chain, and a fault among the new blocks must be found.
TEST_F(ChainTest, APreviewChecksTheBlocksWrittenSinceTheLastOne) {
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);
    // Verifies blocks 0 to 3, so the next preview has blocks 4 to 6 left to check.
    Reply first = call("get_context_preview", who());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value.at("active_context").at("health").at("integrity_verified"), true);
    EXPECT_EQ(first.value.at("active_context").at("chain").at("permanent_blocks"), 4);

    exchange("chess?", "gladly");
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 4 to 6
    {
        backend::Session session = unlocked();
        // One byte in hex is too short for a signature. The signature is not part of the block's
        // hash, so the hash still matches and this is the only issue reported.
        ASSERT_TRUE(session.db->execute("UPDATE memory_block_details SET signature = '00' WHERE height = 5"));
    }
    Reply second = call("get_context_preview", who());
    ASSERT_TRUE(second.ok) << second.error;
    const json& context = second.value.at("active_context");
    EXPECT_EQ(context.at("health").at("issues"), json({"Block #5 has no valid signature"}));
    // The genesis block and two anchors of two messages and one summary each: 1 + 2 * 3.
    EXPECT_EQ(context.at("chain").at("permanent_blocks"), 7);
    EXPECT_EQ(context.at("chain").at("total_blocks"), 7);
    EXPECT_EQ(context.at("chain").at("last_anchor_block"), 6);
    EXPECT_EQ(context.at("stats").at("total_anchors"), 2);
    EXPECT_EQ(context.at("stats").at("block_counts"), (json{{"GENESIS", 1}, {"MESSAGE", 4}, {"SUMMARY", 2}}));
    // Two exchanges of 42 tokens, one of them counted by the first preview.
    EXPECT_EQ(context.at("stats").at("total_tokens"), 84);
    // The chain holds seven blocks, but the recent ones listed here stop at five.
    EXPECT_EQ(second.value.at("short_term_memory").at("recent_permanent").at("count"), 5);

    // A chain replaced under it (a reset) is read again from its start.
    Reply reset = call("reset_zorv", who());
    ASSERT_TRUE(reset.ok) << reset.error;
    Reply after_reset = call("get_context_preview", who());
    ASSERT_TRUE(after_reset.ok) << after_reset.error;
    // Just a genesis block is left. It verifies, so neither the earlier counts nor the bad
    // signature of block 5 carries over to the new chain.
    EXPECT_EQ(after_reset.value.at("active_context").at("chain").at("permanent_blocks"), 1);
    EXPECT_EQ(after_reset.value.at("active_context").at("health").at("integrity_verified"), true);
}

// What a preview verified is kept sealed for the next start, which checks only
// the blocks written since; a block changed in the file while the backend was
// down is still found, and a chain found broken stays reported broken.
TEST_F(ChainTest, AStartTakesTheSealedCheckOfAnUnchangedChainAndFindsAChangedOne) {
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 1 to 3
    const auto context = [&] {
        Reply preview = call("get_context_preview", who());
        EXPECT_TRUE(preview.ok) << preview.error;
        return preview.ok ? json(preview.value.at("active_context")) : json::object();
    };
    // Ends the backend process and with it what it had verified in memory, so the next preview can
    // rely just on what is in the files.
    const auto restart = [&] {
        bridge::stop_sidecar();
        start_backend();
    };
    // This preview is also what leaves a sealed check in the database for the steps below.
    ASSERT_EQ(context().at("stats").at("total_tokens"), 42);

    // The sealed check of blocks 0 to 3 is taken as it stands: this start reads
    // totals that only it holds (changed here with the account's key).
    {
        backend::Session session = unlocked();
        // The label is bound into the sealed data: the same one must be given to open the check
        // and to seal it again, or the backend could not read the result.
        const std::string label = backend::make_label("chain_check", {zorv_id_});
        auto row = session.db->prepare("SELECT height, sealed_state FROM memory_chain_checks WHERE zorv_id = ?");
        ASSERT_TRUE(row.ok()) << row.error();
        row.value().bind(1, zorv_id_);
        ASSERT_TRUE(row.value().step().value());
        // The check reaches up to block 3, the tip at the time of the preview.
        EXPECT_EQ(row.value().integer(0), 3);
        auto opened = backend::decrypt_secret(session.key, row.value().blob(1), label);
        ASSERT_TRUE(opened.ok()) << opened.error();
        json state = json::parse(opened.value().reveal());
        // The blocks add up to 42 tokens, so a total of 1000 can come from nowhere but this
        // changed check. Seeing it after the restart shows that the backend did not count again.
        state["total_tokens"] = 1000;
        auto update = session.db->prepare("UPDATE memory_chain_checks SET sealed_state = ? WHERE zorv_id = ?");
        ASSERT_TRUE(update.ok());
        update.value().bind(1, backend::encrypt_secret(session.key, state.dump(), label)).bind(2, zorv_id_);
        ASSERT_TRUE(update.value().run());
    }
    restart();
    EXPECT_EQ(context().at("stats").at("total_tokens"), 1000);
    exchange("chess?", "gladly");
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 4 to 6, counted onto it
    json grown = context();
    // The sealed 1000 plus 42 for the new exchange: only the added blocks were counted.
    EXPECT_EQ(grown.at("stats").at("total_tokens"), 1042);
    EXPECT_EQ(grown.at("chain").at("permanent_blocks"), 7);
    EXPECT_EQ(grown.at("health").at("integrity_verified"), true);

    // Changed under a stopped backend, below the height checked before (the
    // tip untouched): the first preview stands on the sealed check, the rows
    // are read again after its reply, the chain is verified whole and the
    // watchers are told; the next preview shows it.
    const struct {
        // SQL that is run while the backend is down.
        const char* change;
        // What the full check must report afterwards, besides the issues of earlier cases.
        const char* issue;
    } cases[] = {
        {"UPDATE memory_blocks SET created_unix = created_unix + 1 WHERE height = 2",
         "Block #2 does not match its hash"},
        {"UPDATE memory_block_details SET signature = '00' WHERE height = 5", "Block #5 has no valid signature"},
    };
    // Reads the event type with an empty default, so a chain event without that field is passed
    // over instead of throwing.
    const auto verified_events = [&] {
        std::vector<json> found;
        for (const auto& event : app_->events())
            if (event.name == "chain-state-event" && event.payload.value("event_type", "") == "chain_verified")
                found.push_back(event.payload);
        return found;
    };
    // Grows with each case, as the changes stay in the file: the second case expects the issue of
    // block 2 followed by that of block 5.
    json issues = json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // The backend is down while the row changes, so it can learn of the change just by reading
        // the file. Watching is asked for after the start and before the first preview, so that
        // the event from the check behind that preview's reply is caught.
        bridge::stop_sidecar();
        {
            backend::Session session = unlocked();
            ASSERT_TRUE(session.db->execute(c.change));
        }
        start_backend();
        ASSERT_TRUE(call("start_event_watcher_cmd", who()).ok);
        // Events of earlier cases are still in the list, so the check below looks for one more
        // than this count.
        const std::size_t told = verified_events().size();
        EXPECT_EQ(context().at("health").at("issues"), issues);  // as sealed before the change
        issues.push_back(c.issue);
        const json checked = context();  // opens the account once the check after the reply has run
        EXPECT_EQ(checked.at("health").at("issues"), issues);
        // Two exchanges of 42 tokens. The total of 1042 built on the altered check is gone, which
        // shows that the whole chain was read.
        EXPECT_EQ(checked.at("stats").at("total_tokens"), 84);  // counted again from the blocks
        ASSERT_EQ(verified_events().size(), told + 1);
        EXPECT_EQ(verified_events().back().at("zorv_id"), zorv_id_);
        EXPECT_EQ(verified_events().back().at("integrity_verified"), false);
        EXPECT_EQ(verified_events().back().at("issues"), issues);
        restart();  // found broken, kept broken
        EXPECT_EQ(context().at("health").at("issues"), issues);
        // Asked a second time because the first preview may start another check after its reply;
        // its outcome must be the same.
        EXPECT_EQ(context().at("health").at("issues"), issues);
    }
}

// A sign-in checks its Zorvs' chains once it is answered, before the first
// preview asks: the check is sealed for the next start without any preview.
TEST_F(ChainTest, ASignInChecksItsZorvsChainsAhead) {
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);
    bridge::stop_sidecar();
    // A fresh process has verified nothing yet, and signing in is the first thing asked of it.
    start_backend();
    Reply signed_in = call("authenticate", {{"username", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    // Gives the height of the stored check, or -1 if there is no row or the query cannot be
    // prepared, so the loop below can simply ask again.
    const auto checked = [&]() -> std::int64_t {
        backend::Session session = unlocked();
        auto row = session.db->prepare("SELECT height FROM memory_chain_checks WHERE zorv_id = ?");
        if (!row) return -1;
        row.value().bind(1, zorv_id_);
        auto found = row.value().step();
        return found.ok() && found.value() ? row.value().integer(0) : -1;
    };
    // The check runs after the sign-in has been answered, so its result has to be waited for. When
    // the time runs out the loop ends, and the comparison with 3 fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (checked() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(checked(), 3);
    // No preview reached this backend, so the stored check can come only from the sign-in.
    EXPECT_TRUE(requests_of("get-context-preview").empty());
}

// The recall index a backend built is kept sealed for the next start, which
// takes it instead of reading every block again: a block's content changed
// (with the account's key) while the backend was down shows in recall only
// once the index is built from the blocks, here when its copy is damaged. No
// text of a block reaches the file plain.
TEST_F(ChainTest, AStartTakesTheSealedRecallIndexAndBuildsItAgainWhenTheCopyIsDamaged) {
    exchange("Tell me about the walrus", "Tusks and whiskers");
    ASSERT_EQ(anchor().value.at("success"), true);  // blocks 1 to 3
    // Signing in makes the backend build its recall index and keep a sealed copy, which is waited
    // for below.
    Reply signed_in = call("authenticate", {{"username", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    const auto kept = [&] {
        backend::Session session = unlocked();
        auto row = session.db->prepare("SELECT height FROM memory_recall_indexes WHERE zorv_id = ?");
        if (!row) return std::int64_t{-1};
        row.value().bind(1, zorv_id_);
        auto found = row.value().step();
        return found.ok() && found.value() ? row.value().integer(0) : std::int64_t{-1};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kept() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The kept index covers the chain up to its tip, block 3.
    ASSERT_EQ(kept(), 3);
    bridge::stop_sidecar();

    {
        backend::Session session = unlocked();
        // Looks through the main database file and its write-ahead log, where recent writes may
        // still be. If there is no log, the stream reads nothing and the checks pass.
        for (const char* file : {"", "-wal"}) {
            std::ifstream in(session.paths.database.string() + file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.find("walrus"), std::string::npos) << file;
            EXPECT_EQ(bytes.find("whiskers"), std::string::npos) << file;
        }
        // Contents are sealed under the Zorv's id and the block number, so this label opens block
        // 1 and no other.
        const std::string label = backend::make_label("memory_block", {zorv_id_, "1"});
        // Declared outside the inner scope, so that the text can be kept while the statement that
        // read it is closed before the update.
        std::string content;
        {
            auto row = session.db->prepare(
                "SELECT sealed_content FROM memory_block_contents WHERE zorv_id = ? AND height = 1");
            ASSERT_TRUE(row.ok()) << row.error();
            row.value().bind(1, zorv_id_);
            ASSERT_TRUE(row.value().step().value());
            auto opened = backend::decrypt_secret(session.key, row.value().blob(0), label);
            ASSERT_TRUE(opened.ok()) << opened.error();
            content = opened.value().reveal();
        }
        const auto at = content.find("walrus");
        ASSERT_NE(at, std::string::npos) << content;
        // From here on the two sources differ: the sealed index still says walrus, the block
        // itself says narwhal. The word in a recalled text tells which of them was used.
        content.replace(at, 6, "narwhal");
        auto update = session.db->prepare(
            "UPDATE memory_block_contents SET sealed_content = ? WHERE zorv_id = ? AND height = 1");
        ASSERT_TRUE(update.ok());
        update.value().bind(1, backend::encrypt_secret(session.key, content, label)).bind(2, zorv_id_);
        ASSERT_TRUE(update.value().run());
    }
    exchange("What of the walrus?", "Still here");  // a question in the open session: the preview recalls for it

    // The copy's database image, after its header, without block 1's text:
    // sealed as the backend seals it, so it opens and only its rows tell.
    const auto drop_first_text = [&] {
        backend::Session session = unlocked();
        const std::string label = backend::make_label("recall_index", {zorv_id_});
        auto row = session.db->prepare("SELECT sealed_index FROM memory_recall_indexes WHERE zorv_id = ?");
        ASSERT_TRUE(row.ok()) << row.error();
        row.value().bind(1, zorv_id_);
        ASSERT_TRUE(row.value().step().value());
        auto opened = backend::decrypt_secret(session.key, row.value().blob(0), label);
        ASSERT_TRUE(opened.ok()) << opened.error();
        const std::string bytes = opened.value().reveal();
        // Reading position in the copy. The first byte is stepped over without being read.
        std::size_t at = 1;
        // Reads eight bytes with the lowest first and moves the position past them: 3 is stored as
        // a byte 3 followed by seven zero bytes.
        const auto number = [&] {
            std::uint64_t value = 0;
            for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
            at += 8;
            return value;
        };
        // Reads a number of varying length: each byte holds seven bits, lowest first, and a set
        // top bit means that another byte follows. The bytes AC 02 give 44 + 2 * 128 = 300.
        const auto varint = [&] {
            std::uint64_t value = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(bytes[at++]);
                value |= std::uint64_t{byte & 0x7fu} << shift;
                if ((byte & 0x80) == 0) return value;
            }
        };
        number();        // height
        // number() moves the position past its own eight bytes and then returns the length to
        // skip. The right side of += is evaluated first since C++17, so the length is added to the
        // position already moved.
        at += number();  // hash
        const auto count = number();
        const auto types = number();
        for (std::uint64_t i = 0; i < types; ++i) at += number();
        // Tells whether each row below carries one more number, which must then be read to stay in
        // step.
        const bool sized = number() != 0;
        // Starts at count, which no row has, so the check after the loop notices if block 1 is not
        // in the list.
        std::uint64_t first = count;  // block 1's row
        std::uint64_t block = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Block numbers are stored as the difference from the one before, so they are added
            // up: 1, 1, 1 stands for blocks 1, 2 and 3.
            block += varint();
            if (block == 1) first = i;
            varint(), varint();  // time, type and relationships
            if (sized) varint();
        }
        ASSERT_LT(first, count);
        sqlite3* image = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &image), SQLITE_OK);
        // Must come from SQLite's own allocator: with the two flags below, SQLite may resize this
        // buffer and frees it when the connection closes.
        auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size() - at));
        std::memcpy(copy, bytes.data() + at, bytes.size() - at);
        ASSERT_EQ(sqlite3_deserialize(image, "main", copy, static_cast<sqlite3_int64>(bytes.size() - at),
                                      static_cast<sqlite3_int64>(bytes.size() - at),
                                      SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
                  SQLITE_OK);
        // The rows of the image are numbered from 0 in the order of the list, so the index found
        // above is the row to delete.
        const std::string drop = "DELETE FROM recall WHERE rowid = " + std::to_string(first);
        ASSERT_EQ(sqlite3_exec(image, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(image);
        // A delete that matches nothing also succeeds, so the count of changed rows is what shows
        // that the text was there.
        ASSERT_EQ(sqlite3_changes(image), 1);
        sqlite3_int64 size = 0;
        // Without flags this returns a new copy of the image, which the caller has to free. It is
        // appended to the old header before that.
        unsigned char* changed = sqlite3_serialize(image, "main", &size, 0);
        ASSERT_NE(changed, nullptr);
        // The header stays as it was and still lists block 1, so the copy opens normally and the
        // gap shows only when its texts are read.
        std::string sealed = bytes.substr(0, at);
        sealed.append(reinterpret_cast<const char*>(changed), static_cast<std::size_t>(size));
        sqlite3_free(changed);
        sqlite3_close(image);
        auto update = session.db->prepare("UPDATE memory_recall_indexes SET sealed_index = ? WHERE zorv_id = ?");
        ASSERT_TRUE(update.ok());
        update.value().bind(1, backend::encrypt_secret(session.key, sealed, label)).bind(2, zorv_id_);
        ASSERT_TRUE(update.value().run());
    };

    // What a start's first preview recalls of block 1, and the next one, once
    // the copy's texts were read after the first reply.
    const struct {
        const char* change;  // to the sealed copy, with the backend down
        // The text expected for block 1 in the first preview after the start. Empty means that
        // block 1 is not among the recalled blocks.
        const char* first;
        const char* next;
    } cases[] = {
        {nullptr, "Tell me about the walrus", "Tell me about the walrus"},
        {"without block 1's text", "", "Tell me about the narwhal"},
        {"UPDATE memory_recall_indexes SET sealed_index = X'00'", "Tell me about the narwhal",
         "Tell me about the narwhal"},
    };
    // Finds what the preview recalled of block 1 and gives an empty text if it is not there.
    const auto first_block = [&] {
        Reply preview = call("get_context_preview", who());
        EXPECT_TRUE(preview.ok) << preview.error;
        std::string text;
        if (!preview.ok) return text;
        for (const auto& recalled : preview.value.at("short_term_memory").at("semantic_recalls").at("blocks"))
            if (recalled.at("block_number") == 1) text = recalled.at("preview").get<std::string>();
        return text;
    };
    // The order of the cases matters. The first needs the copy as the backend left it; the second
    // edits that same copy, after which the backend builds the index from the blocks. The third
    // puts a single byte in its place, which cannot be opened, so the blocks are read before the
    // first reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change ? c.change : "unchanged");
        // Cases that begin with U are SQL to run as it stands. The other text is a description,
        // and drop_first_text makes that change.
        if (c.change && c.change[0] == 'U') {
            backend::Session session = unlocked();
            ASSERT_TRUE(session.db->execute(c.change));
        } else if (c.change) {
            drop_first_text();
        }
        start_backend();
        EXPECT_EQ(first_block(), c.first);  // "the" of the question matches either
        EXPECT_EQ(first_block(), c.next);
        bridge::stop_sidecar();
    }
    // The loop ends with the backend stopped; this leaves it running, as SetUp did.
    start_backend();
}

// The Blocks tab's sections come from what the backend holds of the Zorv.
TEST_F(ChainTest, ThePreviewShowsWhatIsStoredOfTheZorv) {
    // For commands that must both get through and report success. ASSERT leaves just this lambda,
    // so the test goes on after a failed command.
    const auto ok = [](const Reply& reply) {
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.at("success"), true) << reply.text;
    };
    // One public and one secret field, which gives the counts of 2, 1, 0 and 1 checked under
    // owner_info.
    ok(call("set_owner_info_field",
            who({{"category", "people"}, {"key", "sister"}, {"value", "Maya"}, {"sensitivity", "public"}})));
    ok(call("set_owner_info_field",
            who({{"category", "standard"}, {"key", "birthday"}, {"value", "May 3"}, {"sensitivity", "secret"}})));
    ok(call("set_revolver_mode_pool", who({{"pool", {"openai:gpt-4o", "ollama:llama3"}}})));
    ok(call("set_revolver_mode", who({{"enabled", true}})));
    // Holds texts, numbers, a negative number and a flag, and must come back in the preview just
    // as it was stored.
    const json visualizer = {{"enabled", true},           {"waveform_style", 7},   {"color_theme", "neon-cyan"},
                             {"gradient_style", "solid"}, {"sensitivity", 65},     {"animation_smoothness", "ultra"},
                             {"audio_offset_ms", -250},   {"frequency_range", 35}, {"output_monitor", 1}};

    // Two skills of one category, one unlocked and one not, and only the first has a tool. Their
    // 40 and 5 points make the 45 expected in both the category and the totals.
    const json skills = json::array({{{"id", "web_search"},
                                      {"name", "Web Search"},
                                      {"category", "research"},
                                      {"xp", 40},
                                      {"level", 2},
                                      {"tier", "planet"},
                                      {"unlocked", true},
                                      {"toolUnlock", "web_search"}},
                                     {{"id", "deep_dive"},
                                      {"name", "Deep Dive"},
                                      {"category", "research"},
                                      {"xp", 5},
                                      {"level", 0},
                                      {"tier", "moon"},
                                      {"unlocked", false}}});
    {
        // The voice and skills domains' own stores, as their commands leave them.
        backend::Session session = unlocked();
        auto stored = session.db->prepare("INSERT INTO visualizer_settings (zorv_id, settings) VALUES (?, ?)");
        ASSERT_TRUE(stored.ok());
        stored.value().bind(1, zorv_id_).bind(2, visualizer.dump());
        ASSERT_TRUE(stored.value().run().ok());
        ASSERT_TRUE(backend::skills::store_document(*session.db, zorv_id_, {skills, "2026-01-02T03:04:05.678Z"}).ok());
        // Written without the helper, because the cost depends on the model and on separate counts
        // of input and output tokens.
        backend::Exchange exchange;
        exchange.user_message = "hi";
        exchange.response = "hello";
        exchange.reply.model_used = "gpt-4o";
        exchange.reply.input_tokens = 1000;
        exchange.reply.output_tokens = 2000;
        ASSERT_TRUE(backend::append_exchange(session, zorv_id_, exchange).ok());
    }

    Reply preview = call("get_context_preview", who());
    ASSERT_TRUE(preview.ok) << preview.error;
    const json context = json(preview.value.at("active_context"));
    EXPECT_EQ(context.at("genesis_identity").at("available_tools"), json({"memory_search", "get_current_time"}));
    // Prices per million tokens: 1000 input tokens at 2.5 and 2000 output tokens at 10 make 22500
    // / 1000000, or 0.0225. Computed the slow way in floating point, so compared with a small
    // tolerance.
    EXPECT_DOUBLE_EQ(context.at("stats").at("total_cost").get<double>(), (1000 * 2.5 + 2000 * 10) / 1e6);

    const json& owner = context.at("owner_info");
    EXPECT_EQ(owner.at("total_fields"), 2);
    EXPECT_EQ(owner.at("public_fields"), 1);
    EXPECT_EQ(owner.at("private_fields"), 0);
    EXPECT_EQ(owner.at("secret_fields"), 1);
    EXPECT_THAT(owner.at("fields"),
                ::testing::Contains(
                    json{{"category", "people"}, {"key", "sister"}, {"value", "Maya"}, {"sensitivity", "public"}}));

    const json& settings = context.at("settings");
    EXPECT_EQ(settings.at("model_mode"), "revolver");
    EXPECT_EQ(settings.at("revolver_mode_enabled"), true);
    EXPECT_EQ(settings.at("autonomous_mode_enabled"), false);
    EXPECT_EQ(settings.at("revolver_mode_pool"), json({"openai:gpt-4o", "ollama:llama3"}));
    // No autonomous pool was set, and the preview shows that as an empty list and not as null.
    EXPECT_EQ(settings.at("autonomous_mode_pool"), json::array());
    EXPECT_EQ(settings.at("visualizer"), visualizer);

    const json& skill_section = context.at("skills");
    EXPECT_EQ(skill_section.at("totals"), (json{{"total_xp", 45.0}, {"unlocked_skills", 1}, {"categories", 1}}));
    const json& research = skill_section.at("categories").at("research");
    EXPECT_EQ(research.at("category_name"), "Research");
    EXPECT_EQ(research.at("total_xp"), 45.0);
    ASSERT_EQ(research.at("skills").size(), 2u);
    // The preview uses its own field names: id becomes skill_id and toolUnlock becomes
    // tool_unlock. Whole numbers and their floating point forms compare equal in this library, so
    // 40 and 40.0 do not clash.
    EXPECT_EQ(research.at("skills")[0], (json{{"skill_id", "web_search"},
                                              {"name", "Web Search"},
                                              {"xp", 40.0},
                                              {"level", 2.0},
                                              {"tier", "planet"},
                                              {"unlocked", true},
                                              {"tool_unlock", "web_search"}}));

    // Settings alone change what the preview shows, so its hash.
    ok(call("set_revolver_mode", who({{"enabled", false}})));
    Reply manual = call("get_context_preview", who());
    ASSERT_TRUE(manual.ok) << manual.error;
    EXPECT_EQ(manual.value.at("active_context").at("settings").at("model_mode"), "manual");
    // No block was written between the two previews, so the different hash comes from the setting.
    EXPECT_NE(manual.value.at("content_hash"), preview.value.at("content_hash"));
}

// The wallet and avatar are put into the Zorv's record after its genesis block was made. They must
// still appear in the block as served, so its content has to follow the record.
TEST_F(ChainTest, TheGenesisBlockCarriesTheWalletAndAvatar) {
    {
        backend::Session session = unlocked();
        auto update = session.db->prepare(
            "UPDATE zorvs SET record = json_set(record, '$.wallet_address', 'bitcoincash:pq123',"
            " '$.avatar_ipfs_cid', 'bafyavatar') WHERE zorv_id = ?");
        ASSERT_TRUE(update.ok());
        update.value().bind(1, zorv_id_);
        ASSERT_TRUE(update.value().run().ok());
    }
    // The list is newest first, so the last entry is block 0.
    const json genesis = blocks().at("permanent_blocks").back().at("content");
    EXPECT_EQ(genesis.at("wallet"), (json{{"p2sh_address", "bitcoincash:pq123"}}));
    EXPECT_EQ(genesis.at("avatar").at("ipfs_cid"), "bafyavatar");
}

// Chain events go out just while someone watches the chain. The test anchors before watching,
// during it, and then changes the chain again after watching has stopped.
TEST_F(ChainTest, WatchedChainsReportChangesOnTheUsersRequests) {
    exchange("hello", "hi");
    ASSERT_EQ(anchor().value.at("success"), true);  // nobody watches yet
    const auto chain_events = [&] {
        std::vector<json> found;
        for (const auto& event : app_->events())
            if (event.name == "chain-state-event") found.push_back(event.payload);
        return found;
    };
    // The anchor above did happen, but without a watcher it leaves no event of this kind.
    EXPECT_TRUE(chain_events().empty());

    Reply watching = call("start_event_watcher_cmd", who());
    ASSERT_TRUE(watching.ok) << watching.error;
    EXPECT_EQ(watching.value.at("success"), true);
    exchange("again", "sure");
    ASSERT_EQ(anchor().value.at("success"), true);
    // One event, for the anchor. The exchange before it was written by this process and not
    // through a request to the backend, and it brings none.
    ASSERT_EQ(chain_events().size(), 1u);
    EXPECT_EQ(chain_events()[0].at("zorv_id"), zorv_id_);
    EXPECT_EQ(chain_events()[0].at("event_type"), "session_anchored");

    // Stopping takes no password. The reply tells whether there was a watch to stop.
    Reply stopped = call("stop_event_watcher_cmd", {{"userId", "alice"}, {"zorvId", zorv_id_}});
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value.at("was_watching"), true);
    exchange("once more", "ok");
    ASSERT_TRUE(call("discard_session", who()).ok);
    // The discard changed the session, but the count stays at the one event from before.
    EXPECT_EQ(chain_events().size(), 1u);
}

TEST_F(ChainTest, TheDebugPromptByTheZorvsIdAloneShowsOnlyWhatIsNotSealed) {
    // A code with a dash: hashes, signatures and sealed text, in hex or base64, never hold one by chance.
    exchange("The vault code is plum-7731.", "Noted.");
    // Sends neither user nor password, so the backend has no key to open anything with.
    Reply bare = call("get_debug_prompt", {{"zorvId", zorv_id_}});
    ASSERT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(bare.value.at("success"), true);
    EXPECT_EQ(bare.value.at("sealed"), true);
    // The field is present but null: the prompt is withheld, while the number of blocks and the
    // state of the chain are still told.
    EXPECT_TRUE(bare.value.at("system_prompt").is_null());
    EXPECT_EQ(bare.value.at("session_blocks").size(), 2u);
    EXPECT_EQ(bare.value.at("chain").at("integrity_verified"), true);
    EXPECT_THAT(bare.text, Not(HasSubstr("plum-7731")));  // the session is sealed; the genesis block is public

    Reply full = call("get_debug_prompt", {{"zorvId", zorv_id_}, {"userId", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.value.at("sealed"), false);
    EXPECT_THAT(full.value.at("system_prompt").get<std::string>(), HasSubstr("careful analyst"));
    EXPECT_THAT(full.text, HasSubstr("plum-7731"));

    // A wrong password is an error. It does not fall back to the sealed view that a request
    // without a password gets.
    Reply wrong = call("get_debug_prompt", {{"zorvId", zorv_id_}, {"userId", "alice"}, {"password", "nope"}});
    EXPECT_FALSE(wrong.ok);
    Reply unknown = call("get_debug_prompt", {{"zorvId", "zorv_missing"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_THAT(unknown.error, HasSubstr("Zorv not found"));
}

// Pins the chain through a local server in place of Pinata and then opens the pinned bytes with
// different keys. Just the Zorv's own key may open them, and only while they are unchanged.
TEST_F(ChainTest, SyncToChainPinsTheChainSealedSoThatOnlyTheZorvsKeyOpensIt) {
    // Without a Pinata key it says what is missing, in the typed record.
    Reply missing = call("sync_to_chain", who());
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(missing.value.at("success"), false);
    // Collected in the order of the reply, so the comparison fixes both the names of the fields
    // and their order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : missing.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "ipfs_cid", "encrypted_key", "merkle_root", "chain_length",
                                              "error"}));
    EXPECT_EQ(missing.value.at("ipfs_cid"), nullptr);
    // The length is given even though the sync did not happen: the genesis block alone.
    EXPECT_EQ(missing.value.at("chain_length"), 1);
    EXPECT_THAT(missing.value.at("error").get<std::string>(), HasSubstr("Pinata"));

    const std::string token = "eyJhbGciOiJIUzI1NiJ9.fake-pinata-token";
    backups::test::FakePinata pinata(token);
    // A process receives its environment when it starts, so the backend is stopped before the two
    // addresses are set and started again after.
    bridge::stop_sidecar();
    ::setenv("ZORVS_BACKEND_PINATA_API", pinata.api_url().c_str(), 1);
    ::setenv("ZORVS_BACKEND_IPFS_GATEWAY", pinata.gateway_url().c_str(), 1);
    start_backend();
    Reply saved = call("save_api_key",
                       {{"userId", "alice"}, {"provider", "pinata_jwt"}, {"apiKey", token}, {"password", kPassword}});
    ASSERT_TRUE(saved.ok) << saved.error;
    bridge::reset_rate_limiter_for_testing();
    json second = zorv_arguments("alice", kPassword);
    second["name"] = "Bea";  // the same arguments would give back the same Zorv
    // A second Zorv of the same account, needed below for a key that must not open the first one's
    // chain.
    Reply other = call("create_zorv", second);
    ASSERT_TRUE(other.ok) << other.error;
    ASSERT_NE(other.value.at("zorv_id"), zorv_id_);
    exchange("Remember the lighthouse-4471.", "I will.");
    ASSERT_EQ(anchor().value.at("success"), true);

    // The addresses are taken out of the environment right after this call, before its result is
    // asserted, so that a failure there does not leave them for later tests.
    Reply synced = call("sync_to_chain", who());
    ::unsetenv("ZORVS_BACKEND_PINATA_API");
    ::unsetenv("ZORVS_BACKEND_IPFS_GATEWAY");
    ASSERT_TRUE(synced.ok) << synced.error;
    ASSERT_EQ(synced.value.at("success"), true) << synced.text;
    const auto pins = pinata.pins();
    // The whole chain goes up as one pin, not as one for each block.
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(synced.value.at("ipfs_cid"), pins[0].cid);
    const json chain = blocks();
    const std::int64_t length = chain.at("chain_length").get<std::int64_t>();
    EXPECT_EQ(synced.value.at("chain_length"), length);
    EXPECT_FALSE(synced.value.at("encrypted_key").get<std::string>().empty());
    // 64 hex characters, so 32 bytes.
    EXPECT_EQ(synced.value.at("merkle_root").get<std::string>().size(), 64u);
    EXPECT_EQ(pins[0].bytes.find("lighthouse-4471"), std::string::npos);  // nothing in the clear

    backend::Session session = unlocked();
    auto own = backend::zorv_identity_secret_key(session, zorv_id_);
    ASSERT_TRUE(own.ok()) << own.error();
    auto opened = backend::open_sealed_chain(pins[0].bytes, own.value());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().at("zorv_id"), zorv_id_);
    EXPECT_EQ(opened.value().at("blocks").size(), static_cast<std::size_t>(length));
    // The root inside the sealed chain must be the one the reply gave, which ties the reply to the
    // pinned bytes.
    EXPECT_EQ(opened.value().at("merkle_root"), synced.value.at("merkle_root"));
    EXPECT_THAT(opened.value().dump(), HasSubstr("lighthouse-4471"));

    // The same account and password give access to this key, yet it belongs to the other Zorv, so
    // opening must fail.
    auto foreign = backend::zorv_identity_secret_key(session, other.value.at("zorv_id").get<std::string>());
    ASSERT_TRUE(foreign.ok()) << foreign.error();
    EXPECT_FALSE(backend::open_sealed_chain(pins[0].bytes, foreign.value()).ok());
    std::string tampered = pins[0].bytes;
    // Flips one bit in the middle of the pinned bytes. Opening must then fail as a whole and not
    // return a chain with a changed part.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(backend::open_sealed_chain(tampered, own.value()).ok());
}

}  // namespace
}  // namespace zorvs::memory::test
