#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vantora {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool stopped = false;  // a graceful stop reached it
  bool held = false;     // carries accepted work: a stop does not end it
  bool scope = false;    // holds below it mark it (and everything under it)
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  // Keeps the chain alive: a cancellation of any ancestor reaches this context even when the
  // Context objects in between are gone.
  std::shared_ptr<State> parent;

  bool ended_locked() const { return cancelled || (stopped && !held); }
};

namespace {

// Applies `mark` (under each lock) to `s` and every live descendant, waking their sleepers.
// Returns early below a context that `mark` reports as unchanged.
template <class Mark>
void mark_tree(const std::shared_ptr<Context::State>& s, Mark mark) {
  std::vector<std::shared_ptr<Context::State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!mark(*s)) return;
    auto& ch = s->children;
    ch.erase(std::remove_if(ch.begin(), ch.end(), [](auto& w) { return w.expired(); }), ch.end());
    for (auto& w : ch)
      if (auto c = w.lock()) children.push_back(std::move(c));
  }
  s->cv.notify_all();
  for (auto& c : children) mark_tree(c, mark);
}

}  // namespace

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::with_cancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  std::lock_guard<std::mutex> lock(state_->mu);
  child->deadline = state_->deadline;
  child->cancelled = state_->cancelled;
  child->stopped = state_->stopped;
  child->held = state_->held;
  if (!state_->cancelled) {
    auto& ch = state_->children;
    ch.erase(std::remove_if(ch.begin(), ch.end(), [](auto& w) { return w.expired(); }), ch.end());
    ch.push_back(child);
  }
  return Context(child);
}

Context Context::with_deadline(Clock::time_point deadline) const {
  Context c = with_cancel();
  std::lock_guard<std::mutex> lock(c.state_->mu);
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

Context Context::with_timeout(Clock::duration timeout) const {
  return with_deadline(Clock::now() + timeout);
}

Context Context::with_stop_scope() const {
  Context c = with_cancel();
  std::lock_guard<std::mutex> lock(c.state_->mu);
  c.state_->scope = true;
  return c;
}

void Context::cancel() const {
  mark_tree(state_, [](State& s) {
    if (s.cancelled) return false;
    s.cancelled = true;
    return true;
  });
}

void Context::stop() const {
  mark_tree(state_, [](State& s) {
    if (s.stopped) return false;
    s.stopped = true;
    return true;
  });
}

bool Context::hold_through_stop() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->ended_locked()) return false;
    if (state_->deadline && Clock::now() >= *state_->deadline) return false;
  }
  // The nearest scope at or above this context; this context itself when there is none.
  std::shared_ptr<State> target = state_;
  for (std::shared_ptr<State> s = state_; s; s = s->parent) {
    bool scope;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      scope = s->scope;
    }
    if (scope) {
      target = s;
      break;
    }
  }
  mark_tree(target, [](State& s) {
    s.held = true;
    return true;
  });
  return true;
}

bool Context::cancelled() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->ended_locked();
}

bool Context::stopping() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stopped;
}

bool Context::expired() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

Error Context::err() const {
  if (cancelled()) return Error(kContextCanceled);
  if (expired()) return Error(kContextDeadlineExceeded);
  return {};
}

bool Context::sleep_unless_cancelled(Clock::duration d) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return !state_->cv.wait_for(lock, d, [&] { return state_->ended_locked(); });
}

bool Context::sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->ended_locked(); });
  return !state_->ended_locked() && !(state_->deadline && Clock::now() >= *state_->deadline);
}

}  // namespace vantora
