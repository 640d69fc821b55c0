// A thin SQLite wrapper. Every statement takes its values through bound
// parameters; SQL text is always a constant of the code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/result.hpp"

namespace zorvs::backend {

using Blob = std::vector<unsigned char>;

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) { other.statement_ = nullptr; }
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t number);
    Statement& bind_blob(int index, const unsigned char* data, std::size_t size);
    Statement& bind(int index, const Blob& blob) { return bind_blob(index, blob.data(), blob.size()); }
    Statement& bind_null(int index);
    Statement& bind_optional(int index, const std::optional<std::string>& text);

    // True while a row is available; false when done. Errors become a failure.
    Result<bool> step();
    Status run();  // steps to the end

    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    Blob blob(int column) const;
    // The blob in place, valid until the statement steps again or ends.
    std::pair<const unsigned char*, std::size_t> blob_in_place(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
    bool bind_failed_ = false;
};

class Database {
public:
    // Opens (creating when asked) with WAL journaling and a busy time-out, so
    // a server thread and a one-shot run can use the same file at once. On
    // failure `error_code`, when given, receives SQLite's extended result code.
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path, bool create,
                                                  int* error_code = nullptr);
    // A second connection to an existing database, for reading a large span
    // on another thread: read-only, with the file mapped into memory so that
    // its pages are read in place rather than copied into a cache of its own.
    static Result<std::unique_ptr<Database>> open_reader(const std::filesystem::path& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // For constant schema and transaction statements only; no values go in here.
    Status execute(const char* sql);

    Status begin_immediate() { return execute("BEGIN IMMEDIATE"); }
    Status commit() { return execute("COMMIT"); }
    void rollback() { (void)execute("ROLLBACK"); }

    std::int64_t changes() const { return sqlite3_changes(db_); }
    std::string last_error() const { return sqlite3_errmsg(db_); }
    // SQLite's extended result code of the last failed call on this connection.
    int last_error_code() const { return sqlite3_extended_errcode(db_); }
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
    // A large blob read straight into memory the caller keeps, without
    // SQLite's own copy of the value: `place` is told its size and gives
    // where it goes (nullptr: not wanted). False when it could not be read.
    bool read_blob(const char* table, const char* column, std::int64_t rowid,
                   const std::function<unsigned char*(std::size_t)>& place);

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// The file is no database or a malformed one: unlike a lock held elsewhere or
// an I/O or permission error, this does not pass by itself.
inline bool is_damaged_database(int error_code) {
    const int primary = error_code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Rolls back unless committed: a failed step never leaves half a change.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (active_ && !committed_) db_.rollback();
    }
    Status begin() {
        auto status = db_.begin_immediate();
        active_ = status.ok();
        return status;
    }
    Status commit() {
        auto status = db_.commit();
        committed_ = status.ok();
        return status;
    }

private:
    Database& db_;
    bool active_ = false;
    bool committed_ = false;
};

}  // namespace zorvs::backend
