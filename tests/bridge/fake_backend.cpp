// A scriptable stand-in for the backend, used only by the bridge's tests and
// benchmark. Its control files live in the directory it was started from
// (the directory of argv[0]):
//   config.json   optional: {"no_ready": bool, "ready_delay_ms": n, "version_exit": n,
//                 "replies": {"<command>": [reply, ...]}}; each request of a scripted
//                 command takes the next reply, the last one repeating. A reply is
//                 {"result": value} or {"error": text}.
//   children.log  one JSON line per start: pid, argv, environment
//   stdin.log     one JSON line per line read on standard input
// Behaviour comes from the command of each request (see handle()).
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

fs::path control_dir;
json config = json::object();
std::mutex out_mutex;
bool logging = true;

void append_line(const fs::path& file, const std::string& line) {
    if (!logging) return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string whole = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, whole.data(), whole.size());
    ::close(fd);
}

void write_out(const std::string& line) {
    std::lock_guard lock(out_mutex);
    const std::string whole = line + "\n";
    const char* p = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) _exit(4);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void write_err(const std::string& line) {
    const std::string whole = line + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, whole.data(), whole.size());
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

json echo(const std::string& id, const std::vector<std::string>& args, bool persistent) {
    json result = {{"args", args}};
    if (persistent) result["id"] = id;
    else result["mode"] = "oneshot";
    return result;
}

// The reply config.json scripts for the next request of `command`, or null.
const json* next_scripted_reply(const std::string& command) {
    static std::mutex mutex;
    static std::map<std::string, std::size_t> taken;
    const auto replies = config.find("replies");
    if (replies == config.end() || !replies->is_object()) return nullptr;
    const auto list = replies->find(command);
    if (list == replies->end() || !list->is_array() || list->empty()) return nullptr;
    std::lock_guard lock(mutex);
    std::size_t& index = taken[command];
    const json* reply = &(*list)[std::min(index, list->size() - 1)];
    ++index;
    return reply;
}

// Persistent mode: answers one request. Runs on its own thread, so a slow
// request never holds up a quick one and replies come back out of order.
void handle(const json& request) {
    const std::string id = request.value("id", "");
    const std::string command = request.value("command", "");
    const auto args = request.value("args", std::vector<std::string>{});
    const auto reply = [&](const json& result) { write_out(json{{"id", id}, {"result", result}}.dump()); };

    if (command == "echo") return reply(echo(id, args, true));
    if (command == "sleep") {
        sleep_ms(args.empty() ? 0 : std::stol(args[0]));
        return reply(echo(id, args, true));
    }
    if (command == "error") return write_out(json{{"id", id}, {"error", args.empty() ? "" : args[0]}}.dump());
    if (command == "error-null") return write_out(json{{"id", id}, {"error", nullptr}, {"result", 1}}.dump());
    if (command == "missing") return write_out(json{{"id", id}}.dump());
    if (command == "crash") _exit(3);
    if (command == "crash-once") {
        const fs::path marker = control_dir / args.at(0);
        if (!fs::exists(marker)) {
            std::ofstream(marker) << "crashed\n";
            _exit(3);
        }
        return reply(echo(id, args, true));
    }
    if (command == "stream") {
        write_out(json{{"id", id}, {"stream", "chain_state_event"}, {"data", {{"n", 1}}}}.dump());
        write_out(json{{"id", id}, {"stream", "tool_call"}, {"data", {{"tool", "x"}}}}.dump());
        write_out(json{{"id", id}, {"stream", "tool_call"}}.dump());  // no data: dropped
        write_out(json{{"id", id}, {"stream", "tts-stream-end"}, {"data", {{"full_text", "hi"}}}}.dump());
        return reply("done");
    }
    if (command == "stderr-flood") {
        // Far more than a pipe holds, none of it valid UTF-8.
        const std::string junk(1000, '\xff');
        for (int i = 0; i < 300; ++i) write_err(junk);
        return reply("flooded");
    }
    if (command == "stream-orphan") {
        write_out(json{{"id", "req_0"}, {"stream", "orphan-event"}, {"data", 7}}.dump());
        return reply("done");
    }
    if (command == "garbage") {
        write_out("this is not json");
        write_out("[1,2]");
        write_out("   ");
        write_out("");
        write_out(R"({"ready":false})");
        write_out(R"({"id":7,"result":1})");
        write_out(json{{"id", "req_0"}, {"result", "nobody waits"}}.dump());
        // Past the range of a double: unreadable, so this is not the reply.
        write_out(R"({"id":")" + id + R"(","result":1e400})");
        write_out("-1e400");
        write_out(json{{"id", id}, {"stream", 5}, {"result", 1}}.dump());  // a reply: stream is not a string
        return;
    }
    if (const json* scripted = next_scripted_reply(command)) {
        json line = *scripted;
        line["id"] = id;
        return write_out(line.dump());
    }
    write_out(json{{"id", id}, {"error", "unknown command " + command}}.dump());
}

int run_server() {
    if (config.value("no_ready", false)) {
        // Stays silent but alive, as a backend stuck in its start-up would.
    } else {
        sleep_ms(config.value("ready_delay_ms", 0));
        write_out(R"({"ready":true})");
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        append_line(control_dir / "stdin.log", json{{"pid", ::getpid()}, {"line", line}}.dump());
        json request;
        try {
            request = json::parse(line);
        } catch (...) {
            continue;
        }
        if (request.value("id", "") == "shutdown") return 0;
        if (config.value("no_ready", false)) continue;
        std::thread(handle, request).detach();
    }
    return 0;
}

// One-shot mode: the secrets line first, then the command.
int run_once(const std::string& command, const std::vector<std::string>& args) {
    std::string secrets;
    std::getline(std::cin, secrets);
    append_line(control_dir / "stdin.log", json{{"pid", ::getpid()}, {"line", secrets}}.dump());
    const auto print = [](const json& value) {
        std::cout << value.dump() << "\n";
        std::cout.flush();
    };
    if (command == "echo") return print(echo("", args, false)), 0;
    // The persistent run it follows already crashed on it.
    if (command == "crash-once") return print(echo("", args, false)), 0;
    if (command == "sleep") {
        sleep_ms(args.empty() ? 0 : std::stol(args[0]));
        return print(echo("", args, false)), 0;
    }
    if (command == "error") {
        write_err(args.empty() ? "" : args[0]);
        return 1;
    }
    if (command == "crash") _exit(3);
    if (command == "progress") {
        std::cout << "loading...\n";
        return print(echo("", args, false)), 0;
    }
    if (command == "overflow")
        return std::cout << R"({"n":1e400})"
                         << "\n",
               0;
    if (command == "stream") {
        write_err(R"(__TOOL_EVENT__{"tool":"y"})");
        write_err("plain line");
        write_err("__TOOL_EVENT__not json");
        write_err("__tool_event__{\"tool\":\"lower\"}");
        return print(json{{"mode", "oneshot"}}), 0;
    }
    write_err("unknown command " + command);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    control_dir = fs::path(arguments[0]).parent_path();
    if (std::ifstream in(control_dir / "config.json"); in) {
        try {
            in >> config;
        } catch (...) {
            config = json::object();
        }
    }
    logging = config.value("log", true);
    json env = json::array();
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    append_line(control_dir / "children.log", json{{"pid", ::getpid()}, {"argv", arguments}, {"env", env}}.dump());

    if (argc >= 2 && arguments[1] == "--version") {
        std::cout << "fake-backend 1.0.0\n";
        std::cerr << "version run\n";
        return config.value("version_exit", 0);
    }
    if (argc == 2 && arguments[1] == "server") return run_server();
    if (argc >= 2) return run_once(arguments[1], std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    return 2;
}
