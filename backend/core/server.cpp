#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/modes.hpp"
#include "core/output.hpp"

namespace zorvs::backend {

namespace {

void log_line(const std::string& text) { std::fprintf(stderr, "[BACKEND] %s\n", text.c_str()); }

// Secret texts inside the parsed line are wiped once copied out.
void wipe_json_strings(json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        wipe_memory(text.data(), text.capacity());
    } else if (value.is_structured()) {
        for (auto& element : value) wipe_json_strings(element);
    }
}

struct Decoded {
    Request request;
    std::string error;  // set when the line has an id but is otherwise unusable
};

// Reads one request line. Returns nothing for lines that cannot be answered
// (no id to answer to).
std::optional<Decoded> decode_request(json& value) {
    if (!value.is_object()) {
        log_line("Ignoring a line that is not a JSON object");
        return std::nullopt;
    }
    auto id = value.find("id");
    if (id == value.end() || !id->is_string()) {
        log_line("Ignoring a request without a string id");
        return std::nullopt;
    }
    Decoded decoded;
    decoded.request.id = id->get<std::string>();
    auto command = value.find("command");
    if (command == value.end() || !command->is_string()) {
        decoded.error = "Request has no command";
        return decoded;
    }
    decoded.request.command = command->get<std::string>();
    if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
        if (!args->is_array()) {
            decoded.error = "Request args must be an array of strings";
            return decoded;
        }
        for (const auto& arg : *args) {
            if (!arg.is_string()) {
                decoded.error = "Request args must be an array of strings";
                return decoded;
            }
            decoded.request.args.push_back(arg.get<std::string>());
        }
    }
    if (auto secrets = value.find("secrets"); secrets != value.end() && !secrets->is_null()) {
        if (!secrets->is_object()) {
            decoded.error = "Request secrets must be an object of strings";
            return decoded;
        }
        for (auto entry = secrets->begin(); entry != secrets->end(); ++entry) {
            if (!entry.value().is_string()) {
                decoded.error = "Request secrets must be an object of strings";
                return decoded;
            }
            decoded.request.secrets.emplace(entry.key(), SecretString(entry.value().get<std::string>()));
        }
    }
    return decoded;
}

class InFlight {
public:
    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

void serve(const CommandRegistry& registry, const Context& context, LineWriter& writer, Request request) {
    const std::string id = request.id;
    request.stream = [&writer, id](const std::string& stream, const json& data) {
        writer.write_line(to_line(json{{"id", id}, {"stream", stream}, {"data", data}}));
    };
    Result<json> result = dispatch(registry, context, request);
    if (result.ok()) {
        writer.write_line(to_line(json{{"id", id}, {"result", std::move(result).value()}}));
    } else {
        writer.write_line(to_line(json{{"id", id}, {"error", result.error()}}));
    }
}

}  // namespace

int run_server(const CommandRegistry& registry, const Context& context, RequestLog& log, std::istream& input,
               int output_fd) {
    LineWriter writer(output_fd);
    InFlight in_flight;
    writer.write_line(to_line(json{{"ready", true}}));

    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        json value = json::parse(line, nullptr, false);
        wipe_memory(line.data(), line.capacity());
        if (value.is_discarded()) {
            log_line("Ignoring a line that is not valid JSON");
            continue;
        }
        if (value.is_object() && value.value("command", json()).is_string() &&
            value["command"].get<std::string>() == "shutdown") {
            break;
        }
        std::optional<Decoded> decoded = decode_request(value);
        wipe_json_strings(value);
        if (!decoded) continue;
        if (!decoded->error.empty()) {
            writer.write_line(to_line(json{{"id", decoded->request.id}, {"error", decoded->error}}));
            continue;
        }
        log.record(decoded->request, "server");

        // A thread per request: a long request must never keep a short one
        // (a cancel, a poll) waiting behind it.
        auto request = std::make_shared<Request>(std::move(decoded->request));
        in_flight.begin();
        try {
            std::thread([&registry, &context, &writer, &in_flight, request]() mutable {
                serve(registry, context, writer, std::move(*request));
                request.reset();
                in_flight.end();
            }).detach();
        } catch (const std::system_error&) {
            // Out of threads: serve it here rather than drop it.
            serve(registry, context, writer, std::move(*request));
            in_flight.end();
        }
    }
    in_flight.wait_idle();
    return 0;
}

}  // namespace zorvs::backend
