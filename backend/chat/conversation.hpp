// What one chat exchange is made of: the Zorv's model and provider, the prompt
// built for it, the tools it may call, and the registry of replies under way
// that cancel-stream reaches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "llm/llm.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::chat {

using nlohmann::json;

// The model a Zorv answers with now and its provider: a lock wins over an
// override, which wins over the record's own model.
struct ZorvModel {
    std::string provider;
    std::string model;
};
Result<ZorvModel> current_zorv_model(Database& db, const json& record);

// "openai:gpt-4o" names its provider; a local model's own colon ("llama3.2:1b") does not.
ZorvModel split_model_name(const std::string& text, const std::string& fallback_provider);

// The endpoint with the account's stored key for cloud providers.
Result<llm::Endpoint> endpoint_with_key(const Settings& settings, const Session& session, const std::string& provider);

struct Prompt {
    std::string system;
    std::vector<llm::Message> history;  // the open session's exchanges, oldest first
    json sections;                      // what went in, for the previews
};

// Genesis prompt, owner information (its secret fields only when the model
// runs on this computer), the recent session and the recalls for `message`.
Result<Prompt> build_prompt(const Settings& settings, const Session& session, const std::string& zorv_id,
                            const json& record, bool local_model, const std::string& message);

// The tools this backend really runs: searching the Zorv's own memory and the clock.
const std::vector<llm::Tool>& offered_tools();
// Runs one tool call; the result object always has `success`.
json run_tool(const Session& session, const std::string& zorv_id, const llm::ToolCall& call);
// What a tool call is doing, for the ACTION block's `action`.
std::string describe_tool_call(const llm::ToolCall& call);

// The ACTION blocks one reply wrote. A reply that fails must leave nothing
// behind: unless keep() is called, the blocks are deleted again when this
// goes out of scope. Kept tool calls count towards the Zorv's skills.
class ReplyActions {
public:
    ReplyActions(Session& session, std::string zorv_id, const Request& request)
        : session_(session), zorv_id_(std::move(zorv_id)), request_(request) {}
    ~ReplyActions();
    ReplyActions(const ReplyActions&) = delete;
    ReplyActions& operator=(const ReplyActions&) = delete;
    void written(std::int64_t block_number, std::string tool_name);
    void completed();  // the newest written call did its work
    void keep();

private:
    struct Written {
        std::int64_t block_number;
        std::string tool_name;
        bool completed;
    };
    Session& session_;
    std::string zorv_id_;
    const Request& request_;
    std::vector<Written> blocks_;
    bool kept_ = false;
};

// A reply's model calls with the tool rounds between them: each call is
// recorded as an ACTION block and streamed as "tool_call" lines carrying
// `speaker_id`. The model's text arrives through call.on_token into `streamed`;
// a model failure is `model_error`, not an error.
struct ToolRounds {
    llm::Usage usage;
    json tool_records = json::array();  // the finished calls, as the reply lists them
    bool cancelled = false;
    std::optional<std::string> model_error;
};
Result<ToolRounds> answer_with_tools(Session& session, const std::string& zorv_id, const std::string& model_name,
                                     llm::ChatCall& call, const Request& request,
                                     std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& cancel,
                                     const std::string& streamed, ReplyActions& actions);

// Lends the memory chain the local server's embeddings for recall and the
// Zorv's model for session summaries.
void install_memory_hooks();

// Domains above this one learn of every exchange once it is stored (the
// relationship with the owner counts it). Observers register at start-up; one
// that fails is reported on standard error and does not undo the exchange.
using ExchangeObserver = std::function<Status(const Session& session, const std::string& zorv_id)>;
void add_exchange_observer(ExchangeObserver observer);
void notify_exchange_stored(const Session& session, const std::string& zorv_id);

// One reply under way, as cancel-stream finds it.
struct ActiveReply {
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> spoken_characters{0};
    std::string password_digest;  // keyed hash: a cancel must carry the same password
};

// A streamed reply already stored while the user may still be listening to it:
// an interruption that comes now trims the stored text to what was heard.
struct FinishedReply {
    std::int64_t block_number = 0;
    std::string response;  // as stored
    std::string password_digest;
};

// What one cancel-stream reached.
struct CancelOutcome {
    int stopped = 0;                        // replies under way that were stopped
    bool refused = false;                   // replies were found but the password differs
    std::optional<FinishedReply> finished;  // the newest stored reply, taken out
};

class ActiveReplies {
public:
    static ActiveReplies& instance();
    // A new reply is the newest: an earlier stored one can no longer be interrupted.
    std::shared_ptr<ActiveReply> begin(const std::string& user_id, const std::string& zorv_id,
                                       const SecretString* password);
    void end(const std::string& user_id, const std::string& zorv_id, const std::shared_ptr<ActiveReply>& reply);
    // Ends a reply whose text is stored. When a cancel reached it after its text
    // was settled, gives the spoken count so the caller trims at once; otherwise
    // keeps `finished` for a later cancel.
    std::optional<std::int64_t> finish(const std::string& user_id, const std::string& zorv_id,
                                       const std::shared_ptr<ActiveReply>& reply, FinishedReply finished);
    CancelOutcome cancel(const std::string& user_id, const std::string& zorv_id, const SecretString* password,
                         std::int64_t spoken_characters);
    static std::string digest(const SecretString* password);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<ActiveReply>>> replies_;
    std::map<std::string, FinishedReply> finished_;
};

// A reply cut short: what was heard of `text`, marked as interrupted.
std::string interrupted_reply(const std::string& text, std::int64_t spoken_characters);

// The first `count` characters of `text`, counted as the page counts them
// (UTF-16 code units), never splitting a character.
std::string heard_prefix(const std::string& text, std::int64_t count);

// Pieces of text ready to be spoken: whole sentences as they complete.
class SentenceSplitter {
public:
    // Appends text; returns the sentences it completed.
    std::vector<std::string> add(const std::string& text);
    // What is left once the reply is over (may be empty).
    std::string rest();
    // Whether text that is not blank waits for its sentence's end.
    bool holds_text() const { return pending_.find_first_not_of(" \t\r\n") != std::string::npos; }

private:
    std::string pending_;
};

}  // namespace zorvs::backend::chat
