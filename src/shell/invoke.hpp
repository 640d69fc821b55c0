// One call from a page: the command name, its JSON arguments, where it came from,
// and the resolver that answers it exactly once, from any thread.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::shell {

class Resolver {
public:
    // Receives the page's whole reply text; runs on whatever thread answers.
    using Sink = std::function<void(std::string reply_text)>;
    Resolver() = default;
    explicit Resolver(Sink sink);

    // Answers with a JSON value; `compact_json` must already be serialised JSON.
    void resolve_json_text(const std::string& compact_json) const;
    void resolve(const nlohmann::json& value) const;
    void reject(std::string_view message) const;
    // Answers with the value, or rejects with its error text.
    void answer(const Result<nlohmann::json>& result) const;
    void answer_text(const Result<std::string>& compact_json) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    Resolver resolver;

    Invoke() = default;
    Invoke(std::string command_name, nlohmann::json arguments, std::string label, Resolver answer)
        : command(std::move(command_name)),
          args(std::move(arguments)),
          window_label(std::move(label)),
          resolver(std::move(answer)) {}
    Invoke(Invoke&&) = default;
    Invoke& operator=(Invoke&&) = default;
    Invoke(const Invoke&) = default;
    Invoke& operator=(const Invoke&) = default;
    // The arguments may hold a password or a message: wiped once the call is done with them.
    ~Invoke();
};

// The shell's argument reader: the same texts for every command.
std::string missing_argument_error(std::string_view command, std::string_view key);
std::string argument_type_error(std::string_view command, std::string_view key, std::string_view reason);
// "invalid type: string \"x\", expected a boolean" and the like.
std::string describe_type_mismatch(const nlohmann::json& found, std::string_view expected);

enum class ArgKind { Text, Boolean, Integer32, UnsignedInteger32, Integer64, UnsignedInteger64, Float, Any };

// Reads a required argument. Fails with the shell's argument error.
Result<nlohmann::json> read_argument(const Invoke& call, std::string_view key, ArgKind kind);
// Reads an optional argument: absent and null read as nothing.
Result<std::optional<nlohmann::json>> read_optional_argument(const Invoke& call, std::string_view key, ArgKind kind);

Result<std::string> text_argument(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> optional_text_argument(const Invoke& call, std::string_view key);

}  // namespace zorvs::shell
