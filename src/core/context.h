// Context: a deadline and a cancellation flag, with children.
//
// Two ways of ending work: `cancel` abandons everything below a context at once; `stop` (the
// host's Stop, a graceful stop) only ends work that has not reached the cloud yet. Work that
// the cloud may already have carried out calls `hold_through_stop` before its command is sent:
// from then on a stop no longer ends it (only its deadline or a cancel does), so a create,
// update or delete finishes waiting for its answer or job and its result lands in state.
// A callback's own context is a stop scope (`with_stop_scope`): holding marks the whole scope,
// so the read that closes a create finishes as well.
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
  // A child that bounds `hold_through_stop`: a hold anywhere below it holds the whole child.
  Context with_stop_scope() const;

  // Cancels this context and every child of it: all work ends, held or not.
  void cancel() const;
  // A graceful stop of this context and every child of it: work that is not held ends as if
  // cancelled; held work goes on until its deadline.
  void stop() const;
  // Marks this context's stop scope (this context alone when it has none) as carrying work the
  // cloud may already have accepted. False, and nothing changes, when this context has already
  // ended (cancelled, stopped without a hold, or past its deadline).
  bool hold_through_stop() const;

  bool cancelled() const;  // cancelled (here or in an ancestor), or stopped and not held
  bool expired() const;    // the deadline has passed
  bool done() const { return cancelled() || expired(); }
  bool stopping() const;  // a graceful stop reached this context (held or not)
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
