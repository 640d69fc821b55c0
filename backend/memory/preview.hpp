// What the next prompt of a Zorv would carry: its active context (identity,
// settings, statistics, the chain's state and health) and its short-term
// memory (the open session, recalls and the newest permanent blocks).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// The preview's relationships section ({count, top_relationships, trust
// profile, ...}) is kept by a domain above this one, which sets it at start-up.
using RelationshipSummary = std::function<Result<nlohmann::json>(const Session& session, const std::string& zorv_id)>;
void set_relationship_summary(RelationshipSummary summary);

// Parts of the active context that other domains keep (the model modes and
// pools, the visualizer, the tools a Zorv can use, what it knows of its
// owner): each adds its keys to the context built so far. Added at start-up,
// before any request is served; they run in the order added.
using ContextSection =
    std::function<Status(const Session& session, const std::string& zorv_id, nlohmann::json& active_context)>;
void add_context_section(ContextSection section);

// {success, active_context, short_term_memory, content_hash}; the hash
// changes exactly when the preview's content does.
Result<nlohmann::json> build_context_preview(Session& session, const std::string& zorv_id);

// The system prompt the conversation layer would send, from the same parts:
// {success, system_prompt, estimated_tokens, sections}.
Result<nlohmann::json> build_system_prompt(Session& session, const std::string& zorv_id);

// Verifies and indexes the chains of the account's most lately written
// Zorvs, so that their first preview and reply do not wait for it.
Status warm_memory(Session& session);

// A start answers its first preview from the sealed chain check and recall
// index an earlier start kept, once the chain still holds their newest block;
// this reads the rows they stand for again once `request` has its reply (when
// any are left unread). When they changed, the chain is verified whole and the
// index built from the blocks, and the watchers hear a "chain_verified" chain
// event {integrity_verified, issues}, so the page reads the preview again.
void check_start_after_reply(const Request& request, std::shared_ptr<Session> session, const std::string& zorv_id);

// Follows the chain from the genesis block: every link, hash and signature.
// {integrity_verified, issues}
Result<nlohmann::json> verify_chain(Session& session, const std::string& zorv_id);

}  // namespace zorvs::backend
