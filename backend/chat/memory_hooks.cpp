// What the memory chain asks of the conversation layer: similarity by the
// local model server's embeddings for recall, and a session summary written
// by the Zorv's own model when a session is anchored. Either may be missing
// (no server, no key); the memory chain then falls back on its own.
#include <cmath>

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

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double dot = 0, left = 0, right = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        left += a[i] * a[i];
        right += b[i] * b[i];
    }
    if (left <= 0 || right <= 0) return 0.0;
    return std::max(0.0, dot / (std::sqrt(left) * std::sqrt(right)));
}

std::optional<std::vector<double>> embedding_similarity(const std::string& query, const std::vector<std::string>& texts) {
    if (texts.empty()) return std::vector<double>();
    std::vector<std::string> inputs;
    inputs.reserve(texts.size() + 1);
    inputs.push_back(query);
    inputs.insert(inputs.end(), texts.begin(), texts.end());
    auto vectors = llm::embed(Settings::from_environment(), kEmbeddingModel, inputs, kEmbeddingTimeoutSeconds);
    if (!vectors) return std::nullopt;
    std::vector<double> scores;
    scores.reserve(texts.size());
    for (std::size_t i = 1; i < vectors.value().size(); ++i) scores.push_back(cosine(vectors.value()[0], vectors.value()[i]));
    return scores;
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
    set_semantic_scorer(embedding_similarity);
    set_summary_writer(model_summary);
}

}  // namespace zorvs::backend::chat
