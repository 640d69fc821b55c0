// The request line and secrets line readers as plain functions, and the line
// reader over a descriptor: what each kind of outside text becomes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/deadline.hpp"
#include "core/line_reader.hpp"
#include "core/request_reader.hpp"

namespace zorvs::backend {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "\"x\"") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(RequestReaderTest, EachKindOfLineIsClassified) {
    struct Case {
        std::string line;
        LineKind kind;
        std::string id;      // refused and request lines
        std::string reason;  // refused lines
    };
    const std::string args_error = "Request args must be an array of strings";
    const std::string secrets_error = "Request secrets must be an object of strings";
    const std::vector<Case> cases = {
        {"", LineKind::blank, "", ""},
        {" \t ", LineKind::blank, "", ""},
        {"not json", LineKind::unreadable, "", ""},
        {"1e400", LineKind::unreadable, "", ""},
        // A number too large for a double anywhere makes the whole line unreadable.
        {R"({"args":[],"command":"warm-up","id":"n","secrets":{},"n":-1e400})", LineKind::unreadable, "", ""},
        {"{\"args\":[\"\xff\"],\"command\":\"warm-up\",\"id\":\"utf\"}", LineKind::unreadable, "", ""},
        {R"({"args":["\ud800"],"command":"warm-up","id":"surrogate"})", LineKind::unreadable, "", ""},
        {R"({"id":"cut","command":"warm-up")", LineKind::unreadable, "", ""},
        {"[1,2]", LineKind::unreadable, "", ""},
        {R"("req_1")", LineKind::unreadable, "", ""},
        {R"({"id":7,"command":"warm-up"})", LineKind::unreadable, "", ""},
        {R"({"id":"shutdown","command":"shutdown"})", LineKind::shutdown, "", ""},
        {R"({"command":"shutdown"})", LineKind::shutdown, "", ""},
        {R"({"id":"a","args":[]})", LineKind::refused, "a", "Request has no command"},
        {R"({"id":"b","command":5})", LineKind::refused, "b", "Request has no command"},
        {R"({"id":"c","command":"x","args":"alice"})", LineKind::refused, "c", args_error},
        {R"({"id":"d","command":"x","args":["alice",1]})", LineKind::refused, "d", args_error},
        {R"({"id":"e","command":"x","args":[["alice"]]})", LineKind::refused, "e", args_error},
        {R"({"id":"f","command":"x","secrets":["pw"]})", LineKind::refused, "f", secrets_error},
        {R"({"id":"g","command":"x","secrets":{"password":{"text":"pw"}}})", LineKind::refused, "g", secrets_error},
        {R"({"id":"h","command":"x","args":null,"secrets":null})", LineKind::request, "h", ""},
        {R"(  {"args":[],"command":"warm-up","id":"req_1","secrets":{}}  )", LineKind::request, "req_1", ""},
        // The last of two members by one name counts, as everywhere values are built.
        {R"({"id":"first","id":"second","command":"x"})", LineKind::request, "second", ""},
    };
    for (const Case& c : cases) {
        RequestLine line = read_request_line(c.line);
        EXPECT_EQ(line.kind, c.kind) << c.line;
        if (c.kind == LineKind::refused || c.kind == LineKind::request) {
            EXPECT_EQ(line.request.id, c.id) << c.line;
        }
        if (c.kind == LineKind::refused) {
            EXPECT_EQ(line.reason, c.reason) << c.line;
        }
        if (c.kind == LineKind::unreadable) {
            EXPECT_FALSE(line.reason.empty()) << c.line;
        }
    }
}

TEST(RequestReaderTest, ARequestKeepsItsArgumentsAndSecrets) {
    RequestLine line = read_request_line(
        R"({"args":["alice","--name","A \"B\"\n"],"command":"save-api-key","id":"req_3",)"
        R"("secrets":{"api_key":"sk-0123456789abcdef0123","password":"pw"}})");
    ASSERT_EQ(line.kind, LineKind::request);
    EXPECT_EQ(line.request.command, "save-api-key");
    EXPECT_EQ(line.request.args, (std::vector<std::string>{"alice", "--name", "A \"B\"\n"}));
    ASSERT_EQ(line.request.secrets.size(), 2u);
    ASSERT_NE(line.request.secret("api_key"), nullptr);
    EXPECT_EQ(line.request.secret("api_key")->reveal(), "sk-0123456789abcdef0123");
    EXPECT_EQ(line.request.secret("password")->reveal(), "pw");
}

// A difference on purpose: the request key travels in secrets.
// The request line has four members; the request key is the secrets' entry
// "request_key", taken out of them (it is no secret). Without it the request
// is a new one, and a fifth member names nothing.
TEST(RequestReaderTest, TheRequestKeyIsReadFromTheSecretsAndALineWithoutOneIsNew) {
    struct Case {
        std::string line;
        const char* key;
        std::size_t secrets;
    };
    const Case cases[] = {
        {R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"password":"pw","request_key":"rk_1"}})",
         "rk_1", 1},
        {R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"request_key":"rk_2"}})", "rk_2", 0},
        {R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"password":"pw"}})", "", 1},
        {R"({"args":["alice"],"command":"authenticate","id":"req_2"})", "", 0},
        {R"({"args":[],"command":"x","id":"req_2","request_key":"rk_top","secrets":{"password":"pw"}})", "", 1},
    };
    for (const Case& c : cases) {
        RequestLine line = read_request_line(c.line);
        ASSERT_EQ(line.kind, LineKind::request) << c.line;
        EXPECT_EQ(line.request.request_key, c.key) << c.line;
        EXPECT_EQ(line.request.secrets.size(), c.secrets) << c.line;
        EXPECT_EQ(line.request.secret("request_key"), nullptr) << c.line;
    }
}

// How long the caller waits rides as the secrets' entry "deadline_ms" and
// becomes the request's deadline, a little before the caller's wait ends; a
// line without it (or with no number there) gets the default wait. The entry
// is no secret: it is taken out of them.
TEST(RequestReaderTest, TheCallersWaitBecomesTheDeadlineAndALineWithoutOneGetsTheDefault) {
    using std::chrono::milliseconds;
    struct Case {
        std::string secrets;
        milliseconds wait;  // what the deadline is counted from
        std::int64_t named;
    };
    const Case cases[] = {
        {R"({"deadline_ms":"3000","password":"pw"})", milliseconds(3000), 3000},
        {R"({"deadline_ms":"300000"})", milliseconds(300000), 300000},
        {R"({"password":"pw"})", kDefaultWait, 0},
        {R"({"deadline_ms":"soon","password":"pw"})", kDefaultWait, 0},
        {R"({"deadline_ms":"-5"})", kDefaultWait, 0},
        {R"({"deadline_ms":""})", kDefaultWait, 0},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"args":[],"command":"x","id":"req_1","secrets":)" + c.secrets + "}";
        const auto before = DeadlineClock::now();
        RequestLine line = read_request_line(text);
        const auto after = DeadlineClock::now();
        ASSERT_EQ(line.kind, LineKind::request) << text;
        ASSERT_TRUE(line.request.deadline.has_value()) << text;
        EXPECT_EQ(line.request.secret(kDeadlineMember), nullptr) << text;
        EXPECT_EQ(line.request.wait_ms, c.named) << text;
        // Before the caller's wait ends, by a margin that leaves room for the reply.
        EXPECT_LE(*line.request.deadline, after + c.wait - milliseconds(250)) << text;
        EXPECT_GE(*line.request.deadline, before + c.wait - c.wait / 10 - milliseconds(1)) << text;
        EXPECT_GE(*line.request.deadline, before + c.wait - milliseconds(5000)) << text;
    }
}

// A line nested far deeper than any request (150,000 levels in 300 KB once
// overflowed the stack) is refused by its id, or skipped when it has none.
TEST(RequestReaderTest, DeeplyNestedLinesAreRefusedWithoutBuildingThem) {
    const std::string too_deep = "Request is nested deeper than 64 levels";
    struct Case {
        std::string line;
        LineKind kind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({"args":)" + nested(150000) + R"(,"command":"warm-up","id":"deep"})", LineKind::refused, too_deep},
        {R"({"id":"deep","command":"warm-up","secrets":{"password":)" + nested(150000) + "}}", LineKind::refused,
         too_deep},
        {R"({"args":)" + nested(63) + R"(,"command":"warm-up","id":"deep"})", LineKind::refused,
         "Request args must be an array of strings"},
        {R"({"args":)" + nested(64) + R"(,"command":"warm-up","id":"deep"})", LineKind::refused, too_deep},
        {nested(150000), LineKind::unreadable, ""},
        {R"({"id":)" + nested(100) + R"(,"command":"warm-up"})", LineKind::unreadable, ""},
        // Unclosed: not JSON at all, whatever its id.
        {R"({"id":"deep","args":)" + std::string(150000, '['), LineKind::unreadable, ""},
    };
    for (const Case& c : cases) {
        RequestLine line = read_request_line(c.line);
        EXPECT_EQ(line.kind, c.kind) << c.line.substr(0, 80);
        if (c.kind == LineKind::refused) {
            EXPECT_EQ(line.request.id, "deep");
            EXPECT_EQ(line.reason, c.reason) << c.line.substr(0, 80);
        }
    }
}

TEST(RequestReaderTest, NestingDepthCountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {R"("[[[")", 0},
        {R"(["\"[[", {"k]": "\\"}])", 2},
        {R"([[],[[]],{}])", 3},
        {"]]]][", 1},
        {nested(64), 64},
        {nested(65), 65},
        {nested(100000), 65},  // counting stops past the limit
    };
    for (const Case& c : cases) EXPECT_EQ(nesting_depth(c.text, 64), c.depth) << c.text.substr(0, 80);
}

TEST(RequestReaderTest, SecretsLineIsOneObjectOfStrings) {
    struct Case {
        std::string line;
        std::optional<std::string> error;  // nothing: read
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, 0},
        {"  ", std::nullopt, 0},
        {"{}", std::nullopt, 0},
        {R"({"password":"pw","api_key":"k"})", std::nullopt, 2},
        {R"(["pw"])", "Invalid secrets line: expected one JSON object", 0},
        {"pw", "Invalid secrets line: expected one JSON object", 0},
        {R"({"password":1e400})", "Invalid secrets line: expected one JSON object", 0},
        {R"({"password":5})", "Invalid secrets line: every secret must be a string", 0},
        {R"({"password":)" + nested(150000) + "}", "Invalid secrets line: nested deeper than 64 levels", 0},
    };
    for (const Case& c : cases) {
        Result<SecretMap> secrets = read_secrets_line(c.line);
        if (c.error) {
            ASSERT_FALSE(secrets.ok()) << c.line.substr(0, 80);
            EXPECT_EQ(secrets.error(), *c.error);
        } else {
            ASSERT_TRUE(secrets.ok()) << c.line << ": " << secrets.error();
            EXPECT_EQ(secrets.value().size(), c.count) << c.line;
        }
    }
}

class Pipe {
public:
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        close(read_end);
        close_writer();
    }
    void write_text(const std::string& text) {
        ASSERT_EQ(write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_writer() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
    int read_end = -1;
    int write_end = -1;
};

TEST(LineReaderTest, SplitsLinesDropsCarriageReturnsAndKeepsAnUnfinishedLastLine) {
    Pipe pipe;
    const std::string long_line(3 * 1024 * 1024 + 17, 'x');  // far past one read and the first buffer
    std::thread writer([&] {
        pipe.write_text("first\r\n\nsec");
        pipe.write_text("ond\n" + long_line + "\r\n");
        pipe.write_text("a\rb\nlast");
        pipe.close_writer();
    });
    LineReader reader(pipe.read_end);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.emplace_back(*line);
    writer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "second", long_line, "a\rb", "last"}));
    EXPECT_FALSE(reader.next()) << "the end stays the end";
}

// A request line holds passwords: its bytes must not outlive its turn.
TEST(LineReaderTest, ALineIsWipedWhenTheNextIsAskedFor) {
    Pipe pipe;
    pipe.write_text(R"({"secrets":{"password":"correct-horse"}})"
                    "\n"
                    "second\n");
    LineReader reader(pipe.read_end);
    std::optional<std::string_view> first = reader.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->find("correct-horse") != std::string_view::npos, true);
    // Both lines came in one read, so the first's bytes are still the reader's own.
    EXPECT_EQ(reader.next(), std::optional<std::string_view>("second"));
    EXPECT_TRUE(std::all_of(first->begin(), first->end(), [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace zorvs::backend
