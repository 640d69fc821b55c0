// The group conversation engine: start, continue, inject, lock-in, end,
// get-next-speaker and run-background-turns. Each turn is the speaker's own
// reply (its model, its prompt, its memory) to the conversation so far, and is
// written to that Zorv's session as a group exchange.
#include "chat/group.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "core/args.hpp"
#include "chat/register.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "memory/chain_store.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"

namespace zorvs::backend {

namespace chat {

namespace {

// Works byte by byte on its own copy, so the caller's text stays as it was. The cast to unsigned
// char is needed because std::tolower is undefined for negative values, which bytes above 127
// become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The name as a whole word, any case: "Ada," addresses Ada, "Adam" does not.
bool names(const std::string& lowered_message, const std::string& name) {
    // The message must already be in lower case; just the name is lowered here, so a caller
    // testing many names lowers its message once.
    const std::string wanted = lower(name);
    // An empty text is found at any position, so a speaker without a name could otherwise seem to
    // be addressed.
    if (wanted.empty()) return false;
    // A hit inside a longer word does not end the search. In "adam and ada" the name "ada" is
    // first found at 0, where the "m" after it rules it out, and then at 9, where the message ends
    // and the match counts.
    for (std::size_t at = lowered_message.find(wanted); at != std::string::npos;
         at = lowered_message.find(wanted, at + 1)) {
        const bool starts = at == 0 || !word_char(lowered_message[at - 1]);
        const std::size_t end = at + wanted.size();
        const bool ends = end >= lowered_message.size() || !word_char(lowered_message[end]);
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

// Returns the index of the first participant in list order whose name occurs, not the one named
// first in the message: with Ada at 0 and Bo at 1, "Bo and Ada" gives 0. `current` is skipped so
// that a speaker mentioning itself does not get the turn again; passing participants.size() skips
// nobody.
std::optional<std::size_t> addressed_speaker(const std::vector<GroupSpeaker>& participants, std::size_t current,
                                             const std::string& message) {
    const std::string lowered = lower(message);
    for (std::size_t i = 0; i < participants.size(); ++i)
        if (i != current && names(lowered, participants[i].name)) return i;
    return std::nullopt;
}

// A name in the message wins, otherwise the turn goes round the list: with three participants and
// nobody named, 1 is followed by 2 and 2 by 0. An empty list gives 0, which is no valid index, so
// callers must check for participants before using the result. It also keeps the modulo below from
// dividing by zero.
std::size_t choose_next_speaker(const std::vector<GroupSpeaker>& participants, std::size_t current,
                                const std::string& message) {
    if (participants.empty()) return 0;
    if (const auto addressed = addressed_speaker(participants, current, message)) return *addressed;
    if (current >= participants.size()) return 0;  // nobody has spoken yet
    return (current + 1) % participants.size();
}

}  // namespace chat

namespace {

using chat::GroupSpeaker;

// A turn is answered within the bridge's default 60 s.
constexpr std::chrono::seconds kTurnBudget{50};
// Counted from the last successful lookup, not from the end of a turn, so it has to stay well
// above kTurnBudget.
constexpr std::chrono::minutes kIdleExpiry{30};

// Two locks share this object. `last_used` belongs to the registry's mutex, while the turns,
// participants, counters and undelivered answer belong to `turn_mutex`. `id`, `user_id` and
// `password_digest` are read by the registry without the turn mutex, so they must not change once
// the conversation is added.
struct Conversation {
    std::mutex turn_mutex;  // one turn at a time; the screen may ask again while one runs
    std::string id;
    std::string user_id;
    std::string password_digest;
    std::string mode;
    std::vector<GroupSpeaker> participants;
    // User turns carry "role": "user" and Zorv turns have no "role" at all; the code tells them
    // apart by that. A turn's "turn_number" is its index here, so turns may be appended but not
    // removed or reordered.
    json turns = json::array();  // user and Zorv turns, oldest first
    // The answer to the owner's message, made by inject: the screen shows the
    // turns that continue hands it, so the next continue delivers this one.
    std::optional<json> undelivered_answer;
    // Index into `participants`. It must stay in range whenever that list is not empty, because
    // next_speaker_value and next_speaker use it without a modulo.
    std::size_t next = 0;
    // Counts over the whole conversation and is not reset by a message from the owner, unlike the
    // counter below.
    int zorv_turns = 0;
    int turns_since_owner = 0;  // Zorv turns since the owner's last message
    std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
};

// The conversations that can still be continued, held in this process's memory alone. Its mutex
// covers the map and `last_used` and is held just for the lookup, never for a model call. Handlers
// may take it while holding a turn mutex, so nothing in here may lock a turn mutex, or the two
// could deadlock.
class Conversations {
public:
    static Conversations& instance() {
        static Conversations conversations;
        return conversations;
    }
    void add(const std::shared_ptr<Conversation>& conversation) {
        std::lock_guard lock(mutex_);
        // There is no timer: expired conversations are dropped when another is added or looked up.
        // Sweeping comes before the insert, so a conversation whose first turn took long is not
        // judged here.
        sweep();
        by_id_[conversation->id] = conversation;
    }
    // Someone else's conversation, or one sent with another password, is not found.
    std::shared_ptr<Conversation> find(const std::string& id, const std::string& user_id, const std::string& digest) {
        std::lock_guard lock(mutex_);
        sweep();
        const auto found = by_id_.find(id);
        if (found == by_id_.end() || found->second->user_id != user_id || found->second->password_digest != digest)
            return nullptr;
        // Each successful lookup restarts the idle period, even for a request that merely asks who
        // speaks next.
        found->second->last_used = std::chrono::steady_clock::now();
        return found->second;
    }
    // Drops the registry's reference only. A request that already holds the shared_ptr keeps the
    // conversation and its mutex alive until it is done.
    void remove(const std::string& id) {
        std::lock_guard lock(mutex_);
        by_id_.erase(id);
    }

private:
    void sweep() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = by_id_.begin(); it != by_id_.end();) {
            // erase returns the iterator after the removed entry; advancing the erased one would
            // be undefined. An expired conversation still in use by a request lives on through
            // that request's shared_ptr.
            if (now - it->second->last_used > kIdleExpiry) it = by_id_.erase(it);
            else ++it;
        }
    }
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Conversation>> by_id_;
};

// 24 hexadecimal digits make 96 random bits, so ids are not checked for duplicates. Taking the
// remainder by 16 keeps the low four bits of each draw.
std::string new_conversation_id() {
    std::random_device random;
    static const char* hex = "0123456789abcdef";
    std::string id = "group_";
    for (int i = 0; i < 24; ++i) id += hex[random() % 16];
    return id;
}

// A missing key, or a value that is not text, gives an empty string instead of an exception.
std::string text_of(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Ids keep their order, lose the spaces and tabs around them, and appear once: "a, b,,a" gives a
// and b. The order matters because it becomes the speaking order.
std::vector<std::string> split_ids(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    // `<=` lets the last piece be handled even when it is empty. For "a," the second pass starts
    // at 2, the size of the text, where substr gives an empty piece that is skipped; start then
    // becomes 3 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string id = text.substr(start, end - start);
        const auto first = id.find_first_not_of(" \t");
        const auto last = id.find_last_not_of(" \t");
        id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

// Either a JSON array of ids or a comma-separated list.
Result<std::vector<std::string>> parse_id_list(const std::string& text) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value. That is
    // the normal case for a comma-separated list.
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        // A leading bracket shows that an array was meant, so broken JSON is refused instead of
        // being split into odd ids. Other text, even valid JSON such as 123, is treated as a plain
        // list and gives the id "123". Empty text gives an empty list.
        if (!text.empty() && text.front() == '[') return fail("Participant ids must be a JSON array of texts");
        return split_ids(text);
    }
    std::vector<std::string> ids;
    for (const auto& item : parsed) {
        if (!item.is_string()) return fail("Participant ids must be a JSON array of texts");
        if (std::find(ids.begin(), ids.end(), item.get<std::string>()) == ids.end())
            ids.push_back(item.get<std::string>());
    }
    return ids;
}

// The named Zorvs as speakers; a missing one is an error naming it.
Result<std::vector<GroupSpeaker>> load_speakers(Session& session, const std::vector<std::string>& ids) {
    std::vector<GroupSpeaker> speakers;
    for (const auto& id : ids) {
        // The id's form is checked before it is used in a database lookup or put into an error
        // text.
        TRY(check_identifier(id, "zorv_id"));
        if (!TRY(zorv_exists(*session.db, id))) return fail(std::string(kZorvNotFound) + ": " + id);
        const json record = TRY(load_zorv_record(session, id));
        speakers.push_back({id, text_of(record, "name")});
    }
    return speakers;
}

// Each turn becomes "name: message" followed by a blank line, so the whole conversation fits into
// one user message for the model, whoever spoke.
std::string transcript(const Conversation& conversation) {
    std::string text;
    for (const auto& turn : conversation.turns)
        text += turn.value("speaker_name", std::string()) + ": " + turn.value("message", std::string()) + "\n\n";
    return text;
}

// The conversation rests once the Zorvs have had their turns since the owner spoke.
bool out_of_turns(const Conversation& conversation) {
    return conversation.zorv_turns >= chat::kMaxGroupTurns ||
           conversation.turns_since_owner >= chat::kTurnsPerOwnerMessage;
}

// Gives null when nobody is due, either for lack of participants or because a turn limit is
// reached. It reads the counters and `next`, so after a turn it must be called once those are
// updated.
json next_speaker_value(const Conversation& conversation) {
    if (conversation.participants.empty() || out_of_turns(conversation)) return nullptr;
    return conversation.participants[conversation.next].id;
}

// One Zorv turn by the conversation's next speaker, answering everything said
// so far. Called with the conversation's turn mutex held. An anchor the
// speaker's session is due for waits until the request has its reply; the
// session is shared with that work.
Result<json> produce_turn(const Context& context, const Request& request, const std::shared_ptr<Session>& shared,
                          Conversation& conversation, bool skip_tools) {
    Session& session = *shared;
    if (conversation.participants.empty()) return fail("The conversation has no participants");
    // Kept as a number because choose_next_speaker needs the position of the one who just spoke,
    // to leave it out and to move on from it.
    const std::size_t index = conversation.next % conversation.participants.size();
    const GroupSpeaker speaker = conversation.participants[index];
    const json record = TRY(load_zorv_record(session, speaker.id));
    const chat::ZorvModel model = TRY(chat::current_zorv_model(*session.db, record));
    llm::Endpoint endpoint = TRY(chat::endpoint_with_key(context.settings, session, model.provider));
    // Must be worked out before the endpoint is moved into the call below. build_prompt uses it to
    // decide whether the owner's secret fields may go into the prompt.
    const bool local = llm::is_local(endpoint);

    // The newest turn serves twice: as the message that memories are recalled for, and later as
    // the message this reply is stored against.
    const std::string last = conversation.turns.empty() ? std::string()
                                                        : conversation.turns.back().value("message", std::string());
    chat::Prompt prompt = TRY(chat::build_prompt(context.settings, session, speaker.id, record, local, last));
    std::string others;
    for (const auto& participant : conversation.participants) {
        if (participant.id == speaker.id) continue;
        others += (others.empty() ? "" : ", ") + participant.name;
    }
    llm::ChatCall call;
    call.endpoint = std::move(endpoint);
    call.model = model.model;
    if (!skip_tools) call.tools = chat::offered_tools();
    // The order is system prompt, the speaker's own session history, then the group's transcript.
    // The transcript comes last so that the model answers the group and not an older exchange.
    call.messages.push_back({"system", prompt.system + "\n\nYou are " + speaker.name +
                                           ", in a group conversation with your owner and " + others +
                                           ". Speak only for yourself, in your own voice, and keep it brief."});
    for (auto& turn : prompt.history) call.messages.push_back(std::move(turn));
    call.messages.push_back(
        {"user", "The conversation so far:\n\n" + transcript(conversation) + "Your turn, " + speaker.name + "."});

    std::string said;
    // The text is collected in `said`, which answer_with_tools also reads as the text streamed so
    // far, so both must be the same string. An exception, for instance from a failed allocation,
    // is kept from passing out of the callback into the code that streams the reply.
    call.on_token = [&](const std::string& token) {
        try {
            said += token;
        } catch (...) {
        }
    };
    // Nothing sets this flag, and the reply is not registered with ActiveReplies, so cancel-stream
    // does not reach a group turn; the deadline bounds it instead.
    const std::atomic<bool> never{false};
    // From here on, any early return deletes the ACTION blocks this turn wrote, until keep() is
    // called after the reply is stored.
    chat::ReplyActions actions(session, speaker.id, request);
    const auto rounds = TRY(chat::answer_with_tools(session, speaker.id, model.model, call, request,
                                                    std::chrono::steady_clock::now() + kTurnBudget, never, said,
                                                    actions));
    // A model failure arrives inside a successful result, so the TRY above does not catch it and
    // it needs its own check.
    if (rounds.model_error) return fail(*rounds.model_error);
    if (blank(said)) return fail("The model returned an empty reply");

    Exchange exchange;
    exchange.user_message = last;
    // A missing "role" means that a Zorv spoke last. The exchange then names that Zorv as the one
    // who said `user_message`, so this speaker's memory does not credit the owner with it.
    if (!conversation.turns.empty() && conversation.turns.back().value("role", std::string()) != "user") {
        const json& previous = conversation.turns.back();
        exchange.said_by = OtherSpeaker{previous.value("speaker_id", std::string()),
                                        previous.value("speaker_name", std::string())};
    }
    exchange.response = said;
    exchange.conversation_id = conversation.id;
    exchange.chat = ChatKind::group;
    exchange.reply.model_used = model.model;
    exchange.reply.input_tokens = rounds.usage.input_tokens;
    exchange.reply.output_tokens = rounds.usage.output_tokens;
    exchange.reply.total_tokens = rounds.usage.input_tokens + rounds.usage.output_tokens;
    exchange.extra = json{{"provider", model.provider}};
    // Leaves a due anchor out of the append; anchor_after_reply below takes it up with the shared
    // session.
    exchange.auto_anchor = AutoAnchor::after_reply;
    // Storing comes before keep() and before the observers. If it fails, the function returns
    // here, the ACTION blocks are removed, no observer counts the exchange, and the conversation's
    // turns and counters are unchanged, so the same speaker is still next.
    const ExchangeResult stored = TRY(append_exchange(session, speaker.id, exchange, &request));
    actions.keep();
    chat::notify_exchange_stored(session, speaker.id);
    anchor_after_reply(request, shared, speaker.id, ChatKind::group);

    // Both counters must rise before next_speaker_value is called below, or the last permitted
    // turn would still announce a next speaker.
    ++conversation.zorv_turns;
    ++conversation.turns_since_owner;
    // Here the reply itself picks the next speaker. If Ada at 0 says "What do you think, Cy?" and
    // Cy is at 2, Cy follows and Bo at 1 is passed over; with no name in it, Bo would be next.
    conversation.next = chat::choose_next_speaker(conversation.participants, index, said);
    // The number is the array's size before this turn is pushed: the owner's opening message is 0,
    // so the first reply is 1. No "role" is set, which marks this as a Zorv's turn.
    json turn = {{"conversation_id", conversation.id},
                 {"turn_number", static_cast<std::int64_t>(conversation.turns.size())},
                 {"speaker_id", speaker.id},
                 {"speaker_name", speaker.name},
                 {"message", said},
                 {"timestamp", stored.reply.timestamp},
                 {"tool_calls", rounds.tool_records}};
    turn["next_speaker_id"] = next_speaker_value(conversation);
    conversation.turns.push_back(turn);
    return turn;
}

// The session is held by shared_ptr because anchoring work may go on using it after the reply. The
// conversation is held the same way, so its mutex outlives a removal from the registry.
struct Opened {
    std::shared_ptr<Session> session;
    std::shared_ptr<Conversation> conversation;  // null: no such conversation (ended, expired, never)
};

// Unlocks the account first and then looks the conversation up by id, owner and password digest. A
// failed unlock is an error, whereas an unknown conversation is a null pointer, so each command
// can choose its own answer for it. The turn mutex is not taken here; callers lock it before
// touching the turns.
Result<Opened> open_conversation(const Context& context, const Request& request, const std::string& user_id,
                                 const std::string& conversation_id) {
    TRY(check_identifier(conversation_id, "conversation_id"));
    auto session = std::make_shared<Session>(
        TRY(unlock_account(context.settings, user_id, request.secret("password"))));
    auto conversation = Conversations::instance().find(conversation_id, user_id,
                                                       chat::ActiveReplies::digest(request.secret("password")));
    return Opened{std::move(session), std::move(conversation)};
}

Result<json> start(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 4));
    const std::string& user_id = args.positional(0);
    const std::string& prompt = args.positional(2);
    const auto shared = std::make_shared<Session>(
        TRY(unlock_account(context.settings, user_id, request.secret("password"))));
    Session& session = *shared;
    const auto ids = split_ids(args.positional(1));
    if (ids.empty()) return json{{"success", false}, {"error", "No Zorvs were named for the conversation"}};
    if (blank(prompt)) return json{{"success", false}, {"error", "Message must not be empty"}};
    // Checked by hand and not with TRY, so that a missing Zorv gives the screen a "success": false
    // answer instead of failing the command.
    auto speakers = load_speakers(session, ids);
    if (!speakers) return json{{"success", false}, {"error", speakers.error()}};

    auto conversation = std::make_shared<Conversation>();
    conversation->id = new_conversation_id();
    conversation->user_id = user_id;
    conversation->password_digest = chat::ActiveReplies::digest(request.secret("password"));
    conversation->mode = args.positional(3).empty() ? "discussion" : args.positional(3);
    conversation->participants = std::move(speakers).value();
    // Passing the list's size as the current speaker means that nobody has spoken: a Zorv named in
    // the prompt opens, otherwise the first in the list does.
    conversation->next = chat::choose_next_speaker(conversation->participants, conversation->participants.size(),
                                                   prompt);
    // The prompt has to be a turn before produce_turn runs, since the transcript and the message
    // being answered are both taken from the turns.
    conversation->turns.push_back({{"conversation_id", conversation->id},
                                   {"turn_number", 0},
                                   {"speaker_id", user_id},
                                   {"speaker_name", "User"},
                                   {"role", "user"},
                                   {"message", prompt},
                                   {"timestamp", now_unix()}});
    // No other request can find the conversation yet, but it can as soon as add() has run. Holding
    // the lock to the end protects the participants read for the answer below.
    std::lock_guard lock(conversation->turn_mutex);
    auto first = produce_turn(context, request, shared, *conversation, false);
    if (!first) return json{{"success", false}, {"error", first.error()}};
    // Added only after the first turn succeeded, so a failed start leaves no conversation behind
    // to continue.
    Conversations::instance().add(conversation);
    json participants = json::array();
    for (const auto& p : conversation->participants) participants.push_back({{"zorv_id", p.id}, {"name", p.name}});
    return json{{"success", true},
                {"conversation_id", conversation->id},
                {"mode", conversation->mode},
                {"participants", participants},
                {"first_response", first.value()}};
}

// A new participant list from the screen replaces the old one; the next
// speaker stays the same Zorv when it still takes part.
Status update_participants(Session& session, Conversation& conversation, const std::string& list) {
    const auto ids = TRY(parse_id_list(list));
    // An empty list means no change, so a conversation cannot lose all its participants this way.
    if (ids.empty()) return success();
    // The new speakers are all loaded before anything is changed; one unknown id returns an error
    // and leaves the old list and `next` in place.
    std::vector<GroupSpeaker> speakers = TRY(load_speakers(session, ids));
    const std::string next_id = conversation.participants.empty()
                                    ? std::string()
                                    : conversation.participants[conversation.next % conversation.participants.size()].id;
    conversation.participants = std::move(speakers);
    // The index is found again by id, because positions shift. With Ada, Bo, Cy and Cy next at 2,
    // the new list Cy, Ada moves `next` to 0. If the Zorv is gone, the first in the new list is
    // next.
    conversation.next = 0;
    for (std::size_t i = 0; i < conversation.participants.size(); ++i)
        if (conversation.participants[i].id == next_id) conversation.next = i;
    return success();
}

// Answers null both when the conversation is not found and when it rests, so null tells the screen
// that no turn follows.
Result<json> continue_conversation(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3, {}, 1));
    const bool skip_tools = TRY(parse_bool_text(args.positional(2), "skip_tools"));
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json(nullptr);
    Conversation& conversation = *opened.conversation;
    // Waits for a turn still being made. A continue that arrives during an inject therefore sees
    // the finished answer below and does not start a second turn.
    std::lock_guard lock(conversation.turn_mutex);
    if (!args.positional(3).empty()) TRY(update_participants(*opened.session, conversation, args.positional(3)));
    // Checked before the turn limits, because this turn has already been made and counted. It is
    // cleared on delivery, so the next continue produces a new turn.
    if (conversation.undelivered_answer) {
        json answer = std::move(*conversation.undelivered_answer);
        conversation.undelivered_answer.reset();
        return answer;
    }
    if (out_of_turns(conversation)) return json(nullptr);
    return produce_turn(context, request, opened.session, conversation, skip_tools);
}

Result<json> inject(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& message = args.positional(2);
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json{{"success", false}, {"error", "Conversation not found"}};
    if (blank(message)) return json{{"success", false}, {"error", "Message must not be empty"}};
    Conversation& conversation = *opened.conversation;
    std::lock_guard lock(conversation.turn_mutex);
    json user_turn = {{"conversation_id", conversation.id},
                      {"turn_number", static_cast<std::int64_t>(conversation.turns.size())},
                      {"speaker_id", conversation.user_id},
                      {"speaker_name", "User"},
                      {"role", "user"},
                      {"message", message},
                      {"timestamp", now_unix()}};
    // Added before the answer is made, so that the transcript ends with it. If the model then
    // fails, the message stays in the conversation and is returned beside the error; the next turn
    // will see it.
    conversation.turns.push_back(user_turn);
    conversation.turns_since_owner = 0;
    // The owner may turn to one Zorv by name; that one answers.
    if (const auto addressed = chat::addressed_speaker(conversation.participants, conversation.participants.size(),
                                                       message))
        conversation.next = *addressed;
    // The answer counts even past the turn limit: the owner asked for it.
    auto answer = produce_turn(context, request, opened.session, conversation, false);
    if (!answer) return json{{"success", false}, {"user_message", user_turn}, {"error", answer.error()}};
    conversation.undelivered_answer = answer.value();
    return json{{"success", true}, {"user_message", user_turn}, {"zorv_response", answer.value()}};
}

// Marks the Zorv turn with the given timestamp as locked. The mark is set on the conversation's
// turn in memory; the exchange stored in the speaker's session is not touched.
Result<json> lock_in(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    std::int64_t timestamp = 0;
    try {
        std::size_t used = 0;
        timestamp = std::stoll(args.positional(2), &used);
        // stoll stops at the first character that is no digit: "12ab" gives 12 with 2 characters
        // used out of 4, and is refused here. Empty text and numbers out of range throw and end in
        // the catch below.
        if (used != args.positional(2).size()) return fail("Timestamp must be a whole number");
    } catch (...) {
        return fail("Timestamp must be a whole number");
    }
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json{{"success", false}, {"error", "Conversation not found"}};
    Conversation& conversation = *opened.conversation;
    std::lock_guard lock(conversation.turn_mutex);
    if (const auto list = args.flag("--participant-ids"))
        TRY(update_participants(*opened.session, conversation, *list));
    // Taken by reference so that the mark lands in the stored turn. User turns are skipped even
    // when their timestamp matches, and the oldest match wins if two replies share one.
    for (auto& turn : conversation.turns) {
        if (turn.value("role", std::string()) == "user" || turn.value("timestamp", std::int64_t{0}) != timestamp)
            continue;
        turn["locked"] = true;
        return json{{"success", true},
                    {"conversation_id", conversation.id},
                    {"turn_number", turn["turn_number"]},
                    {"speaker_id", turn["speaker_id"]}};
    }
    return json{{"success", false}, {"error", "No turn with that timestamp"}};
}

Result<json> end(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const bool anchor = TRY(parse_bool_text(args.positional(2), "anchor"));
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json{{"success", false}, {"error", "Conversation not found"}};
    Conversation& conversation = *opened.conversation;
    std::lock_guard lock(conversation.turn_mutex);
    // Removed before the anchoring, which may take a while, so that new requests no longer find
    // the conversation. `opened` still holds it, which keeps the locked mutex valid until this
    // function returns.
    Conversations::instance().remove(conversation.id);
    json anchored = json::object();
    if (anchor) {
        for (const auto& participant : conversation.participants) {
            // A participant with an empty session, for instance one that never got a turn, has
            // nothing to anchor and is left out of "anchors".
            if (TRY(session_length(*opened.session->db, participant.id)) == 0) continue;
            anchored[participant.id] = TRY(anchor_session(*opened.session, participant.id, &request));
        }
    }
    return json{{"success", true},
                {"conversation_id", conversation.id},
                {"anchored", anchor},
                {"anchors", anchored},
                {"turns", conversation.zorv_turns}};
}

Result<json> next_speaker(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json(nullptr);
    Conversation& conversation = *opened.conversation;
    std::lock_guard lock(conversation.turn_mutex);
    // Takes no turn and changes no counter. The null check also guards the index below, since a
    // null id covers the case of no participants.
    const json id = next_speaker_value(conversation);
    if (id.is_null()) return json(nullptr);
    return json{{"conversation_id", conversation.id},
                {"next_speaker_id", id},
                {"next_speaker_name", conversation.participants[conversation.next].name}};
}

// One turn from each participant not excluded, in order.
Result<json> background_turns(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const auto excluded = TRY(parse_id_list(args.positional(2)));
    Opened opened = TRY(open_conversation(context, request, args.positional(0), args.positional(1)));
    if (!opened.conversation) return json{{"success", false}, {"error", "Conversation not found"}};
    Conversation& conversation = *opened.conversation;
    std::lock_guard lock(conversation.turn_mutex);
    json turns = json::array();
    const auto speakers = conversation.participants;
    // The limits are tested again before each turn because produce_turn raises the counters. With
    // two turns left and four participants, none excluded, the first two speak and the loop ends.
    for (std::size_t i = 0; i < speakers.size() && !out_of_turns(conversation); ++i) {
        if (std::find(excluded.begin(), excluded.end(), speakers[i].id) != excluded.end()) continue;
        // Overrides the speaker the previous reply chose, so the list order holds here even if a
        // reply names someone else. After the loop, `next` is what the last turn chose.
        conversation.next = i;
        // A failed turn ends the request with its error; turns made before it are already stored
        // and stay in the conversation.
        turns.push_back(TRY(produce_turn(context, request, opened.session, conversation, false)));
    }
    return json{{"success", true}, {"conversation_id", conversation.id}, {"turns", turns}};
}

}  // namespace

// The commands answer an unknown conversation in two ways: continue and get-next-speaker give
// null, while inject, lock-in, end and run-background-turns give "success": false with a text.
void register_group_commands(CommandRegistry& registry) {
    registry.add("start-multi-zorv-conversation", start);
    registry.add("continue-multi-zorv-conversation", continue_conversation);
    registry.add("inject-multi-zorv-user-message", inject);
    registry.add("lock-in-multi-zorv-response", lock_in);
    registry.add("end-multi-zorv-conversation", end);
    registry.add("get-next-speaker", next_speaker);
    registry.add("run-background-turns", background_turns);
}

}  // namespace zorvs::backend
