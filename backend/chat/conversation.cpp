/*
 * Supports a chat exchange from start to end: it settles which model and endpoint answer, tracks
 * replies under way so that they can be cancelled, cuts a reply to what was heard, splits streamed
 * text into sentences, and tells observers when an exchange is stored. ActiveReplies is shared by
 * the whole process and guarded by one mutex. A reply enters it through begin and leaves through
 * finish or end; cancel may come in between, or after finish while the finished record is still
 * held.
 */
#include "chat/conversation.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/text.hpp"
#include "models/catalogue.hpp"
#include "storage/crypto.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::chat {

namespace {

const char* const kCloudProviders[] = {"openai",     "anthropic", "google",  "deepseek",
                                       "perplexity", "venice",    "nanogpt", "ollama"};

// Gives an empty string when the value is not an object, the key is absent or its value is not a
// string, so callers test only for empty.
std::string text_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Tries the clearest sign first: a known provider before the first colon, then the catalogue, then
// a remaining colon, then the fallback. "ollama:llama3.2:3b" splits at its first colon into
// "ollama" and "llama3.2:3b", while "llama3.2:3b" has no provider prefix and keeps its full name.
ZorvModel split_model_name(const std::string& text, const std::string& fallback_provider) {
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string prefix = text.substr(0, colon);
        for (const char* provider : kCloudProviders) {
            if (prefix == provider) return {prefix, text.substr(colon + 1)};
        }
    }
    // The card changes the model alone, so the record's provider may be the
    // old model's: a model the cloud catalogue lists names its own provider,
    // and a tagged name ("llama3.2:3b") is the local server's.
    if (auto provider = cloud_provider_of(text)) return {*provider, text};
    if (colon != std::string::npos) return {"ollama", text};
    return {fallback_provider, text};
}

// The model comes from the lock if there is one, else from the override, else from the record. A
// lock without a locked_to value counts as no lock, and without a row in model_state the record's
// model stands.
Result<ZorvModel> current_zorv_model(Database& db, const json& record) {
    const std::string provider = text_member(record, "ai_provider");
    std::string model = text_member(record, "ai_model");
    auto select = TRY(db.prepare("SELECT override_model, locked, locked_to FROM model_state WHERE zorv_id = ?"));
    select.bind(1, text_member(record, "zorv_id"));
    if (TRY(select.step())) {
        const auto locked_to = select.optional_text(2);
        const auto override_model = select.optional_text(0);
        if (select.integer(1) != 0 && locked_to) model = *locked_to;
        else if (override_model) model = *override_model;
    }
    if (model.empty()) return fail("The Zorv has no model to answer with");
    return split_model_name(model, provider.empty() ? "ollama" : provider);
}

Result<llm::Endpoint> endpoint_with_key(const Settings& settings, const Session& session, const std::string& provider) {
    llm::Endpoint endpoint = TRY(llm::endpoint_for(settings, provider));
    // A local endpoint needs no key, so it returns before the database is asked.
    if (llm::is_local(endpoint)) return endpoint;
    auto select = TRY(session.db->prepare("SELECT sealed FROM api_keys WHERE provider = ?"));
    // Both the lookup and the label below use the endpoint's own provider name, not the caller's
    // argument, so the two agree.
    select.bind(1, endpoint.provider);
    if (!TRY(select.step())) return fail("No API key saved for " + endpoint.label);
    endpoint.api_key = TRY(decrypt_secret(session.key, select.blob(0), make_label("api_key", {endpoint.provider})));
    return endpoint;
}

// ---- replies under way ---------------------------------------------------------------

ActiveReplies& ActiveReplies::instance() {
    static ActiveReplies replies;
    return replies;
}

// A keyed hash of the password, always crypto_generichash_BYTES long, so that replies can be
// matched to a password without holding it. No password and an empty one give the same digest.
std::string ActiveReplies::digest(const SecretString* password) {
    // A key of this process only: the digest means nothing outside it.
    static const auto key = [] {
        std::array<unsigned char, crypto_generichash_KEYBYTES> bytes{};
        randombytes_buf(bytes.data(), bytes.size());
        return bytes;
    }();
    const std::string& text = password != nullptr ? password->reveal() : std::string();
    std::string out(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data(), key.size());
    return out;
}

static std::string reply_key(const std::string& user_id, const std::string& zorv_id) {
    // The line break keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    return user_id + '\n' + zorv_id;
}

std::shared_ptr<ActiveReply> ActiveReplies::begin(const std::string& user_id, const std::string& zorv_id,
                                                  const SecretString* password) {
    auto reply = std::make_shared<ActiveReply>();
    // Set before the reply joins the list, so cancel never compares against a missing digest.
    reply->password_digest = digest(password);
    std::lock_guard lock(mutex_);
    const std::string key = reply_key(user_id, zorv_id);
    // A new reply makes the previous finished one unreachable, so a cancel from now on concerns
    // the new one.
    finished_.erase(key);
    replies_[key].push_back(reply);
    return reply;
}

// Takes the reply off the list and settles whether it was cancelled: the result is the number of
// characters spoken, or nothing when it ran to its end. `finished` must already carry its password
// digest in full length, since cancel compares it later.
std::optional<std::int64_t> ActiveReplies::finish(const std::string& user_id, const std::string& zorv_id,
                                                  const std::shared_ptr<ActiveReply>& reply, FinishedReply finished) {
    // cancel takes the same lock, so it comes either before this, and its flag is seen below, or
    // after, and it finds the finished record.
    std::lock_guard lock(mutex_);
    const std::string key = reply_key(user_id, zorv_id);
    if (const auto found = replies_.find(key); found != replies_.end()) {
        auto& list = found->second;
        list.erase(std::remove(list.begin(), list.end(), reply), list.end());
        if (list.empty()) replies_.erase(found);
    }
    if (reply->cancel.load()) return reply->spoken_characters.load();
    // Only the newest reply may be trimmed: one begun meanwhile wins.
    if (replies_.find(key) == replies_.end()) finished_[key] = std::move(finished);
    return std::nullopt;
}

// Removes a reply without leaving a finished record behind. It does nothing when the reply is
// already gone, so it may follow finish.
void ActiveReplies::end(const std::string& user_id, const std::string& zorv_id,
                        const std::shared_ptr<ActiveReply>& reply) {
    std::lock_guard lock(mutex_);
    const auto found = replies_.find(reply_key(user_id, zorv_id));
    if (found == replies_.end()) return;
    auto& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), reply), list.end());
    if (list.empty()) replies_.erase(found);
}

CancelOutcome ActiveReplies::cancel(const std::string& user_id, const std::string& zorv_id,
                                    const SecretString* password, std::int64_t spoken_characters) {
    const std::string given = digest(password);
    CancelOutcome outcome;
    std::lock_guard lock(mutex_);
    const std::string key = reply_key(user_id, zorv_id);
    if (const auto found = replies_.find(key); found != replies_.end()) {
        for (const auto& reply : found->second) {
            // Several replies can run under one key. One with another password is marked as
            // refused and left running while the rest are still stopped, so an outcome can be both
            // refused and stopped.
            if (sodium_memcmp(reply->password_digest.data(), given.data(), given.size()) != 0) {
                outcome.refused = true;
                continue;
            }
            // The count is stored before the flag, so whoever sees the flag set also reads the
            // right count.
            reply->spoken_characters.store(spoken_characters);
            reply->cancel.store(true);
            ++outcome.stopped;
        }
        return outcome;
    }
    if (const auto finished = finished_.find(key); finished != finished_.end()) {
        if (sodium_memcmp(finished->second.password_digest.data(), given.data(), given.size()) != 0) {
            outcome.refused = true;
            return outcome;
        }
        // Handed out once: the record is moved to the caller and erased, so a second cancel finds
        // nothing to trim.
        outcome.finished = std::move(finished->second);
        finished_.erase(finished);
    }
    return outcome;
}

// Cuts the text to what was heard, drops trailing white space and adds the marker as its own
// paragraph. "Hello there" with 6 characters becomes "Hello", a blank line and the marker; if
// nothing was heard, the marker stands alone.
std::string interrupted_reply(const std::string& text, std::int64_t spoken_characters) {
    std::string heard = heard_prefix(text, spoken_characters);
    while (!heard.empty() &&
           (heard.back() == ' ' || heard.back() == '\n' || heard.back() == '\t' || heard.back() == '\r'))
        heard.pop_back();
    constexpr const char* kInterrupted = "*[interrupted]*";
    if (blank(heard)) return kInterrupted;
    return heard + "\n\n" + kInterrupted;
}

// Counts in UTF-16 units, not bytes, and never cuts a character in two. For "a" followed by a
// four-byte character, a count of 2 gives only "a", since the second needs two units; a count of 3
// gives both.
std::string heard_prefix(const std::string& text, std::int64_t count) {
    if (count <= 0) return {};
    std::int64_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        // The high bits of the first byte tell the length of the UTF-8 sequence. A stray
        // continuation byte counts as one character, so the loop always moves on.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        // A sequence cut off at the end of the text is taken as far as it goes.
        if (at + length > text.size()) length = text.size() - at;
        const std::int64_t width = length == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
        if (units + width > count) break;
        units += width;
        at += length;
    }
    return text.substr(0, at);
}

// ---- sentences ---------------------------------------------------------------------------

std::vector<std::string> SentenceSplitter::add(const std::string& text) {
    // Text arrives in pieces, so an unfinished sentence waits here. After "Hi. It is 3." only
    // "Hi." is returned, because the last full stop has nothing after it yet; adding "14 now." and
    // a line break then gives "It is 3.14 now."
    pending_ += text;
    std::vector<std::string> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const char c = pending_[i];
        bool boundary = c == '\n';
        // A full stop ends a sentence only once the next character shows it is
        // not "3.14" or "e.g.x": it must be white space.
        if ((c == '.' || c == '!' || c == '?') && i + 1 < pending_.size() &&
            (pending_[i + 1] == ' ' || pending_[i + 1] == '\n'))
            boundary = true;
        if (!boundary) continue;
        std::string sentence = pending_.substr(start, i + 1 - start);
        const auto first = sentence.find_first_not_of(" \t\r\n");
        const auto last = sentence.find_last_not_of(" \t\r\n");
        // A stretch of nothing but white space, such as the line break after a full stop, yields
        // no sentence.
        if (first != std::string::npos) sentences.push_back(sentence.substr(first, last - first + 1));
        start = i + 1;
    }
    pending_.erase(0, start);
    return sentences;
}

// Call this when the stream has ended: it returns what never met a boundary, trimmed, and leaves
// the splitter empty for new text.
std::string SentenceSplitter::rest() {
    std::string rest;
    rest.swap(pending_);
    const auto first = rest.find_first_not_of(" \t\r\n");
    const auto last = rest.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
}

namespace {

// Filled at start-up, before any request is served; read-only after.
std::vector<ExchangeObserver>& exchange_observers() {
    static std::vector<ExchangeObserver> observers;
    return observers;
}

}  // namespace

void add_exchange_observer(ExchangeObserver observer) { exchange_observers().push_back(std::move(observer)); }

// Runs the observers one after another, in the order they were added, on the caller's thread. A
// failing one is logged and the next still runs, so the caller never learns of it.
void notify_exchange_stored(const Session& session, const std::string& zorv_id) {
    for (const ExchangeObserver& observer : exchange_observers()) {
        if (auto status = observer(session, zorv_id); !status)
            std::fprintf(stderr, "[chat] an exchange observer failed: %s\n", status.error().c_str());
    }
}

}  // namespace zorvs::backend::chat
