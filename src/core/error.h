// Error values: expected failures travel up the call chain as values.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantora {

// An error is a message text plus an optional typed payload (for example an API error answer).
// A default-constructed Error means "no error"; `if (err)` is true when there is an error.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : impl_(std::make_shared<Impl>(Impl{std::move(message), {}})) {}

  // An error whose text is `message` carrying `payload`, recoverable with `as<P>()`.
  template <class P>
  static Error with(std::string message, P payload) {
    Error e;
    e.impl_ = std::make_shared<Impl>(Impl{std::move(message), std::any(std::move(payload))});
    return e;
  }

  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& message() const {
    static const std::string empty;
    return impl_ ? impl_->message : empty;
  }

  // The payload when it is a P, else nullptr.
  template <class P>
  const P* as() const {
    return impl_ ? std::any_cast<P>(&impl_->payload) : nullptr;
  }

 private:
  struct Impl {
    std::string message;
    std::any payload;
  };
  std::shared_ptr<const Impl> impl_;
};

namespace errors {
template <class P>
const P* as(const Error& e) {
  return e.template as<P>();
}
}  // namespace errors

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    if (!error_) error_ = Error("unknown error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace vantora
