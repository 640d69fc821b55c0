// export-zorv and import-zorv: one Zorv in one file, encrypted with a key
// derived from the export password. The file holds the Zorv's rows of every
// table that declares rows of a Zorv (sealed values opened, so that another
// account's key can seal them again) and the files of its folder.
//
// File layout: magic (8) | salt (16) | opslimit (8, LE) | memlimit (8, LE) |
// nonce (24) | XChaCha20-Poly1305 of the JSON payload, with everything before
// it as additional data, so the parameters cannot be changed unnoticed.
#include <sodium.h>

#include <chrono>
#include <cstring>

#include "agents/agent_commands.hpp"
#include "agents/archive.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Eight bytes without a terminating null, so code must use sizeof and not strlen. seal_archive
// puts them in front as the header's prefix, and open_archive compares them before it derives a
// key.
constexpr unsigned char kMagic[8] = {'Z', 'O', 'R', 'V', 'E', 'X', 'P', '1'};
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kArchiveLimit = 512ull * 1024 * 1024;
// Counts the raw bytes of all files together. Base64 turns 256 MiB into about 341 MiB, which
// leaves about 170 MiB of kArchiveLimit for the rows and the JSON around them.
constexpr std::size_t kFilesLimit = 256ull * 1024 * 1024;
constexpr const char* kFormat = "zorvs-zorv-export";
constexpr int kFormatVersion = 1;
constexpr const char* kWrongImportPassword = "The import password is wrong, or the file is not a Zorv export";
constexpr const char* kDamaged = "The export file is damaged";

}  // namespace

// ---- encoding -----------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
    // The length libsodium reports includes a terminating null, which the resize below cuts off
    // again. Five input bytes give a buffer of 9 and a text of 8 characters; empty input gives a
    // buffer of 1 and an empty text.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Room for 3 bytes per group of 4 characters, plus 3 for an incomplete last group: 8
    // characters reserve 9 bytes and decode to at most 6. The final resize cuts to the real
    // length.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // The first null means that no characters are ignored, the last that no end position is
    // wanted. Together they make libsodium refuse text with line breaks, spaces or trailing
    // characters, instead of decoding just the part before them. Empty text decodes to an empty
    // string, not to nullopt.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

namespace {

// Writes the low byte first whatever the machine's byte order: 258 becomes 02 01 followed by six
// zero bytes. get_u64 must stay its exact inverse.
void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Starts at the highest byte and shifts it up as the lower ones follow, so 02 01 and six zero
// bytes give 258 again. The caller must have checked that 8 bytes can be read.
std::uint64_t get_u64(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// ---- encryption ---------------------------------------------------------------

Result<GuardedKey> archive_key(const SecretString& password, const unsigned char* salt,
                               const KdfParameters& parameters) {
    GuardedKey key = TRY(GuardedKey::allocate(crypto_aead_xchacha20poly1305_ietf_KEYBYTES));
    const std::string& text = password.reveal();
    // The key depends on the password, the salt and both cost parameters. Change one of them and a
    // different key comes out, which is why the file carries the salt and the costs in its header.
    if (crypto_pwhash(key.writable(), key.size(), text.data(), text.size(), salt, parameters.opslimit,
                      static_cast<size_t>(parameters.memlimit), crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return fail("Key derivation failed (out of memory)");
    }
    // Comes after the last write through writable(); the key is only read from here on.
    key.seal();
    return key;
}

}  // namespace

// The key of a sealed file: Argon2id of the password, then, when a second
// secret is mixed in, a keyed BLAKE2b of it, so neither alone opens the file.
Result<GuardedKey> sealing_key(const SecretString& password, const unsigned char* salt, const KdfParameters& parameters,
                               const SecretString* mixed_in) {
    GuardedKey key = TRY(archive_key(password, salt, parameters));
    // A null pointer means there is no second secret. An empty one is not the same: it still goes
    // through the hash below and gives another key.
    if (mixed_in == nullptr) return key;
    GuardedKey mixed = TRY(GuardedKey::allocate(crypto_aead_xchacha20poly1305_ietf_KEYBYTES));
    const std::string& text = mixed_in->reveal();
    // The second secret is the message and the Argon2id result is the hash key. Swapping the two
    // would yield different keys and leave files sealed earlier unreadable.
    crypto_generichash(mixed.writable(), mixed.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       key.data(), key.size());
    mixed.seal();
    return mixed;
}

Result<std::string> seal_with_password(std::string prefix, std::string_view payload, const SecretString& password,
                                       const SecretString* mixed_in) {
    // The costs in force now are written into the file, and open_with_password reads them from
    // there. Files sealed earlier thus still open after the standard costs change.
    const KdfParameters parameters = KdfParameters::standard();
    // The header grows in the order prefix, salt, opslimit, memlimit, nonce. open_with_password
    // finds each field by its offset, so the order and the sizes must change in both places
    // together.
    std::string out = std::move(prefix);
    const Blob salt = random_salt();
    out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    put_u64(out, parameters.opslimit);
    put_u64(out, parameters.memlimit);
    unsigned char nonce[kNonceSize];
    // Salt and nonce are drawn anew for each call, so sealing the same payload twice with one
    // password gives different files.
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    const GuardedKey key = TRY(sealing_key(password, salt.data(), parameters, mixed_in));
    return seal_after_header(std::move(out), payload, nonce, key);
}

Result<SecretString> open_with_password(const std::string& file, std::size_t prefix_size, const SecretString& password,
                                        const SecretString* mixed_in, const std::string& wrong_secret) {
    // For a Zorv export this is 8 + 16 + 8 + 8 + 24 = 64 bytes. With the 16-byte authentication
    // tag, the smallest file that passes the next check has 80 bytes and an empty payload.
    const std::size_t header_size = prefix_size + crypto_pwhash_SALTBYTES + 8 + 8 + kNonceSize;
    // Must stay ahead of the reads below, which take salt, costs and nonce straight from the
    // buffer without further checks.
    if (file.size() < header_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) return fail(kDamaged);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const unsigned char* salt = bytes + prefix_size;
    // With the 8-byte prefix of an export, the salt starts at byte 8, opslimit at 24, memlimit at
    // 32, the nonce at 40 and the ciphertext at 64.
    const KdfParameters parameters{get_u64(salt + crypto_pwhash_SALTBYTES),
                                   get_u64(salt + crypto_pwhash_SALTBYTES + 8)};
    // Bounded before use: a crafted file must not make the backend allocate without limit.
    if (!parameters.acceptable()) return fail(kDamaged);
    const unsigned char* nonce = salt + crypto_pwhash_SALTBYTES + 16;
    const GuardedKey key = TRY(sealing_key(password, salt, parameters, mixed_in));
    return open_after_header(file, header_size, nonce, key, wrong_secret);
}

namespace {

Result<std::string> seal_archive(std::string_view payload, const SecretString& password) {
    return seal_with_password(std::string(reinterpret_cast<const char*>(kMagic), sizeof kMagic), payload, password,
                              nullptr);
}

Result<SecretString> open_archive(const std::string& file, const SecretString& password) {
    // The length is tested first, so memcmp does not read past a short file. An unrelated file is
    // turned away here, with its own message and before the costly key derivation.
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        return fail("The file is not a Zorv export");
    }
    return open_with_password(file, sizeof kMagic, password, nullptr, kWrongImportPassword);
}

}  // namespace

// ---- rows ---------------------------------------------------------------------

// Tables whose rows belong to the Zorv itself; the record of a past deletion does not.
bool carries_zorv(const TableSchema& table) {
    // zorv_payload and place_zorv both choose their tables with this test, so a table left out of
    // an export is also not filled from a file that happens to contain it.
    return table.zorv.column != nullptr && table.zorv.on_delete == OnDelete::erase;
}

namespace {

Result<std::vector<std::string>> table_columns(Database& db, const char* table) {
    // The name comes from the declarations, never from a request or a file.
    Statement info = TRY(db.prepare(std::string("PRAGMA table_info(") + table + ")"));
    std::vector<std::string> columns;
    while (TRY(info.step())) columns.push_back(info.text(1));
    // SQLite answers table_info for an unknown table with no rows and no error, so an empty list
    // is the sign of a missing table.
    if (columns.empty()) return fail(std::string("Table ") + table + " is missing");
    return columns;
}

// The pointer leads into the table's own declaration and is valid as long as that is. Null means
// that the column is not declared as sealed.
const SealedColumn* sealed_column(const TableSchema& table, const std::string& column) {
    for (const SealedColumn& sealed : table.sealed) {
        if (column == sealed.column) return &sealed;
    }
    return nullptr;
}

std::optional<std::size_t> index_of(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first match wins, so if a file lists a column name twice, import_table takes the
        // values of the first one.
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

}  // namespace

// A value in the payload: null, an integer, or {"r"|"t"|"b"|"s": text} for a
// real (as its 17 digits), a text, a blob and an opened sealed value (base64).
Result<json> export_table(const Session& session, const TableSchema& table, const std::string* zorv_id) {
    Database& db = *session.db;
    // With a null zorv_id the WHERE clause is left out and all rows of the table are exported.
    // Each result row has three outputs per column: its type, its value and its value as a real
    // with 17 digits.
    const std::vector<std::string> columns = TRY(table_columns(db, table.name));
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        // Column i fills outputs 3i, 3i+1 and 3i+2, so column 2 is read from 6, 7 and 8. Seventeen
        // significant digits are enough to restore a double exactly, and the "!" lifts SQLite's
        // usual limit of 16 digits.
        select += (i == 0 ? "" : ", ") + ("typeof(\"" + c + "\"), \"" + c + "\", printf('%!.17g', \"" + c + "\")");
    }
    select += std::string(" FROM ") + table.name;
    if (zorv_id != nullptr) select += std::string(" WHERE ") + table.zorv.column + " = ?";
    // Gives the rows a fixed order. It also means that an exported table must have a rowid; one
    // declared WITHOUT ROWID would make the statement fail.
    select += " ORDER BY rowid";
    Statement rows = TRY(db.prepare(select));
    if (zorv_id != nullptr) rows.bind(1, *zorv_id);
    json out_rows = json::array();
    while (TRY(rows.step())) {
        std::vector<std::string> texts;
        // Gathered before a value is exported, because the label of a sealed column may name
        // columns that come after it. An integer arrives here as decimal text, the same form that
        // label_text produces on import.
        for (std::size_t i = 0; i < columns.size(); ++i) texts.push_back(rows.text(static_cast<int>(3 * i + 1)));
        json row = json::array();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int at = static_cast<int>(3 * i);
            const std::string type = rows.text(at);
            if (type == "null") {
                row.push_back(nullptr);
            } else if (type == "integer") {
                row.push_back(rows.integer(at + 1));
            } else if (type == "real") {
                row.push_back({{"r", rows.text(at + 2)}});
            } else if (type == "text") {
                row.push_back({{"t", base64_encode(texts[i])}});
            } else if (const SealedColumn* sealed = sealed_column(table, columns[i])) {
                std::vector<std::string> parts;
                for (const char* label_column : sealed->label_columns) {
                    const auto at_label = index_of(columns, label_column);
                    parts.push_back(at_label ? texts[*at_label] : "");
                }
                const Blob blob = rows.blob(at + 1);
                // The label is rebuilt from the sealed kind and the row's label columns, and has
                // to equal the one used when the value was sealed.
                auto plain = decrypt_secret(session.key, blob, make_label(sealed->kind, parts));
                if (!plain) return fail("A stored secret of the Zorv could not be opened; nothing was exported");
                // Moved, not copied, into the payload: wipe_payload reaches the one copy.
                json opened = json::object();
                opened["s"] = base64_encode(plain.value().reveal());
                row.push_back(std::move(opened));
            } else {
                const Blob blob = rows.blob(at + 1);
                row.push_back(
                    {{"b", base64_encode(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()))}});
            }
        }
        out_rows.push_back(std::move(row));
    }
    // Column names are stored once and each row is a bare array in that order, so import_table has
    // to match values to columns by position.
    return json{{"columns", columns}, {"rows", std::move(out_rows)}};
}

// Opened secrets leave no copies in the payload once it is done with.
void wipe_payload(json& payload) {
    // Runs on payloads that may be incomplete or come from a file not yet checked, so each level
    // is tested before it is entered. The strings keep their length and the structure stays; just
    // the characters are overwritten, and a second call does no harm.
    auto tables = payload.find("tables");
    if (tables == payload.end() || !tables->is_object()) return;
    for (auto& table : tables->items()) {
        auto rows = table.value().find("rows");
        if (rows == table.value().end() || !rows->is_array()) continue;
        for (auto& row : *rows) {
            if (!row.is_array()) continue;
            for (auto& value : row) {
                // Nulls and integers are stored bare; the tagged values, opened secrets among
                // them, are objects.
                if (!value.is_object()) continue;
                for (auto& member : value.items()) {
                    if (member.value().is_string()) {
                        auto& text = member.value().get_ref<std::string&>();
                        wipe_memory(text.data(), text.size());
                    }
                }
            }
        }
    }
}

namespace {

// One value read from the payload. For a real, bytes holds its decimal digits; for text, blob and
// sealed values it holds the decoded bytes. It may be an opened secret, so the destructor
// overwrites it.
struct Value {
    enum class Kind { null, integer, real, text, blob, sealed } kind = Kind::null;
    std::int64_t integer = 0;
    std::string bytes;

    // Declaring the destructor stops the compiler from supplying moves, and assignments such as
    // the one in import_table would then copy the bytes. So the moves are asked for by name.
    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value() { wipe_memory(bytes.data(), bytes.size()); }
    // Its text as the label of a sealed value names it.
    std::string label_text() const {
        // Must give the same text as SQLite gives export_table for the label columns, or the value
        // would be sealed under a label that later reads do not rebuild. Kinds other than integer
        // and text count as empty.
        if (kind == Kind::integer) return std::to_string(integer);
        return kind == Kind::text ? bytes : std::string();
    }
};

Result<Value> read_value(const json& value) {
    Value out;
    if (value.is_null()) return out;
    // Booleans and fractional JSON numbers are not integers, so they fall through to the next
    // check and are refused as damage; a real has to come as {"r": digits}.
    if (value.is_number_integer()) {
        out.kind = Value::Kind::integer;
        out.integer = value.get<std::int64_t>();
        return out;
    }
    if (!value.is_object() || value.size() != 1 || !value.begin().value().is_string()) return fail(kDamaged);
    const std::string& tag = value.begin().key();
    const std::string& text = value.begin().value().get_ref<const std::string&>();
    // The digits are kept as text and are not base64. import_table lets SQLite turn them into a
    // number.
    if (tag == "r") {
        out.kind = Value::Kind::real;
        out.bytes = text;
        return out;
    }
    auto decoded = base64_decode(text);
    if (!decoded) return fail(kDamaged);
    out.bytes = std::move(*decoded);
    if (tag == "t") out.kind = Value::Kind::text;
    else if (tag == "b") out.kind = Value::Kind::blob;
    else if (tag == "s") out.kind = Value::Kind::sealed;
    else return fail(kDamaged);
    return out;
}

}  // namespace

// Rows are written into the local table's own columns; a column the file does
// not have is null, one the file has and the table not is dropped. Every row
// must be the Zorv's own.
Result<std::size_t> import_table(const Session& session, const TableSchema& table, const json& entry,
                                 const std::string* zorv_id, bool keep_existing) {
    Database& db = *session.db;
    const std::vector<std::string> columns = TRY(table_columns(db, table.name));
    const auto names = entry.find("columns");
    const auto rows = entry.find("rows");
    if (names == entry.end() || rows == entry.end() || !names->is_array() || !rows->is_array()) return fail(kDamaged);
    std::vector<std::string> file_columns;
    for (const json& name : *names) {
        if (!name.is_string()) return fail(kDamaged);
        file_columns.push_back(name.get<std::string>());
    }
    std::size_t zorv_column = columns.size();  // none: every row is the account's
    if (zorv_id != nullptr) {
        const auto at = index_of(columns, table.zorv.column);
        if (!at) return fail(kDamaged);
        zorv_column = *at;
    }

    std::size_t count = 0;
    for (const json& row : *rows) {
        // Values are found by position, so a row shorter or longer than the column list cannot be
        // assigned to columns.
        if (!row.is_array() || row.size() != file_columns.size()) return fail(kDamaged);
        // Starts with every value null and follows the local column order, not the file's. Local
        // columns [a, b, c] and file columns [c, a, x] give values taken from file positions 1,
        // none and 0, and x is never read.
        std::vector<Value> values(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (auto at = index_of(file_columns, columns[i])) values[i] = TRY(read_value(row[*at]));
        }
        // Keeps a file from adding rows under another Zorv's id. If the file lacks the column, its
        // value is null and the row is refused as well. Without a zorv_id, zorv_column equals
        // columns.size() and the test is skipped.
        if (zorv_column < columns.size() &&
            (values[zorv_column].kind != Value::Kind::text || values[zorv_column].bytes != *zorv_id)) {
            return fail(kDamaged);
        }

        // Rows already here win: a restore adds what is missing and overwrites nothing.
        std::string insert = std::string(keep_existing ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + table.name + " (";
        // The statement is built anew for each row, because the placeholder depends on the kind of
        // each value. The column names in it come from the local table and not from the file.
        std::string placeholders;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            insert += (i == 0 ? "\"" : ", \"") + columns[i] + "\"";
            placeholders += i == 0 ? "" : ", ";
            // A real is bound as its digits and converted by SQLite. For columns a and b with a
            // real in b, the list reads (?, CAST(? AS REAL)).
            placeholders += values[i].kind == Value::Kind::real ? "CAST(? AS REAL)" : "?";
        }
        insert += ") VALUES (" + placeholders + ")";
        Statement statement = TRY(db.prepare(insert));
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            const Value& value = values[i];
            switch (value.kind) {
                case Value::Kind::null: statement.bind_null(at); break;
                case Value::Kind::integer: statement.bind(at, value.integer); break;
                case Value::Kind::real:
                case Value::Kind::text: statement.bind(at, std::string_view(value.bytes)); break;
                case Value::Kind::blob:
                    statement.bind_blob(at, reinterpret_cast<const unsigned char*>(value.bytes.data()),
                                        value.bytes.size());
                    break;
                case Value::Kind::sealed: {
                    const SealedColumn* sealed = sealed_column(table, columns[i]);
                    // A value marked as sealed is an opened secret. If the local column is not
                    // declared as sealed, storing it would leave it there in plain form, so the
                    // import stops.
                    if (sealed == nullptr) return fail(kDamaged);
                    std::vector<std::string> parts;
                    for (const char* label_column : sealed->label_columns) {
                        const auto at_label = index_of(columns, label_column);
                        // The label comes from the incoming row, with the same empty text for an
                        // absent column as in export_table. All values of the row were read
                        // beforehand, so label columns may follow the sealed one.
                        parts.push_back(at_label ? values[*at_label].label_text() : "");
                    }
                    statement.bind(at, encrypt_secret(session.key, value.bytes, make_label(sealed->kind, parts)));
                    break;
                }
            }
        }
        TRY(statement.run());
        // Counts rows handled, not rows added: with keep_existing, a row that INSERT OR IGNORE
        // passes over is counted too.
        ++count;
    }
    return count;
}

namespace {

// ---- files --------------------------------------------------------------------

Result<json> export_files(const fs::path& directory) {
    json files = json::array();
    std::error_code error;
    // A Zorv without a folder has no files, which is a valid export with an empty list.
    if (!fs::is_directory(directory, error)) return files;
    std::size_t total = 0;
    // An error ends the loop just as the last entry does, so the check after the loop is what
    // keeps a partly read folder from passing as complete.
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        // Links and special files stay behind; so do half-written temporary files.
        if (!fs::is_regular_file(it->symlink_status(error))) continue;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Each file may use only what the earlier ones left over: after 200 MiB, the next may have
        // at most 56 MiB.
        auto content = read_small_file(it->path(), kFilesLimit - total);
        if (!content) return fail("The Zorv's files are too large to export");
        total += content.value().size();
        // Paths are stored relative to the folder and with forward slashes, the form that
        // safe_relative_path accepts on import.
        files.push_back(
            {{"path", fs::relative(it->path(), directory).generic_string()}, {"data", base64_encode(content.value())}});
    }
    if (error) return fail("Cannot read the Zorv's files: " + error.message());
    return files;
}

// Only plain relative names below the Zorv's folder.
bool safe_relative_path(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // The comparison includes path.size() so that an empty last part is seen. "a/b.png" yields "a"
    // and "b.png", then start is 8 and the loop ends; "a/" yields "a" and then an empty part, and
    // is refused. So is "a//b".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

Status write_files(const json& files, const fs::path& directory) {
    if (!files.is_array()) return fail(kDamaged);
    // Created even when the list is empty, because place_zorv renames this folder afterwards and
    // needs it to exist.
    TRY(ensure_private_directory(directory));
    for (const json& file : files) {
        if (!file.is_object() || !file.contains("path") || !file.contains("data") || !file["path"].is_string() ||
            !file["data"].is_string()) {
            return fail(kDamaged);
        }
        const std::string path = file["path"].get<std::string>();
        // Checked before the path is joined to the folder. A bad entry ends the work with earlier
        // files already written, so the caller has to remove the folder, as place_zorv does with
        // its staging folder.
        if (!safe_relative_path(path)) return fail(kDamaged);
        auto bytes = base64_decode(file["data"].get_ref<const std::string&>());
        if (!bytes) return fail(kDamaged);
        const fs::path target = directory / path;
        TRY(ensure_private_directory(target.parent_path()));
        TRY(write_file_atomically(target, *bytes));
    }
    return success();
}

}  // namespace

Result<std::int64_t> block_count(Database& db, const std::string& zorv_id) {
    Statement count = TRY(db.prepare("SELECT COUNT(*) FROM memory_blocks WHERE zorv_id = ?"));
    count.bind(1, zorv_id);
    // COUNT(*) without grouping yields exactly one row, so there is no missing row to handle; an
    // unknown id gives 0.
    TRY(count.step());
    return count.integer(0);
}

// Collects the rows, files, name and block count of one Zorv. On success the result holds opened
// secrets, and the caller must pass it to wipe_payload when done; on failure they are wiped here.
Result<json> zorv_payload(const Session& session, const std::string& zorv_id) {
    Database& db = *session.db;
    json payload = {{"zorv_id", zorv_id}};
    json tables = json::object();
    for (const TableSchema& table : registered_tables()) {
        if (!carries_zorv(table)) continue;
        // Not wrapped in TRY, since an early return would drop the tables exported so far without
        // wiping them. They are moved into the payload first because wipe_payload looks for them
        // under "tables".
        auto rows = export_table(session, table, &zorv_id);
        if (!rows) {
            payload["tables"] = std::move(tables);
            wipe_payload(payload);
            return rows.release_error();
        }
        tables[table.name] = std::move(rows).value();
    }
    payload["tables"] = std::move(tables);
    // From here on the payload holds all opened secrets, so each failure below has to return
    // through this helper.
    const auto fail_wiped = [&](Error error) -> Result<json> {
        wipe_payload(payload);
        return error;
    };
    auto blocks = block_count(db, zorv_id);
    if (!blocks) return fail_wiped(blocks.release_error());
    auto record = load_zorv_record(session, zorv_id);
    if (!record) return fail_wiped(record.release_error());
    auto files = export_files(zorv_directory(session, zorv_id));
    if (!files) return fail_wiped(files.release_error());
    payload["block_count"] = blocks.value();
    payload["zorv_name"] = record.value().value("name", "");
    payload["files"] = std::move(files).value();
    return payload;
}

// Writes the rows first and the files last. The rows belong to a transaction that the caller has
// begun and must commit; the files lie outside it, so they are prepared in a staging folder and
// moved into place in one step.
Status place_zorv(const Session& session, const json& tables, const json& files, const std::string& zorv_id) {
    Database& db = *session.db;
    if (!tables.is_object() || !tables.contains("zorvs")) return fail(kDamaged);
    const fs::path zorvs = zorvs_directory(session);
    TRY(ensure_private_directory(zorvs));
    {
        // A deletion recorded earlier would answer a later delete of the placed Zorv.
        Statement forget = TRY(db.prepare("DELETE FROM deleted_zorvs WHERE zorv_id = ?"));
        forget.bind(1, zorv_id);
        TRY(forget.run());
    }
    for (const TableSchema& table : registered_tables()) {
        if (!carries_zorv(table)) continue;
        auto entry = tables.find(table.name);
        // A table that the file does not mention is skipped, and the Zorv simply has no rows in
        // it.
        if (entry == tables.end()) continue;
        if (!entry->is_object()) return fail(kDamaged);
        const std::size_t rows = TRY(import_table(session, table, *entry, &zorv_id, false));
        // The tables must describe exactly one Zorv. import_table has already checked that the row
        // carries the expected id.
        if (std::string_view(table.name) == "zorvs" && rows != 1) return fail(kDamaged);
    }
    // The random part keeps the staging folders of separate imports apart.
    const fs::path staging = zorvs / (".import-" + random_hex(8));
    const fs::path directory = zorv_directory(session, zorv_id);
    const auto abandon = [&](Error error) -> Status {
        (void)remove_directory_tree(staging);
        return error;
    };
    // All files are decoded and written before the final folder is touched, so a damaged entry
    // costs nothing but the staging folder.
    if (auto written = write_files(files, staging); !written) return abandon(written.release_error());
    // Leftovers of an earlier, interrupted Zorv of this id have no row: they give way.
    if (auto cleared = remove_directory_tree(directory); !cleared) return abandon(cleared.release_error());
    std::error_code error;
    // Comes last: the folder appears under its final name with all its files or not at all.
    fs::rename(staging, directory, error);
    if (error) return abandon(fail("Cannot place the Zorv's files: " + error.message()));
    return success();
}

// Finds accounts from their folders alone, without a password. Folders that cannot be read or do
// not fit are passed over, and an unreadable root gives an empty list, so an empty result does not
// prove that there are no accounts.
std::vector<std::string> account_ids(const Settings& settings) {
    std::vector<std::string> ids;
    auto root = users_root(settings);
    if (!root) return ids;
    std::error_code error;
    for (fs::directory_iterator it(root.value(), error), end; !error && it != end; it.increment(error)) {
        if (!fs::is_directory(it->symlink_status(error))) continue;
        auto id = read_small_file(it->path() / "user_id", 1024);
        if (!id || !check_identifier(id.value(), "user_id")) continue;
        auto paths = user_paths(settings, id.value());
        // The id in the file must lead back to the folder it was found in. A copied or renamed
        // account folder fails this test, so it does not bring up the same id twice.
        if (paths && paths.value().directory == it->path()) ids.push_back(id.value());
    }
    return ids;
}

namespace {

// ---- accounts -----------------------------------------------------------------

Result<Session> owner_of(const Settings& settings, const std::string& zorv_id, const SecretString* master_password) {
    bool found = false;
    for (const std::string& user_id : account_ids(settings)) {
        auto db = open_account_database(settings, user_id);
        if (!db) continue;
        auto exists = zorv_exists(*db.value(), zorv_id);
        if (!exists || !exists.value()) continue;
        found = true;
        auto session = unlock_account(settings, user_id, master_password);
        if (session) return std::move(session).value();
    }
    // Two different answers: no account holds the Zorv, or at least one does but the password
    // opens none of those.
    if (!found) return fail(kZorvNotFound);
    return fail("The master password does not open the account that owns this Zorv");
}

// An export file does not name an account, so the password has to pick it. The loop goes on after
// a match, because only trying all accounts shows whether the choice is unambiguous.
Result<Session> account_opened_by(const Settings& settings, const SecretString* master_password) {
    std::optional<Session> opened;
    for (const std::string& user_id : account_ids(settings)) {
        auto session = unlock_account(settings, user_id, master_password);
        if (!session) continue;
        if (opened) {
            return fail("The master password opens more than one account, so the import cannot tell which one to use");
        }
        opened = std::move(session).value();
    }
    if (!opened) return fail("The master password opens no account on this device");
    return std::move(*opened);
}

const SecretString* required_secret(const Request& request, const char* name) {
    const SecretString* secret = request.secret(name);
    // A missing secret and an empty one are treated alike, so callers have just the null case to
    // check.
    return secret != nullptr && !secret->empty() ? secret : nullptr;
}

}  // namespace

// Takes the record text out of the file's zorvs table without writing anything. import_zorv calls
// it before import_table has checked the table, so each shape that does not fit gives an empty
// string and not an error.
std::string archived_record(const json& zorvs_table) {
    const auto columns = zorvs_table.find("columns");
    const auto rows = zorvs_table.find("rows");
    if (columns == zorvs_table.end() || rows == zorvs_table.end() || !columns->is_array() || !rows->is_array() ||
        rows->size() != 1) {
        return {};
    }
    for (std::size_t i = 0; i < columns->size(); ++i) {
        if ((*columns)[i] != "record") continue;
        const json& row = (*rows)[0];
        if (!row.is_array() || i >= row.size()) return {};
        auto value = read_value(row[i]);
        return value && value.value().kind == Value::Kind::text ? value.value().bytes : std::string();
    }
    return {};
}

namespace {

// Called after the commit, when the Zorv is already in place. A failed lookup therefore only
// leaves the name empty or the count at 0 and does not turn the reply into a failure.
json import_reply(const Session& session, const std::string& zorv_id) {
    auto record = load_zorv_record(session, zorv_id);
    const std::string name = record ? record.value().value("name", "") : "";
    const auto counted = block_count(*session.db, zorv_id);
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"zorv_name", name},
                {"block_count", counted ? counted.value() : 0},
                {"error", nullptr}};
}

// ---- commands -----------------------------------------------------------------

Result<json> export_zorv(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(0);
    TRY(check_identifier(zorv_id, "zorv_id"));
    fs::path target(args.positional(1));
    if (!target.is_absolute()) return fail("The export path must be an absolute path");
    const SecretString* export_password = required_secret(request, "export_password");
    if (export_password == nullptr) return fail("An export password is required");
    Session session = TRY(owner_of(context.settings, zorv_id, request.secret("master_password")));
    Database& db = *session.db;

    json payload = {{"format", kFormat}, {"version", kFormatVersion}};
    {
        // One transaction, so the rows of all tables are of one moment.
        Transaction transaction(db);
        TRY(transaction.begin());
        json zorv = TRY(zorv_payload(session, zorv_id));
        // zorv_payload wipes its own failures, but after its success the opened secrets are this
        // function's to wipe, also when the commit fails.
        if (auto committed = transaction.commit(); !committed) {
            wipe_payload(zorv);
            return committed.release_error();
        }
        // Moved and not copied, so that wiping the payload later reaches the only strings with the
        // secrets.
        for (auto& member : zorv.items()) payload[member.key()] = std::move(member.value());
    }
    const std::int64_t blocks = payload.value("block_count", std::int64_t{0});
    const std::string name = payload.value("zorv_name", "");
    // The count is only for the reply and is not written to the file; the name serves the reply
    // and stays in the file.
    payload.erase("block_count");
    payload["exported_at"] = iso8601_utc(now_unix());

    // The order matters: the tree is wiped once its text exists, and the text is wiped before the
    // result of sealing is looked at, so that a failure to seal leaves neither behind.
    std::string text = to_line(payload);
    wipe_payload(payload);
    auto sealed = seal_archive(text, *export_password);
    wipe_memory(text.data(), text.size());
    if (!sealed) return sealed.release_error();

    std::error_code error;
    // For a folder the file name is made from the first 24 characters of the id; a shorter id is
    // used whole. Another target is taken as the file itself.
    if (fs::is_directory(target, error)) target /= "zorv-" + zorv_id.substr(0, 24) + ".zorvexport";
    TRY(write_chosen_file(target, sealed.value()));
    return json{{"success", true},   {"file_path", target.string()}, {"block_count", blocks},
                {"zorv_name", name}, {"zorv_id", zorv_id},           {"error", nullptr}};
}

Result<json> import_zorv(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const fs::path source(args.positional(0));
    if (!source.is_absolute()) return fail("The import path must be an absolute path");
    const SecretString* import_password = required_secret(request, "import_password");
    if (import_password == nullptr) return fail("An import password is required");
    auto file = read_small_file(source, kArchiveLimit);
    if (!file) return fail("Cannot read the import file: " + file.error());
    const SecretString plain = TRY(open_archive(file.value(), *import_password));
    std::optional<json> parsed = parse_json_text(plain.reveal());
    if (!parsed || !parsed->is_object()) return fail(kDamaged);
    json& payload = *parsed;
    // Wipes the payload on each return below, early failures included. It is declared after parsed
    // and so destroyed before it, while the strings still exist.
    struct Wipe {
        json& payload;
        ~Wipe() { wipe_payload(payload); }
    } wipe{payload};
    if (payload.value("format", "") != kFormat || !payload.contains("version") ||
        !payload["version"].is_number_integer()) {
        return fail("The file is not a Zorv export");
    }
    // Only higher versions are refused: with kFormatVersion at 1, a file marked 2 stops here and
    // one marked 1 goes on.
    if (payload["version"].get<std::int64_t>() > kFormatVersion) {
        return fail("The export was made by a newer version of Zorvs");
    }
    if (!payload.contains("zorv_id") || !payload["zorv_id"].is_string() || !payload.contains("tables") ||
        !payload["tables"].is_object()) {
        return fail(kDamaged);
    }
    const std::string zorv_id = payload["zorv_id"].get<std::string>();
    // The id comes from the file and later selects the folder that is replaced and filled, so it
    // is checked before its first use.
    TRY(check_identifier(zorv_id, "zorv_id"));
    const json& tables = payload["tables"];
    if (!tables.contains("zorvs")) return fail(kDamaged);

    // The accounts are tried only after the file has been opened and its outline checked, so a bad
    // file is reported as such whatever the master password is.
    Session session = TRY(account_opened_by(context.settings, request.secret("master_password")));
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    {
        Statement existing = TRY(db.prepare("SELECT record FROM zorvs WHERE zorv_id = ?"));
        existing.bind(1, zorv_id);
        if (TRY(existing.step())) {
            // A resent import (the first answer was lost) finds the Zorv the first one placed.
            if (existing.text(0) != archived_record(tables["zorvs"])) {
                return fail("This account already holds the Zorv " + zorv_id);
            }
            TRY(transaction.commit());
            return import_reply(session, zorv_id);
        }
    }
    // A payload without "files" counts as one with an empty list, and place_zorv still creates the
    // Zorv's folder.
    TRY(place_zorv(session, tables, payload.contains("files") ? payload["files"] : json::array(), zorv_id));
    // The folder was already moved into place and a failed commit does not undo that, so it is
    // removed here; otherwise files would remain for a Zorv without rows.
    if (auto committed = transaction.commit(); !committed) {
        (void)remove_directory_tree(zorv_directory(session, zorv_id));
        return committed.release_error();
    }
    return import_reply(session, zorv_id);
}

}  // namespace

void register_zorv_archive_commands(CommandRegistry& registry) {
    // Neither command takes a user id: export finds the account through the Zorv it holds, import
    // through the master password that opens it.
    registry.add("export-zorv", export_zorv);
    registry.add("import-zorv", import_zorv);
}

}  // namespace zorvs::backend
