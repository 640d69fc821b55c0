// The openers of files that come from elsewhere: a Zorv export or backup
// (sealed with a password), a hand-over (sealed to a wallet key, named by an
// OP_RETURN output of a token's transaction), and what every one of them does
// with an opened payload: place the Zorv's rows and files in an account.
// The first byte picks the road, the rest is the file, the transaction or the
// payload.
// Oracle: no crash; a transaction read is written back the same; a pointer
// read is written back to the same pointer; placing a payload writes nothing
// outside the Zorv's own folder and leaves no staging behind.
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "accounts/account_store.hpp"
#include "agents/archive.hpp"
#include "agents/zorv_store.hpp"
#include "backups/zorv_backups.hpp"
#include "chain/transaction.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "wallet/handover.hpp"

namespace {

using namespace zorvs::backend;
namespace fs = std::filesystem;

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

constexpr const char* kZorvId = "zorv-fuzz";

// One account for the whole run, in a data root of its own, removed at exit.
struct Account {
    fs::path root;
    Settings settings;
    Session session;
    chain::PrivateKey key;

    static Account* create() {
        auto* made = new Account;
        made->root = fs::temp_directory_path() / ("zorvs-fuzz-sealed-" + std::to_string(getpid()));
        fs::remove_all(made->root);
        fs::create_directories(made->root);
        made->root = fs::canonical(made->root);
        made->settings.data_root = made->root / "data";
        auto session = create_account(made->settings, "fuzz-user", SecretString(std::string("fuzz password")));
        if (!session) fault("cannot create the account: " + session.error());
        made->session = std::move(session).value();
        std::uint8_t bytes[32];
        for (std::uint8_t& byte : bytes) byte = 0x11;
        auto key = chain::private_key_from_bytes(bytes, sizeof bytes);
        if (!key) fault("no wallet key");
        made->key = std::move(key).value();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("zorvs-fuzz-sealed-" + std::to_string(getpid())), ec);
        });
        return made;
    }
};

// Every path under the data root but the Zorv's own folder and the
// database's journal, links not followed.
std::set<fs::path> outside_the_zorv(const Account& account) {
    const fs::path own = zorv_directory(account.session, kZorvId);
    std::set<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(account.settings.data_root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (path == own) {
            it.disable_recursion_pending();
            continue;
        }
        // The folder that holds every Zorv's folder is made with the first one.
        if (path == own.parent_path()) continue;
        const std::string name = path.filename().string();
        if (name.size() > 8 && (name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm")))
            continue;
        paths.insert(path);
    }
    if (ec) fault("cannot walk the data root: " + ec.message());
    return paths;
}

void place(const Account& account, const std::string& text) {
    auto parsed = parse_json_text(text);
    if (!parsed || !parsed->is_object()) return;
    nlohmann::json& payload = *parsed;
    const std::set<fs::path> before = outside_the_zorv(account);
    {
        Transaction transaction(*account.session.db);
        if (!transaction.begin()) fault("cannot begin a transaction");
        const nlohmann::json tables = payload.contains("tables") ? payload["tables"] : nlohmann::json();
        const nlohmann::json files = payload.contains("files") ? payload["files"] : nlohmann::json::array();
        (void)place_zorv(account.session, tables, files, kZorvId);
    }  // rolled back
    if (const auto after = outside_the_zorv(account); after != before) {
        for (const auto& path : after)
            if (!before.contains(path)) std::fprintf(stderr, "new: %s\n", path.c_str());
        for (const auto& path : before)
            if (!after.contains(path)) std::fprintf(stderr, "gone: %s\n", path.c_str());
        fault("placing a Zorv wrote outside its folder");
    }
    const fs::path own = zorv_directory(account.session, kZorvId);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(own)) && !fs::is_directory(fs::symlink_status(own)))
        fault("the Zorv's folder is not a directory");
    fs::remove_all(own, ec);
    wipe_payload(payload);
}

std::uint64_t u64_at(const std::string& text, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(text[at + i]);
    return value;
}

// Key derivation parameters a file may ask for cost at most this much work:
// 16 passes over 1 GiB.
constexpr double kMostKdfWork = 16.0 * 1024 * 1024 * 1024;

// A Zorv backup (magic and flag) or an export (magic only). Files whose
// parameters would be accepted are only checked for their cost: past the key
// derivation nothing opens but what was sealed with the password, and the
// placing road fuzzes what such a file holds.
void open_with_a_password(const std::string& file) {
    const bool backup = is_zorv_backup(file);
    const std::size_t prefix = backup ? 9 : 8;
    if (file.size() >= prefix + 32) {
        const KdfParameters asked{u64_at(file, prefix + 16), u64_at(file, prefix + 24)};
        if (asked.acceptable()) {
            if (static_cast<double>(asked.opslimit) * static_cast<double>(asked.memlimit) > kMostKdfWork)
                fault("a file may make the key derivation work without bound: " + std::to_string(asked.opslimit) +
                      " passes over " + std::to_string(asked.memlimit) + " bytes");
            return;
        }
    }
    const SecretString password(std::string("backup password"));
    if (backup ? bool(open_zorv_backup(file, password, nullptr))
               : bool(open_with_password(file, prefix, password, nullptr, "wrong")))
        fault("a file opened without its key being derived");
}

void read_transaction(const chain::Bytes& raw) {
    auto transaction = chain::deserialize(raw);
    if (transaction) {
        if (chain::serialize(transaction.value()) != raw) fault("a transaction does not write back as it was read");
        (void)wallet::pointer_of(transaction.value(), std::string(64, 'a'));
    }
    auto pointer = wallet::read_pointer(raw);
    if (!pointer) return;
    auto script = wallet::pointer_locking_bytecode(*pointer);
    if (!script) return;
    auto again = wallet::read_pointer(script.value());
    if (!again || again->cid != pointer->cid || again->zorv_id != pointer->zorv_id ||
        again->chain_length != pointer->chain_length || !pointer->zorv_name.starts_with(again->zorv_name))
        fault("a pointer does not write back as it was read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Guarded key memory needs the library started, as the backend's main does.
    static const bool sodium_started = sodium_init() >= 0;
    if (!sodium_started) fault("libsodium does not start");
    static const Account* const account = Account::create();
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: {
            if (!wallet::is_handover(rest)) return 0;
            auto opened = wallet::open_with_key(rest, account->key);
            if (opened) fault("a hand-over opened that nobody sealed to the key");
            break;
        }
        case 1: open_with_a_password(rest); break;
        case 2: read_transaction(chain::Bytes(rest.begin(), rest.end())); break;
        case 3: place(*account, rest); break;
    }
    return 0;
}
