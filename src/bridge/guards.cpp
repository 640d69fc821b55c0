/*
 * Rejects unsuitable field values and calls that come too soon. The identifier check depends on
 * its input alone, while rate limiting shares one process-wide map from operation name to the time
 * of the last accepted call, guarded by a mutex. Both public rate checks consult a fixed table
 * first and let unlisted operations through without touching the map; listed ones meet in one
 * locked function that compares, then records.
 */
#include "bridge/guards.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zorvs::bridge {
namespace {

struct RateLimiter {
    std::mutex mutex;
    // Null until the first limited call and again after a reset; check_at creates the map while it
    // holds the mutex.
    std::unique_ptr<std::unordered_map<std::string, std::chrono::steady_clock::time_point>> last_accepted;
};

// Never destroyed: command tasks may still run while statics are torn down.
RateLimiter& RATE_LIMITER = *new RateLimiter;

// Tests that assert a refusal stop the clock, so that a slow machine cannot
// let the window pass between two calls.
std::atomic<bool> clock_stopped{false};
std::chrono::steady_clock::time_point stopped_at;

std::chrono::steady_clock::time_point limiter_now() {
    return clock_stopped.load() ? stopped_at : std::chrono::steady_clock::now();
}

struct Interval {
    std::string_view operation;
    std::uint64_t milliseconds;
};

constexpr Interval INTERVALS[] = {
    {"mint_zorv", 5000},     {"create_zorv", 5000},    {"send_message", 500},    {"save_api_key", 1000},
    {"analyze_image", 1000}, {"anchor_session", 2000}, {"generate_speech", 100},
};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

Status check_at(const std::string& operation, std::uint64_t interval_ms, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(RATE_LIMITER.mutex);
    if (!RATE_LIMITER.last_accepted) {
        RATE_LIMITER.last_accepted =
            std::make_unique<std::unordered_map<std::string, std::chrono::steady_clock::time_point>>();
    }
    auto& map = *RATE_LIMITER.last_accepted;
    const auto found = map.find(operation);
    if (found != map.end()) {
        // A reading at or before the recorded time counts as zero elapsed, so the caller is asked
        // to wait the full interval.
        const auto elapsed = now > found->second ? now - found->second : std::chrono::steady_clock::duration::zero();
        const auto interval = std::chrono::milliseconds(interval_ms);
        if (elapsed < interval) {
            const auto elapsed_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
            // With an interval of 500, a call accepted at 0 ms and repeated at 200 ms is told to
            // wait 300 ms. Elapsed time is rounded down, so 499.9 ms still says 1 ms, never 0.
            return fail("Please wait " + std::to_string(interval_ms - elapsed_ms) + " ms before retrying this action");
        }
    }
    // Only accepted calls are recorded, so refused attempts do not push the window further out. A
    // call exactly one interval later is accepted.
    map[operation] = now;
    return success();
}

}  // namespace

Status validate_identifier(std::string_view value, std::string_view name) {
    const std::string field(name);
    if (value.empty()) return fail(field + " cannot be empty");
    if (value.find("..") != std::string_view::npos || value.find('/') != std::string_view::npos ||
        value.find('\\') != std::string_view::npos) {
        return fail(field + " contains invalid characters (path traversal attempt)");
    }
    // C1 controls are two-byte sequences C2 80..C2 9F; any other byte below 0x20
    // or equal to 0x7F is a C0 control or DEL.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        char32_t c = byte;
        // The byte after C2 is taken as the code point: C2 85 gives 0x85, a control, while C2 A0
        // gives 0xA0 and passes.
        if (byte == 0xC2 && i + 1 < value.size()) c = static_cast<unsigned char>(value[i + 1]);
        else if (byte >= 0x80) continue;
        if (is_control(c)) return fail(field + " contains invalid control characters");
    }
    if (value.size() > 256) return fail(field + " is too long (max 256 characters)");
    return success();
}

std::optional<std::uint64_t> rate_limit_interval_ms(std::string_view operation) {
    for (const auto& row : INTERVALS) {
        if (row.operation == operation) return row.milliseconds;
    }
    return std::nullopt;
}

Status check_rate_limit(const std::string& operation, std::optional<std::uint64_t> min_interval_ms) {
    const auto interval = rate_limit_interval_ms(operation);
    if (!interval) return success();
    // An override of 0 accepts the call at once but still records it, which starts the window for
    // the next one.
    return check_at(operation, min_interval_ms.value_or(*interval), limiter_now());
}

Status check_rate_limit_at(const std::string& operation, std::chrono::steady_clock::time_point now) {
    const auto interval = rate_limit_interval_ms(operation);
    if (!interval) return success();
    return check_at(operation, *interval, now);
}

void reset_rate_limiter_for_testing() {
    std::lock_guard lock(RATE_LIMITER.mutex);
    RATE_LIMITER.last_accepted.reset();
    clock_stopped = false;
}

void stop_rate_limiter_clock_for_testing() {
    // The time is stored before the flag is raised, so a thread that sees the flag set also sees
    // this time.
    stopped_at = std::chrono::steady_clock::now();
    clock_stopped = true;
}

}  // namespace zorvs::bridge
