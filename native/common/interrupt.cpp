#include "common/interrupt.h"

#include <time.h>

namespace velquarion {
namespace {

// The coarse monotonic clock (a few milliseconds' resolution) costs a few nanoseconds, so a check
// can sit in loops whose units are short.
std::chrono::steady_clock::time_point now() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec time{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &time) == 0) {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(time.tv_sec) +
                                                 std::chrono::nanoseconds(time.tv_nsec));
  }
#endif
  return std::chrono::steady_clock::now();
}

thread_local InterruptScope* current_scope = nullptr;
// Its address names the thread: unlike an OS thread id, no later thread shares it while this one runs.
thread_local const char thread_marker = 0;

}  // namespace

InterruptScope::InterruptScope(InterruptPoll poll)
    : poll_(poll),
      previous_(current_scope),
      owner_(&thread_marker),
      next_poll_(now() + interrupt_poll_interval) {
  current_scope = this;
}

InterruptScope::~InterruptScope() { current_scope = previous_; }

bool InterruptScope::on_opening_thread() const { return owner_ == &thread_marker; }

InterruptStatus InterruptScope::check() {
  if (stopped()) return std::unexpected(Interrupted{});
  if (!on_opening_thread()) return {};
  const auto time = now();
  if (time < next_poll_) return {};
  next_poll_ = time + interrupt_poll_interval;
  if (poll_now()) return std::unexpected(Interrupted{});
  return {};
}

bool InterruptScope::poll_now() {
  if (stopped()) return true;
  if (!on_opening_thread() || poll_ == nullptr || !poll_()) return false;
  stopped_.store(true, std::memory_order_relaxed);
  return true;
}

InterruptScope* current_interrupt_scope() { return current_scope; }

InterruptScopeBorrow::InterruptScopeBorrow(InterruptScope* scope) : previous_(current_scope) { current_scope = scope; }

InterruptScopeBorrow::~InterruptScopeBorrow() { current_scope = previous_; }

InterruptStatus check_interrupt() {
  InterruptScope* scope = current_scope;
  if (scope == nullptr) return {};
  return scope->check();
}

}  // namespace velquarion
