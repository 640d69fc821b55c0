// The backend's persistent mode fed arbitrary input: every line is decoded as a
// request and served by handlers that read their arguments the way the real
// ones do. Oracle: no crash, and every line written back is one JSON document.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/modes.hpp"
#include "core/registry.hpp"

namespace {

using namespace zorvs::backend;

// "args<positional>" for 0..3 leading positionals, one optional trailing one.
CommandRegistry make_registry() {
    CommandRegistry registry;
    // The handler copies the loop's count, since it outlives the iteration that registered it.
    for (std::size_t positional = 0; positional < 4; ++positional) {
        registry.add("args" + std::to_string(positional),
                     [positional](const Context&, const Request& request) -> Result<json> {
                         auto parsed = ParsedArgs::parse(request.args, positional, {"--force", "--dry-run"}, 1);
                         if (!parsed) return parsed.release_error();
                         json out = json::array();
                         // The parsed count is used, not the captured one, because the optional
                         // trailing argument makes it vary: args2 can yield two or three.
                         for (std::size_t index = 0; index < parsed.value().positional_count(); ++index)
                             out.push_back(parsed.value().positional(index));
                         out.push_back(parsed.value().flag_or("--name", "none"));
                         out.push_back(parsed.value().has_switch("--force"));
                         // A missing --enabled adds nothing to the array, while one whose text is
                         // no boolean ends the request with that error.
                         if (auto enabled = parsed.value().flag("--enabled")) {
                             auto value = parse_bool_text(*enabled, "--enabled");
                             if (!value) return value.release_error();
                             out.push_back(value.value());
                         }
                         // Only the secret's length goes into the answer, never its text.
                         if (const SecretString* password = request.secret("password"))
                             out.push_back(password->reveal().size());
                         request.emit("progress", out);
                         return out;
                     });
    }
    return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and reused for all later ones, so registry, context and log outlive
    // a single call.
    static const CommandRegistry registry = make_registry();
    static const Context context{};
    static RequestLog log(std::nullopt);

    // Memory files rather than pipes: nobody reads the output until the server returns, and a full
    // pipe would block it.
    const int input = memfd_create("backend-input", MFD_CLOEXEC);
    const int output = memfd_create("backend-output", MFD_CLOEXEC);
    if (input < 0 || output < 0) std::abort();
    // A write may take only part of the data, so the loop resumes at the count done; an empty
    // input skips it.
    for (std::size_t done = 0; done < size;) {
        const ssize_t count = write(input, data + done, size - done);
        if (count <= 0) std::abort();
        done += static_cast<std::size_t>(count);
    }
    // The writes left the offset at the end, where the server would read nothing.
    lseek(input, 0, SEEK_SET);
    run_server(registry, context, log, input, output);
    close(input);

    std::string written;
    char buffer[4096];
    ssize_t count = 0;
    // Reads from explicit offsets, so it doesn't matter where the server's writes left the file
    // position.
    for (off_t offset = 0; (count = pread(output, buffer, sizeof buffer, offset)) > 0; offset += count)
        written.append(buffer, static_cast<std::size_t>(count));
    close(output);

    std::istringstream lines(written);
    std::string line;
    // No output at all passes, but an empty line fails, as empty text is not JSON.
    while (std::getline(lines, line)) {
        if (!json::accept(line)) {
            std::fprintf(stderr, "not a JSON line: %s\n", line.c_str());
            std::abort();
        }
    }
    return 0;
}
