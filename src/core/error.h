// Error values: expected failures travel up the call chain as values.
//
// Both types are [[nodiscard]] (and the build turns -Wunused-result into an error): a returned
// Error or Result is either tested, returned, or passed on; a failure is never dropped by accident.
// Where a failure is truly of no interest (a best-effort clean-up), say so with a named discard:
//   (void)client.Delete(id);  // best effort: the resource may already be gone
//
// Testing them, the one rule: the condition asks "did it go wrong?" for an Error and "is there a
// value?" for a Result, and the names say which one it is.
//   if (auto err = d.set("name", name)) return err;      // Error: true means failure
//   auto resp = client.Get(id);                          // Result: true means success
//   if (!resp) return resp.error();
// So an Error is always named err (or ends in _err), a Result never is; a Result is named after
// the value it carries (resp, zone, key). Neither converts implicitly to bool.
#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantora {

// An error is a message text plus an optional typed payload (for example an API error answer).
// A default-constructed Error means "no error"; `if (err)` is true when there is an error.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : impl_(std::make_shared<Impl>(Impl{std::move(message), {}, {}, {}})) {}

  // An error whose text is `message` carrying `payload`, recoverable with `as<P>()`.
  template <class P>
  static Error with(std::string message, P payload) {
    Error e;
    e.impl_ =
        std::make_shared<Impl>(Impl{std::move(message), std::any(std::move(payload)), {}, {}});
    return e;
  }

  // The same error about the argument `key`: a top-level attribute name ("zone") or a dotted
  // path into a block or collection ("rule.0.start_port"), relative to the resource. The host
  // then points at that line of the configuration. Without an error: no error.
  Error at(std::string key) const {
    if (!impl_) return *this;
    Error e;
    auto impl = std::make_shared<Impl>(*impl_);
    impl->attribute = std::move(key);
    e.impl_ = std::move(impl);
    return e;
  }
  // The same error with a further line of explanation under its message (what exists, what to
  // do). Without an error: no error.
  Error with_detail(std::string detail) const {
    if (!impl_) return *this;
    Error e;
    auto impl = std::make_shared<Impl>(*impl_);
    impl->detail = std::move(detail);
    e.impl_ = std::move(impl);
    return e;
  }

  // This error with another text, its payload kept.
  Error reworded(std::string message) const {
    Error e;
    e.impl_ = std::make_shared<Impl>(Impl{std::move(message), impl_ ? impl_->payload : std::any()});
    return e;
  }

  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& message() const {
    static const std::string empty;
    return impl_ ? impl_->message : empty;
  }
  // The argument the error is about (see `at`); empty when it is about none.
  const std::string& attribute() const {
    static const std::string empty;
    return impl_ ? impl_->attribute : empty;
  }
  // The explanation under the message (see `with_detail`); empty when there is none.
  const std::string& detail() const {
    static const std::string empty;
    return impl_ ? impl_->detail : empty;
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
    std::string attribute;
    std::string detail;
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
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    if (!error_) error_ = Error("unknown error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The value: only for a result that holds one (ask first). Checked in debug builds, where
  // taking the value of an error stops the program with the error's text.
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T&& operator*() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  const Error& error() const { return error_; }

 private:
  T& checked() {
    check();
    return *value_;
  }
  const T& checked() const {
    check();
    return *value_;
  }
  void check() const {
#ifndef NDEBUG
    if (!value_) {
      std::fprintf(stderr, "the value of a Result holding an error was taken: %s\n",
                   error_.message().c_str());
      std::abort();
    }
#endif
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace vantora
