// Request bodies in each protocol's own shape.
#include <sodium.h>

#include "llm/llm.hpp"

namespace zorvs::backend::llm {

namespace {

// Translates one ChatCall into the JSON body each protocol expects, and recognises an image's
// media type from its first bytes. request_body picks the builder; each builder walks the messages
// in order and then adds the tools, if there are some. The Ollama and OpenAI builders emit one
// entry per message, while the Anthropic and Gemini ones lift system messages into a field of
// their own and merge neighbours of the same role. The bodies for Ollama, OpenAI and Anthropic ask
// for streaming in a field, the Gemini body does not.
json ollama_body(const ChatCall& call) {
    json messages = json::array();
    for (const Message& message : call.messages) {
        json entry = {{"role", message.role}, {"content", message.content}};
        if (!message.images_base64.empty()) entry["images"] = message.images_base64;
        // Arguments go out as a JSON object here, unlike in openai_body, which sends them as text.
        if (!message.tool_calls.empty()) {
            json calls = json::array();
            for (const ToolCall& tool : message.tool_calls)
                calls.push_back({{"function", {{"name", tool.name}, {"arguments", tool.arguments}}}});
            entry["tool_calls"] = calls;
        }
        // A result is matched to its call by the tool's name, as no call id is sent in this
        // format.
        if (message.role == "tool") entry["tool_name"] = message.tool_name;
        messages.push_back(std::move(entry));
    }
    json body = {{"model", call.model}, {"messages", messages}, {"stream", true}};
    if (!call.tools.empty()) {
        json tools = json::array();
        for (const Tool& tool : call.tools)
            tools.push_back(
                {{"type", "function"},
                 {"function",
                  {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
        body["tools"] = tools;
    }
    return body;
}

json openai_body(const ChatCall& call) {
    json messages = json::array();
    for (const Message& message : call.messages) {
        json entry = {{"role", message.role}};
        // Without images the content is a plain string; with them it must be a list of parts, the
        // text first.
        if (message.images_base64.empty()) {
            entry["content"] = message.content;
        } else {
            json parts = json::array({{{"type", "text"}, {"text", message.content}}});
            // Each image becomes a data URL such as data:image/png;base64,iVBORw0K. The media type
            // belongs to the message, so all its images share it.
            for (const std::string& image : message.images_base64)
                parts.push_back({{"type", "image_url"},
                                 {"image_url", {{"url", "data:" + message.image_media_type + ";base64," + image}}}});
            entry["content"] = parts;
        }
        if (!message.tool_calls.empty()) {
            json calls = json::array();
            // This protocol wants the arguments as JSON text, hence dump(): the object {"a":1} is
            // sent as a string holding those characters. The id has to match the tool_call_id of
            // the tool message that answers the call.
            for (const ToolCall& tool : message.tool_calls)
                calls.push_back({{"id", tool.id},
                                 {"type", "function"},
                                 {"function", {{"name", tool.name}, {"arguments", tool.arguments.dump()}}}});
            entry["tool_calls"] = calls;
        }
        if (message.role == "tool") entry["tool_call_id"] = message.tool_call_id;
        messages.push_back(std::move(entry));
    }
    // include_usage makes the server add the chunk from which feed_openai takes the token counts;
    // without it a streamed reply brings none.
    json body = {{"model", call.model},
                 {"messages", messages},
                 {"stream", true},
                 {"stream_options", {{"include_usage", true}}}};
    if (!call.tools.empty()) {
        json tools = json::array();
        for (const Tool& tool : call.tools)
            tools.push_back(
                {{"type", "function"},
                 {"function",
                  {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
        body["tools"] = tools;
    }
    return body;
}

json anthropic_body(const ChatCall& call) {
    std::string system;
    json messages = json::array();
    for (const Message& message : call.messages) {
        // System text has its own top-level field in this API. Several system messages are joined
        // by a blank line, "A" and "B" giving "A\n\nB", wherever they stood in the conversation.
        if (message.role == "system") {
            system += (system.empty() ? "" : "\n\n") + message.content;
            continue;
        }
        json content = json::array();
        // Tool results travel in user turns, so each role other than assistant maps to user.
        std::string role = message.role == "assistant" ? "assistant" : "user";
        if (message.role == "tool") {
            content.push_back(
                {{"type", "tool_result"}, {"tool_use_id", message.tool_call_id}, {"content", message.content}});
        } else {
            for (const std::string& image : message.images_base64)
                content.push_back(
                    {{"type", "image"},
                     {"source", {{"type", "base64"}, {"media_type", message.image_media_type}, {"data", image}}}});
            // The API rejects empty text blocks, and an assistant message that only calls tools
            // has no text.
            if (!message.content.empty()) content.push_back({{"type", "text"}, {"text", message.content}});
            for (const ToolCall& tool : message.tool_calls)
                content.push_back(
                    {{"type", "tool_use"}, {"id", tool.id}, {"name", tool.name}, {"input", tool.arguments}});
        }
        // The API wants turns to alternate: several tool results form one user turn.
        if (!messages.empty() && messages.back()["role"] == role) {
            // An assistant turn with two calls followed by two tool messages gives one user turn
            // with two tool_result blocks; a user message right after them joins it too. The parts
            // are moved out, so content is not used again.
            for (auto& part : content) messages.back()["content"].push_back(std::move(part));
        } else {
            messages.push_back({{"role", role}, {"content", content}});
        }
    }
    // max_tokens is mandatory in this API; a reply that reaches 4096 tokens is ended there.
    json body = {{"model", call.model}, {"max_tokens", 4096}, {"messages", messages}, {"stream", true}};
    if (!system.empty()) body["system"] = system;
    if (!call.tools.empty()) {
        json tools = json::array();
        // Tools are listed without the "function" wrapper, and their schema is named input_schema.
        for (const Tool& tool : call.tools)
            tools.push_back(
                {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
        body["tools"] = tools;
    }
    return body;
}

json gemini_body(const ChatCall& call) {
    std::string system;
    json contents = json::array();
    for (const Message& message : call.messages) {
        // Handled as in anthropic_body: the texts are joined and sent outside the conversation as
        // systemInstruction.
        if (message.role == "system") {
            system += (system.empty() ? "" : "\n\n") + message.content;
            continue;
        }
        json parts = json::array();
        // Gemini calls the assistant "model"; tool results count as user turns.
        const std::string role = message.role == "assistant" ? "model" : "user";
        // The result is tied to its call by name, and the response must be an object, so the text
        // is wrapped in a "content" member.
        if (message.role == "tool") {
            parts.push_back(
                {{"functionResponse", {{"name", message.tool_name}, {"response", {{"content", message.content}}}}}});
        } else {
            if (!message.content.empty()) parts.push_back({{"text", message.content}});
            for (const std::string& image : message.images_base64)
                parts.push_back({{"inline_data", {{"mime_type", message.image_media_type}, {"data", image}}}});
            for (const ToolCall& tool : message.tool_calls)
                parts.push_back({{"functionCall", {{"name", tool.name}, {"args", tool.arguments}}}});
        }
        // Neighbouring messages of one role become one turn, which keeps the results of several
        // calls together.
        if (!contents.empty() && contents.back()["role"] == role) {
            for (auto& part : parts) contents.back()["parts"].push_back(std::move(part));
        } else {
            contents.push_back({{"role", role}, {"parts", parts}});
        }
    }
    json body = {{"contents", contents}};
    // json::array forces a list; nested braces alone could be read as an object or an array
    // depending on what they hold.
    if (!system.empty()) body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
    if (!call.tools.empty()) {
        json declarations = json::array();
        for (const Tool& tool : call.tools)
            declarations.push_back(
                {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}});
        // One tools entry carries all the declarations, rather than one entry per tool.
        body["tools"] = json::array({{{"functionDeclarations", declarations}}});
    }
    return body;
}

}  // namespace

json request_body(Protocol protocol, const ChatCall& call) {
    switch (protocol) {
        case Protocol::ollama: return ollama_body(call);
        case Protocol::openai: return openai_body(call);
        case Protocol::anthropic: return anthropic_body(call);
        case Protocol::gemini: return gemini_body(call);
    }
    // Reached only with a value outside the enum.
    return json::object();
}

std::string sniff_image_media_type(std::string_view base64_text) {
    // Sixteen characters decode to twelve bytes: enough for every signature here.
    const std::string head(base64_text.substr(0, 16));
    unsigned char bytes[12] = {};
    std::size_t length = 0;
    // The unpadded form suits a full head of sixteen characters. A shorter image may end in "=",
    // as in "/9j/4A==", which only the second call accepts. Text that fits neither form, a data
    // URL prefix for instance, is reported as image/png.
    if (sodium_base642bin(bytes, sizeof bytes, head.data(), head.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 &&
        sodium_base642bin(bytes, sizeof bytes, head.data(), head.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return "image/png";
    const auto starts = [&](std::string_view signature) {
        // The decoded length is checked first, so the zero bytes left after a short input are not
        // compared. For example, "/9j/" decodes to FF D8 FF, three bytes, just enough for JPEG.
        return length >= signature.size() &&
               std::string_view(reinterpret_cast<char*>(bytes), signature.size()) == signature;
    };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF8")) return "image/gif";
    // RIFF is a container for sound and video too; the format name sits in bytes 8 to 11, which is
    // why twelve decoded bytes are needed.
    if (starts("RIFF") && length >= 12 && std::string_view(reinterpret_cast<char*>(bytes) + 8, 4) == "WEBP")
        return "image/webp";
    return "image/png";
}

}  // namespace zorvs::backend::llm
