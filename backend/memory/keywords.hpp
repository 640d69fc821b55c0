#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvs::backend {

// bm25 of an FTS5 table's rows against any of a few words, exactly as
// SQLite's own bm25() ranks a query of those words OR'd together (its default
// weights), from postings kept in memory. FTS5 scores every matching row
// through its auxiliary-function interface, a lookup of the row's size
// included, which is most of a recall on a long chain; here a word's rows are
// read out of the index once and then followed as rows are added.
// The table is `recall(body)` with the tokenizer 'porter unicode61'.
class KeywordScores {
public:
    KeywordScores() = default;
    KeywordScores(const KeywordScores&) = delete;
    KeywordScores& operator=(const KeywordScores&) = delete;
    ~KeywordScores() { close(); }

    // Drops everything; the next scoring reads the table again. Call before
    // the database it read is closed.
    void close();

    // The rows just inserted into the table, from `first_rowid` on, their
    // texts in order. Nothing to do while nothing has been read.
    void took_in(sqlite3* db, std::size_t first_rowid, const std::vector<std::string_view>& texts);

    // The tokens of every row, by rowid, when the rows are exactly 0 to
    // `rows` - 1 (as a recall index keeps them); nothing otherwise.
    std::optional<std::vector<std::uint32_t>> sizes(sqlite3* db, std::size_t rows);
    // Takes them back, for `db` whose rows they are, so that they need not
    // be read out of it.
    void take_sizes(sqlite3* db, std::vector<std::uint32_t> sizes);

    // The score of every row below `rows`, then of each extra text as if it
    // were in the table too; 0 where nothing matches. Nothing when the words
    // cannot be scored so (a word that is not one token, a table that cannot
    // be read): the caller asks FTS5 itself.
    std::optional<std::vector<double>> score(sqlite3* db, const std::vector<std::string>& words,
                                             const std::vector<std::string_view>& extra, std::size_t rows);

private:
    struct Posting {
        std::uint32_t row;
        std::uint32_t count;
    };
    // The table's tokenizer, to read words and texts as the table does.
    bool tokenizer_ready(sqlite3* db);
    bool load_sizes(sqlite3* db);
    const std::vector<Posting>* postings_of(sqlite3* db, const std::string& term);
    // Each token of `text`, with how often it occurs; false when the
    // tokenizer fails or gives what FTS5 would count otherwise.
    bool tokens_of(std::string_view text, int flags, std::vector<std::string>& out) const;

    sqlite3* db_ = nullptr;  // what the state below was read from
    fts5_tokenizer tokenizer_{};
    Fts5Tokenizer* handle_ = nullptr;
    bool sizes_read_ = false;
    std::vector<std::uint32_t> sizes_;  // tokens of each row, by rowid
    std::int64_t row_count_ = 0;
    std::int64_t token_count_ = 0;
    std::unordered_map<std::string, std::vector<Posting>> postings_;
};

}  // namespace zorvs::backend
