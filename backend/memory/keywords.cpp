/*
 * Computes bm25 scores in memory the way SQLite's FTS5 does, so a query can also cover texts that
 * are not in the index. Row sizes are read once from the index and word postings on first use;
 * both are kept for one database handle and dropped when another is passed. After rows are added,
 * took_in must be told, or the kept counts fall behind the table. Whatever cannot be reproduced
 * exactly gives no result instead of an approximate one.
 */
#include "memory/keywords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvs::backend {

namespace {

// bm25's parameters as FTS5 fixes them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Longer tokens are cut short by FTS5 when indexed; such a text is left to it.
constexpr int kLongestToken = 1024;
// Words whose rows are kept; past this many the cache starts again.
constexpr std::size_t kKeptWords = 1024;

// Carries the token list through the tokenizer's C callback, along with a note that the list
// cannot be relied on.
struct Collected {
    std::vector<std::string>* tokens;
    // Set when a token was left out; the counts would then differ from those of the index.
    bool odd = false;
};

// Reports success even for a token it refuses, so tokenizing runs on and tokens_of sees the
// refusal through the flag. Colocated tokens are synonyms at one position, which would inflate the
// text's size.
int collect(void* context, int flags, const char* token, int size, int, int) {
    auto* collected = static_cast<Collected*>(context);
    if ((flags & FTS5_TOKEN_COLOCATED) != 0 || size < 0 || size > kLongestToken) {
        collected->odd = true;
        return SQLITE_OK;
    }
    collected->tokens->emplace_back(token, static_cast<std::size_t>(size));
    return SQLITE_OK;
}

// An FTS5 varint (SQLite's record format), as its size records hold them.
bool read_varint(const unsigned char* data, int size, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < size && i < 9; ++i) {
        // The ninth byte gives all its 8 bits: 8 * 7 + 8 = 64.
        if (i == 8) {
            value = (value << 8) | data[i];
            return true;
        }
        // Seven bits per byte, high part first: 0x81 0x2C gives (1 << 7) | 44 = 172.
        value = (value << 7) | (data[i] & 0x7f);
        if ((data[i] & 0x80) == 0) return true;
    }
    return false;
}

// Fetches the FTS5 interface through SQLite's pointer binding: running the query writes the
// address into api. It stays null if the type name differs or FTS5 is absent.
fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

void KeywordScores::close() {
    // The deleter is a member of tokenizer_, so the handle must go before that is cleared.
    if (handle_) tokenizer_.xDelete(handle_);
    handle_ = nullptr;
    tokenizer_ = {};
    db_ = nullptr;
    sizes_read_ = false;
    sizes_.clear();
    row_count_ = token_count_ = 0;
    postings_.clear();
}

// Makes ready a porter tokenizer over unicode61, once per handle. It must split text as the index
// does, or the terms looked up would not be the terms stored.
bool KeywordScores::tokenizer_ready(sqlite3* db) {
    if (db_ != db) close();
    db_ = db;
    if (handle_) return true;
    fts5_api* api = fts5_of(db);
    void* user_data = nullptr;
    if (!api || api->xFindTokenizer(api, "porter", &user_data, &tokenizer_) != SQLITE_OK) return false;
    const char* wrapped[] = {"unicode61"};
    if (tokenizer_.xCreate(user_data, wrapped, 1, &handle_) != SQLITE_OK) {
        // Reset so that close() does not try to delete a tokenizer that was never made.
        handle_ = nullptr;
        return false;
    }
    return true;
}

// Needs tokenizer_ready to have succeeded. On false, out may hold part of the tokens and must not
// be used.
bool KeywordScores::tokens_of(std::string_view text, int flags, std::vector<std::string>& out) const {
    out.clear();
    Collected collected{&out};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    const int done = tokenizer_.xTokenize(handle_, &collected, flags, text.data(), static_cast<int>(text.size()),
                                          collect);
    return done == SQLITE_OK && !collected.odd;
}

// Gives a copy only when the row ids run from 0 to rows - 1 without gaps. Ids 0, 1, 3 make 4 sizes
// but 3 rows, so neither 3 nor 4 passes.
std::optional<std::vector<std::uint32_t>> KeywordScores::sizes(sqlite3* db, std::size_t rows) {
    if (db != db_) close();
    db_ = db;
    if (!load_sizes(db) || sizes_.size() != rows || row_count_ != static_cast<std::int64_t>(rows)) return std::nullopt;
    return sizes_;
}

// Starts the cache from sizes the caller already has, sparing the table read. Postings and
// tokenizer are dropped first; the sum is taken before the vector is moved.
void KeywordScores::take_sizes(sqlite3* db, std::vector<std::uint32_t> sizes) {
    close();
    db_ = db;
    row_count_ = static_cast<std::int64_t>(sizes.size());
    for (const std::uint32_t size : sizes) token_count_ += size;
    sizes_ = std::move(sizes);
    sizes_read_ = true;
}

// Reads the size records into locals and publishes them at the end, so a failed read leaves the
// members as they were.
bool KeywordScores::load_sizes(sqlite3* db) {
    if (sizes_read_) return true;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, sz FROM recall_docsize", -1, &select, nullptr) != SQLITE_OK) return false;
    std::vector<std::uint32_t> sizes;
    std::int64_t rows = 0;
    std::int64_t tokens = 0;
    bool whole = true;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(select)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(select, 0);
        std::uint64_t size = 0;
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
        if (id < 0 || id > std::numeric_limits<std::int32_t>::max() || !data ||
            !read_varint(data, sqlite3_column_bytes(select, 1), size) ||
            size > std::numeric_limits<std::uint32_t>::max()) {
            whole = false;
            break;
        }
        // Row ids are indices; a gap is filled with size 0.
        if (static_cast<std::size_t>(id) >= sizes.size()) sizes.resize(static_cast<std::size_t>(id) + 1, 0);
        sizes[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(size);
        ++rows;
        tokens += static_cast<std::int64_t>(size);
    }
    sqlite3_finalize(select);
    if (!whole || stepped != SQLITE_DONE) return false;
    sizes_ = std::move(sizes);
    row_count_ = rows;
    token_count_ = tokens;
    sizes_read_ = true;
    return true;
}

// Returns how often a word occurs in each row, in row order. The pointer leads into the cache,
// which the next call may clear, so use it before asking for another word.
const std::vector<KeywordScores::Posting>* KeywordScores::postings_of(sqlite3* db, const std::string& term) {
    if (auto found = postings_.find(term); found != postings_.end()) return &found->second;
    // An instance table has one row per occurrence, which lets counts be made by counting rows. It
    // lives in temp, so the main database is not changed.
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.recall_terms USING fts5vocab(main, recall, instance)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT doc FROM temp.recall_terms WHERE term = ?1", -1, &select, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_text(select, 1, term.data(), static_cast<int>(term.size()), SQLITE_STATIC);
    std::vector<Posting> rows;
    bool ordered = true;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(select)) == SQLITE_ROW) {
        const sqlite3_int64 doc = sqlite3_column_int64(select, 0);
        if (doc < 0 || doc > std::numeric_limits<std::int32_t>::max()) {
            stepped = SQLITE_ERROR;
            break;
        }
        const auto row = static_cast<std::uint32_t>(doc);
        // Repeats of a row collapse: 4, 4, 7 becomes row 4 twice and row 7 once.
        if (!rows.empty() && rows.back().row == row) {
            ++rows.back().count;
            continue;
        }
        if (!rows.empty() && rows.back().row > row) ordered = false;
        rows.push_back({row, 1});
    }
    sqlite3_finalize(select);
    if (stepped != SQLITE_DONE) return nullptr;
    // If rows came out of order, one row may have several entries; sorting brings them together to
    // be added up.
    if (!ordered) {
        std::sort(rows.begin(), rows.end(), [](const Posting& a, const Posting& b) { return a.row < b.row; });
        std::vector<Posting> merged;
        for (const Posting& posting : rows) {
            if (!merged.empty() && merged.back().row == posting.row) merged.back().count += posting.count;
            else merged.push_back(posting);
        }
        rows = std::move(merged);
    }
    // Cleared before the insertion, so the pointer returned below stays good. A word without hits
    // is kept too, as an empty list.
    if (postings_.size() >= kKeptWords) postings_.clear();
    return &postings_.emplace(term, std::move(rows)).first->second;
}

// Brings the kept sizes and postings up to date with newly added rows, numbered upward from
// first_rowid. If no sizes were read yet, there is nothing to follow and the next load reads the
// table.
void KeywordScores::took_in(sqlite3* db, std::size_t first_rowid, const std::vector<std::string_view>& texts) {
    if (db != db_ || !sizes_read_) return;
    if (!tokenizer_ready(db)) {
        sizes_read_ = false;
        postings_.clear();
        return;
    }
    std::vector<std::string> tokens;
    std::unordered_map<std::string_view, std::uint32_t> counts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t row = first_rowid + i;
        // Read again from the table when a text is not one this can follow.
        if (!tokens_of(texts[i], FTS5_TOKENIZE_DOCUMENT, tokens) || row > std::numeric_limits<std::int32_t>::max() ||
            (row < sizes_.size() && sizes_[row] != 0)) {
            // Sizes and postings are given up together; keeping either would mix old counts with
            // new ones.
            sizes_read_ = false;
            postings_.clear();
            return;
        }
        if (row >= sizes_.size()) sizes_.resize(row + 1, 0);
        sizes_[row] = static_cast<std::uint32_t>(tokens.size());
        ++row_count_;
        token_count_ += static_cast<std::int64_t>(tokens.size());
        counts.clear();
        for (const std::string& token : tokens) ++counts[token];
        for (const auto& [token, count] : counts) {
            auto kept = postings_.find(std::string(token));
            // Words not kept are left out, since their first lookup reads the index with the new
            // rows in it.
            if (kept != postings_.end()) kept->second.push_back({static_cast<std::uint32_t>(row), count});
        }
    }
}

// The result has one score per row id below rows, then one for each extra text, higher being
// better. The extras are scored as if they were indexed too.
std::optional<std::vector<double>> KeywordScores::score(sqlite3* db, const std::vector<std::string>& words,
                                                        const std::vector<std::string_view>& extra, std::size_t rows) {
    if (!db || !tokenizer_ready(db) || !load_sizes(db)) return std::nullopt;
    std::vector<std::string> terms;
    std::vector<std::string> tokens;
    for (const std::string& word : words) {
        // A word must be exactly one token: "foo-bar" splits in two and ends the attempt.
        if (!tokens_of(word, FTS5_TOKENIZE_QUERY, tokens) || tokens.size() != 1) return std::nullopt;
        terms.push_back(std::move(tokens.front()));
    }
    std::vector<std::unordered_map<std::string, std::uint32_t>> extra_counts(extra.size());
    std::vector<std::uint32_t> extra_sizes(extra.size());
    // Extras count toward the totals in local copies, so the cache keeps describing the table
    // alone.
    std::int64_t row_count = row_count_ + static_cast<std::int64_t>(extra.size());
    std::int64_t token_count = token_count_;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (!tokens_of(extra[i], FTS5_TOKENIZE_DOCUMENT, tokens)) return std::nullopt;
        extra_sizes[i] = static_cast<std::uint32_t>(tokens.size());
        token_count += static_cast<std::int64_t>(tokens.size());
        for (const std::string& token : tokens) ++extra_counts[i][token];
    }
    std::vector<double> scores(rows + extra.size(), 0.0);
    // Also keeps the average below from dividing by zero rows.
    if (terms.empty() || row_count == 0) return scores;
    const double average = static_cast<double>(token_count) / static_cast<double>(row_count);
    // Each word's share is added in the query's order, as FTS5 sums them.
    const auto share = [&](double idf, double frequency, double size) {
        // At average size the last factor is 1: one occurrence gives 2.2 / 2.2 = 1 and two give
        // 4.4 / 3.2 = 1.375, so repeats add less and less. Longer texts score lower.
        return idf * ((frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * size / average)));
    };
    for (const std::string& term : terms) {
        const std::vector<Posting>* found = postings_of(db, term);
        if (!found) return std::nullopt;
        std::int64_t hits = static_cast<std::int64_t>(found->size());
        for (const auto& counts : extra_counts) hits += counts.count(term) ? 1 : 0;
        if (hits == 0) continue;
        // Rare words weigh more: 2 hits in 10 rows give ln(8.5 / 2.5), about 1.22.
        double idf = std::log((row_count - hits + 0.5) / (hits + 0.5));
        // At 5 hits in 10 rows the logarithm is 0, and beyond that negative; the small floor keeps
        // a match above no match.
        if (idf <= 0.0) idf = 1e-6;
        for (const Posting& posting : *found) {
            // A row past the caller's range still counted as a hit but has no slot in the result.
            if (posting.row >= rows || posting.row >= sizes_.size()) continue;
            scores[posting.row] += share(idf, posting.count, sizes_[posting.row]);
        }
        for (std::size_t i = 0; i < extra.size(); ++i) {
            auto counted = extra_counts[i].find(term);
            if (counted != extra_counts[i].end()) scores[rows + i] += share(idf, counted->second, extra_sizes[i]);
        }
    }
    return scores;
}

}  // namespace zorvs::backend
