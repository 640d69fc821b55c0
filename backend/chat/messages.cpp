// Chat with one Zorv: send-message and send-message-streaming share one path
// (the streaming one also sends the reply's tokens and spoken sentences as
// stream lines, all before its result), cancel-stream and analyze-image.
#include <cctype>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <variant>

#include "core/deadline.hpp"
#include "core/secret.hpp"
#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "chat/resends.hpp"
#include "core/args.hpp"
#include "chat/register.hpp"
#include "core/registry.hpp"
#include "core/test_points.hpp"
#include "core/text.hpp"
#include "memory/chain_store.hpp"
#include "memory/recall.hpp"
#include "skills/skills.hpp"
#include "storage/clock.hpp"
#include "storage/session.hpp"
#include "voice/speech.hpp"

namespace zorvs::backend {

namespace {

constexpr int kMaxToolRounds = 4;
// The bridge gives a send 300 s; every model call of one reply shares what is
// left of it, so the result line still gets out in time.
constexpr std::chrono::seconds kReplyBudget{285};
// A base64 image file larger than this is no chat attachment.
constexpr std::uintmax_t kMaxImageFile = 32 * 1024 * 1024;

}  // namespace

namespace chat {

ReplyActions::~ReplyActions() {
    if (kept_) return;
    // Newest first, so the session's numbering closes up as it was.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        auto removed = delete_session_block(session_, zorv_id_, it->block_number, std::nullopt, &request_);
        if (!removed)
            std::fprintf(stderr, "[chat] could not remove a failed reply's block: %s\n", removed.error().c_str());
    }
}

void ReplyActions::written(std::int64_t block_number, std::string tool_name) {
    blocks_.push_back({block_number, std::move(tool_name), false});
}

void ReplyActions::completed() {
    if (!blocks_.empty()) blocks_.back().completed = true;
}

void ReplyActions::keep() {
    if (kept_) return;
    kept_ = true;
    // A tool that did its work trains the skill it belongs to.
    for (const Written& block : blocks_) {
        if (block.completed)
            skills::award_tool_use(*session_.db, zorv_id_, block.tool_name, std::to_string(block.block_number),
                                   request_);
    }
}

Result<ToolRounds> answer_with_tools(Session& session, const std::string& zorv_id, const std::string& model_name,
                                     llm::ChatCall& call, const Request& request,
                                     std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& cancel,
                                     const std::string& streamed, ReplyActions& actions) {
    ToolRounds out;
    for (int round = 0;; ++round) {
        // Text before a tool call and the answer after it are two paragraphs of one reply.
        if (round > 0 && !streamed.empty() && !std::isspace(static_cast<unsigned char>(streamed.back())))
            call.on_token("\n\n");
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        call.timeout_seconds = std::max<long>(5, static_cast<long>(left.count()));
        auto answer = llm::chat(call);
        // Many local models take no tools at all; they answer without them.
        if (!answer && !call.tools.empty() && answer.error().find("does not support tools") != std::string::npos) {
            call.tools.clear();
            answer = llm::chat(call);
        }
        if (!answer) {
            out.model_error = answer.error();
            return out;
        }
        llm::ChatReply& reply = answer.value();
        out.usage.input_tokens += reply.usage.input_tokens;
        out.usage.output_tokens += reply.usage.output_tokens;
        if (reply.cancelled || cancel.load()) {
            out.cancelled = true;
            return out;
        }
        if (reply.tool_calls.empty() || round + 1 >= kMaxToolRounds) return out;
        llm::Message asked("assistant", reply.text);
        asked.tool_calls = reply.tool_calls;
        call.messages.push_back(std::move(asked));
        for (const llm::ToolCall& tool : reply.tool_calls) {
            ActionStart start;
            start.action_type = tool.name;
            start.action = describe_tool_call(tool);
            start.parameters = tool.arguments;
            start.metadata.model_used = model_name;
            AppendedBlock block = TRY(begin_action(session, zorv_id, start, &request));
            actions.written(block.block_number, tool.name);
            json event = {{"speaker_id", zorv_id},        {"action_type", tool.name},
                          {"timestamp", block.timestamp}, {"block_number", block.block_number},
                          {"status", "in_progress"},      {"parameters", tool.arguments}};
            request.emit("tool_call", event);
            json result = tool.arguments_too_large
                              ? json{{"success", false}, {"error", "The tool call's arguments are too large"}}
                              : run_tool(session, zorv_id, tool);
            const std::string status = result.value("success", false) ? "completed" : "failed";
            TRY(complete_action(session, zorv_id, block.block_number, result, status, &request));
            if (status == "completed") actions.completed();
            event["status"] = status;
            event["result"] = result;
            request.emit("tool_call", event);
            event.erase("speaker_id");
            out.tool_records.push_back(event);
            llm::Message answer_message{"tool", result.dump()};
            answer_message.tool_call_id = tool.id;
            answer_message.tool_name = tool.name;
            call.messages.push_back(std::move(answer_message));
        }
    }
}

}  // namespace chat

namespace {

using chat::ActiveReplies;

json failed_reply(const std::string& zorv_id, const std::string& error) {
    return json{{"success", false}, {"zorv_id", zorv_id}, {"error", error}};
}

// Unregisters the reply from cancel-stream's reach on every way out.
struct ReplyRegistration {
    std::string user_id, zorv_id;
    std::shared_ptr<chat::ActiveReply> reply;
    ReplyRegistration(std::string user, std::string zorv, const SecretString* password)
        : user_id(std::move(user)),
          zorv_id(std::move(zorv)),
          reply(ActiveReplies::instance().begin(user_id, zorv_id, password)) {}
    ~ReplyRegistration() { ActiveReplies::instance().end(user_id, zorv_id, reply); }
    ReplyRegistration(const ReplyRegistration&) = delete;
    ReplyRegistration& operator=(const ReplyRegistration&) = delete;
};

// The request's own connection is not shared across threads: the speech
// thread reads the voice library and provider keys through one of its own.
Result<Session> speech_session(const Settings& settings, const Session& session) {
    Session copy;
    copy.user_id = session.user_id;
    copy.paths = session.paths;
    copy.db = TRY(open_account_database(settings, session.user_id));
    copy.key = TRY(GuardedKey::allocate(session.key.size()));
    std::memcpy(copy.key.writable(), session.key.data(), session.key.size());
    copy.key.seal();
    copy.key_salt = session.key_salt;
    copy.key_verifier = session.key_verifier;
    return copy;
}

// The spoken side of a streamed reply: each sentence becomes a WAV file and a
// "tts-audio-ready" line. Synthesis runs on a thread of its own, so tokens keep
// flowing while a sentence is spoken. A chunk goes out as soon as it is made
// and it is known whether another follows (any text after its sentence, or the
// reply's end), so that the last one carries is_final without waiting for a
// further sentence.
class Speech {
public:
    Speech(const Request& request, const Settings& settings, const Session& session, const std::string& zorv_id,
           std::string voice, const std::atomic<bool>& cancel)
        : request_(request),
          settings_(settings),
          session_(session),
          zorv_id_(zorv_id),
          voice_(std::move(voice)),
          cancel_(cancel) {}
    ~Speech() { stop(); }
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    void sentence(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        queue_.push_back(std::move(text));
        ++queued_;
        changed_.notify_all();
    }
    // Text that is not blank came after the sentences queued so far.
    void more_text() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (followed_ == queued_) return;
        followed_ = queued_;
        changed_.notify_all();
    }
    // The reply is whole: speaks what is left and waits until every chunk is out.
    void finish(const std::string& rest) {
        if (!rest.empty()) sentence(rest);
        end(false);
    }
    // No chunk goes out after this returns.
    void stop() { end(true); }
    std::int64_t chunks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    void end(bool abandon) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            if (abandon) abandoned_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }

    bool stopped() const { return abandoned_ || cancel_.load(); }

    void run() {
        struct WipeOnExit {
            ~WipeOnExit() { wipe_stack_below(); }  // the spoken sentences went through here
        } wipe;
        // Speaking is part of the request: its calls share the request's time.
        const DeadlineScope scope(request_.deadline);
        // A thread's entry: nothing may be thrown out of it.
        try {
            std::size_t index = 0;
            std::unique_lock<std::mutex> lock(mutex_);
            while (true) {
                changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
                if (queue_.empty() || stopped()) return;
                std::string text = std::move(queue_.front());
                queue_.pop_front();
                ++index;
                lock.unlock();
                json line = speak(text, index);
                lock.lock();
                while (followed_ < index && !ended_ && !stopped()) changed_.wait_for(lock, kFollowWait);
                // A stop while it was being made: the user no longer hears this reply.
                if (stopped()) return;
                line["is_final"] = followed_ < index && queue_.empty();
                ++sent_;
                request_.emit("tts-audio-ready", line);
            }
        } catch (...) {
        }
    }

    json speak(const std::string& text, std::size_t index) {
        json line = {{"chunk_index", index},
                     {"sentence_text", text},
                     {"is_final", false},
                     {"audio_path", ""},
                     {"error", nullptr}};
        if (!account_ && account_error_.empty()) {
            auto opened = speech_session(settings_, session_);
            if (opened) account_ = std::move(opened).value();
            else account_error_ = opened.error();
        }
        if (!directory_ && directory_error_.empty()) {
            auto made = zorv_speech_directory(session_, zorv_id_);
            if (made) directory_ = made.value();
            else directory_error_ = made.error();
            stem_ = new_speech_stem();
        }
        if (!directory_) {
            line["error"] = directory_error_;
        } else if (!account_) {
            line["error"] = account_error_;
        } else {
            const auto path = speech_chunk_path(*directory_, stem_, index);
            const SpeechAccount account{settings_, *account_};
            auto spoken = synthesize(text, voice_, path, &account);
            if (spoken) line["audio_path"] = path.string();
            else line["error"] = spoken.error();
        }
        return line;
    }

    // A stop (the cancel flag) is not signalled to this thread: it looks again this often.
    static constexpr std::chrono::milliseconds kFollowWait{50};

    const Request& request_;
    const Settings& settings_;
    const Session& session_;
    const std::string& zorv_id_;
    std::string voice_;
    const std::atomic<bool>& cancel_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::size_t followed_ = 0;
    std::int64_t sent_ = 0;
    bool ended_ = false;
    bool abandoned_ = false;
    std::thread worker_;
    // Touched by the speech thread only.
    std::optional<Session> account_;
    std::string account_error_;
    std::optional<std::filesystem::path> directory_;
    std::string directory_error_;
    std::string stem_;
};

struct Opened {
    Session session;
    json record;
    chat::ZorvModel model;
};

// The account, the Zorv and its model; a missing Zorv or unusable model is a
// reply with success false, a wrong password an error.
Result<std::variant<Opened, json>> open_conversation(const Context& context, const Request& request,
                                                     const std::string& user_id, const std::string& zorv_id) {
    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    if (!TRY(zorv_exists(*session.db, zorv_id)))
        return std::variant<Opened, json>(failed_reply(zorv_id, kZorvNotFound));
    open_recall_copy_ahead(session, zorv_id);  // the reply's prompt recalls
    json record = TRY(load_zorv_record(session, zorv_id));
    auto model = chat::current_zorv_model(*session.db, record);
    if (!model) return std::variant<Opened, json>(failed_reply(zorv_id, model.error()));
    return std::variant<Opened, json>(Opened{std::move(session), std::move(record), std::move(model).value()});
}

std::string record_text(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<json> send(const Context& context, const Request& request, bool streaming) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    const std::string& message = args.positional(2);
    const auto started = std::chrono::steady_clock::now();
    // Registered before the slow password check, so an early cancel is not lost.
    ReplyRegistration registration(user_id, zorv_id, request.secret("password"));
    const std::atomic<bool>& cancel = registration.reply->cancel;

    auto opened_or_reply = TRY(open_conversation(context, request, user_id, zorv_id));
    if (auto* reply = std::get_if<json>(&opened_or_reply)) return *reply;
    Opened& opened = std::get<Opened>(opened_or_reply);
    Session& session = opened.session;
    if (blank(message)) return failed_reply(zorv_id, "Message must not be empty");
    // A resend of a send whose exchange is stored: the first run's answer, no second model call.
    if (auto earlier = TRY(chat::earlier_send_answer(session, request.request_key));
        earlier && earlier->value("zorv_id", std::string()) == zorv_id) {
        if (streaming) request.emit("tts-stream-end", json{{"full_text", earlier->value("response", std::string())}});
        return *earlier;
    }

    auto endpoint = chat::endpoint_with_key(context.settings, session, opened.model.provider);
    if (!endpoint) return failed_reply(zorv_id, endpoint.error());
    const bool local = llm::is_local(endpoint.value());
    chat::Prompt prompt = TRY(chat::build_prompt(context.settings, session, zorv_id, opened.record, local, message));

    llm::ChatCall call;
    call.endpoint = std::move(endpoint).value();
    call.model = opened.model.model;
    call.tools = chat::offered_tools();
    call.cancel = &cancel;
    call.messages.push_back({"system", std::move(prompt.system)});
    for (auto& turn : prompt.history) call.messages.push_back(std::move(turn));
    call.messages.push_back({"user", message});

    std::string streamed;
    // The prompt holds decrypted memory and the reply the model's words: both
    // zeroed when the request is done with them, however it ends.
    struct WipeOnReturn {
        llm::ChatCall& call;
        std::string& streamed;
        ~WipeOnReturn() {
            for (llm::Message& message : call.messages) wipe_memory(message.content.data(), message.content.capacity());
            wipe_memory(streamed.data(), streamed.capacity());
        }
    } wipe_on_return{call, streamed};
    chat::SentenceSplitter sentences;
    Speech speech(request, context.settings, session, zorv_id, record_text(opened.record, "voice_model"), cancel);
    if (streaming) {
        call.on_token = [&](const std::string& token) {
            // Called from inside libcurl: nothing may be thrown through it.
            try {
                streamed += token;
                request.emit("tts-text-token", json{{"token", token}});
                for (std::string& sentence : sentences.add(token)) speech.sentence(std::move(sentence));
                if (sentences.holds_text()) speech.more_text();
            } catch (...) {
            }
        };
    } else {
        call.on_token = [&](const std::string& token) {
            try {
                streamed += token;
            } catch (...) {
            }
        };
    }

    chat::ReplyActions actions(session, zorv_id, request);
    const auto answered = TRY(chat::answer_with_tools(session, zorv_id, opened.model.model, call, request,
                                                      started + kReplyBudget, cancel, streamed, actions));
    if (answered.cancelled || answered.model_error) speech.stop();
    if (answered.model_error) {
        if (streaming) request.emit("tts-stream-end", json{{"full_text", ""}});
        return failed_reply(zorv_id, *answered.model_error);
    }
    const llm::Usage& usage = answered.usage;
    const json& tool_records = answered.tool_records;
    bool cancelled = answered.cancelled;

    std::string response;
    if (cancelled) {
        // What the user heard is what the Zorv said; the rest was never delivered.
        response = chat::interrupted_reply(streamed, registration.reply->spoken_characters.load());
    } else {
        response = streamed;
        if (blank(response)) {
            speech.stop();
            if (streaming) request.emit("tts-stream-end", json{{"full_text", ""}});
            return failed_reply(zorv_id, "The model returned an empty reply");
        }
        if (streaming) speech.finish(sentences.rest());
    }

    Exchange exchange;
    exchange.user_message = message;
    exchange.response = response;
    exchange.reply.model_used = opened.model.model;
    exchange.reply.input_tokens = usage.input_tokens;
    exchange.reply.output_tokens = usage.output_tokens;
    exchange.reply.total_tokens = usage.input_tokens + usage.output_tokens;
    exchange.extra = json{{"provider", opened.model.provider}};
    if (cancelled) exchange.extra["interrupted"] = true;
    exchange.auto_anchor = AutoAnchor::after_reply;
    const auto answer_for = [&](const ExchangeResult& stored) {
        return json{{"success", true},
                    {"zorv_id", zorv_id},
                    {"zorv_name", record_text(opened.record, "name")},
                    {"message", message},
                    {"response", response},
                    {"timestamp", stored.reply.timestamp},
                    {"block_number", stored.reply.block_number},
                    {"current_model", opened.model.model},
                    {"current_provider", opened.model.provider},
                    {"error", nullptr},
                    {"streaming", streaming},
                    {"total_chunks", speech.chunks()},
                    {"interrupted", cancelled},
                    {"usage",
                     {{"input_tokens", usage.input_tokens},
                      {"output_tokens", usage.output_tokens},
                      {"total_tokens", usage.input_tokens + usage.output_tokens}}},
                    {"tool_calls", tool_records}};
    };
    // The answer is stored with the exchange, so a resend finds both or neither.
    exchange.within_transaction = [&](Database& db, const ExchangeResult& stored) {
        return chat::remember_send_answer(db, session.key, request.request_key, zorv_id, answer_for(stored));
    };
    ExchangeResult stored = TRY(append_exchange(session, zorv_id, exchange, &request));
    actions.keep();
    test_point("send-message-stored");
    if (streaming && !cancelled) {
        // The user may stop the speech of a reply whose text is complete: a
        // stop that came while it was being stored trims it now, a later one
        // through cancel-stream.
        const auto late = ActiveReplies::instance().finish(user_id, zorv_id, registration.reply,
                                                           chat::FinishedReply{stored.reply.block_number, response,
                                                                               registration.reply->password_digest});
        if (late) {
            const std::string heard = chat::interrupted_reply(streamed, *late);
            if (TRY(replace_newest_reply(session, zorv_id, stored.reply.block_number, response, heard, &request))) {
                response = heard;
                cancelled = true;
            }
        }
    }

    if (streaming) request.emit("tts-stream-end", json{{"full_text", response}});
    json result = answer_for(stored);
    // The observers' bookkeeping, an anchor the session is due for and closing
    // the account's database (a checkpoint may run then) wait until the user
    // has the reply; a later request for the account waits for the first two,
    // not for the embeddings, which nothing read right after depends on.
    const std::string account = session.user_id;
    auto kept = std::make_shared<Session>(std::move(session));
    request.after_reply(account, [kept, zorv_id] { chat::notify_exchange_stored(*kept, zorv_id); });
    anchor_after_reply(request, kept, zorv_id, ChatKind::individual);
    request.after_reply(std::string(), [kept, zorv_id] { (void)backfill_embeddings(*kept, zorv_id); });
    return result;
}

Result<json> cancel_stream(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& spoken_text = args.positional(2);
    std::int64_t spoken = 0;
    try {
        std::size_t used = 0;
        spoken = std::stoll(spoken_text, &used);
        if (used != spoken_text.size()) return fail("Spoken characters must be a whole number");
    } catch (...) {
        return fail("Spoken characters must be a whole number");
    }
    // Answered at once for a reply under way: the password is compared with
    // the one the reply was sent with, not run through the slow key derivation.
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    const chat::CancelOutcome outcome = ActiveReplies::instance().cancel(user_id, zorv_id, request.secret("password"),
                                                                         std::max<std::int64_t>(spoken, 0));
    if (outcome.stopped == 0 && outcome.refused) return fail(kInvalidPassword);
    bool trimmed = false;
    if (outcome.finished) {
        // The reply was stored before the user stopped listening: keep what was heard.
        Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
        trimmed = TRY(
            replace_newest_reply(session, zorv_id, outcome.finished->block_number, outcome.finished->response,
                                 chat::interrupted_reply(outcome.finished->response, std::max<std::int64_t>(spoken, 0)),
                                 &request));
    }
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"cancelled", outcome.stopped > 0 || trimmed},
                {"spoken_chars", spoken}};
}

Result<std::string> read_image_file(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("Could not read the image file: " + error.message());
    if (size > kMaxImageFile) return fail("The image is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Could not read the image file");
    std::ostringstream text;
    text << in.rdbuf();
    std::string data = text.str();
    // The file holds the base64 text itself; white space around it is no part of it.
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r' || data.back() == ' ')) data.pop_back();
    if (data.empty()) return fail("The image file is empty");
    for (char c : data) {
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
        if (!valid) return fail("The image is not base64 text");
    }
    return data;
}

Result<json> analyze_image(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 4));
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    // Read before anything slow: the native side removes the file once we answer.
    auto image = read_image_file(args.positional(2));
    auto opened_or_reply = TRY(open_conversation(context, request, user_id, zorv_id));
    if (auto* reply = std::get_if<json>(&opened_or_reply)) return *reply;
    if (!image) return failed_reply(zorv_id, image.error());
    Opened& opened = std::get<Opened>(opened_or_reply);
    auto endpoint = chat::endpoint_with_key(context.settings, opened.session, opened.model.provider);
    if (!endpoint) return failed_reply(zorv_id, endpoint.error());

    llm::ChatCall call;
    call.endpoint = std::move(endpoint).value();
    call.model = opened.model.model;
    const std::string name = record_text(opened.record, "name");
    call.messages.push_back({"system", "You are " + (name.empty() ? std::string("a Zorv") : name) +
                                           ". Describe the image you are shown, in your own voice, accurately and "
                                           "without inventing details."});
    llm::Message user{"user", blank(args.positional(3)) ? "Describe this image." : args.positional(3)};
    user.image_media_type = llm::sniff_image_media_type(image.value());
    user.images_base64.push_back(std::move(image).value());
    call.messages.push_back(std::move(user));
    auto answer = llm::chat(call);
    if (!answer) return failed_reply(zorv_id, answer.error());
    if (blank(answer.value().text)) return failed_reply(zorv_id, "The model returned an empty description");
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"description", answer.value().text},
                {"error", nullptr},
                {"usage",
                 {{"input_tokens", answer.value().usage.input_tokens},
                  {"output_tokens", answer.value().usage.output_tokens}}}};
}

}  // namespace

void register_chat_message_commands(CommandRegistry& registry) {
    registry.add("send-message", [](const Context& c, const Request& r) { return send(c, r, false); });
    registry.add("send-message-streaming", [](const Context& c, const Request& r) { return send(c, r, true); });
    registry.add("cancel-stream", cancel_stream);
    registry.add("analyze-image", analyze_image);
}

}  // namespace zorvs::backend
