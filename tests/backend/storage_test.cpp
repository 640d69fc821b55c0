// Storage beneath the domains: the schema registry and its versions, the
// rules that clear a Zorv's rows, re-sealing on a password change, staging
// directories, guarded keys and JSON read from stored or outside text.
#include <sodium.h>
#include <sys/stat.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
// The two conditions are nested because a compiler that lacks __has_feature could not parse its
// use inside a single #if. Such a compiler leaves this macro undefined, and
// expect_the_fault_here() then does nothing.
#define ZORVS_UNDER_ASAN 1
#endif
#endif

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "backend_process.hpp"
#include "chat/sessions.hpp"
#include "backend_domains.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "storage/staging.hpp"

namespace zorvs::backend::testing {
namespace {

namespace fs = std::filesystem;

// The schema as it was before it carried a version (PRAGMA user_version 0).
const char* const kUnversionedSchema[] = {
    "CREATE TABLE account (singleton INTEGER PRIMARY KEY CHECK (singleton = 1), user_id TEXT NOT NULL,"
    " salt BLOB NOT NULL, opslimit INTEGER NOT NULL, memlimit INTEGER NOT NULL, verifier BLOB NOT NULL,"
    " created_unix INTEGER NOT NULL, password_changed_unix INTEGER)",
    "CREATE TABLE preferences (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE tutorials_seen (tab_name TEXT PRIMARY KEY, seen_unix INTEGER NOT NULL)",
    "CREATE TABLE api_keys (provider TEXT PRIMARY KEY, sealed BLOB NOT NULL, saved_unix INTEGER NOT NULL)",
    "CREATE TABLE zorvs (zorv_id TEXT PRIMARY KEY, state TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " record TEXT NOT NULL, genesis_sealed BLOB, created_unix INTEGER NOT NULL)",
    "CREATE TABLE zorv_secrets (zorv_id TEXT NOT NULL, kind TEXT NOT NULL, sealed BLOB NOT NULL,"
    " PRIMARY KEY (zorv_id, kind))",
    "CREATE TABLE memory_blocks (zorv_id TEXT NOT NULL, height INTEGER NOT NULL, previous_hash TEXT NOT NULL,"
    " hash TEXT NOT NULL, kind TEXT NOT NULL, created_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, height))",
    "CREATE TABLE owner_info (zorv_id TEXT NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL,"
    " sealed_value BLOB NOT NULL, sensitivity TEXT NOT NULL, source TEXT NOT NULL, confidence INTEGER NOT NULL,"
    " block_id TEXT, updated_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, category, key))",
    "CREATE TABLE pending_mints (pending_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " user_address TEXT NOT NULL, category_id TEXT NOT NULL, commitment TEXT NOT NULL,"
    " wc_transaction TEXT NOT NULL, created_unix INTEGER NOT NULL)",
    "CREATE TABLE deleted_zorvs (zorv_id TEXT PRIMARY KEY, sweep_address TEXT, swept_sats INTEGER NOT NULL,"
    " deleted_unix INTEGER NOT NULL)",
    "CREATE TABLE session_blocks (zorv_id TEXT NOT NULL, block_number INTEGER NOT NULL, kind TEXT NOT NULL,"
    " sealed_content BLOB NOT NULL, created_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, block_number))",
    "CREATE TABLE memory_block_contents (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
    " sealed_content BLOB NOT NULL, PRIMARY KEY (zorv_id, height))",
};

// Shared by the migration test, which unlocks with it, and by the death test, which only needs
// some password to derive from.
const SecretString kPassword("correct horse battery staple");

// Gives the first column of the first row as an integer, or -1 when the statement cannot be
// prepared, the step fails or no row comes back. A count is never negative, so a failed query
// cannot pass for a count of 0. The check is EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::int64_t scalar(Database& db, const std::string& sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement) << sql;
    if (!statement) return -1;
    // The outer result tells whether the step worked, the inner bool whether it produced a row.
    // Both must hold before column 0 is read.
    auto row = statement.value().step();
    return row && row.value() ? statement.value().integer(0) : -1;
}

// ASSERT leaves only this helper, not the test that called it. A failed statement is recorded with
// its SQL and the caller carries on.
void run(Database& db, const std::string& sql) { ASSERT_TRUE(db.execute(sql.c_str())) << sql; }

// Gives each test its own temporary home and settings pointing into it. The databases opened by
// path lie directly in home, while accounts live under the data root below it.
class StorageTest : public ::testing::Test {
protected:
    // sodium_init() returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so a second test in the same process still passes here.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    TempDir home;
    // The initialiser reads home, so home has to stay declared before settings: members are
    // initialised in the order of their declaration.
    Settings settings = [this] {
        Settings s;
        // This directory is only named here, not made. SweepOfAFreshDataDirectoryCreatesNothing
        // depends on its being absent at the start, and tests that need it call
        // ensure_users_root() first.
        s.data_root = home.path() / "zorvs";
        return s;
    }();

    // A fresh database with every registered table.
    std::unique_ptr<Database> fresh_database() {
        // The file name is constant, so two calls within one test would open the same file instead
        // of giving two separate databases.
        auto db = Database::open(home.path() / "fresh.db", true);
        EXPECT_TRUE(db);
        EXPECT_TRUE(ensure_schema(*db.value()));
        return std::move(db).value();
    }
};

// --- versions ----------------------------------------------------------------

TEST_F(StorageTest, UnversionedDatabaseIsMigratedWithItsDataKept) {
    // An account as the unversioned code left it: password record, a sealed
    // API key, a Zorv with a sealed prompt and its genesis block.
    const UserPaths paths = user_paths(settings, "olga").value();
    // The account is laid out by hand in the order the paths nest: users root, the account's own
    // directory, then the id file in it. unlock_account() later finds the account through these.
    ASSERT_TRUE(ensure_users_root(settings));
    ASSERT_TRUE(ensure_private_directory(paths.directory));
    ASSERT_TRUE(write_file_atomically(paths.id_file, "olga"));
    // Salt and parameters go both into the derivation and into the account row. unlock_account()
    // can then derive the same keys from the password and match the stored verifier.
    const Blob salt = random_salt();
    const KdfParameters parameters = KdfParameters::standard();
    auto keys = derive_keys(kPassword, salt, parameters);
    ASSERT_TRUE(keys);
    {
        // The block closes this connection before unlock_account() opens the same file. The
        // statements are declared after db and so are destroyed before it.
        auto db = Database::open(paths.database, true);
        ASSERT_TRUE(db);
        // Only the old statements run here, not ensure_schema(), which leaves user_version at
        // SQLite's default of 0.
        for (const char* sql : kUnversionedSchema) run(*db.value(), sql);
        // password_changed_unix is left out and stays NULL, the one column of this table that may
        // be, as for an account whose password was never changed.
        auto account = db.value()->prepare(
            "INSERT INTO account (singleton, user_id, salt, opslimit, memlimit, verifier, created_unix)"
            " VALUES (1, 'olga', ?, ?, ?, ?, 1700000000)");
        // The placeholders are numbered from 1 in the order salt, opslimit, memlimit, verifier.
        // The two limits are cast because SQLite stores signed 64-bit integers.
        account.value()
            .bind(1, salt)
            .bind(2, static_cast<std::int64_t>(parameters.opslimit))
            .bind(3, static_cast<std::int64_t>(parameters.memlimit))
            .bind(4, keys.value().verifier);
        ASSERT_TRUE(account.value().run());
        auto key = db.value()->prepare("INSERT INTO api_keys (provider, sealed, saved_unix) VALUES ('openai', ?, 1)");
        // The label is tied to the sealed value: opening it takes the same kind and provider
        // again, as the check after the migration does with make_label("api_key", {"openai"}).
        key.value().bind(1, encrypt_secret(keys.value().encryption, "sk-old", make_label("api_key", {"openai"})));
        ASSERT_TRUE(key.value().run());
        auto zorv = db.value()->prepare(
            "INSERT INTO zorvs (zorv_id, state, fingerprint, record, genesis_sealed, created_unix)"
            " VALUES ('zorv_1', 'active', 'f1', '{\"name\":\"Ada\"}', ?, 1)");
        // The genesis prompt is sealed under the Zorv's id, so its label differs from that of the
        // API key although both use the same encryption key.
        zorv.value().bind(1, encrypt_secret(keys.value().encryption, "be kind", make_label("genesis", {"zorv_1"})));
        ASSERT_TRUE(zorv.value().run());
        // Without a column list the values follow the order of the old CREATE TABLE: Zorv, height
        // 0, a previous hash of 64 zeros as there is no earlier block, hash, kind and time.
        run(*db.value(),
            "INSERT INTO memory_blocks VALUES ('zorv_1', 0, '" + std::string(64, '0') + "', 'h0', 'genesis', 1)");
        // Confirms the starting point. Were the version already current, the unlock below would
        // have nothing to migrate and the test would prove nothing.
        ASSERT_EQ(scalar(*db.value(), "PRAGMA user_version"), 0);
    }

    // The migration happens inside this call, as the test never calls ensure_schema() itself. It
    // also checks the password against the account row written by hand above.
    auto session = unlock_account(settings, "olga", &kPassword);
    ASSERT_TRUE(session) << session.error();
    Database& db = *session.value().db;
    // Compared with schema_version() instead of a literal, so adding a migration does not break
    // the test. The next check rules out the empty case in which both sides are 0.
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), schema_version());
    EXPECT_GE(schema_version(), 1);
    // The old schema has no such index. Finding it shows that the migration ran its statements and
    // did not merely raise the version number.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'zorvs_by_fingerprint'"),
              1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM memory_blocks WHERE zorv_id = 'zorv_1'"), 1);
    auto select = db.prepare("SELECT sealed FROM api_keys WHERE provider = 'openai'");
    // A row has to be stepped to before blob(0) can be read from it.
    ASSERT_TRUE(select.value().step().value());
    // Uses the key of the unlocked session, not the one derived at the top, so it covers the whole
    // path from password through stored salt to the old sealed value.
    auto opened = decrypt_secret(session.value().key, select.value().blob(0), make_label("api_key", {"openai"}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value().reveal(), "sk-old");

    // Opening it again finds nothing left to do.
    auto again = unlock_account(settings, "olga", &kPassword);
    // The first session is still open at this point, so the second unlock also has to work beside
    // another connection to the same database.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(scalar(*again.value().db, "PRAGMA user_version"), schema_version());
}

TEST_F(StorageTest, DatabaseOfANewerVersionIsRefusedAndLeftAlone) {
    auto db = fresh_database();
    // One above the current version is the smallest number that must be refused, which tests the
    // boundary itself: with a schema version of 5 this would be 6.
    const std::string newer = std::to_string(schema_version() + 1);
    run(*db, "PRAGMA user_version = " + newer);
    // The dropped table is a probe. If ensure_schema() created missing tables before noticing the
    // version, preferences would be back and the count at the end would be 1.
    run(*db, "DROP TABLE preferences");
    auto status = ensure_schema(*db);
    ASSERT_FALSE(status);
    // Only a fragment of the message is matched, so the rest of its wording may change, but the
    // user must still be told that the version is the reason.
    EXPECT_NE(status.error().find("newer version"), std::string::npos) << status.error();
    // A refusal must not lower the number to the current one either, since the next opening would
    // then accept the database.
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), schema_version() + 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'preferences'"), 0);
}

// --- the registry --------------------------------------------------------------

struct Column {
    // Name and declared type as SQLite reports them. The type is the text of the declaration, so
    // the comparisons with "BLOB" and "INTEGER" rely on the schema spelling them in capitals.
    std::string name;
    std::string type;
};

// Reads the real columns from the database, not from the registry, so that declarations can be
// held against what was created. An unknown table gives no rows and therefore an empty list.
std::vector<Column> columns_of(Database& db, const std::string& table) {
    std::vector<Column> columns;
    auto info = db.prepare("SELECT name, type FROM pragma_table_info(?)");
    info.value().bind(1, table);
    while (info.value().step().value()) columns.push_back({info.value().text(0), info.value().text(1)});
    return columns;
}

// Holds the registry against the created database in both directions: each blob column outside the
// password record and each zorv_id column needs a declaration, and each declared column must
// exist.
TEST_F(StorageTest, EveryTableIsDeclaredWithItsZorvRuleAndItsSealedColumns) {
    auto db = fresh_database();
    // Collects the registered names for the last loop, which looks for tables in the database that
    // are absent from the registry.
    std::set<std::string> declared;
    for (const TableSchema& table : registered_tables()) {
        declared.insert(table.name);
        std::set<std::string> sealed;
        for (const SealedColumn& column : table.sealed) sealed.insert(column.column);
        const std::vector<Column> columns = columns_of(*db, table.name);
        // With no columns the inner loop would check nothing, so a registered table that was never
        // created has to stop the test here.
        ASSERT_FALSE(columns.empty()) << table.name;
        std::set<std::string> names;
        for (const Column& column : columns) {
            names.insert(column.name);
            // Only the password record holds blobs that are not sealed values.
            if (column.type == "BLOB" && std::string(table.name) != "account") {
                // An undeclared blob would be a sealed value that the registry does not know of,
                // and so could not list among the columns to seal again under a new password.
                EXPECT_TRUE(sealed.count(column.name)) << table.name << "." << column.name << " is not declared sealed";
            }
        }
        // A table that has this column but no rule would be passed over by fill_zorv_rows() and
        // rows_of() too, so the erasure test could not notice it. EXPECT_STREQ reports a null
        // column as a mismatch instead of reading through it.
        if (names.count("zorv_id")) {
            EXPECT_STREQ(table.zorv.column, "zorv_id") << table.name << " holds rows of Zorvs without a rule";
        }
        // The opposite direction: a misspelt sealed column, or a label part that names no column
        // of the same table, is caught here.
        for (const SealedColumn& column : table.sealed) {
            EXPECT_TRUE(names.count(column.column)) << table.name << "." << column.column;
            for (const char* part : column.label_columns) EXPECT_TRUE(names.count(part)) << table.name << "." << part;
        }
    }
    // Nothing creates a table that storage does not know.
    auto tables = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tables.value().step().value()) EXPECT_TRUE(declared.count(tables.value().text(0))) << tables.value().text(0);
}

// One row per Zorv (two memory blocks: genesis and one more) in every table
// that holds Zorvs' rows, its values made up from the column types.
void fill_zorv_rows(Database& db, const std::vector<std::string>& zorv_ids) {
    // Runs on across tables, Zorvs and rows, so no generated number or text repeats and unique
    // columns do not clash. Two INTEGER columns followed by a TEXT one get 1, 2 and 'v3'.
    int serial = 0;
    for (const TableSchema& table : registered_tables()) {
        // A null column marks a table without rows belonging to a Zorv. rows_of() skips the same
        // tables, so filling and counting cover the same set.
        if (table.zorv.column == nullptr) continue;
        const std::vector<Column> columns = columns_of(db, table.name);
        // Only tables with a height column get a second row, which lets a reset show that it keeps
        // height 0 and removes what lies above it.
        bool has_height = false;
        for (const Column& column : columns) has_height |= column.name == "height";
        for (const std::string& zorv_id : zorv_ids) {
            for (int height = 0; height < (has_height ? 2 : 1); ++height) {
                // Both lists grow by one entry per column in the same pass, so the nth value
                // always belongs to the nth name.
                std::string names, values;
                for (const Column& column : columns) {
                    names += (names.empty() ? "" : ", ") + column.name;
                    std::string value;
                    // The order of these cases matters. The Zorv column is usually text and would
                    // otherwise receive a made-up value, and height is an INTEGER that would take
                    // the next serial number instead of 0 or 1.
                    if (column.name == table.zorv.column) value = "'" + zorv_id + "'";
                    else if (column.name == "height") value = std::to_string(height);
                    else if (column.type == "INTEGER") value = std::to_string(++serial);
                    else if (column.type == "BLOB") value = "x'00'";
                    else value = "'v" + std::to_string(++serial) + "'";
                    values += (values.empty() ? "" : ", ") + value;
                }
                // A table keyed by the Zorv alone holds one row of it, whatever its height.
                run(db, std::string(height == 0 ? "INSERT INTO " : "INSERT OR IGNORE INTO ") + table.name + " (" +
                            names + ") VALUES (" + values + ")");
            }
        }
    }
}

// Each table with a rule gets an entry even when its count is 0. The maps below are compared
// whole, so a newly registered table fails the test until someone decides what reset and deletion
// do to it.
std::map<std::string, std::int64_t> rows_of(Database& db, const std::string& zorv_id) {
    std::map<std::string, std::int64_t> counts;
    for (const TableSchema& table : registered_tables()) {
        if (table.zorv.column == nullptr) continue;
        counts[table.name] = scalar(db, std::string("SELECT COUNT(*) FROM ") + table.name + " WHERE " +
                                            table.zorv.column + " = '" + zorv_id + "'");
    }
    return counts;
}

TEST_F(StorageTest, DeletionAndResetClearWhatEachTableDeclares) {
    // What is left of a Zorv afterwards: a reset keeps its identity and its
    // genesis block, a deletion only the record that it was deleted.
    const std::map<std::string, std::int64_t> after_reset = {{"zorvs", 1},
                                                             {"zorv_secrets", 1},
                                                             {"memory_blocks", 1},
                                                             {"owner_info", 0},
                                                             {"pending_mints", 1},
                                                             {"deleted_zorvs", 1},
                                                             {"session_blocks", 0},
                                                             {"memory_block_contents", 1},
                                                             {"model_state", 0},
                                                             {"model_preferences", 0},
                                                             {"chat_resends", 0},
                                                             {"session_block_details", 0},
                                                             {"memory_block_details", 1},
                                                             {"memory_anchors", 0},
                                                             {"memory_block_embeddings", 0},
                                                             {"memory_chain_checks", 0},
                                                             {"memory_recall_indexes", 0},
                                                             {"voice_settings", 1},
                                                             {"visualizer_settings", 1},
                                                             {"zorv_skills", 1},
                                                             {"games", 1},
                                                             {"game_stats", 1},
                                                             // A reset keeps who the Zorv knows and what it holds.
                                                             {"relationships", 1},
                                                             {"relationship_timeline", 1},
                                                             {"trust_profiles", 1},
                                                             {"clearance_profiles", 1},
                                                             {"clearance_requests", 1},
                                                             {"clearance_audit", 1},
                                                             {"connections", 1},
                                                             {"zorv_wallets", 1},
                                                             {"wallet_proposals", 1},
                                                             {"wallet_broadcasts", 1},
                                                             {"wallet_spends", 1},
                                                             {"wallet_operations", 1},
                                                             {"wallet_whitelists", 1},
                                                             {"wallet_tx_times", 1},
                                                             {"nft_auth_tokens", 1},
                                                             {"pending_transfers", 1},
                                                             // and its conversations with peers.
                                                             {"p2p_sessions", 1},
                                                             {"p2p_session_zorvs", 1},
                                                             {"p2p_conversations", 1},
                                                             {"p2p_intake", 1},
                                                             {"p2p_conversation_links", 1},
                                                             {"p2p_turns", 1}};
    // Two entries stay at 1: the deletion record and pending_transfers, whose row outlives the
    // Zorv. Compare memory_blocks, which starts with two rows, keeps one after a reset and none
    // after a deletion.
    const std::map<std::string, std::int64_t> after_deletion = {{"zorvs", 0},
                                                                {"zorv_secrets", 0},
                                                                {"memory_blocks", 0},
                                                                {"owner_info", 0},
                                                                {"pending_mints", 0},
                                                                {"deleted_zorvs", 1},
                                                                {"session_blocks", 0},
                                                                {"memory_block_contents", 0},
                                                                {"model_state", 0},
                                                                {"model_preferences", 0},
                                                                {"chat_resends", 0},
                                                                {"session_block_details", 0},
                                                                {"memory_block_details", 0},
                                                                {"memory_anchors", 0},
                                                                {"memory_block_embeddings", 0},
                                                                {"memory_chain_checks", 0},
                                                                {"memory_recall_indexes", 0},
                                                                {"voice_settings", 0},
                                                                {"visualizer_settings", 0},
                                                                {"zorv_skills", 0},
                                                                {"games", 0},
                                                                {"game_stats", 0},
                                                                {"relationships", 0},
                                                                {"relationship_timeline", 0},
                                                                {"trust_profiles", 0},
                                                                {"clearance_profiles", 0},
                                                                {"clearance_requests", 0},
                                                                {"clearance_audit", 0},
                                                                {"connections", 0},
                                                                {"zorv_wallets", 0},
                                                                {"wallet_proposals", 0},
                                                                {"wallet_broadcasts", 0},
                                                                {"wallet_spends", 0},
                                                                {"wallet_operations", 0},
                                                                {"wallet_whitelists", 0},
                                                                {"wallet_tx_times", 0},
                                                                {"nft_auth_tokens", 0},
                                                                {"pending_transfers", 1},
                                                                {"p2p_sessions", 0},
                                                                {"p2p_session_zorvs", 0},
                                                                {"p2p_conversations", 0},
                                                                {"p2p_intake", 0},
                                                                {"p2p_conversation_links", 0},
                                                                {"p2p_turns", 0}};
    // Runs the same steps for both kinds of erasure, pairing each with its own expected counts.
    for (const auto& [erasure, expected] :
         {std::pair{ZorvErasure::reset, after_reset}, std::pair{ZorvErasure::deletion, after_deletion}}) {
        // Each erasure has its own file. Sharing one would start the deletion from rows that the
        // reset had already thinned out, and the second filling would collide with those left.
        auto db = Database::open(home.path() / (erasure == ZorvErasure::reset ? "reset.db" : "delete.db"), true);
        ASSERT_TRUE(ensure_schema(*db.value()));
        fill_zorv_rows(*db.value(), {"zorv_a", "zorv_b"});
        // Counted before the erasure and compared after it, so a statement that forgot to restrict
        // itself to zorv_a would show up in zorv_b's counts.
        const auto untouched = rows_of(*db.value(), "zorv_b");
        ASSERT_TRUE(erase_zorv_rows(*db.value(), "zorv_a", erasure));
        // Map equality compares the table names as well as the counts, so a missing or an extra
        // table fails just as a wrong number does.
        EXPECT_EQ(rows_of(*db.value(), "zorv_a"), expected);
        EXPECT_EQ(rows_of(*db.value(), "zorv_b"), untouched);
        if (erasure == ZorvErasure::reset) {
            // The count of 1 does not say which of the two blocks survived. Reading the height
            // does: it has to be 0, the genesis block, not 1.
            EXPECT_EQ(scalar(*db.value(), "SELECT height FROM memory_blocks WHERE zorv_id = 'zorv_a'"), 0);
        }
    }
}

// Every sealed value as its writer labels it, through the real commands, still
// opens after a password change: the declarations and the writers agree.
TEST_F(StorageTest, PasswordChangeKeepsEveryKindOfSealedValueReadable) {
    // The test writes its values through the command registry where it can, so the labels are
    // those of the writing code and not copies made for the test.
    const CommandRegistry registry = build_command_registry();
    const Context context{settings};
    // Sends one command through dispatch(). A refusal is recorded together with the command's name
    // and gives a null json, so the lambda returns the same type either way.
    auto call = [&](const std::string& command, std::vector<std::string> args, SecretMap secrets) {
        Request request;
        request.command = command;
        request.args = std::move(args);
        request.secrets = std::move(secrets);
        auto reply = dispatch(registry, context, request);
        EXPECT_TRUE(reply) << command << ": " << reply.error();
        return reply ? reply.value() : json();
    };
    const SecretMap old_password = {{"password", SecretString("first-pw")}};
    const SecretMap new_password = {{"password", SecretString("second-pw")}};
    call("create-user-account", {"rita"}, old_password);
    // The new id is taken from the reply, as later commands and all labels need it. Genesis
    // encryption is asked for explicitly so that the prompt is among the values to be sealed
    // again.
    const std::string zorv = call("create-zorv",
                                  {"rita", "--name", "Ada", "--genesis-prompt", "be kind", "--ai-provider", "ollama",
                                   "--ai-model", "m", "--voice-model", "", "--owner-pubkey", "", "--encrypt-genesis",
                                   "true", "--favorite-color", "#00ff88"},
                                  old_password)["zorv_id"];
    // Category "c" and key "k" are what the value is looked up by after the change, under
    // owner_info.c.k.value.
    call("set-owner-info-field", {"rita", zorv, "c", "k", "likes tea", "private", "explicit", "90"}, old_password);
    // The API key travels beside the password among the secrets, not in the arguments, so this
    // call needs a secret map of its own.
    call("save-api-key", {"rita", "openai"},
         {{"password", SecretString("first-pw")}, {"api_key", SecretString("sk-1")}});
    {
        // The session holds the key of the old password. Its block ends before the password
        // changes, so no session with the outdated key stays open across the change.
        auto session = unlock_account(settings, "rita", &old_password.at("password"));
        ASSERT_TRUE(session);
        // The order decides where each text ends up. The first block exists when anchor-session
        // runs and moves into the memory chain at height 1. The second is added afterwards and
        // stays in session_blocks, so both kinds of storage hold a sealed value.
        ASSERT_TRUE(add_session_block(session.value(), zorv, "exchange", "anchored text"));
        ASSERT_EQ(call("anchor-session", {"rita", zorv}, old_password)["success"], true);
        ASSERT_TRUE(add_session_block(session.value(), zorv, "exchange", "open text"));
    }
    // This command expects its two secrets under names of their own, old_password and
    // new_password, where the others take a single "password".
    const json changed = call("change-master-password", {"rita"},
                              {{"old_password", SecretString("first-pw")},
                               {"new_password", SecretString("second-pw")}});
    // Seven are the genesis prompt, identity key, owner information, API key, anchored block, open
    // block and anchor summary. A kind left out of the declarations would lower the number.
    EXPECT_EQ(changed["re_encrypted_count"], 7);  // one of each kind, and the anchor's summary block

    // Genesis prompt and owner information are read back through commands, which open them on the
    // way. The kinds that remain are read from their tables below.
    EXPECT_EQ(call("list-zorvs", {"rita"}, new_password)[0]["genesis_prompt"], "be kind");
    EXPECT_EQ(call("get-owner-info", {"rita", zorv}, new_password)["owner_info"]["c"]["k"]["value"], "likes tea");
    // Unlocking with the second password shows that the account row was rewritten too, and
    // supplies the new key for the direct reads.
    auto session = unlock_account(settings, "rita", &new_password.at("password"));
    ASSERT_TRUE(session);
    Database& db = *session.value().db;
    // Each entry names a query, the label its writer used and the text expected. Only the first
    // row is read, so each query has to select the one value meant.
    const struct {
        const char* sql;
        // Must match what the writing code built, down to the number as text: height "1" for the
        // anchored block and "-1" for the open one.
        std::string label;
        const char* plain;
    } sealed[] = {
        {"SELECT sealed FROM api_keys", make_label("api_key", {"openai"}), "sk-1"},
        {"SELECT sealed_content FROM memory_block_contents WHERE height = 1", make_label("memory_block", {zorv, "1"}),
         "anchored text"},
        {"SELECT sealed_content FROM session_blocks", make_label("session_block", {zorv, "-1"}), "open text"},
    };
    for (const auto& value : sealed) {
        auto select = db.prepare(value.sql);
        ASSERT_TRUE(select.value().step().value()) << value.sql;
        // Succeeds only if the value was sealed again under the new key and still carries its
        // original label.
        auto opened = decrypt_secret(session.value().key, select.value().blob(0), value.label);
        ASSERT_TRUE(opened) << value.label;
        EXPECT_EQ(opened.value().reveal(), value.plain);
    }
    // The identity key is generated by create-zorv, so the test has no known text to compare it
    // with and handles it apart from the table above.
    auto identity = db.prepare("SELECT sealed FROM zorv_secrets");
    ASSERT_TRUE(identity.value().step().value());
    auto key = decrypt_secret(session.value().key, identity.value().blob(0),
                              make_label("zorv_secret", {zorv, "identity_key"}));
    ASSERT_TRUE(key);
    // The length of an Ed25519 secret key in libsodium, 64 bytes. Together with a successful
    // opening it shows that the value came through whole.
    EXPECT_EQ(key.value().reveal().size(), static_cast<std::size_t>(crypto_sign_SECRETKEYBYTES));
}

// --- staging -------------------------------------------------------------------

TEST_F(StorageTest, SweepRemovesOnlyStagingThatNoLiveProcessHolds) {
    ASSERT_TRUE(ensure_users_root(settings));
    const fs::path root = users_root(settings).value();
    // A leftover with no owner. It is there from the start, so it also shows whether a sweep
    // removes anything at all while the lock is held.
    ASSERT_TRUE(ensure_private_directory(root / ".trash-0123"));
    // The counterexample: an ordinary directory beside the leftovers, which no sweep may touch.
    ASSERT_TRUE(ensure_private_directory(root / "an-account"));
    // Declared outside the block because the path is checked again after the lock has been
    // released.
    fs::path live;
    {
        // Taken before the staging directory is made, so the directory never exists without a
        // holder. The sweep runs in the same process and must respect the lock all the same.
        auto lock = StagingLock::acquire_shared(settings);
        ASSERT_TRUE(lock);
        live = make_staging_directory(settings).value();
        auto swept = remove_stale_staging(settings);
        ASSERT_TRUE(swept);
        // Zero although .trash-0123 already lies there: while anyone holds the shared lock, the
        // sweep leaves every leftover alone, not just the directory in use.
        EXPECT_EQ(swept.value(), 0);
        EXPECT_TRUE(fs::exists(live));
    }
    // Its holder gone, the same directory is a leftover.
    auto swept = remove_stale_staging(settings);
    ASSERT_TRUE(swept);
    // The two are the directory made under the lock and .trash-0123. A third would mean that the
    // account directory had been taken as well.
    EXPECT_EQ(swept.value(), 2);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(fs::exists(root / ".trash-0123"));
    EXPECT_TRUE(fs::exists(root / "an-account"));
}

// With no data root there is nothing to sweep, which counts as success with 0 removed and not as
// an error.
TEST_F(StorageTest, SweepOfAFreshDataDirectoryCreatesNothing) {
    auto swept = remove_stale_staging(settings);
    ASSERT_TRUE(swept);
    EXPECT_EQ(swept.value(), 0);
    // The sweep must not create the directory as a side effect, for instance to place a lock in
    // it.
    EXPECT_FALSE(fs::exists(settings.data_root));
}

// --- guarded keys --------------------------------------------------------------

using StorageDeathTest = StorageTest;

// Under AddressSanitizer the fault a death test provokes is its expected end,
// not a finding: its report goes to the dying child's standard error, not to
// the sanitizer pass's report folder.
void expect_the_fault_here() {
#ifdef ZORVS_UNDER_ASAN
    // Called inside the death statement, so it changes the report path of the child alone and the
    // parent keeps its own.
    __sanitizer_set_report_path("stderr");
#endif
}

// Keys found again for the same password, salt and cost are the keys derived
// the first time; any of the three changed derives anew.
TEST(KeyDerivationTest, ARepeatedDerivationGivesTheSameKeysAndAnyChangeOthers) {
    // These tests use TEST without the fixture, so no SetUp() initialises libsodium for them. It
    // has to happen before the first random salt is drawn.
    ASSERT_GE(sodium_init(), 0);
    const Blob salt = random_salt();
    const KdfParameters standard = KdfParameters::standard();
    // Copies the key's bytes out so that two keys are compared by content, not by where they are
    // held. Reading stays allowed after the key is sealed against writing.
    const auto bytes = [](const GuardedKey& key) { return Blob(key.data(), key.data() + key.size()); };
    auto first = derive_keys(SecretString("pw-one"), salt, standard);
    auto again = derive_keys(SecretString("pw-one"), salt, standard);
    ASSERT_TRUE(first && again);
    // The verifier and the encryption key are compared separately, since both come out of one
    // derivation and a repeated result must restore both.
    EXPECT_EQ(first.value().verifier, again.value().verifier);
    EXPECT_EQ(bytes(first.value().encryption), bytes(again.value().encryption));
    EXPECT_EQ(again.value().encryption.writable(), nullptr);  // the copy is sealed too

    // The smallest possible change in cost. A look-up that matched on password and salt alone
    // would wrongly return the first keys for it.
    KdfParameters costlier = standard;
    costlier.opslimit += 1;
    // Each row changes exactly one of password, salt and cost and keeps the other two, so a
    // failure points to the input that was ignored.
    const struct {
        const char* password;
        Blob salt;
        KdfParameters parameters;
    } changed[] = {{"pw-two", salt, standard}, {"pw-one", random_salt(), standard}, {"pw-one", salt, costlier}};
    for (const auto& c : changed) {
        auto other = derive_keys(SecretString(c.password), c.salt, c.parameters);
        ASSERT_TRUE(other);
        EXPECT_NE(other.value().verifier, first.value().verifier);
    }
}

// Parameters read from a file made elsewhere are bounded both ways: never
// weaker than ours, never so costly that a crafted file keeps the backend busy.
TEST(KeyDerivationTest, OnlyParametersWithinTheBoundsAreAccepted) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // Both ends are inclusive: 3 to 16 passes and 64 to 1024 MiB. The refused rows step just
    // outside one limit at a time, such as 64 MiB less one byte, or use the largest values the
    // types can hold.
    const struct {
        std::uint64_t opslimit, memlimit;
        bool accepted;
    } cases[] = {{3, 64 * MiB, true},        {16, 1024 * MiB, true},         {2, 64 * MiB, false},
                 {17, 64 * MiB, false},      {0xffffffffu, 64 * MiB, false}, {3, 64 * MiB - 1, false},
                 {3, 1024 * MiB + 1, false}, {~0ull, ~0ull, false}};
    // The parameters used for new accounts have to pass the same check that is applied to foreign
    // ones.
    EXPECT_TRUE(KdfParameters::standard().acceptable());
    for (const auto& c : cases) {
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma between the two limits would otherwise split the macro's arguments.
        EXPECT_EQ((KdfParameters{c.opslimit, c.memlimit}.acceptable()), c.accepted)
            << c.opslimit << " passes over " << c.memlimit << " bytes";
    }
}

// A kept master key goes when its account signs out (by its salt) and, for
// every account, once idle past its time, without waiting for a look-up.
TEST(KeyDerivationTest, AKeptMasterKeyIsForgottenByItsAccountAndExpiresOnTime) {
    ASSERT_GE(sodium_init(), 0);
    // The salt is what the cache knows an account by here, so two different salts stand for two
    // accounts.
    const Blob alice = random_salt(), bob = random_salt();
    ASSERT_TRUE(derive_keys(SecretString("pw-alice"), alice, KdfParameters::standard()));
    ASSERT_TRUE(derive_keys(SecretString("pw-bob"), bob, KdfParameters::standard()));
    // The cache is shared by the whole process and earlier tests may have left keys in it. The
    // count is therefore taken as a starting point, with at least the two just derived, instead of
    // being assumed to be 2.
    const std::size_t kept = cached_master_key_count();
    ASSERT_GE(kept, 2u);
    // The call returns how many keys it dropped: one the first time, none when repeated. The count
    // afterwards shows that bob's key was not taken along.
    EXPECT_EQ(forget_cached_master_key(alice), 1u);
    EXPECT_EQ(forget_cached_master_key(alice), 0u);
    EXPECT_EQ(cached_master_key_count(), kept - 1);

    // Still fresh now; gone once the idle time has passed.
    EXPECT_EQ(expire_cached_master_keys(std::chrono::steady_clock::now()), 0u);
    // The time is passed in, so six idle minutes can be tested without waiting. With two keys kept
    // at the start, one was forgotten above and one expires here, which leaves 0.
    EXPECT_EQ(expire_cached_master_keys(std::chrono::steady_clock::now() + std::chrono::minutes(6)), kept - 1);
    EXPECT_EQ(cached_master_key_count(), 0u);
}

TEST_F(StorageDeathTest, DerivedKeysAreReadOnlyOnceMade) {
    // In this style the child process starts the test binary afresh and runs this test from its
    // beginning, instead of continuing from a bare fork, which is unreliable once threads exist.
    // The child thus derives keys of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto keys = derive_keys(kPassword, random_salt(), KdfParameters::standard());
    ASSERT_TRUE(keys);
    const GuardedKey& key = keys.value().encryption;
    // Makes sure that there is a first byte to write to, so the death below comes from the
    // protection and not from an empty key.
    ASSERT_EQ(key.size(), kKeySize);
    // The polite route is closed as well: a finished key hands out no writable pointer.
    EXPECT_EQ(const_cast<GuardedKey&>(key).writable(), nullptr);
    // The casts remove the compiler's objection, which leaves memory protection as the only thing
    // to stop the write. The empty pattern matches any output, because a plain build dies by
    // signal with no message while AddressSanitizer prints a report.
    EXPECT_DEATH(
        {
            expect_the_fault_here();
            const_cast<unsigned char*>(key.data())[0] ^= 1;
        },
        "");
}

// --- JSON from stored or outside text -------------------------------------------

TEST(JsonTextTest, RefusesWhatIsNotJsonOrNestsTooDeep) {
    // The brackets are balanced, so the text is valid JSON and depth alone can be the reason to
    // refuse it. The next text has one level less and must pass, which pins the limit exactly.
    const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const std::string deepest_allowed = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    // Brackets inside a string are text, not nesting. The escaped quote near the end checks that a
    // depth count does not take it for the end of the string and start counting the brace after
    // it.
    const std::string brackets_in_text = "{\"a\":\"" + std::string(500, '[') + "\\\"{\"}";
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {R"({"name":"Ada","n":[1,2,{"x":null}]})", true},
        {deepest_allowed, true},
        {deep, false},
        {brackets_in_text, true},
        {"{\"a\":", false},
        {"", false},
        {"{\"a\":1} trailing", false},
        {"\"\xff\xfe\"", false},  // not UTF-8
        {"1e999999", false},      // the library's out_of_range, not its parse_error
    };
    for (const Case& c : cases) {
        // Only acceptance is compared, not the error text. The message shows at most the first 40
        // characters, as the nested samples would otherwise flood the log.
        EXPECT_EQ(parse_json_text(c.text).has_value(), c.accepted) << c.text.substr(0, 40);
    }
}

}  // namespace
}  // namespace zorvs::backend::testing
