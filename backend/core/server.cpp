#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "core/after_reply.hpp"
#include "core/line_reader.hpp"
#include "core/modes.hpp"
#include "core/output.hpp"
#include "core/request_reader.hpp"
#include "core/worker_pool.hpp"

namespace zorvs::backend {

namespace {

// Idle workers kept for the next burst; the extras a burst of long requests
// started end after this long without work.
constexpr std::size_t kept_workers = 4;
constexpr std::chrono::seconds idle_retirement{30};

// Requests that answer at once and must not wait behind long ones: a cancel,
// the watchers and the polls of running jobs.
WorkerPool::Lane lane_of(const std::string& command) {
    const auto ends_with = [&](std::string_view end) {
        return command.size() >= end.size() && command.compare(command.size() - end.size(), end.size(), end) == 0;
    };
    if (command == "cancel-stream" || command == "watch-events" || command == "stop-watch-events")
        return WorkerPool::Lane::quick;
    if ((command.rfind("get-", 0) == 0 && ends_with("-progress")) ||
        (command.rfind("check-", 0) == 0 && ends_with("-status")))
        return WorkerPool::Lane::quick;
    return WorkerPool::Lane::general;
}

void log_line(const std::string& text) { std::fprintf(stderr, "[BACKEND] %s\n", text.c_str()); }

// The reply may carry secrets of its own (a revealed key); its text goes once written.
void write_wiped(LineWriter& writer, std::string line) {
    writer.write_line(line);
    wipe_memory(line.data(), line.capacity());
}

// Every string in the value zeroed before it is freed (without recursion).
void wipe_strings(json& value) {
    std::vector<json*> pending{&value};
    while (!pending.empty()) {
        json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            std::string& text = node->get_ref<std::string&>();
            wipe_memory(text.data(), text.capacity());
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
}

void write_reply(LineWriter& writer, const std::string& id, Result<json> result) {
    try {
        if (result.ok()) {
            // A reply may hold a model's answer, decrypted blocks or a revealed key.
            json line = {{"id", id}, {"result", std::move(result).value()}};
            write_wiped(writer, to_line(line));
            wipe_strings(line);
        } else {
            write_wiped(writer, to_line(json{{"id", id}, {"error", result.error()}}));
        }
    } catch (const std::exception& error) {
        // Out of memory while building the line: the request still gets its one reply.
        writer.write_line(to_line(json{{"id", id}, {"error", std::string("Internal error: ") + error.what()}}));
    }
}

// Runs on a worker: the request's stream lines, then its one reply, all from
// this thread. Only the work it left for after its reply may still send a
// line on its id (a chain event), which the bridge hands to the page as it
// does any line of a request it no longer waits on.
void serve(const CommandRegistry& registry, const Context& context, LineWriter& writer, Request& request) {
    request.stream = [&writer, &request](const std::string& stream, const json& data) {
        write_wiped(writer, to_line(json{{"id", request.id}, {"stream", stream}, {"data", data}}));
    };
    Result<json> result = dispatch_before_reply(registry, context, request);
    request.secrets.clear();
    // Arguments carry chat text and owner fields as well.
    for (std::string& arg : request.args) wipe_memory(arg.data(), arg.capacity());
    mark_after_reply(request);
    write_reply(writer, request.id, std::move(result));
    note_reply_written();
    run_after_reply(request);
}

}  // namespace

int run_server(const CommandRegistry& registry, const Context& context, RequestLog& log, int input_fd, int output_fd) {
    LineWriter writer(output_fd);
    writer.write_line(to_line(json{{"ready", true}}));
    {
        // Declared after the writer: every request ends before the writer goes.
        WorkerPool pool(kept_workers, idle_retirement);
        LineReader reader(input_fd);
        while (std::optional<std::string_view> text = reader.next()) {
            RequestLine line = read_request_line(*text);
            // The next call wipes the line's bytes; nothing below reads them.
            if (line.kind == LineKind::blank) continue;
            if (line.kind == LineKind::unreadable) {
                log_line(line.reason);
                continue;
            }
            if (line.kind == LineKind::shutdown) break;
            if (line.kind == LineKind::refused) {
                write_reply(writer, line.request.id, fail(line.reason));
                continue;
            }
            const std::string id = line.request.id;
            try {
                log.record(line.request, "server");
                const WorkerPool::Lane lane = lane_of(line.request.command);
                auto request = std::make_shared<Request>(std::move(line.request));
                pool.submit([&registry, &context, &writer, request] { serve(registry, context, writer, *request); },
                            lane);
            } catch (const std::exception& error) {
                // Out of memory, in practice: the request is answered, the loop goes on.
                write_reply(writer, id, fail(std::string("Internal error: ") + error.what()));
            }
        }
    }
    return 0;
}

}  // namespace zorvs::backend
