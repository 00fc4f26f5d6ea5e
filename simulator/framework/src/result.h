// A value or the message that tells why there is none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace simfw {

template <typename T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    static Result Failure(std::string message) { return Result(std::move(message), 0); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

  private:
    Result(std::string message, int) : error_(std::move(message)) {}

    std::optional<T> value_;
    std::string error_;
};

// For operations that produce nothing but can fail.
struct Done {};

}  // namespace simfw
