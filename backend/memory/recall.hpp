// Recalling past blocks into a conversation: a lexical match (SQLite FTS5 over
// the block texts, opened in memory so no plain text reaches a file), the
// block's age and its importance, weighted by the user's memory configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "memory/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

struct Recalled {
    std::int64_t block_number = 0;
    std::string block_type;
    std::int64_t timestamp = 0;
    std::string text;      // the block's searchable text
    double relevance = 0;  // 0 to 1
    double lexical = 0, recency = 0, importance = 0, semantic = 0;
};

// Embeddings of texts, one vector per text in order, by the named model;
// nothing when none can be had, and the semantic weight then drops out (and
// the embedder is not asked again for a few minutes). A permanent block's
// embedding is asked for once, by backfill_embeddings, and kept sealed beside
// the block; a recall asks only for its query's (not again when the last
// recall of the Zorv had the same query) and the open session's.
struct Embedder {
    std::string model;
    std::function<std::optional<std::vector<std::vector<double>>>(const std::vector<std::string>& texts)> embed;
};
void set_embedder(Embedder embedder);

struct RecallOptions {
    std::optional<MemoryConfig> config;  // the user's stored one when absent
    std::int64_t now_unix = 0;           // 0: the clock
    bool include_session = false;        // the open session is in the prompt anyway
};

// The index of a Zorv's permanent blocks lives across requests (see
// zorv_cache.hpp) and takes in only the blocks written since it was last used;
// a start takes the sealed copy an earlier one kept and indexes only the
// blocks written after it.
// The best matches at or above the configuration's threshold (a percentage), best first, at most
// max_recalls of them.
Result<std::vector<Recalled>> recall(const Session& session, const std::string& zorv_id, const std::string& query,
                                     const RecallOptions& options = {});

// Builds the Zorv's recall index ahead of its first recall (at sign-in, after
// a reply), with the embeddings stored for it, and keeps its sealed copy for
// the next start when enough was added.
Status warm_recall_index(const Session& session, const std::string& zorv_id);

// Starts opening the sealed copy of the Zorv's recall index on a thread of its
// own, when this start has not opened the index yet and nothing holds it, so
// that a request's work before its recall hides the opening.
void open_recall_copy_ahead(const Session& session, const std::string& zorv_id);

// True while the index was taken from its sealed copy at this start and its
// texts were not read out of it yet; check_recall_copy reads them (work for
// after a reply), and builds the index from the blocks when the copy does not
// hold every one: true then.
bool recall_copy_unread(const Session& session, const std::string& zorv_id);
Result<bool> check_recall_copy(const Session& session, const std::string& zorv_id);

// Embeds the newest permanent blocks that have no embedding yet (a bounded
// number each call) and keeps them sealed; work for after a reply, since the
// model's answer is not awaited with the index held. Nothing to do without an
// embedder; a failure only leaves the blocks for the next call.
Status backfill_embeddings(const Session& session, const std::string& zorv_id);

// The text a block contributes to search and previews.
std::string block_text(const std::string& block_type, const nlohmann::json& content);

}  // namespace zorvs::backend
