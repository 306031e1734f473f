/*
 * Holds either a value or an error text in one variant, with index 0 the value and index 1 the
 * error; Result<void> keeps only an optional error text, so a default-constructed one is success.
 * Both constructors are implicit, so a function can return a plain value or an error(...), and a
 * Status can return {}.
 */
#pragma once
// A value or an error text: the shape of every operation whose failure reaches a page or a log line.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading value() of an error throws std::bad_variant_access, as std::get does; check ok()
    // first.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).text; }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : error_(std::move(err.text)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only meaningful after ok() answered false.
    const std::string& error() const { return *error_; }

private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace common
