// What the memory chain asks of the conversation layer: similarity by the
// local model server's embeddings for recall, and a session summary written
// by the Zorv's own model when a session is anchored. Either may be missing
// (no server, no key); the memory chain then falls back on its own.
#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "memory/chain_store.hpp"
#include "memory/recall.hpp"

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

}  // namespace

void install_memory_hooks() {
    set_embedder({kEmbeddingModel, embeddings});
    set_summary_writer(model_summary);
}

}  // namespace zorvs::backend::chat
