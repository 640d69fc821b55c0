// Keyword scores from kept postings against SQLite's own FTS5 bm25(), over the
// same table: every score must be the one FTS5 gives, as rows are added after
// a word's rows were read and with texts scored beside the table.

#include "memory/keywords.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace zorvs::memory::test {
namespace {

class KeywordScoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        run("CREATE VIRTUAL TABLE recall USING fts5(body, tokenize = 'porter unicode61')");
    }
    void TearDown() override {
        scores_.close();
        sqlite3_close(db_);
    }
    void run(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // Rows from the next rowid on; told to the scores as the recall index tells them.
    void add(const std::vector<std::string>& texts) {
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO recall (rowid, body) VALUES (?, ?)", -1, &insert, nullptr),
                  SQLITE_OK);
        std::vector<std::string_view> views;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(rows_ + i));
            sqlite3_bind_text(insert, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
            views.push_back(texts[i]);
        }
        sqlite3_finalize(insert);
        scores_.took_in(db_, rows_, views);
        rows_ += texts.size();
    }

    // What FTS5 itself gives, the extra texts inserted for the search and taken out again.
    std::map<std::size_t, double> fts5(const std::vector<std::string>& words, const std::vector<std::string>& extra) {
        std::string expression;
        for (const std::string& word : words) expression += (expression.empty() ? "\"" : " OR \"") + word + "\"";
        run("SAVEPOINT staged");
        for (std::size_t i = 0; i < extra.size(); ++i) {
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db_, "INSERT INTO recall (rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(rows_ + i));
            sqlite3_bind_text(insert, 2, extra[i].data(), -1, SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_finalize(insert);
        }
        std::map<std::size_t, double> found;
        sqlite3_stmt* search = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT rowid, bm25(recall) FROM recall WHERE recall MATCH ?", -1, &search,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(search, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(search) == SQLITE_ROW)
            found[static_cast<std::size_t>(sqlite3_column_int64(search, 0))] = -sqlite3_column_double(search, 1);
        sqlite3_finalize(search);
        run("ROLLBACK TO staged");
        run("RELEASE staged");
        return found;
    }

    void expect_same(const std::vector<std::string>& words, const std::vector<std::string>& extra = {}) {
        const std::vector<std::string_view> views(extra.begin(), extra.end());
        const auto ours = scores_.score(db_, words, views, rows_);
        ASSERT_TRUE(ours.has_value());
        ASSERT_EQ(ours->size(), rows_ + extra.size());
        const std::map<std::size_t, double> theirs = fts5(words, extra);
        for (std::size_t row = 0; row < ours->size(); ++row) {
            const auto found = theirs.find(row);
            // The same arithmetic in the same order: equal to the last bit.
            EXPECT_EQ((*ours)[row], found == theirs.end() ? 0.0 : found->second) << "row " << row;
        }
    }

    sqlite3* db_ = nullptr;
    backend::KeywordScores scores_;
    std::size_t rows_ = 0;
};

TEST_F(KeywordScoresTest, ScoresAreFts5sOwnAsRowsAreAddedAndTextsStaged) {
    add({"Tell me about chess openings, note 1", "Noted, thank you.", "The Sicilian defence is sharp",
         "Chess chess CHESS and more chess", "Tomatoes like sun and steady water", "",
         "What do you remember of old maps? You said you liked them",
         "A very long text about nothing in particular that goes on and on so that its length is far above the others",
         "and so on", "and then", "and again"});
    const std::vector<std::vector<std::string>> queries = {
        {"chess"},
        {"What", "do", "you", "remember", "of", "old", "maps"},
        {"opening", "tomato", "defending"},  // stems meet their forms
        {"you", "you", "thank"},             // a word twice counts twice
        {"astronomy"},
        {"the", "and"},  // "and" in most rows: the idf floor applies
        {"naïve", "CAFÉ"},
    };
    for (const auto& words : queries) expect_same(words);

    // Rows added after the words' rows were read, then texts scored beside the table.
    add({"chess tonight?", "Gladly, and you?", "Old maps of the night sky"});
    for (const auto& words : queries) expect_same(words);
    for (const auto& words : queries) expect_same(words, {"chess in the session", "you and you", ""});
    add({"A café with naïve art, and chess"});
    for (const auto& words : queries) expect_same(words, {"remember the maps"});

    // As a start takes the sizes from the sealed copy, nothing else read yet, and then takes in new rows.
    auto sizes = scores_.sizes(db_, rows_);
    ASSERT_TRUE(sizes.has_value());
    EXPECT_FALSE(scores_.sizes(db_, rows_ + 1).has_value());
    scores_.close();
    scores_.take_sizes(db_, std::move(*sizes));
    add({"chess at the café", "you remember"});
    for (const auto& words : queries) expect_same(words, {"old chess maps"});
}

TEST_F(KeywordScoresTest, WordsThatAreNotOneTokenAreLeftToFts5) {
    add({"a don’t b", "x—y"});
    for (const std::string word : {"don’t", "x—y", "…"}) {
        EXPECT_FALSE(scores_.score(db_, {"chess", word}, {}, rows_).has_value()) << word;
    }
    EXPECT_TRUE(scores_.score(db_, {"chess"}, {}, rows_).has_value());
    EXPECT_FALSE(scores_.score(nullptr, {"chess"}, {}, rows_).has_value());
}

}  // namespace
}  // namespace zorvs::memory::test
