// The conversation with one Zorv: sending a message (with or without the
// streamed, spoken reply), stopping a streamed reply and describing an image.
#include "bridge/guards.hpp"
#include "bridge/text.hpp"
#include "bridge/location.hpp"
#include "bridge/record.hpp"
#include "lib/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zorvs::chat {

using bridge::field;

struct ChatResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> zorv_name;
    std::optional<std::string> message;
    std::optional<std::string> response;
    std::optional<std::int64_t> timestamp;
    std::optional<std::int64_t> block_number;
    std::optional<std::string> current_model;
    std::optional<std::string> current_provider;
    std::optional<std::string> error;
    std::optional<bool> streaming;
    std::optional<std::int64_t> total_chunks;

    static constexpr std::string_view record_name = "ChatResponse";
    static constexpr auto fields() {
        using R = ChatResponse;
        return std::tuple{
            field("success", &R::success),
            field("zorv_id", &R::zorv_id),
            field("zorv_name", &R::zorv_name),
            field("message", &R::message),
            field("response", &R::response),
            field("timestamp", &R::timestamp),
            field("block_number", &R::block_number),
            field("current_model", &R::current_model),
            field("current_provider", &R::current_provider),
            field("error", &R::error),
            field("streaming", &R::streaming),
            field("total_chunks", &R::total_chunks),
        };
    }
};

struct AnalyzeImageResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> description;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "AnalyzeImageResponse";
    static constexpr auto fields() {
        using R = AnalyzeImageResponse;
        return std::tuple{
            field("success", &R::success),
            field("zorv_id", &R::zorv_id),
            field("description", &R::description),
            field("error", &R::error),
        };
    }
};

namespace {

using lib::Forward;

// Both sends share the "send_message" window: one send of either kind per 500 ms.
// A send calls the model and stores the exchange: after a time-out it may still
// be running, so it fails rather than being resent (a resend after the
// backend's death carries the same request key and is answered from what the
// first run stored).
Forward send_forward(const char* backend_command) {
    return Forward(backend_command)
        .rate_limit("send_message")
        .id("userId", "user_id")
        .id("zorvId", "zorv_id")
        .text("message")
        .secret("password")
        .timeout(std::chrono::seconds(300))
        .not_resent_after_timeout()
        .reply_as<ChatResponse>(std::string("Failed to parse ") + backend_command + " response: ");
}

Result<std::string> read_text(const shell::Invoke& call, std::string_view key) {
    auto value = TRY(shell::read_argument(call, key, shell::ArgKind::Text));
    return value.get<std::string>();
}

// The password is wiped on every way out, whichever check ends the command.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { bridge::wipe(text); }
};

Result<nlohmann::json> cancel_stream_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    const std::string user_id = TRY(read_text(call, "userId"));
    const std::string zorv_id = TRY(read_text(call, "zorvId"));
    std::string password = TRY(read_text(call, "password"));
    WipeOnExit wipe{password};
    const auto spoken = TRY(shell::read_optional_argument(call, "spokenChars", shell::ArgKind::Integer64));
    TRY(bridge::validate_identifier(user_id, "user_id"));
    TRY(bridge::validate_identifier(zorv_id, "zorv_id"));
    Forward::Request request{"cancel-stream",
                             {user_id, zorv_id, spoken ? spoken->dump() : "0"},
                             {},
                             std::chrono::seconds(10)};
    request.secrets["password"] = password;
    return lib::call_backend(std::move(request), app);
}

// The image's base64 text goes to a file of our own making, never on the
// request line: created new (a planted file or link is refused), readable by
// this user alone, and removed once the backend has answered.
class ImageFile {
public:
    static Result<ImageFile> write(const std::string& data) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::filesystem::path path = bridge::secure_temp_path("image");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return fail(std::string("Failed to write temp file: ") + std::strerror(errno));
            }
            ImageFile file(std::move(path));
            std::size_t written = 0;
            while (written < data.size()) {
                const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    const int error = n < 0 ? errno : EIO;
                    ::close(fd);
                    return fail(std::string("Failed to write temp file: ") + std::strerror(error));
                }
                written += static_cast<std::size_t>(n);
            }
            if (::close(fd) != 0) return fail(std::string("Failed to write temp file: ") + std::strerror(errno));
            return file;
        }
        return fail(std::string("Failed to write temp file: ") + std::strerror(EEXIST));
    }
    ImageFile(ImageFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ImageFile& operator=(ImageFile&&) = delete;
    ~ImageFile() {
        if (!path_.empty()) ::unlink(path_.c_str());  // a failed removal changes nothing for the caller
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit ImageFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

Result<std::string> analyze_image_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    const std::string user_id = TRY(read_text(call, "userId"));
    const std::string zorv_id = TRY(read_text(call, "zorvId"));
    const auto image = TRY(shell::read_argument(call, "imageBase64", shell::ArgKind::Text));
    const std::string user_message = TRY(read_text(call, "userMessage"));
    std::string password = TRY(read_text(call, "password"));
    WipeOnExit wipe{password};

    TRY(bridge::check_rate_limit("analyze_image"));
    TRY(bridge::validate_identifier(user_id, "user_id"));
    TRY(bridge::validate_identifier(zorv_id, "zorv_id"));
    ImageFile file = TRY(ImageFile::write(image.get_ref<const std::string&>()));
    Forward::Request request{"analyze-image", {user_id, zorv_id, file.path().string(), user_message}, {}, std::nullopt};
    request.secrets["password"] = password;
    auto reply = lib::call_backend(std::move(request), app);
    // The file goes whatever the outcome, before the reply is read.
    { ImageFile gone = std::move(file); }
    if (!reply) return fail(reply.error());
    return bridge::reply_as<AnalyzeImageResponse>(reply.value(), "Failed to parse analyze-image response: ");
}

void cancel_stream(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer(cancel_stream_reply(call, app));
}
void analyze_image(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer_text(analyze_image_reply(call, app));
}

}  // namespace

void register_message_commands(lib::CommandRegistry& registry) {
    registry.add("send_message", send_forward("send-message"));
    registry.add("send_message_streaming", send_forward("send-message-streaming"));
    registry.add("cancel_stream", cancel_stream);
    registry.add("analyze_image", analyze_image);
}

}  // namespace zorvs::chat
