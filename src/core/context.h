// Context: a deadline and a cancellation flag, with children.
//
// The host's Stop cancels the root; a callback derives its own deadline from its timeout; the HTTP
// layer aborts a transfer when either fires; polling sleeps wake on cancellation.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "core/error.h"

namespace vantora {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: no deadline, never cancelled unless `cancel` is called on it.
  static Context background();

  // Children. A child ends when its parent ends; cancelling a child leaves the parent alone.
  Context with_cancel() const;
  Context with_deadline(Clock::time_point deadline) const;
  Context with_timeout(Clock::duration timeout) const;

  // Cancels this context and every child of it.
  void cancel() const;

  bool cancelled() const;  // cancelled (here or in an ancestor)
  bool expired() const;    // the deadline has passed
  bool done() const { return cancelled() || expired(); }
  std::optional<Clock::time_point> deadline() const;

  // "context canceled" or "context deadline exceeded" once done, else no error.
  Error err() const;

  // Sleeps for `d`, waking early only when the context is cancelled (not when the deadline
  // passes). Returns false when woken by cancellation.
  bool sleep_unless_cancelled(Clock::duration d) const;

  // Sleeps until `d` passes or the context is done. Returns false when done.
  bool sleep(Clock::duration d) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kContextDeadlineExceeded = "context deadline exceeded";

}  // namespace vantora
