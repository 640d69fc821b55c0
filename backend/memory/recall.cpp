#include "memory/recall.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "memory/chain_store.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace {

std::mutex& scorer_mutex() {
    static std::mutex mutex;
    return mutex;
}
SemanticScorer& scorer() {
    static SemanticScorer instance;
    return instance;
}

// What a block is worth remembering, apart from how well it matches.
double importance_of(const std::string& block_type) {
    static const std::map<std::string, double> weights = {
        {"SUMMARY", 1.0}, {"LEARNING", 0.9}, {"DECISION", 0.8}, {"MEMORY_ANCHOR", 0.7}, {"COLLABORATIVE_MEMORY", 0.7},
        {"GAME", 0.6},    {"MESSAGE", 0.5},  {"OBSERVATION", 0.4}, {"THOUGHT", 0.4},   {"ACTION", 0.3}};
    auto found = weights.find(block_type);
    return found == weights.end() ? 0.3 : found->second;
}

std::string first_text(const json& content, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto found = content.find(key);
        if (found != content.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return {};
}

// An FTS5 query that matches any of the words: each word quoted, so no word
// can be read as an operator.
std::string match_expression(const std::string& query) {
    std::string expression;
    std::string word;
    const auto flush = [&] {
        if (word.size() < 2) {
            word.clear();
            return;
        }
        if (!expression.empty()) expression += " OR ";
        expression += '"' + word + '"';
        word.clear();
    };
    for (unsigned char c : query) {
        if (std::isalnum(c) || c >= 0x80) word += static_cast<char>(c);
        else flush();
    }
    flush();
    return expression;
}

// The in-memory index: closed (and its pages freed) when the search is done.
struct MemoryIndex {
    sqlite3* db = nullptr;
    ~MemoryIndex() {
        if (db) sqlite3_close(db);
    }
};

struct Candidate {
    std::int64_t block_number;
    std::string block_type;
    std::int64_t timestamp;
    std::string text;
    bool relationships;  // the block records something of the Zorv's relationships
};

bool involves_relationships(bool has_updates, const json& content) {
    return has_updates || (content.is_object() && content.contains("participant_signatures"));
}

}  // namespace

void set_semantic_scorer(SemanticScorer instance) {
    std::lock_guard lock(scorer_mutex());
    scorer() = std::move(instance);
}

std::string block_text(const std::string& block_type, const json& content) {
    if (!content.is_object()) return content.is_string() ? content.get<std::string>() : std::string();
    if (block_type == "MESSAGE") {
        std::string message = first_text(content, {"message_body", "user_message", "message"});
        const std::string reply = first_text(content, {"response", "zorv_response"});
        if (content.value("message_type", "") == "zorv_to_human" && !reply.empty()) return reply;
        if (!reply.empty()) message += (message.empty() ? "" : "\n") + reply;
        return message;
    }
    if (block_type == "SUMMARY") {
        std::string text = first_text(content, {"summary_text", "summary", "content"});
        for (const char* key : {"key_points", "key_insights"}) {
            auto points = content.find(key);
            if (points == content.end() || !points->is_array()) continue;
            for (const auto& point : *points)
                if (point.is_string()) text += "\n" + point.get<std::string>();
            break;
        }
        return text;
    }
    if (block_type == "THOUGHT") return first_text(content, {"thought", "internal_monologue", "content"});
    if (block_type == "ACTION") {
        std::string text = first_text(content, {"action_type", "type"});
        const std::string action = first_text(content, {"action", "action_description"});
        if (!action.empty()) text += ": " + action;
        return text;
    }
    if (block_type == "DECISION") return first_text(content, {"decision", "reasoning"});
    if (block_type == "LEARNING")
        return first_text(content, {"fact", "procedure", "synthesis", "insight", "pattern", "relationship_description",
                                    "threat_description", "trust_description"});
    if (block_type == "OBSERVATION") return first_text(content, {"observation_data", "data", "observation"});
    return first_text(content, {"content", "text", "message"});
}

Result<std::vector<Recalled>> recall(const Session& session, const std::string& zorv_id, const std::string& query,
                                     const RecallOptions& options) {
    const MemoryConfig config = options.config ? *options.config : TRY(load_memory_config(*session.db));
    const std::int64_t now = options.now_unix ? options.now_unix : now_unix();
    if (config.max_recalls <= 0) return std::vector<Recalled>();

    // Every permanent block's text, opened with the account's key.
    std::vector<Candidate> candidates;
    {
        auto select = TRY(session.db->prepare(
            "SELECT b.height, b.kind, b.created_unix, c.sealed_content, d.relationships_sealed IS NOT NULL"
            " FROM memory_blocks b"
            " JOIN memory_block_contents c ON c.zorv_id = b.zorv_id AND c.height = b.height"
            " LEFT JOIN memory_block_details d ON d.zorv_id = b.zorv_id AND d.height = b.height"
            " WHERE b.zorv_id = ? ORDER BY b.height"));
        select.bind(1, zorv_id);
        while (TRY(select.step())) {
            const std::int64_t height = select.integer(0);
            auto opened = decrypt_secret(session.key, select.blob(3),
                                         make_label("memory_block", {zorv_id, std::to_string(height)}));
            if (!opened) continue;
            auto parsed = parse_json_text(opened.value().reveal());
            json content = parsed && parsed->is_object() ? std::move(*parsed) : json{{"message", opened.value().reveal()}};
            std::string type = select.text(1);
            std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
            if (type == "CONVERSATION" || type == "EXCHANGE") type = "MESSAGE";
            std::string text = block_text(type, content);
            if (!text.empty())
                candidates.push_back({height, type, select.integer(2), std::move(text),
                                      involves_relationships(select.integer(4) != 0, content)});
        }
    }
    if (options.include_session) {
        auto listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, 0, 0));
        for (const auto& block : listed["session_blocks"]) {
            std::string text = block_text(block.value("block_type", ""), block.value("content", json::object()));
            if (!text.empty())
                candidates.push_back({block["block_number"].get<std::int64_t>(), block["block_type"].get<std::string>(),
                                      block["timestamp"].get<std::int64_t>(), std::move(text),
                                      involves_relationships(block.contains("relationship_updates"),
                                                             block.value("content", json::object()))});
        }
    }
    if (candidates.empty()) return std::vector<Recalled>();

    // Lexical signal: bm25 over an FTS5 table that lives only in this process's memory.
    std::vector<double> lexical(candidates.size(), 0.0);
    const std::string expression = match_expression(query);
    if (!expression.empty()) {
        MemoryIndex index;
        if (sqlite3_open_v2(":memory:", &index.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK)
            return fail("Could not open the recall index");
        sqlite3_exec(index.db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
        if (sqlite3_exec(index.db, "CREATE VIRTUAL TABLE recall USING fts5(body, tokenize = 'porter unicode61')",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(std::string("Could not build the recall index: ") + sqlite3_errmsg(index.db));
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(index.db, "INSERT INTO recall (rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_text(insert, 2, candidates[i].text.data(), static_cast<int>(candidates[i].text.size()),
                              SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_stmt* search = nullptr;
        sqlite3_prepare_v2(index.db, "SELECT rowid, bm25(recall) FROM recall WHERE recall MATCH ?", -1, &search, nullptr);
        sqlite3_bind_text(search, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
        double best = 0.0;
        while (sqlite3_step(search) == SQLITE_ROW) {
            const auto row = static_cast<std::size_t>(sqlite3_column_int64(search, 0));
            const double score = -sqlite3_column_double(search, 1);  // bm25: lower is better
            if (row < lexical.size()) lexical[row] = std::max(score, 0.0);
            best = std::max(best, score);
        }
        sqlite3_finalize(search);
        if (best > 0)
            for (double& value : lexical) value /= best;
    }

    std::optional<std::vector<double>> semantic;
    {
        SemanticScorer current;
        {
            std::lock_guard lock(scorer_mutex());
            current = scorer();
        }
        if (current && !query.empty()) {
            std::vector<std::string> texts;
            for (const Candidate& candidate : candidates) texts.push_back(candidate.text);
            try {
                semantic = current(query, texts);
            } catch (...) {
                semantic.reset();
            }
            if (semantic && semantic->size() != candidates.size()) semantic.reset();
        }
    }

    const double semantic_weight = semantic ? config.semantic_weight : 0.0;
    const double total = semantic_weight + config.keyword_weight + config.temporal_weight + config.relationship_weight;
    std::vector<Recalled> recalled;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Recalled item;
        item.block_number = candidates[i].block_number;
        item.block_type = candidates[i].block_type;
        item.timestamp = candidates[i].timestamp;
        item.text = candidates[i].text;
        item.lexical = lexical[i];
        const double age_days = std::max<double>(0, static_cast<double>(now - candidates[i].timestamp)) / 86400.0;
        item.recency = std::exp(-config.decay_rate * age_days);
        item.importance = candidates[i].relationships ? 1.0 : importance_of(candidates[i].block_type);
        item.semantic = semantic ? std::clamp((*semantic)[i], 0.0, 1.0) : 0.0;
        // A block that matches nothing of the query is not a recall, however recent.
        if (item.lexical <= 0 && item.semantic <= 0) continue;
        item.relevance = total > 0 ? (semantic_weight * item.semantic + config.keyword_weight * item.lexical +
                                      config.temporal_weight * item.recency + config.relationship_weight * item.importance) /
                                         total
                                   : item.lexical;
        if (item.relevance * 100 >= config.recall_threshold) recalled.push_back(std::move(item));
    }
    std::stable_sort(recalled.begin(), recalled.end(),
                     [](const Recalled& a, const Recalled& b) { return a.relevance > b.relevance; });
    if (recalled.size() > static_cast<std::size_t>(config.max_recalls)) recalled.resize(config.max_recalls);
    return recalled;
}

}  // namespace zorvs::backend
