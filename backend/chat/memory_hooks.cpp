// What the memory chain asks of the conversation layer: similarity by the
// local model server's embeddings for recall, and a session summary written
// by the Zorv's own model when a session is anchored. Either may be missing
// (no server, no key); the memory chain then falls back on its own.
#include <map>

#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "memory/chain_store.hpp"
#include "memory/preview.hpp"
#include "memory/recall.hpp"
#include "storage/crypto.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::chat {

namespace {

constexpr const char* kEmbeddingModel = "nomic-embed-text";
// Recall runs inside every send: a slow embedding answer must not hold it long.
constexpr long kEmbeddingTimeoutSeconds = 10;
// Anchoring waits on the summary under the bridge's 60 s.
constexpr long kSummaryTimeoutSeconds = 30;
constexpr std::size_t kSummaryInputLimit = 24000;

std::optional<std::vector<std::vector<double>>> embeddings(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::vector<std::vector<double>>();
    auto vectors = llm::embed(Settings::from_environment(), kEmbeddingModel, texts, kEmbeddingTimeoutSeconds);
    if (!vectors) return std::nullopt;
    return std::move(vectors).value();
}

std::optional<SessionSummary> model_summary(const Session& session, const std::string& zorv_id,
                                            const std::vector<json>& blocks) {
    const Settings settings = Settings::from_environment();
    auto record = load_zorv_record(session, zorv_id);
    if (!record) return std::nullopt;
    auto model = current_zorv_model(*session.db, record.value());
    if (!model) return std::nullopt;
    auto endpoint = endpoint_with_key(settings, session, model.value().provider);
    if (!endpoint) return std::nullopt;
    // A session may hold what a local model said of the owner's secret details:
    // only a model on this computer reads it whole. Others get the plain extract.
    if (!llm::is_local(endpoint.value())) return std::nullopt;

    std::string transcript;
    for (const json& block : blocks) {
        if (!block.is_object() || !block.contains("content")) continue;
        const std::string text = block_text(block.value("block_type", ""), block["content"]);
        if (text.empty()) continue;
        transcript += "- " + text + "\n";
        if (transcript.size() > kSummaryInputLimit) break;
    }
    if (transcript.empty()) return std::nullopt;

    llm::ChatCall call;
    call.endpoint = std::move(endpoint).value();
    call.model = model.value().model;
    call.timeout_seconds = kSummaryTimeoutSeconds;
    call.messages.emplace_back("system",
                               "You keep the memory of a personal AI agent. Summarise the session below in two or "
                               "three sentences, then give its key points, one per line, each starting with \"- \".");
    call.messages.emplace_back("user", transcript);
    auto reply = llm::chat(call);
    if (!reply || reply.value().text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;

    SessionSummary summary;
    summary.model_used = model.value().model;
    std::string prose;
    std::size_t start = 0;
    const std::string& text = reply.value().text;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) summary.key_points.push_back(line.substr(2));
        else prose += (prose.empty() ? "" : " ") + line;
    }
    summary.text = prose.empty() ? text : prose;
    return summary;
}

// What the preview shows of the Zorv's tools and of what it knows of its owner.
Status tools_and_owner_section(const Session& session, const std::string& zorv_id, json& active_context) {
    json tools = json::array();
    for (const llm::Tool& tool : offered_tools()) tools.push_back(tool.name);
    active_context["genesis_identity"]["available_tools"] = std::move(tools);

    auto select = TRY(session.db->prepare(
        "SELECT category, key, sealed_value, sensitivity FROM owner_info WHERE zorv_id = ? ORDER BY category, key"));
    select.bind(1, zorv_id);
    json fields = json::array();
    std::map<std::string, std::int64_t> counts{{"public", 0}, {"private", 0}, {"secret", 0}};
    while (TRY(select.step())) {
        const std::string category = select.text(0), key = select.text(1), sensitivity = select.text(3);
        auto value = TRY(
            decrypt_secret(session.key, select.blob(2), make_label("owner_info", {zorv_id, category, key})));
        ++counts[sensitivity];
        fields.push_back(
            {{"category", category}, {"key", key}, {"value", value.reveal()}, {"sensitivity", sensitivity}});
    }
    active_context["owner_info"] = {{"total_fields", fields.size()},
                                    {"public_fields", counts["public"]},
                                    {"private_fields", counts["private"]},
                                    {"secret_fields", counts["secret"]},
                                    {"fields", std::move(fields)}};
    return success();
}

}  // namespace

void install_memory_hooks() {
    add_context_section(tools_and_owner_section);
    set_embedder({kEmbeddingModel, embeddings});
    set_summary_writer(model_summary);
}

}  // namespace zorvs::backend::chat
