/*
 * Runs SQL on SQLite connections through prepared statements that free themselves. A caller opens
 * a connection, prepares a statement, binds its values by index from 1, steps it, and reads
 * columns by index from 0 while a row is current. Binds return the statement so that they chain,
 * and a failed one surfaces only at the next step. Other failures mostly travel back as a Result
 * or Status carrying SQLite's message.
 */
#include "storage/database.hpp"

namespace zorvs::backend {

Statement::~Statement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be
    // gone before the statement is stepped.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        bind_failed_ = true;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK) bind_failed_ = true;
    return *this;
}

Statement& Statement::bind_blob(int index, const unsigned char* data, std::size_t size) {
    // A zero-length blob is still a blob, not NULL.
    static const unsigned char empty = 0;
    // SQLite binds NULL when handed a null pointer, and an empty vector may have one, hence the
    // address of a real byte with size 0.
    if (sqlite3_bind_blob(statement_, index, size == 0 ? &empty : data, static_cast<int>(size), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        bind_failed_ = true;
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) bind_failed_ = true;
    return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
    return text ? bind(index, *text) : bind_null(index);
}

Result<bool> Statement::step() {
    // The flag is never cleared: after one failed bind the statement will not run, rather than run
    // with a parameter left unset.
    if (bind_failed_) return fail(std::string("Database error: ") + sqlite3_errmsg(db_));
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return fail(std::string("Database error: ") + sqlite3_errmsg(db_));
}

Status Statement::run() {
    while (true) {
        const bool more = TRY(step());
        if (!more) return success();
    }
}

std::string Statement::text(int column) const {
    // The text is fetched before its size, because fetching may convert the value and change its
    // length. The explicit size keeps embedded zero bytes.
    const unsigned char* value = sqlite3_column_text(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value), size);
}

std::optional<std::string> Statement::optional_text(int column) const {
    // The type is asked first, since SQLite leaves it undefined once a value has been converted.
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

Blob Statement::blob(int column) const {
    const void* value = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    // NULL and a zero-length blob both come out empty here; is_null tells them apart.
    if (value == nullptr || size <= 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(value);
    return Blob(bytes, bytes + size);
}

std::pair<const unsigned char*, std::size_t> Statement::blob_in_place(int column) const {
    const void* value = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (value == nullptr || size <= 0) return {nullptr, 0};
    return {static_cast<const unsigned char*>(value), static_cast<std::size_t>(size)};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

bool Database::read_blob(const char* table, const char* column, std::int64_t rowid,
                         const std::function<unsigned char*(std::size_t)>& place) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    const int size = sqlite3_blob_bytes(blob);
    // An empty blob never reaches `place` and makes the call return false, as does a `place` that
    // declines.
    unsigned char* out = size > 0 ? place(static_cast<std::size_t>(size)) : nullptr;
    const bool read = out && sqlite3_blob_read(blob, out, size, 0) == SQLITE_OK;
    sqlite3_blob_close(blob);
    return read;
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path, bool create, int* error_code) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the detailed error and must be
        // closed; without one only the plain code is left.
        if (error_code != nullptr) *error_code = handle != nullptr ? sqlite3_extended_errcode(handle) : code;
        std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
        sqlite3_close(handle);
        return fail("Cannot open database: " + message);
    }
    std::unique_ptr<Database> db(new Database(handle));
    sqlite3_busy_timeout(handle, 15000);
    sqlite3_extended_result_codes(handle, 1);
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON", "PRAGMA secure_delete=ON"}) {
        auto status = db->execute(pragma);
        if (!status) {
            // Taken before the return, which destroys the connection and its error state.
            if (error_code != nullptr) *error_code = db->last_error_code();
            return fail(status.error());
        }
    }
    return db;
}

Result<std::unique_ptr<Database>> Database::open_reader(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return fail("Cannot open database: " + message);
    }
    std::unique_ptr<Database> db(new Database(handle));
    sqlite3_busy_timeout(handle, 15000);
    sqlite3_extended_result_codes(handle, 1);
    // Up to 1 GiB (1024 * 1024 * 1024 bytes) is mapped; pages beyond that are read the ordinary
    // way.
    TRY(db->execute("PRAGMA mmap_size=1073741824"));
    return db;
}

// The v2 close waits for statements not yet finalized, so a Statement destroyed after its Database
// can still finalize.
Database::~Database() { sqlite3_close_v2(db_); }

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so `sql` needs no terminating zero. Only its first statement is
    // compiled.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        return fail(std::string("Database error: ") + sqlite3_errmsg(db_));
    }
    return Statement(db_, statement);
}

Status Database::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied first, since the message is SQLite's memory and is freed on the next line.
        std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return fail("Database error: " + text);
    }
    return success();
}

}  // namespace zorvs::backend
