// Peer sessions and conversations through the real bridge and the real
// stand-in backend: two accounts on this machine whose Zorvs are connected
// through an introduction, a fake model server on 127.0.0.1 for the local
// turns. Remote blocks are signed by the other side's own signer, and forged
// ones with keys made here.
#include "lib/session.hpp"
#include "../support/model_backed_test.hpp"

#include "storage/database.hpp"
#include "storage/session.hpp"

#include <gmock/gmock.h>
#include <sodium.h>

#include <ctime>
#include <optional>
#include <set>

namespace zorvs::p2p::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;

constexpr const char* kAlice = "alice";
constexpr const char* kAlicePassword = "pw-alice-1";
constexpr const char* kBob = "bob";
constexpr const char* kBobPassword = "pw-bob-22";

using Zorv = zorvs::test::MadeZorv;

std::string hex(const unsigned char* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// The digest covers the bytes of the text by length, without a terminator, and comes out as 64
// lower-case digits. Signed blocks carry this hash in place of the message itself.
std::string sha256_hex(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex(digest, sizeof digest);
}

// Turns pairs of digits back into bytes, so "3f" gives 63. An odd last digit is dropped by the
// division, and a pair such as "zz" makes std::stoi throw, so the text passed in has to be hex
// already.
std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// libsodium reads a fixed 32 key bytes and 64 signature bytes from the pointers and knows nothing
// of the vectors' sizes, so the lengths are checked first. A short or empty signature then gives
// false instead of a read past the end.
bool verifies(const std::string& public_key, const std::string& message, const std::string& signature) {
    const auto key = unhex(public_key);
    const auto sig = unhex(signature);
    if (key.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

// Builds the exact text a block signature covers: five parts joined by newlines, with none at the
// end. The message enters only through its hash, and the timestamp as decimal digits. One byte of
// difference, such as another order of the parts, makes verification fail.
std::string block_message(const std::string& session_id, const std::string& commitment, const std::string& hash,
                          std::int64_t timestamp) {
    return "zorvs-hub-block\n" + session_id + "\n" + commitment + "\n" + hash + "\n" + std::to_string(timestamp);
}

// A block as the hub fans it out: the post's fields plus its number and the
// creator's name, which nobody signs (here changed on the way).
json hub_block(const std::string& session_id, const std::string& commitment, const std::string& message,
               const std::string& content_hash, const std::string& signature, std::int64_t timestamp) {
    // The text sits inside content under a member also called content, beside the role. The
    // signature covers the session, the creator, the hash and the timestamp, so the message is
    // bound through its hash alone.
    return {{"session_id", session_id},     {"creator_commitment", commitment},
            {"block_type", "MESSAGE"},      {"content", {{"role", "assistant"}, {"content", message}}},
            {"content_hash", content_hash}, {"creator_signature", signature},
            {"timestamp", timestamp},       {"block_number", 1},
            {"creator_name", "You"}};
}

// Alice owns Ada and Eve, Bob owns Bo, and both accounts live on one machine. The call() defined
// here hides the base class's, so the helpers below sign in the right account before their command
// runs. create_session, sign and inject hand back the parsed reply, and a refusal with success
// false is left for the test to judge.
class P2PFlow : public zorvs::test::ModelBackedTest {
protected:
    // Each side acts signed in as itself, as its own window would: a call that
    // names another account with its password signs that account in first.
    Reply call(const std::string& command, json args = json::object()) {
        // authenticate itself passes straight through. If the named user is already signed in, the
        // password is not tried here, so a wrong one reaches the command under test. The sign-in's
        // own result is dropped, and the command runs either way.
        if (command != "authenticate" && args.is_object() && args.contains("userId") && args.contains("password")) {
            const std::string user = args["userId"].get<std::string>();
            const auto current = lib::signed_in();
            if (!current || current->user_id != user)
                (void)ModelBackedTest::call("authenticate", {{"username", user}, {"password", args["password"]}});
        }
        return ModelBackedTest::call(command, std::move(args));
    }

    // The order matters: the accounts own the Zorvs, and connect() needs the ids, commitments and
    // keys that make_zorv returns. Eve is left without a connection to Bo, which tests below use
    // as a refusal case.
    void SetUp() override {
        ModelBackedTest::SetUp();
        create_account(kAlice, kAlicePassword);
        create_account(kBob, kBobPassword);
        ada_ = make_zorv(kAlice, kAlicePassword, "Ada");
        eve_ = make_zorv(kAlice, kAlicePassword, "Eve");
        bo_ = make_zorv(kBob, kBobPassword, "Bo");
        connect(kAlice, kAlicePassword, ada_, kBob, kBobPassword, bo_);
    }

    // An introduction from one Zorv, accepted by the other: connected on both sides.
    void connect(const std::string& from_user, const std::string& from_password, const Zorv& from,
                 const std::string& to_user, const std::string& to_password, const Zorv& to) {
        Reply sent = call("send_introduction", {{"userId", from_user},
                                                {"zorvId", from.id},
                                                {"password", from_password},
                                                {"toCommitment", to.commitment},
                                                {"message", "Hello, let us connect"}});
        ASSERT_EQ(sent.value["success"], true) << sent.text << sent.error;
        Reply accepted = call("accept_introduction", {{"userId", to_user},
                                                      {"zorvId", to.id},
                                                      {"password", to_password},
                                                      {"relayId", sent.value["relay_id"].get<std::string>()}});
        ASSERT_EQ(accepted.value["success"], true) << accepted.text << accepted.error;
        for (const auto& [user, password, zorv, other] :
             {std::tuple{from_user, from_password, from, to}, std::tuple{to_user, to_password, to, from}}) {
            Reply connections = call("get_connections",
                                     {{"userId", user}, {"zorvId", zorv.id}, {"password", password}});
            ASSERT_THAT(connections.text, ::testing::HasSubstr(other.commitment));
            // Each side knows the other's signing key from the moment they connected.
            auto db = backend::open_account_database(backend_settings(), user);
            ASSERT_TRUE(db) << db.error();
            auto key = db.value()->prepare("SELECT public_key FROM connections WHERE zorv_id = ? AND commitment = ?");
            key.value().bind(1, zorv.id).bind(2, other.commitment);
            ASSERT_TRUE(key.value().step().value());
            EXPECT_EQ(key.value().text(0), other.public_key);
        }
    }

    // Local Zorvs are given as comma-separated ids and remote ones as comma-separated commitments,
    // with an empty text for none. Only the call itself is expected to succeed here; callers check
    // success, because some of them want a refusal.
    json create_session(const std::string& user, const std::string& password, const std::string& zorv_id,
                        const std::string& locals, const std::string& remotes) {
        Reply reply = call("create_p2p_session", {{"userId", user},
                                                  {"zorvId", zorv_id},
                                                  {"localZorvs", locals},
                                                  {"remoteCommitments", remotes},
                                                  {"topic", ""},
                                                  {"password", password}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return json::parse(reply.text);
    }

    // A pass-through command's reply as the page gets it.
    json run(const std::string& command, json args) {
        Reply reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.ok ? json::parse(reply.text) : json();
    }

    // The timestamp is passed as text, which lets a test send a malformed one such as "17000a". An
    // empty conversation id is left out of the arguments altogether; with one, the reply also
    // carries a signature that ties the block to that conversation.
    json sign(const std::string& user, const std::string& password, const std::string& zorv_id,
              const std::string& purpose, const std::string& session_id, const std::string& content,
              const std::string& timestamp, const std::string& conversation_id = "") {
        json args = {{"userId", user},     {"zorvId", zorv_id},      {"purpose", purpose},  {"sessionId", session_id},
                     {"content", content}, {"timestamp", timestamp}, {"password", password}};
        if (!conversation_id.empty()) args["conversationId"] = conversation_id;
        return run("sign_p2p_hub_message", args);
    }

    // localZorvs lists Ada before Eve, and the turn test expects Ada to speak first.
    // remoteConnections is a JSON array passed as text, hence the dump(). Tests whose session has
    // Ada alone on this side overwrite localZorvs afterwards.
    json alice_args(const std::string& session_id, const std::string& conversation_id = "") const {
        json args = {
            {"userId", kAlice},
            {"password", kAlicePassword},
            {"sessionId", session_id},
            {"localZorvs", ada_.id + "," + eve_.id},
            {"remoteConnections",
             json::array({{{"commitment", bo_.commitment}, {"name", "Bo"}, {"public_key", bo_.public_key}}}).dump()}};
        if (!conversation_id.empty()) args["conversationId"] = conversation_id;
        return args;
    }

    // The sender is passed separately from the block's creator_commitment, so a test can make the
    // two disagree.
    json inject(const std::string& session_id, const std::string& conversation_id, const json& block,
                const std::string& from) {
        json args = alice_args(session_id, conversation_id);
        args["blockData"] = block.dump();
        args["fromCommitment"] = from;
        return run("inject_p2p_block", args);
    }

    Zorv ada_, eve_, bo_;
};

// The session id depends on who takes part, not on who asks or in which order the names come:
// Alice's call, Bob's mirrored call and Alice's call with Ada and Eve swapped must give the same
// id.
TEST_F(P2PFlow, SessionsTakeOnlyOwnZorvsAndAcceptedConnectionsAndBothSidesShareTheId) {
    const json created = create_session(kAlice, kAlicePassword, ada_.id, ada_.id + "," + eve_.id, bo_.commitment);
    ASSERT_EQ(created["success"], true) << created.dump();
    const std::string session_id = created["session_id"];
    EXPECT_THAT(session_id, ::testing::MatchesRegex("[0-9a-f]{32}"));
    ASSERT_EQ(created["participants"].size(), 3u);
    EXPECT_EQ(created["participants"][2], json({{"kind", "remote"}, {"commitment", bo_.commitment}, {"name", "Bo"}}));

    // Bob names the same Zorvs the other way round, with Ada's and Eve's in any order.
    const json mirrored = create_session(kBob, kBobPassword, bo_.id, bo_.id, eve_.commitment + "," + ada_.commitment);
    EXPECT_EQ(mirrored["success"], false) << "Eve is no connection of Bo's";
    // Bob's call is refused before this connection and accepted after it with the same arguments,
    // which pins the refusal on Eve alone.
    connect(kAlice, kAlicePassword, eve_, kBob, kBobPassword, bo_);
    const json other_side = create_session(kBob, kBobPassword, bo_.id, bo_.id, eve_.commitment + "," + ada_.commitment);
    ASSERT_EQ(other_side["success"], true) << other_side.dump();
    EXPECT_EQ(other_side["session_id"], session_id);

    const json again = create_session(kAlice, kAlicePassword, ada_.id, eve_.id + "," + ada_.id, bo_.commitment);
    EXPECT_EQ(again["session_id"], session_id);
    // Asked through Eve, who was not the acting Zorv of either of Alice's calls, the list still
    // has the session, and has it once although Alice created it twice.
    const json listed = run("get_p2p_sessions",
                            {{"userId", kAlice}, {"zorvId", eve_.id}, {"password", kAlicePassword}});
    ASSERT_EQ(listed["sessions"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["sessions"][0]["session_id"], session_id);

    const struct {
        const char* what;
        std::string zorv_id, locals, remotes;
    } refused[] = {
        {"another user's Zorv as a local one", ada_.id, ada_.id + "," + bo_.id, ""},
        {"a commitment that is no connection", ada_.id, ada_.id, std::string(64, 'c')},
        {"an own Zorv as a remote one", ada_.id, ada_.id, eve_.commitment},
        {"a first Zorv outside the local ones", eve_.id, ada_.id, bo_.commitment},
        {"an unknown Zorv id", ada_.id, ada_.id + ",zorv_missing", ""},
    };
    for (const auto& c : refused) {
        const json reply = create_session(kAlice, kAlicePassword, c.zorv_id, c.locals, c.remotes);
        EXPECT_EQ(reply["success"], false) << c.what;
        EXPECT_TRUE(reply["error"].is_string()) << c.what;
    }
    // Alice is still signed in from the calls before, so call() does not try the password, and
    // "nope" is judged by create_p2p_session itself.
    const json wrong_password = run("create_p2p_session", {{"userId", kAlice},
                                                           {"zorvId", ada_.id},
                                                           {"localZorvs", ada_.id},
                                                           {"remoteCommitments", ""},
                                                           {"topic", ""},
                                                           {"password", "nope"}});
    EXPECT_EQ(wrong_password["success"], false);
}

// Turn numbers run from 1 to 6 through one conversation: Ada, Eve, Alice, Ada, Bo, Eve. The local
// Zorvs alternate among themselves, so Alice's and Bo's turns take a number without changing whose
// go it is: Ada has 1 and 4, Eve 2 and 6.
TEST_F(P2PFlow, TurnsRiseAcrossStartContinueJoinInAndInjectAndABlockIsTakenOnce) {
    const std::string session_id = create_session(kAlice, kAlicePassword, ada_.id, ada_.id + "," + eve_.id,
                                                  bo_.commitment)["session_id"];
    ASSERT_EQ(create_session(kBob, kBobPassword, bo_.id, bo_.id, ada_.commitment + "," + eve_.commitment)["success"],
              false)
        << "Eve is no connection of Bo's yet";
    // Bob needs the session in his own account as well, because his signer signs only for a Zorv
    // that takes part in it.
    connect(kAlice, kAlicePassword, eve_, kBob, kBobPassword, bo_);
    ASSERT_EQ(create_session(kBob, kBobPassword, bo_.id, bo_.id, ada_.commitment + "," + eve_.commitment)["session_id"],
              session_id);

    json start = alice_args(session_id);
    start["initialPrompt"] = "Let us talk about tea";
    const json started = run("start_p2p_conversation", start);
    ASSERT_EQ(started["success"], true) << started.dump();
    const std::string conversation_id = started["conversation_id"];
    // The opening prompt takes no number: turn 1 is Ada's answer to it.
    const json first = started["response"];
    EXPECT_EQ(first["turn_number"], 1);
    EXPECT_EQ(first["speaker_id"], ada_.id);
    EXPECT_EQ(first["speaker_name"], "Ada");
    EXPECT_EQ(first["voice_model"], "kokoro:af_heart");
    EXPECT_EQ(first["conversation_id"], conversation_id);
    EXPECT_EQ(first["message"], "Hello there. I am your Zorv! Ask away.");
    EXPECT_GE(first["timestamp"].get<std::int64_t>(), std::time(nullptr) - 60);
    // The model saw the opening message.
    EXPECT_THAT(server_->calls().back().body, ::testing::HasSubstr("Let us talk about tea"));

    const json second = run("continue_p2p_conversation", alice_args(session_id, conversation_id));
    ASSERT_EQ(second["success"], true) << second.dump();
    EXPECT_EQ(second["response"]["turn_number"], 2);
    EXPECT_EQ(second["response"]["speaker_id"], eve_.id) << "local speakers take turns";

    json join = alice_args(session_id, conversation_id);
    join["message"] = "What about green tea?";
    const json joined = run("send_p2p_user_message", join);
    ASSERT_EQ(joined["success"], true) << joined.dump();
    EXPECT_EQ(joined["user_message"]["turn_number"], 3);
    EXPECT_EQ(joined["user_message"]["speaker_id"], kAlice);
    EXPECT_EQ(joined["user_message"]["message"], "What about green tea?");
    EXPECT_EQ(joined["zorv_response"]["turn_number"], 4);
    EXPECT_EQ(joined["zorv_response"]["speaker_id"], ada_.id);

    // Bo's reply, signed by Bob's own signer as his page would have it signed.
    const std::string text = "Green tea is lovely.";
    // The time is read once and used for both the signature and the block. Two reads could fall in
    // different seconds, and the block would then no longer match what was signed.
    const std::int64_t timestamp = std::time(nullptr);
    const json signed_block = sign(kBob, kBobPassword, bo_.id, "block", session_id, text, std::to_string(timestamp));
    ASSERT_EQ(signed_block["success"], true) << signed_block.dump();
    EXPECT_EQ(signed_block["content_hash"], sha256_hex(text));
    const json block = hub_block(session_id, bo_.commitment, text, signed_block["content_hash"],
                                 signed_block["signature"], timestamp);

    // Refused blocks first: none of them takes a number.
    unsigned char forged_public[crypto_sign_PUBLICKEYBYTES], forged_secret[crypto_sign_SECRETKEYBYTES];
    // The forgery signs exactly the text a genuine signature would cover, with a key pair made on
    // the spot. Just the key is wrong, so the refusal has to come from verifying against Bo's
    // known key.
    crypto_sign_keypair(forged_public, forged_secret);
    const std::string message = block_message(session_id, bo_.commitment, sha256_hex(text), timestamp);
    unsigned char forged_signature[crypto_sign_BYTES];
    crypto_sign_detached(forged_signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), forged_secret);
    const auto changed = [&](const char* key, json value) {
        json copy = block;
        copy[key] = std::move(value);
        return copy;
    };
    // The hash and the signature still agree with each other, so the change shows only when the
    // hash is computed again from the content.
    json altered_content = block;
    altered_content["content"]["content"] = "Green tea is awful.";
    // Genuinely signed, but a day away from now either way.
    const auto signed_at = [&](std::int64_t when) {
        // Bob's own signer signs for the stated time, so the hash and the signature are right and
        // the receiving side has to judge the age.
        const json made = sign(kBob, kBobPassword, bo_.id, "block", session_id, text, std::to_string(when));
        return hub_block(session_id, bo_.commitment, text, made["content_hash"], made["signature"], when);
    };
    // The padding lies outside the signed text, so the signature stays good and the size is the
    // reason left to refuse. With 300 KiB of padding the block is over the limit, while the flood
    // test below gets blocks with 200 KiB of text accepted.
    json oversize = block;
    oversize["padding"] = std::string(300 * 1024, 'x');
    // Apart from the first two rows, Bo stays the sender. The second row changes the sender along
    // with the creator, so the two agree and the refusal has to come from that commitment not
    // taking part in the session.
    const struct {
        const char* what;
        json block;
        std::string from;
    } refused[] = {
        {"a sender other than the block's creator", block, ada_.commitment},
        {"a creator that is no participant", changed("creator_commitment", std::string(64, 'd')), std::string(64, 'd')},
        {"a block of another session", changed("session_id", std::string(32, 'e')), bo_.commitment},
        {"a signature of another key", changed("creator_signature", hex(forged_signature, sizeof forged_signature)),
         bo_.commitment},
        {"a content hash that does not match", changed("content_hash", sha256_hex("something else")), bo_.commitment},
        {"a message changed after signing", altered_content, bo_.commitment},
        {"a timestamp changed after signing", changed("timestamp", timestamp + 1), bo_.commitment},
        {"no signature", changed("creator_signature", ""), bo_.commitment},
        {"a timestamp a day ago", signed_at(timestamp - 24 * 3600), bo_.commitment},
        {"a timestamp a day ahead", signed_at(timestamp + 24 * 3600), bo_.commitment},
        {"a block over the size limit", oversize, bo_.commitment},
    };
    for (const auto& c : refused) {
        const json reply = inject(session_id, conversation_id, c.block, c.from);
        EXPECT_EQ(reply["success"], false) << c.what << ": " << reply.dump();
        EXPECT_TRUE(reply["error"].is_string()) << c.what;
    }
    // inject() dumps its value and so sends valid JSON; the broken text has to be put into
    // blockData directly.
    json not_json = alice_args(session_id, conversation_id);
    not_json["blockData"] = "{not json";
    not_json["fromCommitment"] = bo_.commitment;
    EXPECT_EQ(run("inject_p2p_block", not_json)["success"], false);

    const json taken = inject(session_id, conversation_id, block, bo_.commitment);
    ASSERT_EQ(taken["success"], true) << taken.dump();
    EXPECT_EQ(taken["duplicate"], false);
    // Turn 5 comes straight after the answer at 4, so the twelve refusals in between used no
    // number. The speaker is called Bo although the block says "You", so the name is not taken
    // from the block.
    EXPECT_EQ(taken["turn"]["turn_number"], 5);
    EXPECT_EQ(taken["turn"]["speaker_id"], bo_.commitment);
    EXPECT_EQ(taken["turn"]["speaker_name"], "Bo");
    EXPECT_EQ(taken["turn"]["message"], text);
    // Announced again as finalised, or resent after a time-out: taken once.
    const json repeated = inject(session_id, conversation_id, block, bo_.commitment);
    // A repeat counts as success, so a sender that resends is not told of an error, but it is
    // marked as a duplicate and reports the number of the first taking. That number is a member of
    // the reply itself, not of a turn.
    EXPECT_EQ(repeated["success"], true);
    EXPECT_EQ(repeated["duplicate"], true);
    EXPECT_EQ(repeated["turn_number"], 5);
    // Replayed into another conversation of the same session, it is refused there.
    json again = alice_args(session_id);
    again["initialPrompt"] = "A second talk";
    const json second_conversation = run("start_p2p_conversation", again);
    ASSERT_EQ(second_conversation["success"], true) << second_conversation.dump();
    const json replayed = inject(session_id, second_conversation["conversation_id"], block, bo_.commitment);
    EXPECT_EQ(replayed["success"], false) << replayed.dump();
    EXPECT_THAT(replayed["error"].get<std::string>(), ::testing::HasSubstr("another conversation"));

    // Neither the repeat nor the replay took a number, so this turn is 6. Eve speaks because Ada
    // gave the last local answer, and the prompt shows the peer's text under the name Bo.
    const json next = run("continue_p2p_conversation", alice_args(session_id, conversation_id));
    EXPECT_EQ(next["response"]["turn_number"], 6);
    EXPECT_EQ(next["response"]["speaker_id"], eve_.id);
    EXPECT_THAT(server_->calls().back().body, ::testing::HasSubstr("Bo: Green tea is lovely."));

    // A conversation is named only with its own session.
    const std::string other_session = create_session(kAlice, kAlicePassword, ada_.id, ada_.id, "")["session_id"];
    json elsewhere = alice_args(other_session, conversation_id);
    elsewhere["localZorvs"] = ada_.id;
    EXPECT_EQ(run("continue_p2p_conversation", elsewhere)["success"], false);
    json stranger = alice_args(session_id, conversation_id);
    stranger["localZorvs"] = bo_.id;
    EXPECT_EQ(run("continue_p2p_conversation", stranger)["success"], false) << "Bob's Zorv does not speak for Alice";
}

TEST_F(P2PFlow, TheSignerSignsOnlyForTheUsersOwnParticipatingZorvs) {
    const std::string session_id = create_session(kAlice, kAlicePassword, ada_.id, ada_.id,
                                                  bo_.commitment)["session_id"];
    const json auth = sign(kAlice, kAlicePassword, ada_.id, "auth", session_id, "", "");
    ASSERT_EQ(auth["success"], true) << auth.dump();
    EXPECT_EQ(auth["commitment"], ada_.commitment);
    EXPECT_EQ(auth["public_key"], ada_.public_key);
    EXPECT_FALSE(auth.contains("content_hash"));
    // The auth text has a header line of its own, so a signature made for one purpose does not
    // verify for the other. It covers the session and the commitment but no time.
    EXPECT_TRUE(verifies(ada_.public_key, "zorvs-hub-auth\n" + session_id + "\n" + ada_.commitment, auth["signature"]));

    // 1700000000 lies in the past and is signed all the same. The signer checks the form of a
    // timestamp; its age is judged where the block is injected, as the turn test shows with blocks
    // a day old.
    const json block = sign(kAlice, kAlicePassword, ada_.id, "block", session_id, "Hi Bo", "1700000000");
    ASSERT_EQ(block["success"], true) << block.dump();
    EXPECT_TRUE(verifies(ada_.public_key, block_message(session_id, ada_.commitment, sha256_hex("Hi Bo"), 1700000000),
                         block["signature"]));

    // Each row spoils one thing in a request that would otherwise be signed. An auth message takes
    // no timestamp, so the empty one is fine in the first row but an error for a block. A sign, a
    // letter or a fraction is refused as well.
    const struct {
        const char* what;
        std::string zorv_id, purpose, timestamp;
    } refused[] = {
        {"another user's Zorv", bo_.id, "auth", ""},
        {"another user's Zorv, for a block", bo_.id, "block", "1700000000"},
        {"a timestamp with a letter", ada_.id, "block", "17000a"},
        {"a negative timestamp", ada_.id, "block", "-5"},
        {"a fractional timestamp", ada_.id, "block", "1700000000.5"},
        {"an empty timestamp", ada_.id, "block", ""},
        {"an own Zorv outside the session", eve_.id, "block", "1700000000"},
        {"an unknown purpose", ada_.id, "login", "1700000000"},
    };
    for (const auto& c : refused) {
        const json reply = sign(kAlice, kAlicePassword, c.zorv_id, c.purpose, session_id, "Hi", c.timestamp);
        EXPECT_EQ(reply["success"], false) << c.what << ": " << reply.dump();
        EXPECT_FALSE(reply.contains("signature")) << c.what;
    }
    EXPECT_EQ(sign(kAlice, "wrong", ada_.id, "auth", session_id, "", "")["success"], false);
}

TEST_F(P2PFlow, AZorvAnswersAPeerMessageOnlyFromItsConnections) {
    json args = {{"userId", kAlice},          {"zorvId", ada_.id},
                 {"fromName", "Bo"},          {"fromCommitment", bo_.commitment},
                 {"message", "Hi Ada"},       {"context", "tea"},
                 {"password", kAlicePassword}};
    Reply answered = call("process_p2p_message", args);
    ASSERT_TRUE(answered.ok) << answered.error;
    EXPECT_EQ(answered.value["success"], true) << answered.text;
    EXPECT_EQ(answered.value["response"], "Hello there. I am your Zorv! Ask away.");
    EXPECT_EQ(answered.value["model_used"], "llama3.2");
    EXPECT_EQ(answered.value["usage"]["input_tokens"], 42);
    EXPECT_THAT(server_->calls().back().body, ::testing::HasSubstr("Bo: Hi Ada"));

    const std::size_t asked = server_->calls().size();
    // Three single changes to the request answered above: a commitment that is no connection, Eve,
    // who is not connected to Bo, and a message of one blank. The refusals are replies with
    // success false and a null response, not failed calls.
    for (const auto& [key, value] : {std::pair{"fromCommitment", std::string(64, 'c')}, std::pair{"zorvId", eve_.id},
                                     std::pair{"message", std::string(" ")}}) {
        json refused = args;
        refused[key] = value;
        Reply reply = call("process_p2p_message", refused);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["success"], false) << key;
        EXPECT_TRUE(reply.value["response"].is_null()) << key;
    }
    EXPECT_EQ(server_->calls().size(), asked) << "a refused message never reaches the model";
}

// A connected peer that writes without pause, with genuine signed blocks, is
// stopped at its budget: past it every block is refused with the reason, the
// conversation keeps what it took, and the model reads only the newest peer text.
TEST_F(P2PFlow, ABlockLandsOnlyInTheConversationItsSenderSignedIt) {
    // A block can name the sender's own conversation and carry a second signature over it. The
    // test shows the pairing this gives: a conversation of Alice's that has taken a block from one
    // of Bob's takes none from his other one, and a conversation of Bob's cannot spread into a
    // second one of Alice's.
    const std::string session_id = create_session(kAlice, kAlicePassword, ada_.id, ada_.id,
                                                  bo_.commitment)["session_id"];
    ASSERT_EQ(create_session(kBob, kBobPassword, bo_.id, bo_.id, ada_.commitment)["session_id"], session_id);
    const auto start = [&](const std::string& user, const std::string& password, const std::string& zorv_id) {
        json args = alice_args(session_id);
        args["userId"] = user;
        args["password"] = password;
        args["localZorvs"] = zorv_id;
        args["initialPrompt"] = "Shall we talk?";
        const json started = run("start_p2p_conversation", args);
        EXPECT_EQ(started["success"], true) << started.dump();
        return started["conversation_id"].get<std::string>();
    };
    // The two sides have separate conversation ids within the same session. alice_first gets
    // paired with bob_first and alice_second with bob_second, while alice_third stays empty, so a
    // refusal there cannot be caused by an earlier pairing.
    const std::string bob_first = start(kBob, kBobPassword, bo_.id);
    const std::string bob_second = start(kBob, kBobPassword, bo_.id);
    const std::string alice_first = start(kAlice, kAlicePassword, ada_.id);
    const std::string alice_second = start(kAlice, kAlicePassword, ada_.id);
    const std::string alice_third = start(kAlice, kAlicePassword, ada_.id);

    // Bo's block said in one of Bob's conversations, signed as his page would have it.
    int made = 0;
    const auto bo_block = [&](const std::string& bob_conversation) {
        const std::string text = "Bo's turn " + std::to_string(++made);
        const std::int64_t now = std::time(nullptr);
        const json signed_block = sign(kBob, kBobPassword, bo_.id, "block", session_id, text, std::to_string(now),
                                       bob_conversation);
        EXPECT_EQ(signed_block["success"], true) << signed_block.dump();
        EXPECT_EQ(signed_block["conversation_id"], bob_conversation);
        json block = hub_block(session_id, bo_.commitment, text, signed_block["content_hash"],
                               signed_block["signature"], now);
        // Both members are added to content after signing. The block signature covers just the
        // hash of the text, so removing or changing them leaves it valid, and it is the
        // conversation signature that has to reveal the change.
        block["content"]["conversation_id"] = bob_conversation;
        block["content"]["conversation_signature"] = signed_block["conversation_signature"];
        return block;
    };
    const auto deliver = [&](const std::string& conversation_id, const json& block) {
        json args = alice_args(session_id, conversation_id);
        args["localZorvs"] = ada_.id;
        args["blockData"] = block.dump();
        args["fromCommitment"] = bo_.commitment;
        return run("inject_p2p_block", args);
    };
    // Reads Alice's database instead of relying on the replies. COUNT gives a row even when
    // nothing matches, so step() is expected to be true and an empty conversation gives 0.
    const auto taken_in = [&](const std::string& conversation_id) {
        auto db = backend::open_account_database(backend_settings(), kAlice);
        EXPECT_TRUE(db) << db.error();
        auto count = db.value()->prepare(
            "SELECT COUNT(*) FROM p2p_turns WHERE conversation_id = ? AND speaker_kind = 'remote'");
        count.value().bind(1, conversation_id);
        EXPECT_TRUE(count.value().step().value());
        return count.value().integer(0);
    };

    // This first delivery pairs alice_first with bob_first. The blocks second and other are signed
    // now but held back, so that the table can try them in the wrong places before they land in
    // the right ones.
    const json first = bo_block(bob_first);
    const json landed = deliver(alice_first, first);
    ASSERT_EQ(landed["success"], true) << landed.dump();
    const json second = bo_block(bob_first);
    const json other = bo_block(bob_second);
    // The conversation text for Bob's other conversation, signed by a key that is not Bo's.
    unsigned char forged_public[crypto_sign_PUBLICKEYBYTES], forged_secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(forged_public, forged_secret);
    const std::string forged_text = "zorvs-peer-conversation\n" + session_id + "\n" + bob_second + "\n" +
                                    bo_.commitment + "\n" + second["content_hash"].get<std::string>() + "\n" +
                                    std::to_string(second["timestamp"].get<std::int64_t>());
    unsigned char forged[crypto_sign_BYTES];
    crypto_sign_detached(forged, nullptr, reinterpret_cast<const unsigned char*>(forged_text.data()),
                         forged_text.size(), forged_secret);
    // Takes the block by value, so the original can still be delivered later. A value sets the
    // member, and nullopt removes it, which is a different case from leaving it empty.
    const auto with_content = [](json block, const char* key, std::optional<std::string> value) {
        if (value) block["content"][key] = *value;
        else block["content"].erase(key);
        return block;
    };
    const json forged_block = with_content(with_content(second, "conversation_signature", hex(forged, sizeof forged)),
                                           "conversation_id", bob_second);
    // The target matters. second is refused by alice_second, which is still free, because
    // bob_first is already paired with alice_first; other is refused by alice_first because of the
    // same pairing seen from the other end. Two of the signature rows go to the unpaired
    // alice_third, so the pairing cannot hide the signature error. The last row is refused for
    // naming no conversation, while the turn test above takes such a block; there, none of Bo's
    // blocks had named one.
    const struct {
        const char* what;
        json block;
        std::string into;
        const char* refusal;
    } refused[] = {
        {"the same block replayed into another conversation", first, alice_second, "another conversation"},
        {"the next block of its conversation delivered to another one", second, alice_second,
         "The block belongs to another conversation"},
        {"a block of the sender's other conversation", other, alice_first, "The block belongs to another conversation"},
        {"a conversation signature of another key", forged_block, alice_third,
         "The block's conversation signature does not verify"},
        {"its conversation changed on the way", with_content(second, "conversation_id", bob_second), alice_third,
         "The block's conversation signature does not verify"},
        {"its conversation signature taken off", with_content(second, "conversation_signature", std::nullopt),
         alice_first, "The block's conversation signature does not verify"},
        {"both conversation members taken off",
         with_content(with_content(second, "conversation_signature", std::nullopt), "conversation_id", std::nullopt),
         alice_third, "The block names no conversation"},
    };
    for (const auto& c : refused) {
        const json reply = deliver(c.into, c.block);
        EXPECT_EQ(reply["success"], false) << c.what << ": " << reply.dump();
        EXPECT_THAT(reply.value("error", std::string()), ::testing::HasSubstr(c.refusal)) << c.what;
    }
    EXPECT_EQ(taken_in(alice_first), 1);
    EXPECT_EQ(taken_in(alice_second), 0);
    EXPECT_EQ(taken_in(alice_third), 0);

    // Its own conversation takes it; the sender's other one binds to a conversation still free.
    EXPECT_EQ(deliver(alice_first, second)["success"], true);
    EXPECT_EQ(deliver(alice_second, other)["success"], true);
    // Being refused elsewhere did not use up second or other: both are taken once they reach the
    // right conversation.
    EXPECT_EQ(taken_in(alice_first), 2);
    EXPECT_EQ(taken_in(alice_second), 1);

    // The signer names only a conversation of the session on its own side.
    EXPECT_EQ(sign(kBob, kBobPassword, bo_.id, "block", session_id, "Hi", "1700000000", alice_first)["success"], false);
}

// Genuine blocks from a connected peer are limited twice: by the amount of text in a conversation
// and by the sender's turns in a minute. Each flood goes over one of these limits, and the
// conversation must keep what it took and still be able to continue.
TEST_F(P2PFlow, AFloodOfGenuineBlocksStopsAtThePeersBudgetAndTheConversationStaysWhole) {
    const std::string session_id = create_session(kAlice, kAlicePassword, ada_.id, ada_.id,
                                                  bo_.commitment)["session_id"];
    ASSERT_EQ(create_session(kBob, kBobPassword, bo_.id, bo_.id, ada_.commitment)["session_id"], session_id);
    const auto args = [&](const std::string& conversation_id) {
        json made = alice_args(session_id, conversation_id);
        made["localZorvs"] = ada_.id;
        return made;
    };
    // SUM over no rows is null, and COALESCE turns that into 0. SQLite's LENGTH counts the
    // characters of a text, which equals its bytes here because the blocks are plain ASCII.
    const auto remote_turns = [&](const std::string& conversation_id) {
        auto db = backend::open_account_database(backend_settings(), kAlice);
        EXPECT_TRUE(db) << db.error();
        auto count = db.value()->prepare(
            "SELECT COUNT(*), COALESCE(SUM(LENGTH(message)), 0) FROM p2p_turns WHERE conversation_id = ? AND "
            "speaker_kind = 'remote'");
        count.value().bind(1, conversation_id);
        EXPECT_TRUE(count.value().step().value());
        return std::pair<std::int64_t, std::int64_t>{count.value().integer(0), count.value().integer(1)};
    };

    // The sender's budget spans its conversations: the second flood finds part of it used.
    const struct {
        const char* name;
        int blocks;
        std::size_t size;
        int taken;
        const char* refusal;
    } cases[] = {
        {"long blocks", 12, 200 * 1024, 10, "This conversation has taken its 2 MiB of text from peers"},
        {"short blocks, fast", 14, 1024, 10, "The sender has sent 20 turns in the last minute"},
    };
    // Ten long blocks make 10 * 204800 = 2048000 bytes, under 2 MiB (2097152); an eleventh would
    // make 2252800, so 2 of 12 are refused. The next conversation starts without peer text, but
    // the sender already has 10 turns, so 10 short blocks reach 20 and the last 4 of 14 are
    // refused. Refused blocks do not count as turns, and the second count holds only if both
    // floods fall within one minute.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json start = args("");
        start["initialPrompt"] = "Hello Bo";
        const json started = run("start_p2p_conversation", start);
        ASSERT_EQ(started["success"], true) << started.dump();
        const std::string conversation_id = started["conversation_id"];
        int taken = 0;
        std::string last_taken;
        for (int i = 0; i < c.blocks; ++i) {
            // The text is exactly c.size bytes long: "long blocks block 0" has 19, so 204781
            // filler letters come before it. The tag gives each block a different hash and sits at
            // the end, where the prompt check below needs it. c.size has to be at least the tag's
            // length, or the unsigned subtraction wraps round.
            const std::string tag = std::string(c.name) + " block " + std::to_string(i);
            const std::string text = std::string(c.size - tag.size(), 'w') + tag;
            const std::int64_t now = std::time(nullptr);
            const json made = sign(kBob, kBobPassword, bo_.id, "block", session_id, text, std::to_string(now));
            ASSERT_EQ(made["success"], true) << made.dump();
            json injected = args(conversation_id);
            injected["blockData"] =
                hub_block(session_id, bo_.commitment, text, made["content_hash"], made["signature"], now).dump();
            injected["fromCommitment"] = bo_.commitment;
            const json reply = run("inject_p2p_block", injected);
            // The two bounds work together: a block taken after the expected count fails the
            // first, and a refusal before that count fails the second. So the refusals have to
            // come in one run at the end, not scattered among taken blocks.
            if (reply["success"] == true) {
                ++taken;
                last_taken = tag;
                EXPECT_LE(taken, c.taken) << "taken past the budget";
            } else {
                EXPECT_GE(taken, c.taken) << reply.dump();
                EXPECT_THAT(reply["error"].get<std::string>(), ::testing::StartsWith(c.refusal));
            }
        }
        EXPECT_EQ(taken, c.taken);
        const auto [turns, bytes] = remote_turns(conversation_id);
        EXPECT_EQ(turns, c.taken);
        std::printf("peer flood of %s: %d of %d blocks taken, %lld bytes kept, the rest refused\n", c.name, taken,
                    c.blocks, static_cast<long long>(bytes));

        // The conversation goes on, and the model reads only the newest part of the peer's text.
        const json next = run("continue_p2p_conversation", args(conversation_id));
        ASSERT_EQ(next["success"], true) << next.dump();
        const std::string prompt = server_->calls().back().body;
        // The last block taken must reach the model, recognised by its tag. The bound of 65536
        // bytes is far below a single long block of 204800, so even the newest block has to be
        // shortened, and its end has to survive, as that is where the tag is.
        EXPECT_THAT(prompt, ::testing::HasSubstr(last_taken));
        EXPECT_LT(prompt.size(), 64u * 1024);
        std::printf("prompt after %s: %zu bytes\n", c.name, prompt.size());
    }
}

}  // namespace
}  // namespace zorvs::p2p::test
