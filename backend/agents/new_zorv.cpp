/*
 * Turns a creation request into a stored Zorv in separate steps that a caller chains: the
 * arguments are read and checked, a genesis is made from them, an avatar is placed, a record is
 * composed and the rows are written. CreationInput and ZorvGenesis carry the data between the
 * steps, and the id made with the genesis ties the sealed values, the record and the rows
 * together. Nothing touches the database until the last step, which opens no transaction itself
 * and finishes by running the registered hooks. The hook list is the only state kept between
 * calls.
 */
#include "agents/new_zorv.hpp"

#include <sodium.h>

#include <utility>
#include <vector>

#include "core/args.hpp"
#include "agents/avatar.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"

namespace zorvs::backend {

namespace {

// Filled once at start-up, before any request is served; read-only after.
std::vector<ZorvCreatedHook>& zorv_created_hooks() {
    // Built on the first call, so registration works even from another source file's static
    // initialiser.
    static std::vector<ZorvCreatedHook> hooks;
    return hooks;
}

}  // namespace

Result<CreationInput> read_creation_input(const Request& request, bool with_user_address) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1, {"--generate-avatar"}));
    CreationInput in;
    in.user_id = args.positional(0);
    // Each flag is paired with the field it fills. The loop below walks the list in order, so the
    // first missing flag in this order is the one reported.
    std::vector<std::pair<const char*, std::string*>> required{
        {"--name", &in.name},         {"--genesis-prompt", &in.genesis_prompt}, {"--ai-provider", &in.ai_provider},
        {"--ai-model", &in.ai_model}, {"--voice-model", &in.voice_model},       {"--owner-pubkey", &in.owner_pubkey}};
    if (with_user_address) required.emplace_back("--user-address", &in.user_address);
    required.emplace_back("--favorite-color", &in.favorite_color);
    for (const auto& [flag, target] : required) {
        auto value = args.flag(flag);
        // Only presence is tested here. An empty voice model or owner key passes and is stored as
        // null in the record, while name, provider and model get their own checks below.
        if (!value) return fail(std::string("Missing ") + flag);
        *target = *value;
    }
    auto encrypt = TRY(parse_bool_text(args.flag_or("--encrypt-genesis", "false"), "--encrypt-genesis"));
    in.encrypt_genesis = encrypt;
    in.avatar_file = args.flag("--avatar-file");
    in.generate_avatar = args.has_switch("--generate-avatar");
    in.avatar_style = args.flag("--avatar-style");
    if (blank(in.name)) return fail("Name must not be empty");
    if (in.ai_provider.empty() || in.ai_model.empty()) return fail("AI provider and model must not be empty");
    return in;
}

Result<std::string> creation_fingerprint(const Session& session, const Request& request) {
    // A sub-key of its own, so the encryption key is never used as a hash key.
    static constexpr char kContext[crypto_kdf_CONTEXTBYTES + 1] = "zorvsfpr";
    // The number 1 and the context are part of the derivation: changing either changes every
    // fingerprint, and a resend would no longer match one stored before.
    const GuardedKey key = TRY(derive_subkey(session.key, crypto_generichash_KEYBYTES, 1, kContext));
    // A resend is the same call (the same request key), not the same arguments:
    // two creations asked for on purpose make two Zorvs. Without a key no
    // fingerprint matches another.
    const std::string identity = request.request_key.empty() ? "new:" + random_hex(16) : "key:" + request.request_key;
    // A JSON array keeps the argument boundaries, so "ab", "c" and "a", "bc" give different
    // digests. The arguments are hashed along with the key, so one request key sent with other
    // arguments does not match either.
    const SecretString line(to_line(nlohmann::json::array({identity, nlohmann::json(request.args)})));
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(line.reveal().data()),
                       line.reveal().size(), key.data(), key.size());
    return to_hex(digest, sizeof digest);
}

ZorvGenesis make_genesis(const Session& session, const CreationInput& in) {
    ZorvGenesis g;
    g.zorv_id = "zorv_" + random_hex(16);
    // Read once, so the hash, the record and the rows all carry the same time.
    g.birth = now_unix();
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    g.secret_key = SecretBytes(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key, g.secret_key.data());
    g.public_key_hex = to_hex(public_key, sizeof public_key);
    if (in.encrypt_genesis) {
        // The label contains the id, so the id must be set before the prompt is sealed.
        g.genesis_sealed = encrypt_secret(session.key, in.genesis_prompt, make_label("genesis", {g.zorv_id}));
    }
    // The first block has no predecessor; 64 zeros fill the width of a SHA-256 digest in hex.
    g.previous_hash = std::string(64, '0');
    // With a sealed prompt the hash covers the exact stored bytes, so sealing the same prompt
    // again into different bytes would break the match with the genesis hash.
    const std::string prompt_commitment = g.genesis_sealed ? sha256_hex(std::string(g.genesis_sealed->begin(),
                                                                                    g.genesis_sealed->end()))
                                                           : sha256_hex(in.genesis_prompt);
    // Checking this hash later means rebuilding the same seven members with identical names,
    // values and serialisation. The AI model, voice and colour are left out, so changing them does
    // not affect it.
    g.genesis_hash = sha256_hex(to_line(json{{"zorv_id", g.zorv_id},
                                             {"name", in.name},
                                             {"creator", in.user_id},
                                             {"birth_timestamp", g.birth},
                                             {"public_key", g.public_key_hex},
                                             {"genesis", prompt_commitment},
                                             {"previous_hash", g.previous_hash}}));
    return g;
}

Result<std::optional<std::string>> place_avatar(const CreationInput& in, const std::string& zorv_id,
                                                const std::filesystem::path& directory) {
    // A given file wins: when generation is requested too, it is skipped and the style is ignored.
    if (in.avatar_file) {
        // A crop, or else the page's file: only a regular file outside hidden folders.
        if (!check_cropped_avatar(*in.avatar_file)) TRY(check_chosen_source(*in.avatar_file));
        auto copied = TRY(copy_avatar(*in.avatar_file, directory));
        return std::optional<std::string>(copied);
    }
    if (in.generate_avatar) {
        auto generated = TRY(generate_avatar(zorv_id, in.favorite_color, in.avatar_style, directory));
        return std::optional<std::string>(generated);
    }
    return std::optional<std::string>();
}

json new_zorv_record(const CreationInput& in, const ZorvGenesis& g, const std::string& status,
                     const std::optional<std::string>& avatar) {
    // An empty voice model gives a null voice_model and tts_enabled false; any other text is kept
    // and gives true.
    json record = {{"zorv_id", g.zorv_id},
                   {"name", in.name},
                   {"ai_provider", in.ai_provider},
                   {"ai_model", in.ai_model},
                   {"favorite_color", in.favorite_color},
                   {"voice_model", in.voice_model.empty() ? json(nullptr) : json(in.voice_model)},
                   {"tts_enabled", !in.voice_model.empty()},
                   {"creator", in.user_id},
                   {"birth_timestamp", g.birth},
                   {"home_blockchain", "bitcoincash"},
                   {"created_at", iso8601_utc(g.birth)},
                   {"status", status},
                   {"public_key", g.public_key_hex},
                   {"genesis_block_hash", g.genesis_hash},
                   {"wallet_owner_pubkey", in.owner_pubkey.empty() ? json(nullptr) : json(in.owner_pubkey)},
                   {"encrypt_genesis", in.encrypt_genesis}};
    // A sealed prompt must not appear here, because the record is stored as plain text; it goes
    // only into the genesis_sealed column.
    if (!g.genesis_sealed) record["genesis_prompt"] = in.genesis_prompt;
    if (avatar) record["avatar_file"] = *avatar;
    return record;
}

Status store_new_zorv(const Session& session, const ZorvGenesis& g, const std::string& state,
                      const std::string& fingerprint, const json& record) {
    Database& db = *session.db;
    // Comes before the first insert, so a failure here leaves no row behind.
    TRY(confirm_session_key(session));
    auto insert = TRY(
        db.prepare("INSERT INTO zorvs (zorv_id, state, fingerprint, record, genesis_sealed, created_unix)"
                   " VALUES (?, ?, ?, ?, ?, ?)"));
    // Parameter 5 is skipped here and bound just below, as a blob or as null.
    insert.bind(1, g.zorv_id).bind(2, state).bind(3, fingerprint).bind(4, to_line(record)).bind(6, g.birth);
    if (g.genesis_sealed) {
        insert.bind(5, *g.genesis_sealed);
    } else {
        insert.bind_null(5);
    }
    TRY(insert.run());

    auto secret = TRY(db.prepare("INSERT INTO zorv_secrets (zorv_id, kind, sealed) VALUES (?, 'identity_key', ?)"));
    // Sealed straight from its own buffer: no copy of the key is left to wipe.
    const std::string_view secret_key(reinterpret_cast<const char*>(g.secret_key.data()), g.secret_key.size());
    secret.bind(1, g.zorv_id)
        .bind(2, encrypt_secret(session.key, secret_key, make_label("zorv_secret", {g.zorv_id, "identity_key"})));
    TRY(secret.run());

    auto block = TRY(
        db.prepare("INSERT INTO memory_blocks (zorv_id, height, previous_hash, hash, kind, created_unix)"
                   " VALUES (?, 0, ?, ?, 'genesis', ?)"));
    // Height 0 with the same previous hash and birth that went into the genesis hash, so the row
    // agrees with what was hashed.
    block.bind(1, g.zorv_id).bind(2, g.previous_hash).bind(3, g.genesis_hash).bind(4, g.birth);
    TRY(block.run());
    // Hooks run in registration order once all three rows exist, so they can refer to the new
    // Zorv. The first failure ends the loop and is returned, and the caller must then roll back
    // the rows already written.
    for (const ZorvCreatedHook& hook : zorv_created_hooks()) TRY(hook(session, record));
    return success();
}

// Nothing checks for duplicates: a hook added twice runs twice for each new Zorv.
void add_zorv_created_hook(ZorvCreatedHook hook) { zorv_created_hooks().push_back(std::move(hook)); }

}  // namespace zorvs::backend
