/*
 * Return types for code that reports failure as a value. A function hands back either its result
 * or what fail() built, and both convert implicitly, so one function can use either return.
 * Callers test ok() first, because the accessors assume that their own side is the one held.
 */
#pragma once
// Errors the product names are plain message strings carried as values; they never travel as
// exceptions across the host interfaces.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zanvo {

struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access on a failed result, so ok() comes first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const std::string& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error.message)) {}
    bool ok() const { return !err_; }
    explicit operator bool() const { return ok(); }
    // Only for a failed status: on success the optional is empty and dereferencing it is
    // undefined.
    const std::string& error() const { return *err_; }

private:
    std::optional<std::string> err_;
};

using Status = Result<void>;

}  // namespace zanvo
