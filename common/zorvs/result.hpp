// Errors are values: a Result holds either the value or the plain error text
// that goes back to the caller (the front end, or a backend request's failure).
// Shared by the native program and the backend so both spell failures alike.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorvs {

struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error.message)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_); }
    // Moves the error text out, for handing a failure up unchanged.
    Error release_error() { return Error{std::get<1>(std::move(state_))}; }

private:
    std::variant<T, std::string> state_;
};

// For operations that succeed with nothing to return.
struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace zorvs

// TRY(expr): evaluates a Result; on failure returns its error from the
// enclosing function (whose return type must accept an Error), otherwise the
// expression's value is the moved-out value. A GNU statement expression, which
// both g++ and clang accept.
#define ZORVS_TRY_CONCAT_(a, b) a##b
#define ZORVS_TRY_NAME_(line) ZORVS_TRY_CONCAT_(zorvs_try_result_, line)
#define TRY(...)                                                                               \
    ({                                                                                         \
        auto ZORVS_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                        \
        if (!ZORVS_TRY_NAME_(__LINE__).ok()) return ZORVS_TRY_NAME_(__LINE__).release_error(); \
        std::move(ZORVS_TRY_NAME_(__LINE__)).value();                                          \
    })
