/*
 * Turns a creation request's argument list into one CreationInput, or into the first error found.
 * Mandatory flags are copied through a table of targets, optional ones are read after it, and the
 * content checks run before the digest is taken.
 */
#include "agents/creation_input.hpp"

#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/output.hpp"
#include "storage/crypto.hpp"

namespace zorvs::backend {

Result<CreationInput> read_creation_input(const Request& request, bool with_user_address) {
    auto parsed = ParsedArgs::parse(request.args, 1, {"--generate-avatar"});
    if (!parsed) return fail(parsed.error());
    const ParsedArgs& args = parsed.value();
    CreationInput in;
    in.user_id = args.positional(0);
    // The order here decides which missing flag is reported first. Presence is all the loop asks
    // for: an empty voice model passes, while name, provider and model are checked again below.
    std::vector<std::pair<const char*, std::string*>> required{{"--name", &in.name},
                                                               {"--genesis-prompt", &in.genesis_prompt},
                                                               {"--ai-provider", &in.ai_provider},
                                                               {"--ai-model", &in.ai_model},
                                                               {"--voice-model", &in.voice_model},
                                                               {"--owner-pubkey", &in.owner_pubkey}};
    if (with_user_address) required.emplace_back("--user-address", &in.user_address);
    required.emplace_back("--favorite-color", &in.favorite_color);
    for (const auto& [flag, target] : required) {
        auto value = args.flag(flag);
        if (!value) return fail(std::string("Missing ") + flag);
        *target = *value;
    }
    auto encrypt = parse_bool_text(args.flag_or("--encrypt-genesis", "false"), "--encrypt-genesis");
    if (!encrypt) return fail(encrypt.error());
    in.encrypt_genesis = encrypt.value();
    in.avatar_file = args.flag("--avatar-file");
    in.generate_avatar = args.has_switch("--generate-avatar");
    in.avatar_style = args.flag("--avatar-style");
    // A name of blanks alone is refused too; a name with blanks around it is kept unchanged.
    if (in.name.find_first_not_of(" \t\r\n") == std::string::npos) return fail("Name must not be empty");
    if (in.ai_provider.empty() || in.ai_model.empty()) return fail("AI provider and model must not be empty");
    // Hashing the JSON array keeps the borders between arguments, so "ab", "c" and "a", "bc"
    // differ. The same flags in another order also give another digest.
    in.fingerprint = sha256_hex(to_line(nlohmann::json(request.args)));
    return in;
}

}  // namespace zorvs::backend
