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
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  // Keeps the chain alive: a cancellation of any ancestor reaches this context even when the
  // Context objects in between are gone.
  std::shared_ptr<State> parent;
};

namespace {
void cancel_state(const std::shared_ptr<Context::State>& s) {
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->cancelled) return;
    s->cancelled = true;
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children)
    if (auto c = w.lock()) cancel_state(c);
}
}  // namespace

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::with_cancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  bool parent_cancelled;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    child->deadline = state_->deadline;
    parent_cancelled = state_->cancelled;
    if (!parent_cancelled) {
      auto& ch = state_->children;
      ch.erase(std::remove_if(ch.begin(), ch.end(), [](auto& w) { return w.expired(); }), ch.end());
      ch.push_back(child);
    }
  }
  if (parent_cancelled) child->cancelled = true;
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

void Context::cancel() const {
  cancel_state(state_);
}

bool Context::cancelled() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cancelled;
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
  return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

bool Context::sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  return !state_->cancelled && !(state_->deadline && Clock::now() >= *state_->deadline);
}

}  // namespace vantora
